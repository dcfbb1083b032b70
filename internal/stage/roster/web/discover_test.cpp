// The first connect's routes on a route table of their own: the proposal
// with what an earlier reading saved, putting the reading off, and the
// early re-read.

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/serve_test.h"
#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/monitor/monitor.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/roster/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::roster::web {
namespace {

class DiscoverRoutes : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    svc_->Consoles = std::make_shared<stage::Consoles>();
    svc_->Consoles->File = Path("consoles.json");
    svc_->Edition = [] { return std::string("church"); };
    Build();
  }
  // The route table on context_ as it is now.
  void Build() {
    table_ = std::make_shared<httpd::Router>();
    Context c = context_;
    c.Stage = svc_;
    c.Console = [this] { return console_; };
    Register(std::move(c))(*table_);
  }
  std::pair<int, base::Json> Do(std::string method, std::string_view target) {
    auto r = httpd::Request::New(std::move(method), target, "");
    EXPECT_TRUE(r);
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    httpd::ResponseRecorder w;
    table_->Serve(w, *r);
    return {w.Code(), base::ParseJSON(w.Body()).value_or(base::Json())};
  }

  std::optional<std::string> console_;  // the connected console's record key
  Context context_;
  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
  std::shared_ptr<httpd::Router> table_;
};

TEST_F(DiscoverRoutes, ProposalNeedsTheCache) {
  auto [code, j] = Do("GET", "/api/discover");
  EXPECT_EQ(code, 422);
  EXPECT_EQ(j["error"], "discovery needs the state cache and the assistant (both on by default)");

  auto a = std::make_shared<assistant::Service>();
  a->Cache = std::make_shared<state::Cache>();
  svc_->Assistant = a;
  std::tie(code, j) = Do("GET", "/api/discover");
  ASSERT_EQ(code, 200) << j.dump();
  EXPECT_EQ(j["band_label"], "Your church's name");
  EXPECT_EQ(j["rooms"][0]["name"], "Sanctuary");
  EXPECT_FALSE(j.contains("have"));

  // A console read before: the proposal says what was saved then.
  console_ = "WING 123";
  auto [rec, err] = svc_->Consoles->Update("WING 123", [](stage::ConsoleRecord& r) {
    r.Discovered = base::Time::FromUnix(1700000000);
    r.Band = "bands/grace.yaml";
  });
  ASSERT_FALSE(err) << err.Message();
  std::tie(code, j) = Do("GET", "/api/discover");
  ASSERT_EQ(code, 200);
  EXPECT_EQ(j["have"], (base::Json{{"band", "bands/grace.yaml"}}));
}

TEST_F(DiscoverRoutes, SkipAndReadAgain) {
  auto [code, j] = Do("POST", "/api/discover/skip");
  EXPECT_EQ(code, 422);
  EXPECT_EQ(j["error"], "the console hasn't said who it is yet");

  console_ = "WING 123";
  std::tie(code, j) = Do("POST", "/api/discover/skip");
  ASSERT_EQ(code, 200) << j.dump();
  EXPECT_EQ(j["ok"], true);
  auto [rec, ok] = svc_->Consoles->Get("WING 123");
  ASSERT_TRUE(ok);
  EXPECT_FALSE(rec.Skipped.IsZero());

  std::tie(code, j) = Do("POST", "/api/discover/read");
  EXPECT_EQ(code, 404);
  EXPECT_EQ(j["error"],
            "Tovanel can't read the console again from here: it reads it again by itself every few minutes");
  int asked = 0;
  context_.RefreshState = [&] { return ++asked == 1; };
  Build();
  std::tie(code, j) = Do("POST", "/api/discover/read");
  EXPECT_EQ(j["ok"], true);
  std::tie(code, j) = Do("POST", "/api/discover/read");
  EXPECT_EQ(j["ok"], false) << "a read is already waiting";
}

// The record's key is the console as the session monitor heard it: a name
// without a serial number is a console that has said who it is.
TEST_F(DiscoverRoutes, TheMonitorsConsoleIsTheOneSkipped) {
  auto mon = monitor::New("tovanel", "1.0", "127.0.0.1", 2223, {}, nullptr);
  mon->Query = [](std::stop_token) -> base::Result<wing::Identity> {
    return wing::Identity{
        .Model = "WING", .IP = "127.0.0.1", .Name = "FOH", .Hardware = "ngc-full", .Serial = "", .Firmware = "3.1-0"};
  };
  std::jthread serving([mon](std::stop_token st) { (void)mon->Serve(st); });
  ASSERT_TRUE(testkit::Eventually([&] { return mon->Status().Console.Reachable; }));
  context_.Monitor = mon;
  Build();
  console_ = "WING 123";  // not asked while there is a monitor
  auto [code, j] = Do("POST", "/api/discover/skip");
  ASSERT_EQ(code, 200) << j.dump();
  EXPECT_TRUE(svc_->Consoles->Get("FOH ").second);
  EXPECT_FALSE(svc_->Consoles->Get("WING 123").second);
  serving.request_stop();
}

// A save whose body is not the review's (another object, a list) is refused
// before anything is read or written: it is not "save as proposed".
TEST_F(DiscoverRoutes, SaveRefusesABodyOfOtherKeys) {
  const std::string before = base::ReadFile(Path("consoles.json")).value_or("");
  for (const char* body : {R"({"bnad": "Grace"})", R"({"band": "Grace", "extra": 1})", "[]", "\"save\""}) {
    auto r = httpd::Request::New("POST", "/api/discover/save", body);
    ASSERT_TRUE(r);
    r->Remote = *base::Endpoint::Parse("127.0.0.1:40000");
    httpd::ResponseRecorder w;
    table_->Serve(w, *r);
    EXPECT_EQ(w.Code(), 400) << body << ": " << w.Body();
    EXPECT_TRUE(admin::kit::RefusedBody(w.Body())) << w.Body();
  }
  auto r = httpd::Request::New("POST", "/api/discover/save", R"({"bnad": "Grace"})");
  httpd::ResponseRecorder w;
  table_->Serve(w, *r);
  EXPECT_EQ(w.Body(), "{\"error\":\"unknown field \\\"bnad\\\"\"}\n");
  EXPECT_EQ(base::ReadFile(Path("consoles.json")).value_or(""), before);
}

TEST(DiscoverRoutesNoStage, EachNeedsTheStage) {
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/discover"}, {"POST", "/api/discover/skip"}});
}

}  // namespace
}  // namespace tovanel::stage::roster::web
