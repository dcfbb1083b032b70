// A segment GO as the run records it and refuses it. One whose writes
// reached the console and whose record in events.json never did (the
// engine killed between the two): the run reads the journal's entry as the
// GO, so the segment stands done with the music's duck remembered, and the
// next GO brings the music back to where it was before, not from where the
// duck left it.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/assistant/simservice_test.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/time.h"
#include "internal/eventplan/live.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/store.h"
#include "internal/locks/locks.h"
#include "internal/osc/osc.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::eventplan {
namespace {

constexpr std::string_view kCutWedding = R"(band: Wedding
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Officiant
    sources:
      - {name: OFFICIANT LAV, kind: vocal-mic, channel: 1}
  - name: Reader
    sources:
      - {name: READER HH, kind: vocal-mic, channel: 2}
  - name: Couple
    sources:
      - {name: BRIDE LAV, kind: vocal-mic, channel: 3}
      - {name: GROOM HH, kind: vocal-mic, channel: 4}
playback:
  sources:
    - {name: Walk-in L, kind: playback, channel: 5}
    - {name: Video, kind: playback, channel: 6}
)";

Segment CutSeg(std::string id, std::string time, std::string name, std::vector<Action> actions) {
  return {.ID = std::move(id), .Time = std::move(time), .Name = std::move(name), .Kind = "other",
          .Actions = std::move(actions)};
}

// The wedding at 18:10: the welcome (18:00) opens the officiant's lav, which
// lowers the music under it; the toast (19:00) closes it, which brings the
// music back; the vows (20:00) open the couple's mics.
Event CutWedding() {
  Event e{.Date = "2026-06-20", .Title = "Wedding"};
  e.Segments = {CutSeg("sa", "17:20", "Reader's check", {{.Kind = "mics-open", .Target = "Reader"}}),
                CutSeg("sb", "17:40", "Seating", {{.Kind = "mics-close", .Target = "Reader"}}),
                CutSeg("s1", "18:00", "Welcome", {{.Kind = "mics-open", .Target = "Officiant"}}),
                CutSeg("s2", "19:00", "Toast", {{.Kind = "mics-close", .Target = "Officiant"}}),
                CutSeg("s3", "20:00", "Vows", {{.Kind = "mics-open", .Target = "Couple"}})};
  return e;
}

