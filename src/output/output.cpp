/*
 * Writes an error chain as one JSON line. The error that AsCoded picks supplies the code name and
 * the message, and its cause is kept but never printed.
 */
#include "output/output.h"

#include "support/json_string.h"
#include "support/quote.h"

namespace tolvy::output {

std::optional<Envelope> AsEnvelope(const tolvy::Error& err) {
  tolvy::Error e = AsCoded(err);
  if (!e) return std::nullopt;
  return Envelope{*e.Code(), e.Message(), e.Cause()};
}

std::string EnvelopeLine(const tolvy::Error& err) {
  auto env = AsEnvelope(err);
  std::string line = "{\"code\":";
  // With no coded error on the chain, the line is {"code":"UNKNOWN","error":""}.
  support::AppendJSONString(line, env ? CodeName(env->Code) : "UNKNOWN");
  line += ",\"error\":";
  support::AppendJSONString(line, env ? env->Message : "");
  line += "}\n";
  return line;
}

void EmitError(const tolvy::Error& err, support::Writer* w) {
  if (w == nullptr) w = &support::Stderr();
  // A reader takes the last line of standard error as the envelope.
  if (tolvy::Error werr = support::WriteLineOfItsOwn(*w, EnvelopeLine(err))) {
    // The fallback always goes to standard error, even when w was another writer. Its own write
    // failure is dropped because nothing is left to report it to.
    std::string fallback = "{\"code\":" + support::Quote("UNKNOWN") + ",\"error\":" +
                           support::Quote("failed to encode error envelope: " + werr.Message()) + "}\n";
    (void)support::WriteLineOfItsOwn(support::Stderr(), std::move(fallback));
  }
}

}  // namespace tolvy::output
