// Project and view choice against the stand-in server: --project, the picker
// (replaced by a stub), creation on the spot, and the Kanban view question.
#include "bootstrap/project.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "init_test_support.h"
#include "support/error.h"
#include "support/fake_morvane.h"

namespace tolvy::bootstrap {
namespace {

using testsupport::FakeMorvane;
using testutil::ScriptedPrompter;

// Tests project and Kanban-view selection against an in-process fake server, through a client that
// holds the human token. pickProject uses a given ID as the server returns it, goes straight to
// creation when only archived projects exist, and otherwise hands the active projects to the
// injected picker, whose result or error decides the outcome. createProject asks for a title and
// an optional identifier and posts both trimmed. pickKanbanView counts only views of kind
// "kanban", takes a single one without asking and otherwise lists them and reads a number. The
// fixture's Picker wrapper records the titles shown and the number of calls.
std::optional<ErrorCode> CodeOf(const Error& err) { return AsCoded(err).Code(); }

// The prompter writes into out_, so questions and printed lines appear in one transcript.
class ProjectChoice : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_ = fake_.AddUser({.username = "owner", .password = "pw"});
    fake_.AddToken("human", owner_);
    fake_.Start();
    c_ = client::New(fake_.BaseURL(), "human");
  }

  // A stub picker that records what it was shown and answers `answer`.
  ProjectPickFunc Picker(std::function<Expected<picker::Result>(std::span<const client::Project* const>)> answer) {
    // The lambda captures this, so the fixture must outlive the picker it returns. shown_ is reset
    // on each call and so reflects only the latest one.
    return [this, answer](std::span<const client::Project* const> projects) {
      shown_.clear();
      for (const client::Project* p : projects) shown_.push_back(p->Title);
      ++picks_;
      return answer(projects);
    };
  }

  FakeMorvane fake_;
  int64_t owner_ = 0;
  client::Client c_;
  support::StringWriter out_;
  ScriptedPrompter prompter_{&out_};
  std::vector<std::string> shown_;
  int picks_ = 0;
};