class CutOffTest : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_FALSE(base::EnsureDir(dir_.Path("data"), 0750));
    ASSERT_FALSE(base::WriteFileAtomic(dir_.Path("band.yaml"), kCutWedding, 0640));
    // A band file written this moment is read again on every ask, as one
    // that may still be being written; an event's is long settled.
    std::filesystem::last_write_time(dir_.Path("band.yaml"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    stage_->SetBandFile(dir_.Path("band.yaml"));
  }

  // The console as the wedding starts, read whole: every mic muted, the
  // music at 0 dB into main 1 alone.
  void Console() {
    const char* names[] = {"Officiant", "Reader", "Bride", "Groom", "Walk-in", "Video"};
    for (int ch = 1; ch <= 6; ++ch) {
      const std::string at = "/ch/" + std::to_string(ch);
      ASSERT_FALSE(sim_->Sim().Set(at + "/name", std::string(names[ch - 1])));
      ASSERT_FALSE(sim_->Sim().Set(at + "/mute", int32_t{ch <= 4 ? 1 : 0}));
      ASSERT_FALSE(sim_->Sim().Set(at + "/fdr", 0.0f));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/on", int32_t{1}));
      ASSERT_FALSE(sim_->Sim().Set(at + "/main/1/lvl", 0.0f));
      for (int main = 2; main <= 4; ++main) {
        ASSERT_FALSE(sim_->Sim().Set(at + "/main/" + std::to_string(main) + "/on", int32_t{0}));
      }
    }
    ASSERT_FALSE(sim_->Sim().Set("/main/1/fdr", 0.0f));
    Fill();
  }

  // A service on a store of its own, as the engine starts one.
  void Start(const std::string& name) {
    events_ = std::make_shared<Store>();
    events_->File = dir_.Path("data/" + name + ".json");
    events_->clock = &wall_;
    change_ = std::make_shared<assistant::Service>(svc_);
    stage_->Assistant = change_;
    service_ = std::make_shared<const Service>(Service::Parts{.Stage = stage_, .Events = events_});
  }

  Event Save(Event e) {
    auto [saved, err] = events_->Save(std::move(e));
    EXPECT_FALSE(err) << err.Message();
    return saved;
  }
  base::Result<LiveChange> Go(const Event& e, const std::string& segment, bool preview = false) {
    return service_->Go(ctx_, {.EventID = e.ID, .SegmentID = segment, .Rev = e.Rev, .Preview = preview});
  }
  std::string Armed() { return ServiceForTests::ArmedSegment(*service_); }
  // A desk move: the console changed and the cache told.
  void ByHand(const std::string& path, const osc::Value& v) {
    ASSERT_FALSE(sim_->Sim().Set(path, v));
    cache_->Set(path, v, "", std::string(state::kSourceEvent));
  }

  testkit::TempDir dir_{"eventcutoff"};
  base::FakeClock wall_{base::Time::Date(2026, 6, 20, 18, 10, 0, 0, base::Zone::Local())};
  std::shared_ptr<Store> events_;
  std::shared_ptr<stage::Service> stage_ = std::make_shared<stage::Service>();
  std::shared_ptr<assistant::Service> change_;
  std::shared_ptr<const Service> service_;
};

TEST_F(CutOffTest, AGoTheJournalHoldsAndTheStoreDoesntIsTheRuns) {
  struct Case {
    const char* what;
    const char* cut;    // the segment whose GO the kill left in the journal alone
    bool undone;        // undone on Recent changes before the run is read
    bool recorded;      // the run takes it as its own
    bool then_undo;     // its entry undone after the run took it, where the toast's GO follows
  };
  const std::vector<Case> cases = {
      {"the welcome cut off, then the toast", "s1", false, true, false},
      {"the welcome cut off, then its Undo", "s1", false, true, true},
      {"undone since on Recent changes", "s1", true, false, false},
      {"a GO to a segment that isn't next", "s3", false, false, false},
  };
  const std::string lever = "/ch/5/main/1/lvl";
  const auto level = [&] { return std::stod(SimText(lever)); };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "events" + std::to_string(++run);
    // Each row an engine of its own: its journal holds no other row's GO.
    auto journal = assistant::OpenJournal("", &clock_);
    ASSERT_TRUE(journal) << journal.error().Message();
    journal_ = *journal;
    svc_.Journal = journal_;
    ASSERT_NO_FATAL_FAILURE(Console());
    Start(name);
    const Event e = Save(CutWedding());
    // The run has stepped: what it knows of the journal ends with the seating.
    for (const char* before : {"sa", "sb"}) {
      auto done = Go(e, before);
      ASSERT_TRUE(done) << done.error().Message();
    }
    ASSERT_NEAR(level(), 0, 0.1);
    auto planned = Go(e, c.cut, true);
    ASSERT_TRUE(planned) << planned.error().Message();
    const std::string reason = "Run of show: " + e.Segments[c.cut == std::string("s1") ? 2 : 4].Name;
    auto cut = stage_->Press(ctx_, reason, planned->Plan.Changes);
    ASSERT_TRUE(cut) << cut.error().Message();
    const int64_t id = cut->Entry.ID;
    if (c.undone) {
      auto [undo, err] = change_->Undo(ctx_, id, false);
      ASSERT_FALSE(err) << err.Message();
    }
    Fill();
    Start(name);  // the engine started again on what the disk holds

    auto view = service_->Live();
    ASSERT_TRUE(view) << view.error().Message();
    ASSERT_TRUE(view->Day);
    const std::vector<std::string> done =
        c.recorded ? std::vector<std::string>{"sa", "sb", "s1"} : std::vector<std::string>{"sa", "sb"};
    EXPECT_EQ(view->Day->Done, done);
    EXPECT_EQ(view->Room.Live.Ducking(), c.recorded);
    if (c.recorded) {
      EXPECT_NEAR(level(), -12, 0.1) << "the welcome's duck";
      // Recorded once: a second look finds nothing newer.
      auto again = service_->Live();
      ASSERT_TRUE(again && again->Day);
      EXPECT_EQ(again->Day->Done, done);

      if (c.then_undo) {
        auto [undo, err] = change_->Undo(ctx_, id, false);
        ASSERT_FALSE(err) << err.Message();
        EXPECT_NEAR(level(), 0, 0.1);
        EXPECT_EQ(SimText("/ch/1/mute"), "1");
        Fill();
        auto back = service_->Live();
        ASSERT_TRUE(back) << back.error().Message();
        EXPECT_FALSE(back->Room.Live.Ducking()) << "the music put back is no duck to end";
        continue;
      }
      // The toast brings the music back to where it was, not to -12 + 12
      // from a duck never remembered.
      auto toast = Go(e, "s2");
      ASSERT_TRUE(toast) << toast.error().Message();
      EXPECT_NEAR(level(), 0, 0.1);
      EXPECT_EQ(SimText("/ch/1/mute"), "1");
      continue;
    }
    // Not the run's: the welcome is still to come, and its GO lowers the
    // music once from where the console holds it.
    if (c.undone) {
      EXPECT_NEAR(level(), 0, 0.1);
    }
    auto welcome = Go(e, "s1");
    ASSERT_TRUE(welcome) << welcome.error().Message();
    EXPECT_EQ(SimText("/ch/1/mute"), "0");
  }
}

