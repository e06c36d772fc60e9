// A request whose connection the server drops without answering is never
// sent a second time: the server may have acted on it before it dropped the
// connection. libcurl by itself re-sends on a new connection when the dropped
// connection was a reused one.
#include <gtest/gtest.h>

#include <string>

#include "client/client.h"
#include "support/error.h"
#include "support/fake_morvane.h"

namespace tolvy::client {
namespace {

struct Call {
  const char* method;
  const char* path;
  bool body;
};

TEST(ClientResend, DroppedConnectionFailsOnceAndIsNeverSentAgain) {
  testsupport::FakeMorvane srv;
  srv.Start();
  const std::string api = "/api/v2";

  for (const Call& call : {Call{"POST", "/labels", true}, Call{"PUT", "/projects/1/views/1/buckets/2/tasks", true},
                           Call{"DELETE", "/tasks/1/labels/2", false}, Call{"GET", "/tasks/1", false}}) {
    SCOPED_TRACE(std::string(call.method) + " " + call.path);
    const std::optional<std::string> body = call.body ? std::optional<std::string>("{}") : std::nullopt;
    auto send = [&](Client& c) {
      Exchange ex = c.HTTPClient.Perform(call.method, c.BaseURL + api + call.path, {"Accept: application/json"}, body);
      return ex;
    };

    // On a fresh connection: what a dropped connection looks like.
    srv.ClearRequests();
    srv.InjectFault({.method = call.method, .path = api + call.path, .times = 1, .reset = true});
    Client fresh = New(srv.BaseURL(), "");
    Exchange first = send(fresh);
    ASSERT_TRUE(first.err);
    EXPECT_EQ(first.stage, ExchangeStage::kTransport);
    EXPECT_EQ(first.err.Message(), "Empty reply from server");
    EXPECT_EQ(srv.RequestsTo(call.method, api + call.path).size(), 1u);
    srv.ClearFaults();

    // On a connection kept from an earlier request: the same failure, once.
    srv.ClearRequests();
    Client reused = New(srv.BaseURL(), "");
    ASSERT_FALSE(reused.Do("GET", "/info", {}, nullptr, nullptr));
    srv.InjectFault({.method = call.method, .path = api + call.path, .times = 1, .reset = true});
    Exchange dropped = send(reused);
    ASSERT_TRUE(dropped.err);
    EXPECT_EQ(dropped.stage, ExchangeStage::kTransport);
    EXPECT_EQ(dropped.err.Message(), first.err.Message());
    EXPECT_EQ(srv.RequestsTo(call.method, api + call.path).size(), 1u);
    srv.ClearFaults();

    // The client goes on working.
    ASSERT_FALSE(reused.Do("GET", "/info", {}, nullptr, nullptr));
  }
}

TEST(ClientResend, TransportFailureOfAnOperationNamesTheRequest) {
  testsupport::FakeMorvane srv;
  srv.Start();
  Client c = New(srv.BaseURL(), "");
  ASSERT_FALSE(c.Do("GET", "/info", {}, nullptr, nullptr));
  srv.InjectFault({.method = "POST", .path = "/api/v2/labels", .times = 1, .reset = true});
  Label l;
  l.Title = "x";
  Expected<Label> got = c.CreateLabel(l);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Code(), ErrorCode::UNKNOWN);
  EXPECT_TRUE(got.error().Message().starts_with("POST /labels: ")) << got.error().Message();
  EXPECT_EQ(srv.RequestsTo("POST", "/api/v2/labels").size(), 1u);
  EXPECT_TRUE(srv.Labels().empty());
}

}  // namespace
}  // namespace tolvy::client
