/*
 * Turns the workspace file and the stored bot token into a runtime, and turns a typed task
 * reference into the server's internal task ID. loadRuntime must succeed first. resolveTaskID then
 * parses the reference with the strict parseDecimal, checks any project identifier against the
 * loaded file, and hands the index to lookupByIndex, the only step that calls the server. Each
 * failure comes back either as a coded error or as the underlying error unchanged.
 */
#include "commands/runtime.h"

#include <cstdint>
#include <string>
#include <utility>

#include "support/error.h"
#include "support/quote.h"
#include "support/unicode.h"

namespace tolvy::commands {

namespace {

// A signed 64-bit decimal: an optional sign, then digits only. The error
// texts are the ones Go's integer parser gives, kept as the cause of the
// reference errors.
Expected<int64_t> parseDecimal(std::string_view s) {
  // Called only on failure; the message quotes the whole text given, sign included.
  auto syntax = [&] { return Errorf("strconv.ParseInt: parsing {}: invalid syntax", support::Quote(s)); };
  std::string_view digits = s;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return Fail(syntax());
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return Fail(syntax());
  }
  // Accumulate towards the negative side so that the minimum value parses.
  int64_t value = 0;
  for (char ch : digits) {
    const int d = ch - '0';
    // Guards value * 10 - d >= INT64_MIN; truncating division rounds the negative bound up, which
    // is exactly the limit. For "-9223372036854775808" the last step has value -922337203685477580
    // and d 8, equal to the bound, so it passes; a final digit 9 would fail.
    if (value < (INT64_MIN + d) / 10) {
      return Fail(Errorf("strconv.ParseInt: parsing {}: value out of range", support::Quote(s)));
    }
    value = value * 10 - d;
  }
  if (!negative) {
    // The positive text "9223372036854775808" accumulates to INT64_MIN, which has no positive
    // counterpart.
    if (value == INT64_MIN) {
      return Fail(Errorf("strconv.ParseInt: parsing {}: value out of range", support::Quote(s)));
    }
    value = -value;
  }
  return value;
}

Error invalidTaskID(const Error& cause, std::string_view s) {
  return WrapCoded(ErrorCode::VALIDATION_ERROR, cause, "invalid task ID {}", support::Quote(s));
}

}  // namespace

Expected<runtime> loadRuntime(Deps& d) {
  Expected<config::Config> cfg = d.LoadWorkspace();
  if (!cfg) {
    // Only the not-found error becomes NOT_CONFIGURED; a file that exists but fails to load keeps
    // its own code.
    if (cfg.error().Is(config::ErrNotFound)) {
      return Fail(WrapCoded(ErrorCode::NOT_CONFIGURED, cfg.error(),
                            "no .tolvy.yml found — run `tolvy init` in your repo first"));
    }
    return Fail(cfg.error());
  }

  // The key is the server text as written: "https://x" and "https://x/" are
  // two keys, while the client below drops the trailing slash.
  Expected<std::string> token = d.Store->Get(cfg->Server, cfg->Bot.Username);
  if (!token) {
    return Fail(WrapCoded(ErrorCode::AUTH_ERROR, token.error(),
                          "no token for {} on {} — run `tolvy login` to mint a fresh one", cfg->Bot.Username,
                          cfg->Server));
  }

  client::Client c = d.NewClient(cfg->Server, *token);
  // A zero or negative timeout leaves whatever NewClient set.
  if (cfg->HTTPTimeout > support::Duration::zero()) c.HTTPClient.Timeout = cfg->HTTPTimeout;
  return runtime{std::move(*cfg), std::move(c)};
}

Expected<int64_t> runtime::resolveTaskID(std::string_view raw) {
  const std::string_view s = support::TrimSpace(raw);
  if (s.empty()) return Fail(NewCoded(ErrorCode::VALIDATION_ERROR, "empty task ID"));

  if (s.front() == '#') {
    Expected<int64_t> n = parseDecimal(s.substr(1));
    if (!n) return Fail(invalidTaskID(n.error(), s));
    return lookupByIndex(*n);
  }
  // A bare number, signed or not, is taken as an index just like "#12". Its parse error is dropped
  // so that the PROJ-NN form still gets a try, which is why "-3" never reaches the dash split.
  if (Expected<int64_t> n = parseDecimal(s)) return lookupByIndex(*n);

  // The last dash splits, so "MY-PROJ-12" gives prefix "MY-PROJ" and suffix "12"; a dash at either
  // end would leave one side empty and is refused.
  const size_t dash = s.rfind('-');
  if (dash == std::string_view::npos || dash == 0 || dash == s.size() - 1) {
    return Fail(NewCoded(ErrorCode::VALIDATION_ERROR, "invalid task ID {} (expected PROJ-NN, #NN, or NN)",
                         support::Quote(s)));
  }
  const std::string_view prefix = s.substr(0, dash);
  const std::string_view suffix = s.substr(dash + 1);
  const std::string& identifier = cfg.ProjectIdentifier;
  // With no identifier in the file, any prefix is accepted.
  if (!identifier.empty() && !support::EqualFold(prefix, identifier)) {
    return Fail(NewCoded(ErrorCode::VALIDATION_ERROR, "task {} has identifier {}, but this repo's .tolvy.yml uses {}",
                         support::Quote(s), support::Quote(prefix), support::Quote(identifier)));
  }
  Expected<int64_t> n = parseDecimal(suffix);
  if (!n) return Fail(invalidTaskID(n.error(), s));
  return lookupByIndex(*n);
}

Expected<int64_t> runtime::lookupByIndex(int64_t index) {
  client::TaskListOptions opts;
  opts.Filter = fmt::format("index = {}", index);
  Expected<std::vector<client::Task>> tasks = client.ListProjectTasks(cfg.ProjectID, opts);
  if (!tasks) return Fail(tasks.error());
  // The filter is the server's business; the walk makes sure of the number.
  for (const client::Task& t : *tasks) {
    if (t.Index == index) return t.ID;
  }
  // The message shows the reference as the file formats it, "PROJ-12" or "#12".
  return Fail(NewCoded(ErrorCode::NOT_FOUND, "task {} not found in project {}", cfg.FormatTaskID(index),
                       cfg.ProjectID));
}

}  // namespace tolvy::commands