// A lock on a mic the GO opens refuses it by the mic's name, the one the
// volunteer knows, and the console keeps the mic as it was.
TEST_F(CutOffTest, ALockOnAMicIsSaidByTheMicsName) {
  ASSERT_NO_FATAL_FAILURE(Console());
  Start("events");
  const Event e = Save(CutWedding());
  auto locks = std::make_shared<locks::Store>();
  ASSERT_FALSE(locks->Add({.Target = "/ch/1", .Reason = "spare lav"}).second);
  change_->Locks = assistant::LocksOf(locks);
  auto welcome = Go(e, "s1");
  ASSERT_FALSE(welcome);
  EXPECT_EQ(welcome.error().Message(), "Officiant's lav is locked: unlock it on the Back Panel first");
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  auto view = service_->Live();
  ASSERT_TRUE(view && view->Day);
  EXPECT_TRUE(view->Day->Done.empty()) << "the welcome is still to come";
}

// A lock on a music line keeps it out of the duck, and the plan says so.
TEST_F(CutOffTest, ALockOnTheMusicIsSaidAsLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(Console());
  Start("events");
  const Event e = Save(CutWedding());
  auto locks = std::make_shared<locks::Store>();
  ASSERT_FALSE(locks->Add({.Target = "/ch/5", .Reason = "walk-in"}).second);
  change_->Locks = assistant::LocksOf(locks);
  auto welcome = Go(e, "s1");
  ASSERT_TRUE(welcome) << welcome.error().Message();
  EXPECT_EQ(welcome->Plan.Skipped, std::vector<std::string>{"Walk-in L is locked: left alone"});
  EXPECT_NEAR(std::stod(SimText("/ch/5/main/1/lvl")), 0, 0.1) << "the locked walk-in";
  EXPECT_NEAR(std::stod(SimText("/ch/6/main/1/lvl")), -12, 0.1) << "the video lowered";
}

}  // namespace
}  // namespace tovanel::eventplan
