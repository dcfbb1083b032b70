// The Stage page's routes on a route table of their own, over a change
// service whose cache holds a small console, with the band file in a
// temporary folder.

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/fakeconsole_test.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/stage/views/web/web.h"
#include "internal/stage/web/ask_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::views::web {
namespace {

using stage::web::ExpectEachNeedsTheStage;
using admin::kit::ServeOne;

// Builds the objects behind the page afresh for each test: the cache feeds the change service, the
// change service hangs on the stage service, and the routes hold that same stage service. A test
// can therefore alter the cache or the band file after SetUp and the next request sees it, with no
// second registration.
class StagePage : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    // Names go in as strings and levels as numbers. Channel 1 starts with its fader at 0 and its
    // send to main 1 on at 0, so a fader change shows up unaltered in the expected level of the
    // PA.
    for (const auto& [path, v] : std::vector<std::pair<std::string, osc::Value>>{
             {"/main/1/name", std::string("PA")}, {"/ch/1/name", std::string("Vox")}, {"/ch/1/fdr", 0.0},
             {"/ch/1/main/1/on", 1.0}, {"/ch/1/main/1/lvl", 0.0}}) {
      cache_->Set(path, v, "", "dump");
    }
    change_->Cache = cache_;
    // Changes go to a console of the test's own, journalled in memory.
    change_->Console = std::make_shared<assistant::FakeConsole>();
    change_->Journal = *assistant::OpenJournal("");
    svc_->Assistant = change_;
    Serve(svc_);
  }
  // Register gives back a function that is then called with the table. Each call starts from an
  // empty router, so no route is registered twice on one table.
  void Serve(std::shared_ptr<Service> svc) {
    table_ = std::make_shared<httpd::Router>();
    Register({.Stage = std::move(svc)})(*table_);
  }
  // Sends one request straight through the current table and hands back status and body, so a test
  // can unpack both and reuse them with std::tie.
  std::pair<int, std::string> Do(std::string method, std::string_view target, std::string body = "") {
    auto w = ServeOne(*table_, std::move(method), target, std::move(body));
    return {w.Code(), w.Body()};
  }
  // The stream is a temporary, destroyed at the end of its statement, so the file is flushed and
  // closed before the service is told its path. Ana has no monitor here.
  void Band() {
    std::ofstream(Path("band.yaml")) << "band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
                                        "  - name: Ana\n    position: {x_m: 0, y_m: 1, facing: 0}\n"
                                        "    sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]\n";
    svc_->SetBandFile(Path("band.yaml"));
  }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<Service> svc_ = std::make_shared<stage::Service>();
  std::shared_ptr<httpd::Router> table_;
};

// An empty context has no stage service, so each listed route must answer with the reason instead
// of reaching for one.
TEST_F(StagePage, WithoutAServiceEveryRouteSaysWhy) {
  ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage"},
                           {"GET", "/api/stage/channel?path=/ch/1"},
                           {"POST", "/api/stage/impact"},
                           {"POST", "/api/stage/apply"},
                           {"POST", "/api/stage/lead"},
                           {"POST", "/api/stage/undo"},
                           {"GET", "/api/stage/mix?musician=Ana"},
                           {"GET", "/api/stage/meters"},
                           {"GET", "/api/stage/meters/stream"}});
}

// Goes through three states in turn: no file chosen, a chosen file that isn't there, and a
// readable one. The first two both answer 404 with no_band set, in JSON.
TEST_F(StagePage, ViewAndItsNoBandAnswers) {
  auto [code, body] = Do("GET", "/api/stage");
  EXPECT_EQ(code, 404);
  auto j = base::ParseJSON(body).value();
  EXPECT_EQ(j["no_band"], true);
  EXPECT_EQ(j["error"], "no band file is set: choose one under Settings → Band");

  svc_->SetBandFile(Path("gone.yaml"));
  std::tie(code, body) = Do("GET", "/api/stage");
  EXPECT_EQ(code, 404) << body;
  EXPECT_EQ(base::ParseJSON(body).value()["no_band"], true);

  Band();
  std::tie(code, body) = Do("GET", "/api/stage");
  ASSERT_EQ(code, 200) << body;
  j = base::ParseJSON(body).value();
  EXPECT_EQ(j["band"], "Duo");
  EXPECT_EQ(j["musicians"][0]["inputs"][0]["label"], "Vox");
  // The mains are keyed by console path, with the name from the cache as the value.
  EXPECT_EQ(j["mains"], base::Json::parse(R"({"/main/1":"PA"})"));
}

