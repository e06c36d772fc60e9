/*
 * Checks the error envelope, the one-line JSON with code and error that EmitError writes: how
 * coded, plain and wrapped errors map onto it, how unsafe characters and invalid UTF-8 are
 * escaped, that it starts on a fresh line after an open prompt within a single write, and that a
 * failing writer falls back to standard error. Also checks the Go-style quoting of support::Quote
 * and QuoteRune.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "output/output.h"
#include "support/quote.h"

namespace tolvy::output {
namespace {

TEST(Envelope, CodedErrorAndEscaping) {
  struct Case {
    tolvy::Error err;
    std::string want;
  };
  const Case cases[] = {
      {NewCoded(ErrorCode::VALIDATION_ERROR, "empty task ID"), "{\"code\":\"VALIDATION_ERROR\",\"error\":\"empty task ID\"}\n"},
      {NewCoded(ErrorCode::NOT_FOUND, "task {} not found in project {}", "#12", 7),
       "{\"code\":\"NOT_FOUND\",\"error\":\"task #12 not found in project 7\"}\n"},
      {NewCoded(ErrorCode::UNKNOWN, "a\nb\tc<d>&e\"f\\g\x01\u2028\u2029"),
       "{\"code\":\"UNKNOWN\",\"error\":\"a\\nb\\tc\\u003cd\\u003e\\u0026e\\\"f\\\\g\\u0001\\u2028\\u2029\"}\n"},
      {NewCoded(ErrorCode::CONFLICT, std::string("bad \xff byte")), "{\"code\":\"CONFLICT\",\"error\":\"bad \xEF\xBF\xBD byte\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(EnvelopeLine(c.err), c.want);
}

TEST(Envelope, PlainErrorsBecomeUnknownWithFullText) {
  // An error with no code is shown as UNKNOWN with its whole message, and AsEnvelope still wraps
  // it, keeping it as Cause.
  auto plain = Errorf("parse prompt template: {}", "bad action");
  EXPECT_EQ(EnvelopeLine(plain), "{\"code\":\"UNKNOWN\",\"error\":\"parse prompt template: bad action\"}\n");
  auto env = AsEnvelope(plain);
  ASSERT_TRUE(env);
  EXPECT_TRUE(env->Cause.SameAs(plain));
}

TEST(Envelope, WrappingPlainErrorLosesStepName) {
  auto inner = NewCoded(ErrorCode::NOT_FOUND, "GET /tasks/12: 404 Not Found");
  auto outer = WrapErrorf(inner, "resolve task: {}", inner);
  EXPECT_EQ(outer.Message(), "resolve task: GET /tasks/12: 404 Not Found");
  auto found = AsCoded(outer);
  EXPECT_TRUE(found.SameAs(inner));
  // The line shows the innermost coded error's own message, so the outer "resolve task:" text is
  // dropped.
  EXPECT_EQ(EnvelopeLine(outer), "{\"code\":\"NOT_FOUND\",\"error\":\"GET /tasks/12: 404 Not Found\"}\n");
}

TEST(Envelope, WrapKeepsCauseButNeverShowsIt) {
  auto cause = Errorf("secret reason");
  auto err = WrapCoded(ErrorCode::AUTH_ERROR, cause, "sign-in failed");
  EXPECT_EQ(EnvelopeLine(err), "{\"code\":\"AUTH_ERROR\",\"error\":\"sign-in failed\"}\n");
  // Is follows the chain from wrapper to cause only, never back.
  EXPECT_TRUE(err.Is(cause));
  EXPECT_FALSE(cause.Is(err));
}

TEST(Envelope, AsCodedOfNothingIsNothing) {
  // A default Error yields neither a coded error nor an envelope.
  EXPECT_FALSE(AsCoded(tolvy::Error()));
  EXPECT_FALSE(AsEnvelope(tolvy::Error()));
}

TEST(Envelope, EmitWritesOneLineToTheWriter) {
  support::StringWriter w;
  EmitError(NewCoded(ErrorCode::RATE_LIMITED, "slow down"), &w);
  EXPECT_EQ(w.Str(), "{\"code\":\"RATE_LIMITED\",\"error\":\"slow down\"}\n");
}

// Standard error as the tool writes it: a prompt whose answer was not echoed
// leaves the line open, and the envelope must still be the whole last line.
TEST(Envelope, StartsOnALineOfItsOwn) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // written to the stream ahead of the envelope
    std::string want;
  };
  const std::string line = "{\"code\":\"CONFLICT\",\"error\":\"refused\"}\n";
  const Case cases[] = {
      {"nothing before", {}, line},
      {"a prompt left open", {"Overwrite? [y/N]: "}, "Overwrite? [y/N]: \n" + line},
      {"two prompts left open", {"Morvane username: ", "Morvane password: "},
       "Morvane username: Morvane password: \n" + line},
      {"a progress line after the prompt", {"Morvane server URL: ", "  connected\n"},
       "Morvane server URL:   connected\n" + line},
      {"an empty write keeps the line open", {"Q: ", ""}, "Q: \n" + line},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    support::FDWriter w(fds[1]);
    // Write returns an empty, falsy Error on success.
    for (const auto& text : c.before) ASSERT_FALSE(w.Write(text));
    EmitError(NewCoded(ErrorCode::CONFLICT, "refused"), &w);
    ::close(fds[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    EXPECT_EQ(got, c.want);
  }
}

TEST(Envelope, LineFeedAndEnvelopeGoOutInOneWrite) {
  struct Recording : support::Writer {
    tolvy::Error Write(std::string_view data) override {
      writes.emplace_back(data);
      return {};
    }
    // Always reporting an open line makes EmitError prepend a line feed; the recording shows it is
    // sent in the same Write as the envelope.
    bool LineOpen() const override { return true; }
    std::vector<std::string> writes;
  } w;
  EmitError(NewCoded(ErrorCode::AUTH_ERROR, "no"), &w);
  EXPECT_EQ(w.writes, std::vector<std::string>{"\n{\"code\":\"AUTH_ERROR\",\"error\":\"no\"}\n"});
}

TEST(Envelope, FailedWriteFallsBackToStderr) {
  struct Failing : support::Writer {
    tolvy::Error Write(std::string_view) override { return Errorf("write /dev/stderr: bad file descriptor"); }
  } failing;
  testing::internal::CaptureStderr();
  EmitError(NewCoded(ErrorCode::CONFLICT, "x"), &failing);
  std::string got = testing::internal::GetCapturedStderr();
  // The write failure's message becomes a new UNKNOWN envelope; the CONFLICT code of the original
  // error is not kept.
  EXPECT_EQ(got,
            "{\"code\":\"UNKNOWN\",\"error\":\"failed to encode error envelope: write /dev/stderr: bad file "
            "descriptor\"}\n");
}

TEST(Quote, GoRules) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x01\x7f", 2), "\"\\x01\\x7f\""},
      {"\xff", "\"\\xff\""},
      {"héllo ✓", "\"héllo ✓\""},
      {"\u00a0", "\"\\u00a0\""},
      {"\u200b", "\"\\u200b\""},
      {"\U000E0001", "\"\\U000e0001\""},
  };
  for (const auto& c : cases) EXPECT_EQ(support::Quote(c.in), c.want) << c.in;
  EXPECT_EQ(support::QuoteRune(U'v'), "'v'");
  EXPECT_EQ(support::QuoteRune(U'\''), "'\\''");
}

}  // namespace
}  // namespace tolvy::output
