#pragma once
// What the run's tests and its routes' tests share: a duo on the simulated
// console over loopback with the service plans at a stopped clock, the
// same console frozen after a write, a scripted macro manager, and a
// Sunday's timeline with its cue library.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/assistant/simservice_test.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/golive/run.h"
#include "internal/golive/run_internal.h"
#include "internal/httpd/router.h"
#include "internal/osc/osc.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/service.h"
#include "internal/stage/testbands_test.h"
#include "internal/stage/web/simroute_test.h"
#include "internal/state/cache.h"
#include "internal/wingsim/sim.h"

namespace tovanel::state {
// The cache's read statistics as the refresher sets them at the end of a read.
struct CacheInternals {
  static void updateStats(Cache& c, const std::function<void(Stats&)>& fn) { c.updateStats(fn); }
};
}  // namespace tovanel::state

namespace tovanel::golive {

// The run's insides as its tests reach them: each helper under the lock,
// as the run itself calls it.
struct RunForTests {
  static base::Result<Run::Applied> Apply(const Run& r, const assistant::Context& ctx, std::string_view actor,
                                          std::string_view reason, stage::goplan::GoPlan& plan) {
    base::MutexLock hold(r.mu_);
    return r.apply(ctx, actor, reason, plan);
  }
  static base::Result<live::ServiceState> FollowUndos(const Run& r, std::string_view id) {
    base::MutexLock hold(r.mu_);
    return r.followUndos(id, true);
  }
  static const Run::Parts& Parts(const Run& r) { return r.parts_; }
  // The step the next GO has planned ahead, "" for none.
  static std::string ArmedStep(const Run& r) {
    base::MutexLock hold(r.mu_);
    if (!r.armed_) return "";
    return r.armed_->Steps[static_cast<size_t>(r.armed_->Target)].ID;
  }
  // What the plan held for the next GO follows from, null for none: a GO
  // whose plan carries the same was sent the plan held.
  static std::shared_ptr<const stage::goplan::PlanReads> ArmedReads(const Run& r) {
    base::MutexLock hold(r.mu_);
    return r.armed_ ? r.armed_->Planned.Plan.Reads : nullptr;
  }
  // Whether the step lock is held now, by the caller or anyone: asked from
  // a thread of its own, which finds it taken.
  static bool Held(const Run& r) {
    bool taken = false;
    std::thread([&] {
      if (!r.mu_.try_lock()) {
        taken = true;
        return;
      }
      r.mu_.unlock();
    }).join();
    return taken;
  }
  // Runs f while the step lock is held, as a GO in progress holds it.
  template <class F>
  static void Holding(const Run& r, F f) {
    base::MutexLock hold(r.mu_);
    f();
  }
};

}  // namespace tovanel::golive

namespace tovanel::golive::run_test {

using namespace ::tovanel::stage;

inline constexpr std::string_view kBand = stage::testbands::kDuo;

// A macro manager whose answers the test writes, and which notes each call.
struct Scripted {
  std::map<std::string, stage::goplan::GoSnapped> snaps;
  std::map<std::string, std::string> fails;  // Run's failure by id
  std::map<std::string, assistant::MadeError> unsure;  // what Run left unsure, by id
  std::vector<std::string> calls;

