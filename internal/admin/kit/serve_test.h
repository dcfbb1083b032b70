#pragma once
// How the features' route tests ask a route table with a JSON body
// (ServeOne's request, its Content-Type JSON), answered with its status, its
// body and, when the answer is JSON, the value; and the lines a test's
// server logs.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"

namespace tovanel::admin::kit {

struct Served {
  int code = 0;
  std::string body;
  base::Json json;
};

// prepare, when given, sets more of the request (who asks) before it is
// served.
inline Served Serve(httpd::Router& table, std::string method, std::string_view target, std::string body,
                    const std::function<void(httpd::Request&)>& prepare = nullptr) {
  httpd::ResponseRecorder w =
      ServeOne(table, std::move(method), target, std::move(body), {{"Content-Type", "application/json"}}, {}, prepare);
  Served a{.code = w.Code(), .body = w.Body(), .json = {}};
  if (w.Sent().Get("Content-Type").starts_with("application/json")) {
    a.json = base::ParseJSON(a.body).value_or(base::Json());
  }
  return a;
}

// Whether an answer's body refuses a request body as the web kit does: as
// JSON whose error says it in a person's words, text that is no JSON as
// "invalid JSON: " and what is wrong with it, JSON of the wrong kind by its
// field, never the JSON reader's own words.
inline ::testing::AssertionResult RefusedBody(std::string_view body) {
  auto j = base::ParseJSON(body);
  if (!j || !j->is_object() || !j->contains("error") || !(*j)["error"].is_string()) {
    return ::testing::AssertionFailure() << "no refusal: " << body;
  }
  const std::string said = (*j)["error"].get<std::string>();
  for (std::string_view reader :
       {"type must be", "cannot read ", "but is ", "parse error", "syntax error", "unexpected end of input"}) {
    if (said.find(reader) != std::string::npos) return ::testing::AssertionFailure() << "the reader's words: " << said;
  }
  if (said.starts_with("invalid JSON: ")) return ::testing::AssertionSuccess();
  if (said.find("invalid JSON") != std::string::npos) {
    return ::testing::AssertionFailure() << "the reader's words: " << said;
  }
  return ::testing::AssertionSuccess();
}

// The lines a test's server logs, kept for the test to read.
class KeptLog {
 public:
  std::shared_ptr<base::Logger> Logger() {
    return base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(mu_);
      text_ += std::string(l);
      return base::Error();
    });
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  std::mutex mu_;
  std::string text_;
};

}  // namespace tovanel::admin::kit
