/*
 * Tests the prime command: the fixed shape of its embedded prompt template, how newPrimeContext
 * builds the template values from a workspace config and a project title, and how renderPrompt
 * fills the template and reports parse and write failures. The last test checks that
 * runPrimeCommand fails when the working directory has been deleted. Lines and Count split and
 * search the rendered text, Workspace builds one fixed config where only the identifier varies,
 * and Render renders through a string writer and fails the test on any error.
 */
#include "commands/prime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../../support/files.h"
#include "commands/root.h"
#include "process_state.h"
#include "support/error.h"

namespace tolvy::commands {
namespace {

using ::testing::HasSubstr;
using testing::ScopedChdir;
using testsupport::TempDir;

// Splits on '\n' and drops the newlines. A trailing piece with no newline is kept, and a final
// '\n' adds no empty element. Both "a\nb\n" and "a\nb" give {"a", "b"}, so text with 174 newlines
// that ends in one gives 174 lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Counts non-overlapping matches, because each search resumes after the whole previous match.
// "aaaa" with needle "aa" gives 2.
size_t Count(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The server text keeps its trailing slash, so tests can show it is passed on as written.
config::Config Workspace(const std::string& identifier) {
  config::Config cfg;
  cfg.Server = "https://tasks.example.com/";
  cfg.ProjectID = 77;
  cfg.ProjectIdentifier = identifier;
  cfg.ViewID = 8;
  cfg.Buckets = {.Todo = 11, .InProgress = 12, .InReview = 13, .Done = 14, .Scrapped = 15};
  cfg.Bot = {.Username = "bot-pay", .UserID = 5};
  return cfg;
}

// A render error fails the test but does not stop it; whatever was written is still returned.
std::string Render(const primeContext& ctx) {
  support::StringWriter w;
  Error err = renderPrompt(w, ctx);
  EXPECT_FALSE(err) << err.Message();
  return w.Str();
}

// The template ends in '\n' and has 174 newlines, which is why rendered outputs split into exactly
// 174 lines. Its 17 TaskIDExample placeholders match the 17 occurrences of "PAY-1" or "#1" counted
// in the rendered tests.
TEST(PromptTemplate, HasItsFixedShape) {
  EXPECT_EQ(promptTemplate.size(), 8217u);
  EXPECT_EQ(std::count(promptTemplate.begin(), promptTemplate.end(), '\n'), 174);
  EXPECT_EQ(promptTemplate.back(), '\n');
  EXPECT_EQ(Count(promptTemplate, "{{ .TaskIDExample }}"), 17u);
  EXPECT_EQ(Count(promptTemplate, "{{ .ProjectIdentifier }}"), 3u);
  EXPECT_EQ(Count(promptTemplate, "{{ if .ProjectIdentifier }}"), 2u);
  EXPECT_EQ(Count(promptTemplate, "{{ else }}"), 1u);
  for (const char* once : {"{{ .ProjectTitle }}", "{{ .BotUsername }}", "{{ .Server }}", "{{ .ProjectID }}",
                           "{{ .ViewID }}", "{{ .Buckets.Todo }}", "{{ .Buckets.InProgress }}",
                           "{{ .Buckets.InReview }}", "{{ .Buckets.Done }}", "{{ .Buckets.Scrapped }}"}) {
    EXPECT_EQ(Count(promptTemplate, once), 1u) << once;
  }
}

// TaskIDExample is the identifier plus "-1" ("PAY" gives "PAY-1"), or "#1" when the identifier is
// empty.
TEST(PrimeContext, ComesFromTheWorkspaceFile) {
  const primeContext with = newPrimeContext(Workspace("PAY"), "Payments");
  EXPECT_EQ(with.Server, "https://tasks.example.com/");  // as written, slash kept
  EXPECT_EQ(with.ProjectID, 77);
  EXPECT_EQ(with.ProjectTitle, "Payments");
  EXPECT_EQ(with.ProjectIdentifier, "PAY");
  EXPECT_EQ(with.ViewID, 8);
  EXPECT_EQ(with.Buckets, Workspace("").Buckets);
  EXPECT_EQ(with.BotUsername, "bot-pay");
  EXPECT_EQ(with.TaskIDExample, "PAY-1");
  EXPECT_EQ(newPrimeContext(Workspace(""), "").TaskIDExample, "#1");
}

// The title's "<&>" comes out unchanged, so values are inserted without HTML escaping. With an
// identifier set, each "if" placeholder takes its first branch.
TEST(RenderPrompt, WithAnIdentifierTakesTheFirstBranches) {
  const std::string out = Render(newPrimeContext(Workspace("PAY"), "Payments <&>"));
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 174u);
  EXPECT_EQ(out.find("{{"), std::string::npos);
  EXPECT_EQ(lines[4], "Project: Payments <&> (PAY)");
  EXPECT_EQ(lines[5], "Bot identity: `bot-pay` — your actions in Morvane appear as this user.");
  EXPECT_EQ(lines[6], "Server: https://tasks.example.com/");
  EXPECT_EQ(lines[12], "- If a task already exists, claim it: `tolvy claim PAY-1`");
  EXPECT_EQ(Count(out, "PAY-1"), 17u);
  EXPECT_EQ(lines[165],
            "- Project ID: `77`, identifier: `PAY` (task IDs render as `PAY-NN`)");
  EXPECT_EQ(lines[166], "- Kanban view: `8`");
  EXPECT_EQ(lines[167],
            "- Buckets: Todo=`11`, In Progress=`12`, In Review=`13`, Done=`14`, Scrapped=`15`");
}

// With an empty identifier, the "if" placeholders take the other branches. The unknown title
// renders as "(unknown)", with no identifier after it.
TEST(RenderPrompt, WithoutAnIdentifierTakesTheOtherBranches) {
  const std::string out = Render(newPrimeContext(Workspace(""), std::string(unknownProjectTitle)));
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 174u);
  EXPECT_EQ(lines[4], "Project: (unknown)");
  EXPECT_EQ(Count(out, "`tolvy claim #1`"), 1u);
  EXPECT_EQ(Count(out, "#1"), 17u);
  EXPECT_EQ(lines[165], "- Project ID: `77` (no identifier; task IDs render as `#NN`)");
}

// The third argument replaces the template text. An unclosed "if" fails at parse time, before any
// output. The error gets the "parse prompt template: " prefix and no code, which AsCoded reports
// as UNKNOWN.
TEST(RenderPrompt, ParseFailureIsAPlainWrappedError) {
  support::StringWriter w;
  Error err = renderPrompt(w, newPrimeContext(Workspace(""), "t"), "ok\n{{ if .ProjectIdentifier }}x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "parse prompt template: template: prime:2: unexpected EOF");
  EXPECT_FALSE(err.Code().has_value());
  EXPECT_EQ(AsCoded(err).Code(), ErrorCode::UNKNOWN);
  EXPECT_EQ(w.Str(), "");
}

// Takes `limit` bytes, then refuses every write.
class ShortWriter : public support::Writer {
 public:
  explicit ShortWriter(size_t limit) : limit_(limit) {}
  Error Write(std::string_view data) override {
    if (text.size() + data.size() > limit_) return failure;
    text += data;
    return {};
  }
  const Error failure = Error::Plain("write /dev/stdout: no space left on device");
  std::string text;

 private:
  size_t limit_;
};

// Rendering stops at the first refused write and returns that writer's own error. What was already
// written is an unchanged prefix of the full output, and the project line falls inside the first
// 1000 bytes.
TEST(RenderPrompt, AFailedWriteIsReturnedAndWhatWasWrittenStays) {
  const primeContext ctx = newPrimeContext(Workspace("PAY"), "Payments");
  const std::string full = Render(ctx);
  ShortWriter w(1000);
  Error err = renderPrompt(w, ctx);
  EXPECT_TRUE(err.Is(w.failure)) << err.Message();
  EXPECT_EQ(err.Message(), w.failure.Message());
  EXPECT_THAT(w.text, HasSubstr("Project: Payments (PAY)\n"));
  EXPECT_TRUE(full.starts_with(w.text));
  EXPECT_LE(w.text.size(), 1000u);
}

TEST(RunPrime, FailsWhenTheWorkingDirectoryIsGone) {
  // Not "no workspace": the search itself could not run, which the hook must see.
  TempDir dir("tolvy-prime-gone");
  // The file is written only to create the directory. After the chdir into it, removing it leaves
  // the process in a working directory that no longer exists.
  const std::string gone = dir.Path("gone");
  testsupport::WriteFile(gone + "/keep", "");
  ScopedChdir cd(gone);
  testsupport::RemoveAll(gone);
  Deps d = NewDeps();
  support::StringWriter out;
  d.Out = &out;
  // The empty argument lists are enough, since the failure comes from searching for the workspace.
  // It must not look like "no workspace found", and nothing may be printed.
  Error err = runPrimeCommand({}, {}, d);
  EXPECT_TRUE(err);
  EXPECT_FALSE(err.Is(config::ErrNotFound)) << err.Message();
  EXPECT_EQ(out.Str(), "");
}

}  // namespace
}  // namespace tolvy::commands
