#pragma once
// What the floor's route tests share: a fixture with the routes on a stage
// service whose files live in a temporary folder.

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
#include "internal/stage/floor/venues.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::floor::web {

using admin::kit::Answer;
using stage::web::ExpectEachNeedsTheStage;

// The routes on a stage service whose files (band, venues) are in a
// temporary folder. A test's fixture sets the service up and calls Build.
class RouteTest : public testkit::TempDirTest {
 protected:
  void TearDown() override {
    // The stores (and the venue list's purge thread) go before whatever
    // the fixture gave them, a clock for one.
    ctx_ = Context{};
    svc_.reset();
    table_.reset();
  }
  void Build(Context c) {
    ctx_ = std::move(c);
    if (!ctx_.Log) ctx_.Log = log_;
    table_ = std::make_shared<httpd::Router>();
    Register(ctx_)(*table_);
  }
  Answer Do(std::string method, std::string_view target, std::string body = "",
            const admin::kit::RequestHeaders& headers = {}) {
    return admin::kit::Ask(*table_, std::move(method), target, std::move(body), headers);
  }
  Answer Post(std::string_view target, const base::Json& body) { return Do("POST", target, body.dump()); }
  // A body as it stands, JSON or not.
  Answer PostText(std::string_view target, std::string body) { return Do("POST", target, std::move(body)); }

  // The band file band.yaml with this text, in use.
  void UseBand(std::string_view text) {
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), text, 0640));
    svc_->SetBandFile(Path("band.yaml"));
  }
  // A venue list in venues.json (with that text, when given).
  void UseVenues(std::string_view text = "") {
    if (!text.empty()) {
      ASSERT_FALSE(base::WriteFileAtomic(Path("venues.json"), text, 0640));
    }
    svc_->Venues = std::make_shared<Venues>();
    svc_->Venues->File = Path("venues.json");
  }
  // The log lines from now on (Lines), for the routes built after.
  void KeepLog() {
    log_ = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
      return base::Error();
    });
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  bool locked_ = false;  // what the service's RackLocked answers, where a fixture asks it
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::shared_ptr<base::Logger> log_;
  Context ctx_;
  std::shared_ptr<Service> svc_ = std::make_shared<Service>();
  std::shared_ptr<httpd::Router> table_;
};

}  // namespace tovanel::stage::floor::web
