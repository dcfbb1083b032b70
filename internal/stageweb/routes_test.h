#pragma once
// What the stage route tests share: every route without a stage service,
// one request served on a route table, and a fixture with the route table
// on a stage service whose files live in a temporary folder.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/request.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/floor/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/stageweb/stageweb.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stageweb {

// Each route (method, target) answers 404 in plain text saying why when the
// pages have no stage service; a JSON body "{}" goes with every request.
inline void ExpectEachNeedsTheStage(const std::vector<std::pair<std::string, std::string>>& routes) {
  Web web;
  httpd::Router table;
  Routes(Pages{}, web)(table);
  stage::floorweb::Register(FloorLibOf(Pages{}, web))(table);
  for (const auto& [method, target] : routes) {
    auto r = httpd::Request::New(method, target, "{}");
    ASSERT_TRUE(r) << target;
    httpd::ResponseRecorder w;
    table.Serve(w, *r);
    EXPECT_EQ(w.Code(), 404) << method << " " << target;
    EXPECT_EQ(w.Body(), "the stage view needs the state cache and the assistant (both on by default)\n")
        << method << " " << target;
    EXPECT_EQ(w.Sent().Get("Content-Type"), "text/plain; charset=utf-8") << method << " " << target;
  }
}

using stage::web::Answer;
using stage::web::Ask;
using stage::web::RequestHeaders;
using stage::web::ServeOne;

// The route table on a stage service whose files (band, venues) are in a
// temporary folder. A test's fixture sets the service up and calls Build.
class RouteTest : public testkit::TempDirTest {
 protected:
  void TearDown() override {
    // The stores (and the venue list's purge thread) go before whatever
    // the fixture gave them, a clock for one.
    svc_.reset();
    table_.reset();
    pages_ = Pages{};
  }
  void Build(const Pages& pages) {
    pages_ = pages;
    table_ = std::make_shared<httpd::Router>();
    stageweb::Routes(pages, web_)(*table_);
    // The floorplan library's own routes, which the plan file and library
    // cases here reach too.
    stage::floorweb::Register(FloorLibOf(pages, web_))(*table_);
  }
  // The route table again, after the test changed web_: the routes take
  // their copy of it when they are made.
  void Rebuild() { Build(pages_); }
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
    svc_->Venues = std::make_shared<stage::Venues>();
    svc_->Venues->File = Path("venues.json");
  }
  // The server's log lines from now on (Lines).
  void KeepLog() {
    web_.Log = base::NewLogger("info", "text", [this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
      return base::Error();
    });
    if (table_) Rebuild();
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  bool locked_ = false;  // what the service's RackLocked answers, where a fixture asks it
  std::mutex mu_;
  std::vector<std::string> lines_;
  Web web_;
  Pages pages_;
  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
  std::shared_ptr<httpd::Router> table_;
};

}  // namespace tovanel::stageweb
