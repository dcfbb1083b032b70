#pragma once
// One JSON request to a server's pages over loopback, as the app's tests
// that run a whole server ask it; a failed dial or exchange fails the test
// and answers an empty response.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/httpd/testclient.h"

namespace tovanel::app::testing {

inline httpd::TestClient::Response AskServer(const base::Endpoint& server, const std::string& method,
                                             const std::string& target, const base::Json& body = nullptr) {
  auto c = httpd::TestClient::Dial(server);
  EXPECT_TRUE(c) << c.error().Message();
  if (!c) return {};
  httpd::Headers h;
  std::string text;
  if (!body.is_null()) {
    h.Set("Content-Type", "application/json");
    text = body.dump();
  }
  auto r = c->Do(method, target, h, text);
  EXPECT_TRUE(r) << target << ": " << r.error().Message();
  return r ? *r : httpd::TestClient::Response{};
}

}  // namespace tovanel::app::testing