// A given ID is taken even for an archived project: no listing, no picker, no output.
TEST_F(ProjectChoice, GivenIDIsUsedAsTheServerHasIt) {
  const int64_t archived = fake_.AddProject({.title = "Old", .identifier = "OLD", .archived = true});
  auto p =
      pickProject(c_, archived, prompter_, &out_,
                  Picker([](auto) -> Expected<picker::Result> { return Fail(Error::Plain("picker must not run")); }));
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(p->ID, archived);
  EXPECT_EQ(p->Title, "Old");
  EXPECT_TRUE(p->IsArchived);
  EXPECT_EQ(picks_, 0);
  EXPECT_EQ(out_.Str(), "");
  EXPECT_TRUE(prompter_.asked.empty());

  // An unknown ID yields the lookup's NOT_FOUND and prints nothing; here pickProject runs without
  // a picker argument.
  auto missing = pickProject(c_, 999, prompter_, &out_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(CodeOf(missing.error()), ErrorCode::NOT_FOUND);
  EXPECT_EQ(out_.Str(), "");
}

// With only archived projects the picker is skipped and both answers are trimmed. The transcript
// shows the heading, the two questions and the creation line.
TEST_F(ProjectChoice, OnlyArchivedProjectsLeadStraightToCreation) {
  fake_.AddProject({.title = "Gone", .archived = true});
  prompter_.Answer("  Roadmap \t");
  prompter_.Answer(" RM ");
  auto p =
      pickProject(c_, 0, prompter_, &out_,
                  Picker([](auto) -> Expected<picker::Result> { return Fail(Error::Plain("picker must not run")); }));
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(picks_, 0);
  EXPECT_EQ(p->Title, "Roadmap");
  EXPECT_EQ(p->Identifier, "RM");
  EXPECT_EQ(out_.Str(),
            "No projects yet \u2014 let's create one.\nNew project title: "
            "Identifier (optional, \u226410 letters/digits, used for task IDs like PROJ-NN): "
            "  \u2192 Created project #" +
                std::to_string(p->ID) + " \"Roadmap\"\n");
  auto posts = fake_.RequestsTo("POST", "/api/v2/projects");
  ASSERT_EQ(posts.size(), 1u);
  // The request body carries id 0, the trimmed title and the identifier.
  EXPECT_EQ(posts[0].JSON(), nlohmann::json({{"id", 0}, {"title", "Roadmap"}, {"identifier", "RM"}}));
}

// The archived project is hidden from the picker and the others keep their order. A cancel,
// wrapped or not, and a missing terminal become VALIDATION_ERROR with fixed messages; any other
// picker error keeps its message and is coded UNKNOWN.
TEST_F(ProjectChoice, PickerSeesActiveProjectsInOrderAndItsOutcomeDecides) {
  const int64_t a = fake_.AddProject({.title = "Alpha"});
  fake_.AddProject({.title = "Archived", .archived = true});
  const int64_t b = fake_.AddProject({.title = "Beta", .identifier = "BETA"});

  struct Case {
    const char* name;
    std::function<Expected<picker::Result>(std::span<const client::Project* const>)> answer;
    int64_t wantID;                    // 0: an error or a created project
    std::optional<ErrorCode> code;  // for an error
    std::string message;
  };
  const Error other = Error::Plain("run project picker: boom");
  const Case cases[] = {
      {"picked",
       [](auto ps) {
         // Index 1 is Beta because the archived project is left out of the list.
         return Expected<picker::Result>(picker::Result{ps[1], false});
       },
       b,
       {},
       ""},
      {"canceled", [](auto) -> Expected<picker::Result> { return Fail(picker::ErrCanceled); }, 0,
       ErrorCode::VALIDATION_ERROR, "project selection canceled"},
      {"canceled, wrapped",
       [](auto) -> Expected<picker::Result> {
         // Cancellation is still recognized through a wrapper.
         return Fail(WrapErrorf(picker::ErrCanceled, "outer: {}", picker::ErrCanceled));
       },
       0, ErrorCode::VALIDATION_ERROR, "project selection canceled"},
      {"no terminal", [](auto) -> Expected<picker::Result> { return Fail(picker::ErrNotATerminal); }, 0,
       ErrorCode::VALIDATION_ERROR, "not a terminal \u2014 pass --project <id>"},
      {"other failure", [other](auto) -> Expected<picker::Result> { return Fail(other); }, 0, ErrorCode::UNKNOWN,
       "run project picker: boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    out_.Clear();
    auto p = pickProject(c_, 0, prompter_, &out_, Picker(c.answer));
    // Every case is shown the same two active titles, and nothing is printed.
    EXPECT_EQ(shown_, (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(out_.Str(), "");
    if (c.wantID != 0) {
      ASSERT_TRUE(p.has_value()) << p.error().Message();
      EXPECT_EQ(p->ID, c.wantID);
      EXPECT_EQ(p->Identifier, "BETA");
      continue;
    }
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().Message(), c.message);
    EXPECT_EQ(CodeOf(p.error()), c.code);
    if (c.code == ErrorCode::VALIDATION_ERROR) {
      // The validation errors carry no cause: the picker's error is replaced, not wrapped.
      EXPECT_FALSE(p.error().Cause());
    }
  }
  (void)a;
}

// Choosing the create row, a null project with the flag set, starts creation without the "No
// projects yet" heading. End of input at the identifier gives an empty identifier, which is left
// out of the request body.
TEST_F(ProjectChoice, CreateRowAsksWithoutTheEmptyListLine) {
  fake_.AddProject({.title = "Alpha"});
  prompter_.Answer("Fresh");
  // End of input at the identifier question: a project without identifier.
  auto p = pickProject(c_, 0, prompter_, &out_, Picker([](auto) {
                         return Expected<picker::Result>(picker::Result{nullptr, true});
                       }));
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  EXPECT_EQ(p->Title, "Fresh");
  EXPECT_EQ(p->Identifier, "");
  EXPECT_EQ(out_.Str().find("No projects yet"), std::string::npos);
  EXPECT_EQ(prompter_.asked.size(), 2u);
  auto posts = fake_.RequestsTo("POST", "/api/v2/projects");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].JSON(), nlohmann::json({{"id", 0}, {"title", "Fresh"}}));
}

TEST_F(ProjectChoice, CreationFailures) {
  // End of input at the title: refused before the second question, nothing sent.
  auto empty = createProject(c_, prompter_, &out_);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().Message(), "project title is required");
  EXPECT_EQ(CodeOf(empty.error()), ErrorCode::VALIDATION_ERROR);
  EXPECT_EQ(prompter_.asked, std::vector<std::string>{"New project title: "});

  // Read failures come back unchanged.
  prompter_.asked.clear();
  // A read failure at either question is returned without a code or a wrapper.
  prompter_.FailNext("read title: broken pipe");
  auto readTitle = createProject(c_, prompter_, &out_);
  ASSERT_FALSE(readTitle.has_value());
  EXPECT_EQ(readTitle.error().Message(), "read title: broken pipe");
  EXPECT_FALSE(readTitle.error().IsCoded());
  prompter_.Answer("T");
  prompter_.FailNext("read ident: gone");
  auto readIdent = createProject(c_, prompter_, &out_);
  ASSERT_FALSE(readIdent.has_value());
  EXPECT_EQ(readIdent.error().Message(), "read ident: gone");

  // The server's refusal becomes UNKNOWN with the trimmed title, its cause kept.
  prompter_.Answer("  Roadmap  ");
  // An identifier longer than the prompt's ten-character limit is refused by the server after one
  // POST. The error is wrapped as UNKNOWN with the trimmed, quoted title, and the server's
  // VALIDATION_ERROR is kept as its cause.
  prompter_.Answer("WAYTOOLONGIDENT");
  auto refused = createProject(c_, prompter_, &out_);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(CodeOf(refused.error()), ErrorCode::UNKNOWN);
  EXPECT_TRUE(refused.error().Message().starts_with("create project \"Roadmap\": ")) << refused.error().Message();
  ASSERT_TRUE(refused.error().Cause());
  EXPECT_EQ(refused.error().Cause().Code(), ErrorCode::VALIDATION_ERROR);
  EXPECT_EQ(refused.error().Message(), "create project \"Roadmap\": " + refused.error().Cause().Message());
  EXPECT_EQ(fake_.RequestsTo("POST", "/api/v2/projects").size(), 1u);
  EXPECT_EQ(out_.Str().find("Created project"), std::string::npos);
}

