#pragma once
// A fixture for a room's route tests: the room's routes on a route table of
// their own in a temporary folder, asked as the engine's doors hand requests
// on (Ask), with the log lines the routes wrote. A room's fixture puts its
// routes on table_ and says what a new log changes (Relog).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/router.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::admin::kit {

class TableTest : public testkit::TempDirTest {
 protected:
  using Answer = kit::Answer;
  using RequestHeaders = kit::RequestHeaders;

  Answer Do(std::string method, std::string_view target, std::string body = "", const RequestHeaders& headers = {}) {
    return Ask(*table_, std::move(method), target, std::move(body), headers);
  }
  Answer Post(std::string_view target, const base::Json& body) { return Do("POST", target, body.dump()); }
  // A POST as the caller (none: the engineer's own).
  Answer PostAs(const std::optional<assistant::Caller>& caller, std::string_view target, const base::Json& body) {
    return Ask(*table_, "POST", target, body.dump(), {}, caller);
  }
  // A body as it stands, JSON or not.
  Answer PostText(std::string_view target, std::string body) { return Do("POST", target, std::move(body)); }

  // The routes' log lines from now on (Lines).
  void KeepLog() {
    log_ = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
      return base::Error();
    });
    Relog();
  }
  // What the fixture does once log_ is new: the routes made again on it,
  // where they were made.
  virtual void Relog() {}
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  std::mutex mu_;
  std::vector<std::string> lines_;
  std::shared_ptr<base::Logger> log_;
  std::shared_ptr<httpd::Router> table_;
};

}  // namespace tovanel::admin::kit
