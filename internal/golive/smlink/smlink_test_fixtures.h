/*
 * Tests drive one run through out_ and plant what it reads: Plans writes services.json and State
 * writes golive.json, straight to disk. Routes builds that run on the simulated stage and shares
 * the plans, the tasks and edition_ with it, so a test can change them while the run lives.
 * Results are read back by other ways than the reply: StoredAt from golive.json, Journaled from
 * the journal, and console values from the simulator. SetUp gives the stores their files and clock
 * before the simulator starts, and TearDown waits for background tasks first.
 */
#pragma once
// What the stage manager's link's tests and the outside triggers' tests
// share: a duo on the simulated console over loopback, the service plans
// and the phone links at a stopped clock, and a Sunday of four time points
// with an opening song.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/handoff/store.h"
#include "internal/httpd/router.h"
#include "internal/serviceplan/store.h"
#include "internal/golive/run.h"
#include "internal/golive/run_test_fixtures.h"
#include "internal/golive/smlink/smlink.h"
#include "internal/stage/service.h"
#include "internal/stage/web/simroute_test.h"

namespace tovanel::golive::smlink::smlink_test {

using namespace ::tovanel::stage;

// The single source sits on channel 1, the strip that the library's cue mutes.
inline constexpr std::string_view kBand = R"(band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Vox, kind: vocal-mic, channel: 1}
)";

// Doors, Welcome with its song (which mutes channel 1), Talk, Goodbye.
inline base::Json Sunday() {
  const base::Json none = base::Json::array();
  // The id is the date, and State and StoredAt look the run up by the same text. It is also the
  // day wall_ stands at, which makes this today's service.
  return {{"id", "2026-10-04"},
          {"date", "2026-10-04"},
          {"title", "Sunday"},
          {"timeline",
           base::Json::array(
               {{{"id", "p1"}, {"time", "09:30"}, {"name", "Doors"}, {"kind", "rehearsal"}, {"actions", none},
                 {"items", none}},
                {{"id", "p2"},
                 {"time", "10:00"},
                 {"name", "Welcome"},
                 {"kind", "start"},
                 {"actions", none},
                 {"items", base::Json::array({{{"id", "i1"},
                                               {"name", "Opening song"},
                                               {"notes", "Band in on the count"},
                                               {"cue", "c1"},
                                               {"bpm", 96.5}}})}},
                {{"id", "p3"}, {"time", "10:15"}, {"name", "Talk"}, {"kind", "sermon"}, {"actions", none},
                 {"items", none}},
                {{"id", "p4"}, {"time", "11:00"}, {"name", "Goodbye"}, {"kind", "shutdown"}, {"actions", none},
                 {"items", none}}})}};
}

// Holds c1 alone; a test that needs another cue has to write services.json itself.
inline base::Json Library() {
  return {{"cues", base::Json::array({{{"id", "c1"}, {"name", "Song"}, {"mute", {"/ch/1"}}}})}};
}

class SMBase : public stage::web::SimRouteTest {
 protected:
  admin::kit::RouteGroup Routes(std::shared_ptr<stage::Service> stage) override {
    // The stage is copied into the run's parts here, so it can be moved into Group below. No
    // macros are given.
    go_ = std::make_shared<golive::Run>(golive::Run::Parts{.Services = plans_,
                                                           .Stage = stage,
                                                           .Edition = [this] { return edition_; },
                                                           .Background = tasks_,
                                                           .Log = log_});
    out_.Go = go_;
    return Group(std::move(stage));
  }
  // The routes the test reaches; none for the triggers' own tests.
  virtual admin::kit::RouteGroup Group(std::shared_ptr<stage::Service>) {
    return [](httpd::Router&) {};
  }
  void SetUp() override {
    plans_->File = Path("services.json");
    plans_->clock = &wall_;
    links_->File = Path("handoffs.json");
    links_->clock = &wall_;
    // Channel 1 starts open so that a cue's mute shows as a change from 0 to 1.
    StartSim([](wingsim::Sim& sim) { (void)sim.Set("/ch/1/mute", osc::Value(int32_t{0})); }, kBand);
  }
  void TearDown() override {
    // Background work the run started must end before the base class takes down what it may still
    // be using.
    tasks_->Wait();
    SimRouteTest::TearDown();
  }
  // Replaces the whole file, library included. A failed write ends only this helper, not the test
  // that called it.
  void Plans(const base::Json& services) {
    base::Json doc{{"services", services}, {"library", Library()}};
    ASSERT_FALSE(base::WriteFileAtomic(Path("services.json"), doc.dump(), 0640));
  }
  // Replaces every stored state, so nothing of an earlier run is left beside the one given.
  void State(const base::Json& state) {
    base::Json doc{{"states", {{"2026-10-04", state}}}};
    ASSERT_FALSE(base::WriteFileAtomic(Path("golive.json"), doc.dump(), 0640));
  }
  // The run's position as golive.json holds it.
  std::string StoredAt() {
    // A file that is missing or doesn't parse counts as an empty object, so the answer is then ""
    // and not a failure.
    auto doc = base::ParseJSON(base::ReadFile(Path("golive.json")).value_or("{}")).value_or(base::Json::object());
    const base::Json st = doc.value("states", base::Json::object()).value("2026-10-04", base::Json::object());
    return st.value("at", std::string());
  }
  std::string Journaled(size_t n) {
    // Entry 0 is the newest. Asking past the end gives "(none)", which fails a comparison readably
    // instead of reading out of range.
    auto all = journal_->Entries(0);
    return n < all.size() ? all[n].Reason : "(none)";
  }
  // 10:00 on 2026-10-04, at +02:00.
  base::FakeClock wall_{base::Time::Date(2026, 10, 4, 10, 0, 0, 0, base::Zone::Fixed(7200))};
  // The stores keep a bare pointer to wall_, which is declared before them and so is destroyed
  // after them.
  std::shared_ptr<serviceplan::Store> plans_ = std::make_shared<serviceplan::Store>();
  std::shared_ptr<handoff::Store> links_ = std::make_shared<handoff::Store>();
  std::shared_ptr<golive::Tasks> tasks_ = std::make_shared<golive::Tasks>();
  std::string edition_ = "church";
  std::shared_ptr<golive::Run> go_;
  // SetTempo stays unset until a test gives one, and steps then carry no tempo words.
  Outside out_;
};

}  // namespace tovanel::golive::smlink::smlink_test