TEST_F(StagePage, ChannelCardAndImpact) {
  Band();
  auto [code, body] = Do("GET", "/api/stage/channel?path=/ch/1");
  ASSERT_EQ(code, 200) << body;
  auto j = base::ParseJSON(body).value();
  EXPECT_EQ(j["musician"], "Ana");
  EXPECT_TRUE(j["tips"].is_array());
  // A path that isn't a channel answers in plain text, ending in a newline, so the body is
  // compared as it stands and not parsed.
  std::tie(code, body) = Do("GET", "/api/stage/channel?path=/bus/2");
  EXPECT_EQ(code, 404);
  EXPECT_EQ(body, "/bus/2 isn't a channel\n");

  // The cached fader is 0 and the change asks for -6: the difference is -6 and so is the resulting
  // level, since the send adds 0.
  std::tie(code, body) =
      Do("POST", "/api/stage/impact", R"({"path":"/ch/1","changes":[{"path":"/ch/1/fdr","value":-6}]})");
  ASSERT_EQ(code, 200) << body;
  EXPECT_EQ(base::ParseJSON(body).value(), base::Json::parse(R"({"impact":{"PA":-6},"levels":{"PA":-6}})"));
  // For an unknown path both members are present but null, not empty objects.
  std::tie(code, body) = Do("POST", "/api/stage/impact", R"({"path":"/nowhere","changes":[]})");
  EXPECT_EQ(base::ParseJSON(body).value(), base::Json::parse(R"({"impact":null,"levels":null})"));

  // Change lists may be larger than the ordinary 4 KiB; undo's body may not.
  std::string big = R"({"path":"/ch/1","reason":")" + std::string(5000, 'x') + R"(","changes":[]})";
  std::tie(code, body) = Do("POST", "/api/stage/impact", big);
  EXPECT_EQ(code, 200) << body;
  // The same body that the impact route just took is over 5000 bytes, past the 4096 allowed here,
  // so it is refused for its size with 413.
  std::tie(code, body) = Do("POST", "/api/stage/undo", big);
  EXPECT_EQ(code, 413);
  std::tie(code, body) = Do("POST", "/api/stage/apply", R"({"changes":[]})");
  EXPECT_EQ(code, 422);
  EXPECT_EQ(base::ParseJSON(body).value()["error"], "nothing to change");
}

// Ana has a monitor mix and Ben has none, so one band file covers both the found mix and the
// refusal.
TEST_F(StagePage, OneMusiciansMix) {
  std::ofstream(Path("band.yaml")) << "band: Duo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
                                      "  - name: Ana\n    position: {x_m: 0, y_m: 1, facing: 0}\n"
                                      "    monitor: {type: iem, path: /mtx/2}\n"
                                      "    sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]\n"
                                      "  - name: Ben\n    position: {x_m: 2, y_m: 1, facing: 0}\n"
                                      "    sources: [{name: Gtr, kind: di, port: A.2, channel: 2}]\n";
  svc_->SetBandFile(Path("band.yaml"));
  // Only channel 1 gets values for its send to matrix 2. Ben's channel 2 has none, and the answer
  // lists a single source.
  for (const auto& [path, v] : std::vector<std::pair<std::string, osc::Value>>{
           {"/mtx/2/name", std::string("Ana IEM")}, {"/mtx/2/fdr", -4.0}, {"/ch/1/send/MX2/on", 1.0},
           {"/ch/1/send/MX2/lvl", -3.0}}) {
    cache_->Set(path, v, "", "dump");
  }

  // The name is matched without regard to case, and the answer carries the band file's spelling.
  auto [code, body] = Do("GET", "/api/stage/mix?musician=ana");
  ASSERT_EQ(code, 200) << body;
  auto j = base::ParseJSON(body).value();
  EXPECT_EQ(j["musician"], "Ana");
  EXPECT_EQ(j["mix"], "Ana IEM");
  EXPECT_EQ(j["path"], "/mtx/2");
  EXPECT_EQ(j["level_db"], -4.0);
  ASSERT_EQ(j["sources"].size(), 1U) << body;
  EXPECT_EQ(j["sources"][0]["lvl_path"], "/ch/1/send/MX2/lvl");
  // Channel 1 is Ana's own source in the band file, which is what marks it as hers in her mix.
  EXPECT_EQ(j["sources"][0]["own"], true);

  // A missing musician parameter is handled like an empty name and answers 404. Ben is found, so
  // his text differs from the one for an unknown name.
  for (const auto& [target, want] : std::vector<std::pair<std::string, std::string>>{
           {"/api/stage/mix?musician=Cleo", "no musician named \"Cleo\" in the band file\n"},
           {"/api/stage/mix", "no musician named \"\" in the band file\n"},
           {"/api/stage/mix?musician=Ben",
            "Ben doesn't have a monitor mix yet: set up the monitor mixes on Monitor Packs\n"}}) {
    std::tie(code, body) = Do("GET", target);
    EXPECT_EQ(code, 404) << target;
    EXPECT_EQ(body, want) << target;
  }
}

}  // namespace
}  // namespace tovanel::stage::views::web
