#pragma once
// The lock routes on a state cache filled by hand, a change service whose
// locks are a real locks store, and a fake clock that the cache and the
// pages share; the Locks page's tests use it, and a page's tests that show
// locks (the signal chain) add their own routes to the same table.
//
//   class ChainRoutes : public locks::web::LockRoutesTest {
//     void Build() override { LockRoutesTest::Build(); Register({...})(*table_); }
//   };

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/admin/kit/request.h"
#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/service.h"
#include "internal/base/base64.h"
#include "internal/base/clock.h"
#include "internal/base/json.h"
#include "internal/httpd/router.h"
#include "internal/locks/locks.h"
#include "internal/locks/web/web.h"
#include "internal/pairing/pairing.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::locks::web {

// Who a test request comes from.
struct From {
  std::optional<pairing::Session> phone;
  std::string login;  // "user:password" of a basic login
};

class LockRoutesTest : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    cache_->clock = &clock_;
    store_->File = Path("locks.json");
    store_->clock = &clock_;
    change_->Cache = cache_;
    change_->Locks = assistant::LocksOf(store_);
    stage_->Assistant = change_;
    stage_->RackLocked = [this] { return locked_; };
    ctx_.Log = log_.Logger();
    ctx_.Stage = stage_;
    ctx_.clock = &clock_;
    Build();
  }

  // The route table anew from ctx_.
  virtual void Build() {
    table_ = std::make_unique<httpd::Router>();
    Register(ctx_)(*table_);
  }

  admin::kit::Served Do(std::string method, std::string_view target, std::string body = "", const From& from = {}) {
    return admin::kit::Serve(*table_, std::move(method), target, std::move(body), [&](httpd::Request& r) {
      if (from.phone) r.SetValue(admin::kit::kPhoneSessionKey, *from.phone);
      if (!from.login.empty()) r.Header.Set("Authorization", "Basic " + base::EncodeBase64(from.login));
    });
  }
  admin::kit::Served Post(std::string_view target, const base::Json& body, const From& from = {}) {
    return Do("POST", target, body.dump(), from);
  }
  admin::kit::Served Get(std::string_view target) { return Do("GET", target); }

  // A value as the console's full read gives it, and as the desk changes it.
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", std::string(state::kSourceDump)); }
  void Desk(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", std::string(state::kSourceEvent)); }

  std::string Log() { return log_.Text(); }
  std::string LockChannel(const std::string& target, const std::string& reason) {
    auto a = Post("/api/locks/add", {{"target", target}, {"reason", reason}});
    EXPECT_EQ(a.code, 200) << a.body;
    return a.json["lock"].value("id", "");
  }

  // 20:00 on 1 March 2026, UTC.
  base::FakeClock clock_{base::Time::Date(2026, 3, 1, 20, 0, 0, 0, base::Zone::Fixed(0))};
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<locks::Store> store_ = std::make_shared<locks::Store>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  bool locked_ = false;
  admin::kit::KeptLog log_;
  Context ctx_;  // the lock routes'
  std::unique_ptr<httpd::Router> table_;
};

}  // namespace tovanel::locks::web