// Adds project "P"; View attaches a view of the given kind to it and returns its id.
class ViewChoice : public ProjectChoice {
 protected:
  void SetUp() override {
    ProjectChoice::SetUp();
    project_ = fake_.AddProject({.title = "P"});
  }
  int64_t View(const std::string& title, const std::string& kind) {
    return fake_.AddView({.project_id = project_, .title = title, .view_kind = kind});
  }
  int64_t project_ = 0;
};

// The kind match is case-sensitive, so "Kanban" does not count; the single "kanban" view is taken
// silently.
TEST_F(ViewChoice, OnlyLowerCaseKanbanCountsAndOneIsTakenWithoutAsking) {
  View("List", "list");
  const int64_t kanban = View("Board", "kanban");
  const int64_t upper = View("Shouty", "Kanban");
  auto v = pickKanbanView(c_, project_, 0, prompter_, &out_);
  ASSERT_TRUE(v.has_value()) << v.error().Message();
  EXPECT_EQ(v->ID, kanban);
  EXPECT_EQ(out_.Str(), "");
  EXPECT_TRUE(prompter_.asked.empty());

  // A --view naming a view that is not a Kanban view fails even with a single Kanban view.
  auto wrong = pickKanbanView(c_, project_, upper, prompter_, &out_);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(CodeOf(wrong.error()), ErrorCode::NOT_FOUND);
  EXPECT_EQ(wrong.error().Message(), "view " + std::to_string(upper) + " is not a Kanban view on this project");
  EXPECT_EQ(out_.Str(), "");
}