  stage::goplan::GoMacros Of() {
    return stage::goplan::GoMacros{.Snap = [this](std::string_view id) -> base::Result<stage::goplan::GoSnapped> {
                    calls.push_back("snap " + std::string(id));
                    auto it = snaps.find(std::string(id));
                    if (it == snaps.end()) {
                      return std::unexpected(
                          base::NewError("no such cue: choose another on the Go panel or the timeline"));
                    }
                    return it->second;
                  },
                  .Finish = [this] { calls.emplace_back("finish"); },
                  .MarkRan = [this](std::string_view id) { calls.push_back("ran " + std::string(id)); },
                  .Run = [this](const assistant::Context&,
                                std::string_view id) -> base::Result<stage::goplan::GoRan> {
                    calls.push_back("run " + std::string(id));
                    auto it = fails.find(std::string(id));
                    if (it != fails.end()) return std::unexpected(base::NewError(it->second));
                    auto left = unsure.find(std::string(id));
                    if (left == unsure.end()) return stage::goplan::GoRan{};
                    return stage::goplan::GoRan{.Unsure = left->second};
                  },
                  .Name = [](std::string_view id) { return id == "m2" ? std::string("Walk-in") : std::string(); },
                  .Locked = [] { return false; },
                  .List = [] { return std::vector<std::pair<std::string, std::string>>{{"m1", "Intro"}, {"m2", "Walk-in"}}; }};
  }
};


class GoLiveBase : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    parts_.Stage = std::move(stage);
    parts_.Services = plans_;
    parts_.Log = log_;
    parts_.Background = tasks_;
    if (scripted_) parts_.Macros = macros_.Of();
    Remake();
    return Group();
  }
  // A run on parts_ as they are now, in place of the one before.
  void Remake() { go_ = std::make_shared<golive::Run>(parts_); }
  // The routes the test reaches; none for the run's own tests.
  virtual admin::kit::RouteGroup Group() {
    return [](httpd::Router&) {};
  }
  void SetUp() override {
    plans_->File = Path("services.json");
    plans_->clock = &wall_;
    StartSim([](wingsim::Sim&) {}, kBand);
  }
  void TearDown() override {
    tasks_->Wait();
    SimRouteTest::TearDown();
  }
  // services.json with these services and library, as a restore would put it.
  void Plans(const base::Json& services, const base::Json& library = base::Json::object()) {
    base::Json doc{{"services", services}, {"library", library}};
    ASSERT_FALSE(base::WriteFileAtomic(Path("services.json"), doc.dump(), 0640));
  }
  void State(std::string_view id, const base::Json& state) {
    base::Json doc{{"states", {{std::string(id), state}}}};
    ASSERT_FALSE(base::WriteFileAtomic(Path("golive.json"), doc.dump(), 0640));
  }
  std::string Journaled(size_t n) {
    auto all = journal_->Entries(0);
    return n < all.size() ? all[n].Reason : "(none)";
  }

  // 10:00 on 2026-10-04, at +02:00.
  base::FakeClock wall_{base::Time::Date(2026, 10, 4, 10, 0, 0, 0, base::Zone::Fixed(7200))};
  std::shared_ptr<serviceplan::Store> plans_ = std::make_shared<serviceplan::Store>();
  std::shared_ptr<Tasks> tasks_ = std::make_shared<Tasks>();
  bool scripted_ = true;
  Scripted macros_;
  golive::Run::Parts parts_;
  std::shared_ptr<golive::Run> go_;
};

// The console as a stopped process leaves it, under the run's tests or a
// room's (Base, a GoLiveBase): once armed, the writes of a press land but
// no read is answered until it catches up (Answer). Channel 1 starts open.
template <class Base>
class QuietConsole : public Base {
 protected:
  void SetUp() override {
    this->plans_->File = this->Path("services.json");
    this->plans_->clock = &this->wall_;
    this->StartSim([](wingsim::Sim& sim) { ASSERT_FALSE(sim.Set("/ch/1/mute", osc::Value(int32_t{0}))); }, kBand,
                   [this](std::shared_ptr<assistant::Console> c) {
                     quiet_ = std::make_shared<assistant::QuietAfterAWrite>(std::move(c));
                     return quiet_;
                   });
  }
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
};

inline base::Json Timeline() {
  return base::Json::array(
      {{{"id", "p1"}, {"time", "09:30"}, {"name", "Doors"}, {"kind", "rehearsal"}, {"actions", base::Json::array()},
        {"items", base::Json::array()}},
       {{"id", "p2"},
        {"time", "10:00"},
        {"name", "Welcome"},
        {"kind", "start"},
        {"actions", base::Json::array()},
        {"items",
         base::Json::array({{{"id", "i1"}, {"name", "Opening song"}, {"cue", "c1"}, {"group", "g1"}},
                            {{"id", "i2"}, {"name", "Gone"}, {"cue", "c9"}}})}},
       {{"id", "p3"}, {"time", "10:15"}, {"name", "Talk"}, {"kind", "sermon"}, {"actions", base::Json::array()},
        {"items", base::Json::array()}},
       {{"id", "p4"}, {"time", "11:00"}, {"name", "Goodbye"}, {"kind", "shutdown"},
        {"actions", base::Json::array()}, {"items", base::Json::array()}}});
}

inline base::Json Library() {
  return {{"cues", base::Json::array({{{"id", "c1"}, {"name", "Song"}, {"mute", {"/ch/1"}}}})},
          {"groups", base::Json::array({{{"id", "g1"}, {"name", "Hymns"}, {"cues", {"c1"}}}})}};
}

inline serviceplan::Service Sunday() {
  base::Json j{{"id", "2026-10-04"}, {"date", "2026-10-04"}, {"title", "Sunday"}, {"timeline", Timeline()}};
  return j.get<serviceplan::Service>();
}

}  // namespace tovanel::golive::run_test
