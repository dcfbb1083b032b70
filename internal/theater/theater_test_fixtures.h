#pragma once
// What the theater's engine tests and its web room's share: three actors on
// radio mics on the simulated console, a macro manager the test scripts,
// the show's theater.json written as a restore would put it, and the
// show's private helpers as the tests reach them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/handoff/store.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/service.h"
#include "internal/stage/web/simroute_test.h"
#include "internal/theater/live.h"

namespace tovanel::theater {

// The show's helpers as its tests reach them: the store it keeps, a scene
// planned from a show and cast of the test's own, the cast, and the follow
// of undos alone.
struct LiveForTests {
  static std::shared_ptr<Store> StoreOf(const Live& l) { return l.storeOf(); }
  static Cast CastFor(const Live& l, const Show& show) { return *l.castShared(show.Cast).Cast; }
  static ScenePlan PlanScene(const Live& l, const Show& show, const Cast& cast, const Scene& scene) {
    return l.planScene(show, cast, scene);
  }
  static base::Result<Show> Follow(const Live& l, Store& store, std::string_view key) { return l.follow(store, key); }
  // The scene the next GO has planned ahead, "" for none.
  static std::string ArmedScene(const Live& l) {
    base::MutexLock hold(l.armed_mu_);
    return l.armed_ ? l.armed_->Scene.ID : "";
  }
};

}  // namespace tovanel::theater

namespace tovanel::theater::show_test {

// Three actors on radio mics, channels 1 to 3.
constexpr std::string_view kBand = R"(band: Into the Woods
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ada
    role: vocals
    sources:
      - {name: Ada, kind: vocal-mic, mic: wireless headset, port: LCL.1, channel: 1}
  - name: Sam
    role: vocals
    sources:
      - {name: Sam, kind: vocal-mic, mic: wireless headset, port: LCL.2, channel: 2}
  - name: Kim
    role: vocals
    sources:
      - {name: Kim, kind: vocal-mic, mic: wireless lav, port: LCL.3, channel: 3}
)";

// A macro manager the test scripts; only "m1" exists, set in one go.
struct Scripted {
  std::vector<std::string> calls;
  std::string fail;  // Run's failure
  bool unreadable = false;  // m1 can't be read to fold it into a step

  stage::goplan::GoMacros Of() {
    return stage::goplan::GoMacros{
        .Snap = [this](std::string_view id) -> base::Result<stage::goplan::GoSnapped> {
          calls.push_back("snap " + std::string(id));
          if (unreadable) return std::unexpected(base::NewError("that cue can't be read"));
          if (id == "m1") return stage::goplan::GoSnapped{.Changes = {{.Path = "/ch/9/mute", .Value = int32_t{1}}}, .InOneGo = true};
          if (id == "m2") return stage::goplan::GoSnapped{.Changes = {}, .InOneGo = false};
          if (id == "m3") {
            return stage::goplan::GoSnapped{.Changes = {{.Path = "/ch/4/fdr", .Value = 0.0},
                                                {.Path = "/ch/4/name", .Value = std::string("Narrator")}},
                                    .InOneGo = true};
          }
          return std::unexpected(base::NewError("no such cue"));
        },
        .Finish = [this] { calls.emplace_back("finish"); },
        .MarkRan = [this](std::string_view id) { calls.push_back("ran " + std::string(id)); },
        .Run = [this](const assistant::Context&, std::string_view id) -> base::Result<stage::goplan::GoRan> {
          calls.push_back("run " + std::string(id));
          if (fail.empty()) return stage::goplan::GoRan{};
          return std::unexpected(base::NewError(fail));
        },
        .Name = [](std::string_view id) {
          if (id == "m1") return std::string("Thunder");
          if (id == "m2") return std::string("Slow fade");
          if (id == "m3") return std::string("Narrator up");
          return std::string();
        },
        .Locked = [] { return false; }};
  }
};

inline base::Json scene(std::string id, std::string name, std::vector<base::Json> mics, std::string cue = "") {
  base::Json s{{"id", id}, {"name", name}, {"mics", mics}};
  if (!cue.empty()) s["cue"] = cue;
  return s;
}
inline base::Json line(std::string mic, std::string actor = "") {
  base::Json l{{"mic", mic}};
  if (!actor.empty()) l["actor"] = actor;
  return l;
}

// Three scenes: Ada, then Ada and Sam with the cue m1, then Kim.
inline const base::Json kThreeScenes = base::Json::array({
    scene("s1", "Prologue", {line("/ch/1")}),
    scene("s2", "Woods", {line("/ch/1"), line("/ch/2")}, "m1"),
    scene("s3", "Tower", {line("/ch/3")}),
});

// The show's engine on the simulator: the three mics muted, the band file
// in use, the stores, plans and links in the test's folder.
class ShowSimTest : public stage::web::SimRouteTest {
 protected:
  void SetUp() override {
    plans_->File = Path("services.json");
    handoffs_->File = Path("handoffs.json");
    StartSim([](wingsim::Sim& s) {
      for (int ch = 1; ch <= 3; ++ch) ASSERT_FALSE(s.Set("/ch/" + std::to_string(ch) + "/mute", int32_t{1}));
    }, kBand);
  }
  // What the show works on with this stage service.
  theater::Live::Parts ShowParts(std::shared_ptr<stage::Service> stage) {
    return theater::Live::Parts{.Stores = stores_,
                                .Services = plans_,
                                .Handoffs = handoffs_,
                                .Stage = std::move(stage),
                                .Macros = macros_.Of(),
                                .Log = log_,
                                .Clock = &clock_};
  }
  // theater.json with this band file's show, as a restore would put it.
  void Show(base::Json show) {
    if (!show.contains("rev")) show["rev"] = 1;
    if (!show.contains("cast")) show["cast"] = base::Json::object();
    if (!show.contains("runs")) show["runs"] = base::Json::array();
    if (!show.contains("at")) show["at"] = "";
    base::Json doc{{"shows", {{Path("band.yaml"), show}}}};
    ASSERT_FALSE(base::WriteFileAtomic(Path("theater.json"), doc.dump(), 0644));
  }
  void SimSet(const std::string& path, const osc::Value& v) {
    ASSERT_FALSE(sim_->Sim().Set(path, v));
    Refill();
  }

  std::shared_ptr<theater::ShowStores> stores_ = std::make_shared<theater::ShowStores>();
  std::shared_ptr<serviceplan::Store> plans_ = std::make_shared<serviceplan::Store>();
  std::shared_ptr<handoff::Store> handoffs_ = std::make_shared<handoff::Store>();
  Scripted macros_;
};

// The show's engine alone, on no routes: the show as stored, and a scene
// planned against the console from the stored show and its cast.
class LiveSimTest : public ShowSimTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    live_ = std::make_shared<Live>(ShowParts(std::move(stage)));
    return [](httpd::Router&) {};
  }
  theater::Show Stored() {
    auto store = LiveForTests::StoreOf(*live_);
    auto show = store->Get(Path("band.yaml"));
    EXPECT_TRUE(show) << show.error().Message();
    return show.value_or(theater::Show{});
  }
  ScenePlan Plan(const theater::Scene& s) {
    theater::Show show = Stored();
    return LiveForTests::PlanScene(*live_, show, LiveForTests::CastFor(*live_, show), s);
  }

  std::shared_ptr<Live> live_;
};

}  // namespace tovanel::theater::show_test