TEST_F(ViewChoice, NoKanbanView) {
  View("List", "list");
  auto v = pickKanbanView(c_, project_, 0, prompter_, &out_);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(CodeOf(v.error()), ErrorCode::NOT_FOUND);
  EXPECT_EQ(v.error().Message(), "no Kanban views on this project \u2014 create one in the Morvane UI first");

  // For an unknown project the error comes from the view listing itself, so its message names the
  // listing path.
  auto missing = pickKanbanView(c_, 4242, 0, prompter_, &out_);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(CodeOf(missing.error()), ErrorCode::NOT_FOUND);  // the listing's own failure
  EXPECT_NE(missing.error().Message().find("/projects/4242/views"), std::string::npos) << missing.error().Message();
}

// Only the Kanban views are listed, numbered from 1 in the order they were added, and the default
// is 1. A leading plus and surrounding whitespace are accepted, and an empty answer or end of
// input takes the first view. Zero, out-of-range, negative, fractional, hex, multi-token and
// overflowing answers are refused.
TEST_F(ViewChoice, ThreeKanbanViewsAreListedAndChosenByNumber) {
  const int64_t ids[] = {View("One", "kanban"), View("List", "list"), View("Two", "kanban"), View("Three", "kanban")};
  const int64_t one = ids[0], two = ids[2], three = ids[3];
  const std::string list = "Available Kanban views:\n  [1] #" + std::to_string(one) + " One\n  [2] #" +
                           std::to_string(two) + " Two\n  [3] #" + std::to_string(three) + " Three\n";

  struct Case {
    std::optional<std::string> answer;  // nullopt: end of input
    int64_t want;                       // 0: invalid
  };
  const Case cases[] = {{"2", two},
                        {"+2", two},
                        {" 3\t", three},
                        {"", one},
                        {std::nullopt, one},
                        {"0", 0},
                        {"4", 0},
                        {"-1", 0},
                        {"two", 0},
                        {"1.5", 0},
                        {"0x2", 0},
                        {"+", 0},
                        {"2 2", 0},
                        {"99999999999999999999", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.value_or("<eof>"));
    out_.Clear();
    // The script and the record are reset so each case asks exactly one question.
    prompter_.answers.clear();
    prompter_.asked.clear();
    if (c.answer) prompter_.Answer(*c.answer);
    auto v = pickKanbanView(c_, project_, 0, prompter_, &out_);
    EXPECT_EQ(out_.Str(), list + "Pick a view [1]: ");
    if (c.want != 0) {
      ASSERT_TRUE(v.has_value()) << v.error().Message();
      EXPECT_EQ(v->ID, c.want);
      continue;
    }
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(CodeOf(v.error()), ErrorCode::VALIDATION_ERROR);
    // Every refused case has an answer, since end of input maps to the first view, so the
    // dereference always has a value.
    std::string trimmed = *c.answer;
    EXPECT_EQ(v.error().Message(), "invalid view choice \"" + trimmed + "\"");
  }

  // --view naming one of several Kanban views: no list, no question.
  out_.Clear();
  prompter_.asked.clear();
  // A --view naming one of several Kanban views skips both the list and the question.
  auto given = pickKanbanView(c_, project_, three, prompter_, &out_);
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->ID, three);
  EXPECT_EQ(out_.Str(), "");
  EXPECT_TRUE(prompter_.asked.empty());

  // A read failure comes back unchanged.
  prompter_.FailNext("stdin closed badly");
  auto failed = pickKanbanView(c_, project_, 0, prompter_, &out_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Message(), "stdin closed badly");
}

}  // namespace
}  // namespace tolvy::bootstrap
