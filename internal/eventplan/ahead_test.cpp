// The next GO of a run of show planned as soon as it becomes next, on the
// simulated console over loopback: whatever that plan followed from and
// changes before the GO has the GO plan again, so the console ends as the
// segment means when GO is pressed; and what is never planned ahead.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/assistant/confirm.h"
#include "internal/assistant/simservice_test.h"
#include "internal/base/clock.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/eventplan/live.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/service_test.h"
#include "internal/eventplan/sound_test.h"
#include "internal/eventplan/store.h"
#include "internal/eventplan/wedding_test.h"
#include "internal/locks/locks.h"
#include "internal/osc/osc.h"
#include "internal/sourcetypes/store.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::state {
// What the refresher tells the cache of a whole read, for a cache that
// holds the console without reading it.
struct CacheInternals {
  static void ReadWhole(Cache& c) {
    c.readStarted();
    c.readDone(1, 1, true);
    c.updateStats([](Stats& s) { s.LastRead = base::Time::Date(2026, 6, 20, 17, 0, 0, 0, base::Zone::UTC()); });
  }
};
}  // namespace tovanel::state

namespace tovanel::eventplan {
namespace {


// The wedding at 18:10: the welcome (18:00) opens the officiant's lav, which
// lowers the music under it; the toast (19:00) closes it, which brings the
// music back; the vows (20:00) open the couple's mics.
Event Wedding() {
  Event e{.Date = "2026-06-20", .Title = "Wedding"};
  e.Segments = {WeddingSeg("s1", "18:00", "Welcome", {{.Kind = "mics-open", .Target = "Officiant"}}),
                WeddingSeg("s2", "19:00", "Toast", {{.Kind = "mics-close", .Target = "Officiant"}}),
                WeddingSeg("s3", "20:00", "Vows", {{.Kind = "mics-open", .Target = "Couple"}})};
  return e;
}

class AheadTest : public WeddingTest {
 protected:
  void SetUp() override {
    WeddingTest::SetUp();
    if (HasFatalFailure()) return;
    stage_->Venues = std::make_shared<stage::floor::Venues>();
    stage_->Venues->File = dir_.Path("venues.json");
    ASSERT_FALSE(stage_->Venues->Add("Hall", "").second);
  }
  void Desk() override {
    WeddingTest::Desk();
    // Main 1 also feeds matrix 1, a mix the venue may call a wedge.
    ASSERT_FALSE(sim_->Sim().Set("/main/1/send/MX1/on", int32_t{1}));
    ASSERT_FALSE(sim_->Sim().Set("/main/1/send/MX1/lvl", 0.0f));
    // No route through bus 1 and its insert, which a row adds for itself.
    ASSERT_FALSE(sim_->Sim().Set("/ch/5/send/1/on", int32_t{0}));
    ASSERT_FALSE(sim_->Sim().Set("/bus/1/preins/on", int32_t{0}));
  }
};

TEST_F(AheadTest, AGoPlannedAheadSendsWhatTheSegmentMeansWhenPressed) {
  struct Case {
    std::string name;
    // Between the welcome's GO and the next; answers the event and
    // segment the GO names then.
    std::function<std::pair<Event, std::string>(const Event&)> between;
    bool sent;                             // false: the GO is refused
    std::string officiant, reader, bride;  // the mutes the simulator holds after it
    bool music_up;                         // the walk-in's level into main 1
    // Held from the welcome's GO, the toast; or from the toast's, the vows,
    // which lower the music again through the rebalance.
    std::string held = "s2";
    bool sends_held = false;  // nothing the plan held read moved: the GO sends it
    std::function<void()> desk = {};  // the row's own console before the welcome
  };
  const auto same = [](const Event& e) { return std::pair{e, std::string("s2")}; };
  const auto vows = [](const Event& e) { return std::pair{e, std::string("s3")}; };
  const auto band_file = [&](std::string_view text) {
    EXPECT_FALSE(base::WriteFileAtomic(dir_.Path("band.yaml"), text, 0640));
    std::filesystem::last_write_time(dir_.Path("band.yaml"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  };
  const std::vector<Case> cases = {
      {"nothing changes", same, true, "1", "1", "1", true, "s2", true},
      {"the toast edited to open the couple's mics",
       [&](const Event& e) {
         Event edited = e;
         edited.Segments[1].Actions = {{.Kind = "mics-open", .Target = "Couple"}};
         return std::pair{Save(edited), std::string("s2")};
       },
       true, "0", "1", "0", false},
      {"the toast moved after the vows, which come next",
       [&](const Event& e) {
         Event edited = e;
         edited.Segments[1].Time = "21:00";
         return std::pair{Save(edited), std::string("s3")};
       },
       true, "0", "1", "0", false},
      {"the file put back with another toast at the same revision",
       [&](const Event& e) {
         base::Json doc = base::Json::parse(*base::ReadFile(events_->File));
         doc["events"][0]["segments"][1]["actions"] = base::Json::array({{{"kind", "mics-open"}, {"target", "Reader"}}});
         EXPECT_FALSE(base::WriteFileAtomic(events_->File, doc.dump(2), 0640));
         return same(e);
       },
       true, "0", "0", "1", false},
      {"the desk opens the bride's mic, which keeps the music down",
       [&](const Event& e) {
         ByHand("/ch/3/mute", osc::Value(int32_t{0}));
         return same(e);
       },
       true, "1", "1", "0", false},
      {"the desk closes the officiant's mic the toast closes",
       [&](const Event& e) {
         ByHand("/ch/1/mute", osc::Value(int32_t{1}));
         return same(e);
       },
       true, "1", "1", "1", true},
      {"the desk brings the music back up by hand, which ends the duck",
       [&](const Event& e) {
         for (const char* lever : {"/ch/5/main/1/lvl", "/ch/6/main/1/lvl"}) ByHand(lever, osc::Value(0.0f));
         return same(e);
       },
       true, "1", "1", "1", true},
      {"a lock put on the officiant's mic",
       [&](const Event& e) {
         auto locks = std::make_shared<locks::Store>();
         EXPECT_FALSE(locks->Add({.Target = "/ch/1", .Reason = "the officiant's spare"}).second);
         change_->Locks = assistant::LocksOf(locks);
         return same(e);
       },
       false, "0", "1", "1", false},
      {"the vows with nothing changed", vows, true, "1", "1", "0", false, "s3", true},
      {"the desk pans the walk-in and the video, which the routing and rebalance don't read",
       [&](const Event& e) {
         ByHand("/ch/5/pan", osc::Value(-30.0f));
         ByHand("/ch/6/pan", osc::Value(30.0f));
         return vows(e);
       },
       true, "1", "1", "0", false, "s3", true},
      {"the effect inserted on bus 1 goes fully wet, so the walk-in's send to it no longer reaches the house",
       [&](const Event& e) {
         ByHand("/fx/1/fxmix", osc::Value(100.0f));
         return vows(e);
       },
       true, "1", "1", "0", false, "s3", false,
       [&] {
         // The walk-in also reaches main 1 through bus 1, whose insert holds
         // an effect half wet.
         ByHand("/ch/5/send/1/on", osc::Value(int32_t{1}));
         ByHand("/ch/5/send/1/lvl", osc::Value(0.0f));
         ByHand("/bus/1/main/1/on", osc::Value(int32_t{1}));
         ByHand("/bus/1/main/1/lvl", osc::Value(0.0f));
         ByHand("/bus/1/fdr", osc::Value(0.0f));
         ByHand("/bus/1/preins/ins", osc::Value(std::string("FX1")));
         ByHand("/bus/1/preins/on", osc::Value(int32_t{1}));
         ByHand("/fx/1/fxmix", osc::Value(50.0f));
       }},
      {"the desk pulls the walk-in's fader all the way down, so it isn't playing",
       [&](const Event& e) {
         ByHand("/ch/5/fdr", osc::Value(-144.0f));
         return vows(e);
       },
       true, "1", "1", "0", true, "s3"},
      {"the desk takes the walk-in off main 1, the route the rebalance lowered",
       [&](const Event& e) {
         ByHand("/ch/5/main/1/on", osc::Value(int32_t{0}));
         return vows(e);
       },
       true, "1", "1", "0", true, "s3"},
      {"the band file gives the walk-in's channel to a speaker",
       [&](const Event& e) {
         std::string text(kWeddingBand);
         const std::string walk_in = "    - {name: Walk-in L, kind: playback, channel: 5}\n";
         text.erase(text.find(walk_in), walk_in.size());
         text.insert(text.find("playback:"),
                     "  - name: Host\n    sources:\n      - {name: HOST HH, kind: vocal-mic, channel: 5}\n");
         band_file(text);
         return vows(e);
       },
       true, "1", "1", "0", true, "s3"},
      {"a lock on the walk-in while the vows are planned again, lifted before the GO",
       [&](const Event& e) {
         auto locks = std::make_shared<locks::Store>();
         EXPECT_FALSE(locks->Add({.Target = "/ch/5", .Reason = "the walk-in's own fade"}).second);
         change_->Locks = assistant::LocksOf(locks);
         EXPECT_TRUE(service_->Live());
         change_->Locks = nullptr;
         return vows(e);
       },
       true, "1", "1", "0", false, "s3"},
      {"another band file put on stage, where the officiant and the reader swap channels",
       [&](const Event& e) {
         std::string text(kWeddingBand);
         text.replace(text.find("channel: 1}"), 11, "channel: 9}");
         text.replace(text.find("channel: 2}"), 11, "channel: 1}");
         text.replace(text.find("channel: 9}"), 11, "channel: 2}");
         EXPECT_FALSE(base::WriteFileAtomic(dir_.Path("swapped.yaml"), text, 0640));
         std::filesystem::last_write_time(dir_.Path("swapped.yaml"),
                                          std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
         stage_->SetBandFile(dir_.Path("swapped.yaml"));
         return same(e);
       },
       true, "0", "1", "1", false},
      {"the venue calls the matrix main 1 feeds a wedge, which the rebalance spares",
       [&](const Event& e) {
         EXPECT_FALSE(stage::mixes::SetMixType(*stage_, "/mtx/1", "wedge"));
         return vows(e);
       },
       true, "1", "1", "0", true, "s3"},
      {"the venue's source types, which the setup is sorted by, written in their shipped order",
       [&](const Event& e) {
         EXPECT_FALSE(stage_->SourceTypes->Reset(""));
         return same(e);
       },
       true, "1", "1", "1", true, "s2", false,
       [&] {
         stage_->SourceTypes = std::make_shared<sourcetypes::Store>();
         stage_->SourceTypes->File = dir_.Path("source-types.json");
       }},
      // Last: the copy stays unconfirmed after it.
      {"the console back from being away, its copy being read again",
       [&](const Event& e) {
         state::CacheInternals::ReadWhole(*cache_);
         cache_->Unconfirm();
         return same(e);
       },
       false, "0", "1", "1", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Console();
    if (c.desk) c.desk();
    Start("events-" + std::to_string(++n));
    const Event e = Save(Wedding());
    const std::string lever = "/ch/5/main/1/lvl";
    const std::string up = SimText(lever);

    auto welcome = Go(e, "s1");
    ASSERT_TRUE(welcome) << welcome.error().Message();
    ASSERT_EQ(SimText("/ch/1/mute"), "0");
    const std::string down = SimText(lever);
    ASSERT_NE(down, up) << "the welcome lowers the music under the officiant";
    ASSERT_EQ(Armed(), "s2") << "the toast is planned once the welcome has landed";
    if (c.held == "s3") {
      auto toast = Go(e, "s2");
      ASSERT_TRUE(toast) << toast.error().Message();
      ASSERT_EQ(SimText(lever), up) << "the toast brings the music back";
      ASSERT_EQ(Armed(), "s3") << "the vows, which lower the music, are planned once the toast has landed";
    }

    auto [now, segment] = c.between(e);
    auto fresh = Go(now, segment, true);
    const GoRequest press{.EventID = now.ID, .SegmentID = segment, .Rev = now.Rev};
    EXPECT_EQ(ServiceForTests::SendsHeld(*service_, press), c.sends_held);
    auto next = Go(now, segment);
    ASSERT_EQ(bool(next), c.sent) << (next ? "sent" : next.error().Message());
    if (next) {
      ASSERT_TRUE(fresh) << fresh.error().Message();
      EXPECT_EQ(SoundChanges(next->Plan), SoundChanges(fresh->Plan)) << "the plan a preview makes now";
    }
    EXPECT_EQ(SimText("/ch/1/mute"), c.officiant);
    EXPECT_EQ(SimText("/ch/2/mute"), c.reader);
    EXPECT_EQ(SimText("/ch/3/mute"), c.bride);
    EXPECT_EQ(SimText(lever), c.music_up ? up : down);
    change_->Locks = nullptr;
    band_file(kWeddingBand);
    stage_->SetBandFile(dir_.Path("band.yaml"));
    stage_->SourceTypes = nullptr;
    ASSERT_FALSE(stage::mixes::SetMixType(*stage_, "/mtx/1", ""));
  }
}

// A toast that brings the music back and lowers it again, with the music
// still down under the welcome: it ends one duck's depth under where the
// music stood before the welcome, not two, and as the music doesn't move,
// it sends and says nothing of it.
TEST_F(AheadTest, MusicBroughtBackAndLoweredAgainGoesDownOnce) {
  struct Toast {
    std::string name;
    std::vector<Action> actions;
    std::vector<std::string> lines;
  };
  const std::vector<Toast> toasts = {
      {"the reader's mic opened",
       {{.Kind = "music-up"}, {.Kind = "mics-open", .Target = "Reader"}},
       {"Open: Reader's handheld"}},
      {"the music lowered by name", {{.Kind = "music-up"}, {.Kind = "music-down"}}, {}},
  };
  int n = 0;
  for (const auto& [name, toast, want] : toasts) {
    SCOPED_TRACE(name);
    Console();
    Start("again-" + std::to_string(++n));
    ASSERT_FALSE(events_->ChangeSettings(-12, true).second);
    Event w = Wedding();
    w.Segments[1].Actions = toast;
    const Event e = Save(w);
    const std::string lever = "/ch/5/main/1/lvl";
    const double up = std::stod(SimText(lever));
    auto welcome = Go(e, "s1");
    ASSERT_TRUE(welcome) << welcome.error().Message();
    ASSERT_NEAR(std::stod(SimText(lever)), up - 12, 0.05) << "the welcome lowers the music under the officiant";

    auto again = Go(e, "s2");
    ASSERT_TRUE(again) << again.error().Message();
    EXPECT_NEAR(std::stod(SimText(lever)), up - 12, 0.05);
    EXPECT_NEAR(std::stod(SimText("/ch/6/main/1/lvl")), up - 12, 0.05);
    EXPECT_EQ(again->Plan.Lines, want);
    for (const assistant::SetRequest& c : again->Plan.Changes) EXPECT_NE(c.Path, lever) << "the music doesn't move";
  }
}

// Without talk-over the welcome only opens a mic: the first look at the
// page plans it, and the look after an edit plans it again.
TEST_F(AheadTest, ALookAtThePagePlansTheGoDue) {
  Console();
  Start("look");
  ASSERT_FALSE(events_->ChangeSettings(std::nullopt, false).second);
  Event e = Save(Wedding());
  EXPECT_EQ(Armed(), "") << "nothing is planned before anyone looks";
  ASSERT_TRUE(service_->Live());
  EXPECT_EQ(Armed(), "s1");

  e.Segments[0].Actions = {{.Kind = "mics-open", .Target = "Reader"}};
  e = Save(e);
  ASSERT_TRUE(service_->Live());
  EXPECT_EQ(Armed(), "s1");
  auto welcome = Go(e, "s1");
  ASSERT_TRUE(welcome) << welcome.error().Message();
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
  EXPECT_EQ(SimText("/ch/2/mute"), "0");
}

// What is never planned ahead: a next segment that writes nothing (also
// one that brings the music back and lowers it again, which leaves it
// where it is), anything while the console is known gone. Each GO then
// plans when pressed, as before; and the look at the page after the toast
// is edited to one that can be held plans it. One that lowers the music
// through the rebalance is held.
TEST_F(AheadTest, WhatIsNeverPlannedAhead) {
  struct Case {
    std::string name;
    std::vector<Action> toast;
    std::function<void()> before;
    std::string armed, after_edit;
  };
  const std::vector<Case> cases = {
      {"a toast that closes the mic", {{.Kind = "mics-close", .Target = "Officiant"}}, [] {}, "s2", "s2"},
      {"a toast that lowers the music after bringing it back",
       {{.Kind = "music-up"}, {.Kind = "music-down"}},
       [] {},
       "",
       "s2"},
      {"a toast that opens a mic after bringing the music back",
       {{.Kind = "music-up"}, {.Kind = "mics-open", .Target = "Reader"}},
       [] {},
       "s2",
       "s2"},
      {"a toast that opens a mic open already", {{.Kind = "mics-open", .Target = "Officiant"}}, [] {}, "", "s2"},
      {"the console known gone", {{.Kind = "mics-close", .Target = "Officiant"}},
       [&] { change_->Gone = [] { return true; }; }, "", ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Console();
    Start("never-" + std::to_string(++n));
    Event w = Wedding();
    w.Segments[1].Actions = c.toast;
    const Event e = Save(w);
    ASSERT_TRUE(Go(e, "s1"));
    c.before();
    ASSERT_TRUE(service_->Live());
    EXPECT_EQ(Armed(), c.armed);

    Event edited = *events_->Get(e.ID);
    edited.Segments[1].Actions = {{.Kind = "mics-close", .Target = "Officiant"}};
    Save(edited);
    ASSERT_TRUE(service_->Live());
    EXPECT_EQ(Armed(), c.after_edit);
  }
}

// A GO the console doesn't read back leaves the next GO planned ahead by
// nobody, not after it nor at a look at the page: the GO after it is
// refused while the console stays silent, and once it answers it is
// planned from what the console holds.
class AheadFrozen : public AheadTest {
 protected:
  void SetUp() override {
    AheadTest::SetUp();
    if (HasFatalFailure()) return;
    quiet_ = std::make_shared<assistant::QuietAfterAWrite>(svc_.Console);
    svc_.Console = quiet_;
  }
  std::shared_ptr<assistant::QuietAfterAWrite> quiet_;
};

TEST_F(AheadFrozen, NoGoIsPlannedAheadFromWritesNotReadBack) {
  Console();
  Start("frozen");
  const Event e = Save(Wedding());
  quiet_->armed = true;
  auto welcome = Go(e, "s1");
  ASSERT_TRUE(welcome) << welcome.error().Message();
  ASSERT_FALSE(welcome->Warning.empty()) << "the console didn't confirm it";
  EXPECT_EQ(Armed(), "");
  ASSERT_TRUE(service_->Live());
  EXPECT_EQ(Armed(), "") << "nor at a look at the page";

  auto toast = Go(e, "s2");
  ASSERT_FALSE(toast);
  EXPECT_TRUE(base::Is(toast.error(), assistant::ErrLastUnconfirmed)) << toast.error().Message();

  quiet_->Answer();
  toast = Go(e, "s2");
  ASSERT_TRUE(toast) << toast.error().Message();
  EXPECT_EQ(SimText("/ch/1/mute"), "1");
}

}  // namespace
}  // namespace tovanel::eventplan
