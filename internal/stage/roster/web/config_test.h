#pragma once
// The roster's routes on a route table of their own, on a stage service
// with a configuration file beside a bands folder and its consoles, people
// and venues stores in the test's folder. A test adds what its routes need
// to context_ and builds the table again.
//
//   class LibraryRoutes : public ConfigRoutesTest {
//     void SetUp() override { ConfigRoutesTest::SetUp(); context_.Library = ...; Build(); }
//   };

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/settings/settings.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/people_store.h"
#include "internal/stage/roster/web/web.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::roster::web {

class ConfigRoutesTest : public testkit::TempDirTest {
 protected:
  static constexpr std::string_view kConfig =
      "console: {host: 10.0.0.2}\n"
      "listeners: [{name: foh, address: 10.0.0.3}]\n";

  void SetUp() override {
    store_ = std::make_shared<settings::Store>();
    store_->Path = Path("config.yaml");
    ASSERT_FALSE(base::WriteFileAtomic(store_->Path, kConfig, 0600));
    auto a = std::make_shared<assistant::Service>();
    a->Cache = cache_;
    svc_->Assistant = a;
    svc_->Consoles = std::make_shared<stage::Consoles>();
    svc_->Consoles->File = Path("consoles.json");
    svc_->People = std::make_shared<stage::People>();
    svc_->People->File = Path("people.json");
    svc_->Venues = std::make_shared<floor::Venues>();
    svc_->Venues->File = Path("venues.json");
    svc_->Edition = [] { return std::string("church"); };
    svc_->RackLocked = [this] { return locked_; };
    context_ =
        Context{.Stage = svc_,
                .Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs_.Output()),
                .Config = [this] { return store_; }};
    Build();
  }
  // The route table on context_ as it is now.
  void Build() {
    table_ = std::make_shared<httpd::Router>();
    Register(context_)(*table_);
  }
  std::pair<int, base::Json> Do(std::string method, std::string_view target, std::string body = "") {
    auto r = httpd::Request::New(std::move(method), target, std::move(body));
    EXPECT_TRUE(r);
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    httpd::ResponseRecorder w;
    table_->Serve(w, *r);
    return {w.Code(), base::ParseJSON(w.Body()).value_or(base::Json(w.Body()))};
  }

  bool locked_ = false;
  base::LogBuffer logs_;
  std::shared_ptr<settings::Store> store_;
  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  Context context_;
  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
  std::shared_ptr<httpd::Router> table_;
};

}  // namespace tovanel::stage::roster::web
