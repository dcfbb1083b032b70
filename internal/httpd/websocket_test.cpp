/*
 * Builds requests in the process from a table of methods and headers, checks which of them count
 * as a WebSocket upgrade, and checks that accepting them over a recorder fails with a 400.
 */
#include "internal/httpd/websocket.h"

#include <gtest/gtest.h>

#include "internal/httpd/recorder.h"

namespace tovanel::httpd {
namespace {

TEST(WebSocket, OnlyAnUpgradeIsTakenAndAnythingElseIsAnswered400) {
  struct Case {
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    bool wants;
  };
  for (const Case& c : std::vector<Case>{
           {"GET", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}}, true},
           {"GET", {{"Upgrade", "WebSocket"}, {"Connection", "keep-alive, upgrade"}}, true},
           {"GET", {{"Upgrade", "websocket"}}, false},
           {"GET", {{"Connection", "Upgrade"}}, false},
           {"GET", {{"Upgrade", "h2c"}, {"Connection", "Upgrade"}}, false},
           {"POST", {{"Upgrade", "websocket"}, {"Connection", "Upgrade"}}, false},
       }) {
    auto r = Request::New(c.method, "/connect");
    ASSERT_TRUE(r);
    for (const auto& [k, v] : c.headers) r->Header.Add(k, v);
    EXPECT_EQ(WantsWebSocket(*r), c.wants) << c.method << " " << c.headers.size();
    // A request made in the process has no connection to take.
    ResponseRecorder w;
    // Even the two rows that do ask for an upgrade fail here, since there is no connection behind
    // them, so both kinds of refusal have to leave the same status and body.
    EXPECT_FALSE(WebSocket::Accept(w, *r));
    EXPECT_EQ(w.Code(), 400);
    EXPECT_EQ(w.Body(), "not a WebSocket request\n");
  }
}

}  // namespace
}  // namespace tovanel::httpd
