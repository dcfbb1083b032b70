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
#include "internal/eventplan/wedding_test.h"
#include "internal/locks/locks.h"
#include "internal/osc/osc.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::eventplan {
namespace {


// The wedding at 18:10: the welcome (18:00) opens the officiant's lav, which
// lowers the music under it; the toast (19:00) closes it, which brings the
// music back; the vows (20:00) open the couple's mics.
Event CutWedding() {
  Event e{.Date = "2026-06-20", .Title = "Wedding"};
  e.Segments = {WeddingSeg("sa", "17:20", "Reader's check", {{.Kind = "mics-open", .Target = "Reader"}}),
                WeddingSeg("sb", "17:40", "Seating", {{.Kind = "mics-close", .Target = "Reader"}}),
                WeddingSeg("s1", "18:00", "Welcome", {{.Kind = "mics-open", .Target = "Officiant"}}),
                WeddingSeg("s2", "19:00", "Toast", {{.Kind = "mics-close", .Target = "Officiant"}}),
                WeddingSeg("s3", "20:00", "Vows", {{.Kind = "mics-open", .Target = "Couple"}})};
  return e;
}

class CutOffTest : public WeddingTest {};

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
      auto [undo, err] = assistant::Outcome(change_->Undo(ctx_, id, false));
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
        auto [undo, err] = assistant::Outcome(change_->Undo(ctx_, id, false));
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
