#pragma once
// A fixture for a stage feature's route tests: the feature's routes, made by
// its Register from the context a test fills, on a route table of their own
// over a stage service whose files live in a temporary folder.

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
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::web {

// Context is the feature's, with a Log; its Register is found beside it.
template <class Context>
class FeatureTest : public testkit::TempDirTest {
 protected:
  using Answer = admin::kit::Answer;
  using RequestHeaders = admin::kit::RequestHeaders;

  void TearDown() override {
    // The stores go before whatever the fixture gave them, a clock for one.
    svc_.reset();
    table_.reset();
    context_ = Context{};
  }
  // The routes on that context; a context without a log gets the fixture's
  // (KeepLog's, once it was called).
  void Build(Context c) {
    if (!c.Log) c.Log = log_;
    context_ = std::move(c);
    table_ = std::make_shared<httpd::Router>();
    Register(context_)(*table_);
  }
  // The route table again, after the test changed context_.
  void Rebuild() { Build(context_); }
  Answer Do(std::string method, std::string_view target, std::string body = "", const RequestHeaders& headers = {}) {
    return admin::kit::Ask(*table_, std::move(method), target, std::move(body), headers);
  }
  Answer Post(std::string_view target, const base::Json& body) { return Do("POST", target, body.dump()); }
  // A POST as the caller (none: the engineer's own).
  Answer PostAs(const std::optional<assistant::Caller>& caller, std::string_view target, const base::Json& body) {
    return admin::kit::Ask(*table_, "POST", target, body.dump(), {}, caller);
  }
  // A body as it stands, JSON or not.
  Answer PostText(std::string_view target, std::string body) { return Do("POST", target, std::move(body)); }

  // The band file band.yaml with this text, in use.
  void UseBand(std::string_view text) {
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), text, 0640));
    svc_->SetBandFile(Path("band.yaml"));
  }
  // The log lines from now on (Lines).
  void KeepLog() {
    log_ = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
      return base::Error();
    });
    context_.Log = log_;
    if (table_) Rebuild();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  bool locked_ = false;  // what the service's RackLocked answers, where a fixture asks it
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::shared_ptr<base::Logger> log_;
  Context context_{};
  std::shared_ptr<Service> svc_ = std::make_shared<Service>();
  std::shared_ptr<httpd::Router> table_;
};

}  // namespace tovanel::stage::web
