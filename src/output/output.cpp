#include "output/output.h"

#include "support/json_string.h"
#include "support/quote.h"

namespace tolvy::output {

std::string_view Name(Code code) {
  switch (code) {
    case Code::AUTH_ERROR: return "AUTH_ERROR";
    case Code::BOT_USERS_UNAVAILABLE: return "BOT_USERS_UNAVAILABLE";
    case Code::CONFLICT: return "CONFLICT";
    case Code::NOT_CONFIGURED: return "NOT_CONFIGURED";
    case Code::NOT_FOUND: return "NOT_FOUND";
    case Code::RATE_LIMITED: return "RATE_LIMITED";
    case Code::VALIDATION_ERROR: return "VALIDATION_ERROR";
    case Code::UNKNOWN: return "UNKNOWN";
  }
  return "UNKNOWN";
}

tolvy::Error AsError(const tolvy::Error& err) {
  if (!err) return {};
  for (tolvy::Error e = err; e; e = e.Cause()) {
    if (e.IsCoded()) return e;
  }
  return tolvy::Error::Coded(Code::UNKNOWN, err.Message(), err);
}

std::optional<Envelope> AsEnvelope(const tolvy::Error& err) {
  tolvy::Error e = AsError(err);
  if (!e) return std::nullopt;
  return Envelope{*e.Code(), e.Message(), e.Cause()};
}

std::string EnvelopeLine(const tolvy::Error& err) {
  auto env = AsEnvelope(err);
  std::string line = "{\"code\":";
  support::AppendJSONString(line, env ? Name(env->code) : "UNKNOWN");
  line += ",\"error\":";
  support::AppendJSONString(line, env ? env->message : "");
  line += "}\n";
  return line;
}

void EmitError(const tolvy::Error& err, support::Writer* w) {
  if (w == nullptr) w = &support::Stderr();
  if (tolvy::Error werr = w->Write(EnvelopeLine(err))) {
    std::string fallback = "{\"code\":" + support::Quote("UNKNOWN") + ",\"error\":" +
                           support::Quote("failed to encode error envelope: " + werr.Message()) + "}\n";
    (void)support::Stderr().Write(fallback);
  }
}

}  // namespace tolvy::output
