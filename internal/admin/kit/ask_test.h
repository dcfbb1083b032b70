#pragma once
// How a room's tests ask its route table: one request served from a
// loopback address as the engine's doors hand it on (a paired phone's
// caller on it, where the test gives one), and its answer read.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/request.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"

namespace tovanel::admin::kit {

using RequestHeaders = std::vector<std::pair<std::string, std::string>>;

// Serves one request from 127.0.0.1:40000 on table; a caller goes on it as
// the phone gate puts a paired phone's on; prepare, when given, sets more of
// it (who asks) last.
inline httpd::ResponseRecorder ServeOne(httpd::Router& table, std::string method, std::string_view target,
                                        std::string body = "", const RequestHeaders& headers = {},
                                        const std::optional<assistant::Caller>& caller = {},
                                        const std::function<void(httpd::Request&)>& prepare = nullptr) {
  httpd::ResponseRecorder w;
  auto r = httpd::Request::New(std::move(method), target, std::move(body));
  EXPECT_TRUE(r) << target;
  if (!r) return w;
  r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
  for (const auto& [k, v] : headers) r->Header.Set(k, v);
  if (caller) r->SetValue(admin::kit::kCallerKey, *caller);
  if (prepare) prepare(*r);
  table.Serve(w, *r);
  return w;
}

// One answer of a route table; json is the body read when the answer is JSON.
struct Answer {
  int code = 0;
  std::string body;
  base::Json json;
  httpd::Headers headers;
};

// ServeOne, read. A JSON answer is the state of now: it must say so
// (Cache-Control: no-store).
inline Answer Ask(httpd::Router& table, std::string method, std::string_view target, std::string body = "",
                  const RequestHeaders& headers = {}, const std::optional<assistant::Caller>& caller = {}) {
  auto w = ServeOne(table, std::move(method), target, std::move(body), headers, caller);
  Answer a{.code = w.Code(), .body = w.Body(), .json = {}, .headers = w.Sent()};
  if (a.headers.Get("Content-Type").starts_with("application/json")) {
    a.json = base::ParseJSON(a.body).value_or(base::Json());
    EXPECT_EQ(a.headers.Get("Cache-Control"), "no-store") << target;
  }
  return a;
}

}  // namespace tovanel::admin::kit
