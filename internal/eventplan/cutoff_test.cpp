// A segment GO as the run records it and refuses it. One whose writes
// reached the console and whose record in events.json never did (the
// engine killed between the two): the run reads the journal's entry as the
// GO, so the segment stands done with all its GO would have recorded: the
// music's duck, so the next GO brings the music back to where it was
// before, not from where the duck left it; a mute all, so the unmute opens
// again the mics that were open. An undo or redo of the run's change,
// from whichever page, leaves the record where it leaves the console.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
// music back; the vows (20:00) open the couple's mics, dinner (21:00)
// mutes every mic and brings the music back, and the questions (22:00) put
// the panel on the auto-mix.
Event CutWedding() {
  Event e{.Date = "2026-06-20", .Title = "Wedding"};
  e.Segments = {WeddingSeg("sa", "17:20", "Reader's check", {{.Kind = "mics-open", .Target = "Reader"}}),
                WeddingSeg("sb", "17:40", "Seating", {{.Kind = "mics-close", .Target = "Reader"}}),
                WeddingSeg("s1", "18:00", "Welcome", {{.Kind = "mics-open", .Target = "Officiant"}}),
                WeddingSeg("s2", "19:00", "Toast", {{.Kind = "mics-close", .Target = "Officiant"}}),
                WeddingSeg("s3", "20:00", "Vows", {{.Kind = "mics-open", .Target = "Couple"}}),
                WeddingSeg("s4", "21:00", "Dinner", {{.Kind = "mute-all"}, {.Kind = "music-up"}}),
                WeddingSeg("s5", "22:00", "Questions", {{.Kind = "automix-on"}})};
  return e;
}

class CutOffTest : public WeddingTest {
 protected:
  // A table's row on an engine of its own, on the wedding with the couple
  // at their usual mics or at the panel's table mics: its journal holds no
  // other row's GO, and its band file a stamp no row before had, so the
  // stage reads the file this row wrote.
  void Engine(const std::string& name, bool panel) {
    auto journal = assistant::OpenJournal("", &clock_);
    ASSERT_TRUE(journal) << journal.error().Message();
    journal_ = *journal;
    svc_.Journal = journal_;
    std::string band(kWeddingBand);
    if (panel) {
      for (const auto& [was, now] : {std::pair{"BRIDE LAV", "BRIDE TABLE1"}, std::pair{"GROOM HH", "GROOM TABLE2"}}) {
        band.replace(band.find(was), std::string_view(was).size(), now);
      }
    }
    ASSERT_FALSE(base::WriteFileAtomic(dir_.Path("band.yaml"), band, 0640));
    std::filesystem::last_write_time(dir_.Path("band.yaml"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(++engines_ + 1));
    ASSERT_NO_FATAL_FAILURE(Console());
    Start(name);
  }

  // Another event of the day begun: its doors opened and shut, its tour
  // still to come at midnight's edge, so it is the day's first event with
  // segments to do.
  void OpenHouseBegun() {
    Event doors{.Date = "2026-06-20", .Title = "Open house"};
    doors.Segments = {WeddingSeg("o1", "16:00", "Doors", {{.Kind = "mics-open", .Target = "Reader"}}),
                      WeddingSeg("o2", "16:30", "Doors shut", {{.Kind = "mics-close", .Target = "Reader"}}),
                      WeddingSeg("o3", "23:50", "Tour", {{.Kind = "mics-open", .Target = "Reader"}})};
    const Event o = Save(doors);
    for (const char* s : {"o1", "o2"}) {
      auto step = Go(o, s);
      ASSERT_TRUE(step) << step.error().Message();
    }
  }

 private:
  int engines_ = 0;
};

TEST_F(CutOffTest, AGoTheJournalHoldsAndTheStoreDoesntIsTheRuns) {
  enum class Then { kNextGo, kUndo, kUnmute, kNothing };
  struct Case {
    const char* what;
    const char* last;   // the last segment the run steps before the cut
    const char* cut;    // the segment whose GO the kill left in the journal alone
    bool undone;        // undone on Recent changes before the run is read
    bool recorded;      // the run takes it as its own
    Then then = Then::kNextGo;  // after the run took it
    bool panel = false;         // the couple at the panel's table mics
  };
  const std::vector<Case> cases = {
      {"the welcome cut off, then the toast", "sb", "s1", false, true},
      {"the welcome cut off, then its Undo", "sb", "s1", false, true, Then::kUndo},
      {"undone since on Recent changes", "sb", "s1", true, false},
      {"a GO to a segment that isn't next", "sb", "s3", false, false},
      {"dinner's mute all cut off, then the mics unmuted", "s3", "s4", false, true, Then::kUnmute},
      {"dinner's mute all cut off, then its Undo", "s3", "s4", false, true, Then::kUndo},
      {"the questions' auto-mix cut off", "s4", "s5", false, true, Then::kNothing, true},
  };
  const std::string lever = "/ch/5/main/1/lvl";
  const auto level = [&] { return std::stod(SimText(lever)); };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "events" + std::to_string(++run);
    ASSERT_NO_FATAL_FAILURE(Engine(name, c.panel));
    const Event e = Save(CutWedding());
    // The run has stepped: what it knows of the journal ends with c.last.
    std::vector<std::string> done;
    std::string cut_name;
    for (const Segment& s : e.Segments) {
      if (s.ID == c.cut) cut_name = s.Name;
      if (!done.empty() && done.back() == c.last) continue;
      auto step = Go(e, s.ID);
      ASSERT_TRUE(step) << step.error().Message();
      done.push_back(s.ID);
    }
    const bool dinner = c.cut == std::string("s4");
    ASSERT_NEAR(level(), dinner ? -12 : 0, 0.1);
    auto planned = Go(e, c.cut, true);
    ASSERT_TRUE(planned) << planned.error().Message();
    auto cut = stage_->Press(ctx_, "Run of show: " + cut_name, planned->Plan.Changes);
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
    if (c.recorded) done.push_back(c.cut);
    EXPECT_EQ(view->Day->Done, done);
    EXPECT_EQ(view->Room.Live.Ducking(), c.recorded && c.cut == std::string("s1"));
    EXPECT_EQ(view->Room.Live.Automix, c.recorded && c.panel) << "the panel's auto-mix on";
    if (!c.recorded) {
      // Not the run's: the welcome is still to come, and its GO lowers the
      // music once from where the console holds it.
      if (c.undone) {
        EXPECT_NEAR(level(), 0, 0.1);
      }
      auto welcome = Go(e, "s1");
      ASSERT_TRUE(welcome) << welcome.error().Message();
      EXPECT_EQ(SimText("/ch/1/mute"), "0");
      continue;
    }
    EXPECT_NEAR(level(), c.cut == std::string("s1") ? -12 : 0, 0.1) << "the welcome's duck, or the music back";
    // Recorded once: a second look finds nothing newer.
    auto again = service_->Live();
    ASSERT_TRUE(again && again->Day);
    EXPECT_EQ(again->Day->Done, done);
    // The mics the cut GO muted and will open again: the couple's, which
    // the vows opened.
    const char* couple[] = {"/ch/3/mute", "/ch/4/mute"};
    switch (c.then) {
      case Then::kNextGo: {
        // The toast brings the music back to where it was, not to -12 + 12
        // from a duck never remembered.
        auto toast = Go(e, "s2");
        ASSERT_TRUE(toast) << toast.error().Message();
        EXPECT_NEAR(level(), 0, 0.1);
        EXPECT_EQ(SimText("/ch/1/mute"), "1");
        break;
      }
      case Then::kUnmute: {
        for (const char* mute : couple) EXPECT_EQ(SimText(mute), "1");
        auto unmute = service_->Switch(ctx_, {.Which = LiveSwitch::What::kMuteAll, .On = false});
        ASSERT_TRUE(unmute) << unmute.error().Message();
        for (const char* mute : couple) EXPECT_EQ(SimText(mute), "0") << mute << ": open before dinner";
        for (const char* mute : {"/ch/1/mute", "/ch/2/mute"}) EXPECT_EQ(SimText(mute), "1") << mute << ": muted before";
        EXPECT_NEAR(level(), 0, 0.1);
        break;
      }
      case Then::kNothing:
        EXPECT_EQ(SimText("/ch/3/postins/mode"), "AUTO_X");
        break;
      case Then::kUndo: {
        auto [undo, err] = assistant::Outcome(change_->Undo(ctx_, id, false));
        ASSERT_FALSE(err) << err.Message();
        EXPECT_NEAR(level(), dinner ? -12 : 0, 0.1);
        EXPECT_EQ(SimText("/ch/1/mute"), "1");
        for (const char* mute : couple) EXPECT_EQ(SimText(mute), dinner ? "0" : "1");
        Fill();
        auto back = service_->Live();
        ASSERT_TRUE(back) << back.error().Message();
        // Dinner brought the music back from under the vows: its Undo
        // lowers it again, a duck the next close ends.
        EXPECT_EQ(back->Room.Live.Ducking(), dinner) << "the music as the Undo left it";
        EXPECT_TRUE(back->Room.Live.Muted.empty()) << "the mics put back are no mute all to end";
        break;
      }
    }
  }
}

// An undo or redo of the run's own change, asked from the GO's toast, the
// Live page or Recent changes, leaves the record where it leaves the
// console: the next GO, mic close or unmute starts from there, so the
// music put back down comes back up with the next close, and the mics a
// mute all closed again open with the unmute.
TEST_F(CutOffTest, AnUndoOrRedoLeavesTheRecordWhereTheConsoleIs) {
  enum class Back { kUndo, kUndoNewest, kUndoRedo };
  enum class Then { kNextGo, kCloseOfficiant, kMusicUp, kUnmute, kNothing };
  struct Case {
    const char* what;
    const char* last;  // the last segment stepped
    bool unmute;       // then the Live page's unmute, which is what is taken back
    Back back;
    double level;  // the walk-in into main 1 after the reversal
    bool ducking;  // the record, as the Live page shows it
    std::vector<std::string> muted;
    bool automix;
    Then then;
    double after;                   // the walk-in after then
    std::vector<std::string> open;  // of the four vocal mics, after then
    bool panel = false;             // the couple at the panel's table mics
    bool restart = false;           // the engine started again after the reversal
  };
  const std::vector<std::string> couple = {"/ch/3/mute", "/ch/4/mute"};
  const std::vector<Case> cases = {
      {"the toast's Undo, then the officiant's mic closed", "s2", false, Back::kUndo, -12, true, {}, false,
       Then::kCloseOfficiant, 0, {}},
      {"the toast undone on Recent changes, then the officiant's mic closed", "s2", false, Back::kUndoNewest, -12,
       true, {}, false, Then::kCloseOfficiant, 0, {}},
      {"the toast's Undo, the engine started again, then the officiant's mic closed", "s2", false, Back::kUndo, -12,
       true, {}, false, Then::kCloseOfficiant, 0, {}, false, true},
      {"the unmute's Undo, the engine started again, then the unmute", "s4", true, Back::kUndo, 0, false, couple,
       false, Then::kUnmute, 0, couple, false, true},
      {"the welcome's Undo, then the toast", "s1", false, Back::kUndo, 0, false, {}, false, Then::kNextGo, 0, {}},
      {"the welcome undone and redone, then the toast", "s1", false, Back::kUndoRedo, -12, true, {}, false,
       Then::kNextGo, 0, {}},
      {"dinner's Undo, then the music back up", "s4", false, Back::kUndo, -12, true, {}, false, Then::kMusicUp, 0,
       couple},
      {"dinner undone and redone, then the unmute", "s4", false, Back::kUndoRedo, 0, false, couple, false,
       Then::kUnmute, 0, couple},
      {"the unmute's Undo, then the unmute again", "s4", true, Back::kUndo, 0, false, couple, false, Then::kUnmute, 0,
       couple},
      // Dinner's mute all is still in force under the questions.
      {"the questions' Undo", "s5", false, Back::kUndo, 0, false, couple, false, Then::kNothing, 0, {}, true},
      {"the questions undone and redone", "s5", false, Back::kUndoRedo, 0, false, couple, true, Then::kNothing, 0, {},
       true},
  };
  const auto level = [&] { return std::stod(SimText("/ch/5/main/1/lvl")); };
  const auto open_mics = [&] {
    std::vector<std::string> open;
    for (int ch = 1; ch <= 4; ++ch) {
      const std::string mute = "/ch/" + std::to_string(ch) + "/mute";
      if (SimText(mute) == "0") open.push_back(mute);
    }
    return open;
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "undo" + std::to_string(++run);
    ASSERT_NO_FATAL_FAILURE(Engine(name, c.panel));
    const Event e = Save(CutWedding());
    int64_t id = 0;
    std::string next;
    for (size_t i = 0; i < e.Segments.size(); ++i) {
      auto step = Go(e, e.Segments[i].ID);
      ASSERT_TRUE(step) << step.error().Message();
      ASSERT_TRUE(step->Entry);
      id = step->Entry->ID;
      if (e.Segments[i].ID != std::string(c.last)) continue;
      if (i + 1 < e.Segments.size()) next = e.Segments[i + 1].ID;
      break;
    }
    if (c.unmute) {
      auto unmute = service_->Switch(ctx_, {.Which = LiveSwitch::What::kMuteAll, .On = false});
      ASSERT_TRUE(unmute && unmute->Entry) << (unmute ? "no entry" : unmute.error().Message());
      id = unmute->Entry->ID;
    }
    {
      auto [undo, err] = assistant::Outcome(change_->Undo(ctx_, c.back == Back::kUndoNewest ? 0 : id, false));
      ASSERT_FALSE(err) << err.Message();
    }
    Fill();
    if (c.restart) Start(name);  // on what the disk holds
    // The Live page looks between the two, as it does while it is open.
    auto between = service_->Live();
    ASSERT_TRUE(between) << between.error().Message();
    if (c.back == Back::kUndoRedo) {
      auto [redo, err] = assistant::Outcome(change_->Redo(ctx_, false));
      ASSERT_FALSE(err) << err.Message();
      Fill();
    }
    EXPECT_NEAR(level(), c.level, 0.1) << "the music as the console holds it";
    auto view = service_->Live();
    ASSERT_TRUE(view) << view.error().Message();
    EXPECT_EQ(view->Room.Live.Ducking(), c.ducking) << "the music down, as the Live page says";
    std::vector<std::string> muted;
    for (const auto& [path, was] : view->Room.Live.Muted) muted.push_back(path);
    EXPECT_EQ(muted, c.muted) << "the mics the unmute opens";
    EXPECT_EQ(view->Room.Live.Automix, c.automix) << "the panel's auto-mix";
    if (c.panel) {
      EXPECT_EQ(SimText("/cfg/amix/x"), c.automix ? "1" : "0");
    }
    switch (c.then) {
      case Then::kNextGo: {
        ASSERT_FALSE(next.empty());
        auto go = Go(e, next);
        ASSERT_TRUE(go) << go.error().Message();
        break;
      }
      case Then::kCloseOfficiant: {
        auto close = service_->Switch(ctx_, {.Which = LiveSwitch::What::kMic, .Path = "/ch/1", .On = false});
        ASSERT_TRUE(close) << close.error().Message();
        break;
      }
      case Then::kMusicUp: {
        auto up = service_->Switch(ctx_, {.Which = LiveSwitch::What::kMusic, .On = false});
        ASSERT_TRUE(up) << up.error().Message();
        break;
      }
      case Then::kUnmute: {
        auto unmute = service_->Switch(ctx_, {.Which = LiveSwitch::What::kMuteAll, .On = false});
        ASSERT_TRUE(unmute) << unmute.error().Message();
        break;
      }
      case Then::kNothing:
        break;
    }
    EXPECT_NEAR(level(), c.after, 0.1) << "the music after the next change";
    EXPECT_EQ(open_mics(), c.open);
  }
}

// The first GO of a run cut off the same way, before the store ever named
// an entry of the run's, is the run's too when it came after the store's
// file was last written: the segment stands done and its duck is
// remembered, so the next GO brings the music back. A rehearsal's GO of
// the same segment before the run was reset is not the run's; a GO after
// the reset is, the first or a later one, and so is the first GO of a
// second event the same day.
TEST_F(CutOffTest, TheFirstGoCutOffIsTheRunsWhenTheFileIsOlder) {
  struct Case {
    const char* what;
    std::vector<std::string> rehearsal;  // stepped, then the run reset
    bool other;                          // another event of the day, begun and not ended, on the page first
    std::vector<std::string> stepped;    // by the run before the cut
    const char* cut;                     // none: no GO cut off
    bool ducking;                        // the music under the welcome, as the record keeps it
    int hour = 18;                       // the wall clock's, at 10 past: at 18 the welcome is due
    bool twin = false;                   // a gala later that day with the same segments, reset too
  };
  const Case cases[] = {
      {"the welcome cut off, the run's first GO", {}, false, {}, "s1", true},
      {"a rehearsal's welcome, then the run reset", {"s1"}, false, {}, nullptr, true},
      {"the run reset after a rehearsal, then its welcome cut off", {"s1", "s2"}, false, {}, "s1", true},
      {"the run reset, its welcome, then the toast cut off", {"s1", "s2"}, false, {"s1"}, "s2", false},
      // Walked again after the evening, when the clock says the questions
      // are due: the Run of Show's GO goes from the top.
      {"walked again late, the welcome cut off", {"s1", "s2"}, false, {}, "s1", true, 23},
      {"walked again late, the welcome, then the toast cut off", {"s1", "s2"}, false, {"s1"}, "s2", false, 23},
      {"rehearsed in the afternoon, the welcome cut off", {"s1", "s2"}, false, {}, "s1", true, 14},
      {"another event of the day begun, then the wedding's welcome cut off", {}, true, {}, "s1", true},
      // The entry names the welcome and not the event: the gala's welcome,
      // next by the clock, could as well have been pressed.
      {"a gala with the same segments, both reset, the wedding's welcome cut off", {"s1", "s2"}, false, {}, "s1",
       true, 23, true},
  };
  const auto level = [&] { return std::stod(SimText("/ch/5/main/1/lvl")); };
  const std::map<std::string, std::string> names = {{"s1", "Welcome"}, {"s2", "Toast"}};
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "first" + std::to_string(++run);
    // The journal's times on the system's clock, as the file's stamps are.
    auto journal = assistant::OpenJournal("", nullptr);
    ASSERT_TRUE(journal) << journal.error().Message();
    journal_ = *journal;
    svc_.Journal = journal_;
    wall_.Set(base::Time::Date(2026, 6, 20, c.hour, 10, 0, 0, base::Zone::Local()));
    ASSERT_NO_FATAL_FAILURE(Console());
    Start(name);
    if (c.other) {
      ASSERT_NO_FATAL_FAILURE(OpenHouseBegun());
    }
    const Event e = Save(CutWedding());
    std::optional<Event> gala;
    if (c.twin) {
      Event g{.Date = "2026-06-20", .Title = "Gala"};
      g.Segments = {WeddingSeg("s1", "23:20", "Welcome", {{.Kind = "mics-open", .Target = "Officiant"}}),
                    WeddingSeg("s2", "23:30", "Toast", {{.Kind = "mics-close", .Target = "Officiant"}}),
                    WeddingSeg("s3", "23:40", "Walk-out", {{.Kind = "music-up"}})};
      gala = Save(g);
      ASSERT_FALSE(events_->ResetDone(gala->ID));
    }
    for (const std::string& s : c.rehearsal) {
      auto step = Go(e, s);
      ASSERT_TRUE(step) << step.error().Message();
    }
    if (!c.rehearsal.empty()) {
      ASSERT_FALSE(events_->ResetDone(e.ID));
    }
    for (const std::string& s : c.stepped) {
      auto step = Go(e, s);
      ASSERT_TRUE(step) << step.error().Message();
    }
    if (c.cut) {
      auto planned = Go(e, c.cut, true);
      ASSERT_TRUE(planned) << planned.error().Message();
      auto cut = stage_->Press(ctx_, "Run of show: " + names.at(c.cut), planned->Plan.Changes);
      ASSERT_TRUE(cut) << cut.error().Message();
    }
    Fill();
    ASSERT_NEAR(level(), c.ducking ? -12 : 0, 0.1);
    Start(name);  // on what the disk holds
    auto view = service_->Live();
    ASSERT_TRUE(view && view->Day) << (view ? "no day" : view.error().Message());
    // A GO two events could have pressed is recorded under neither.
    const bool recorded = c.cut && !c.twin;
    std::vector<std::string> done = c.stepped;
    if (recorded) done.push_back(c.cut);
    auto stored = events_->View();
    ASSERT_TRUE(stored) << stored.error().Message();
    const auto wedding = stored->Done.find(e.ID);
    EXPECT_EQ(wedding == stored->Done.end() ? std::vector<std::string>{} : wedding->second, done);
    if (gala) {
      const auto g = stored->Done.find(gala->ID);
      EXPECT_TRUE(g == stored->Done.end() || g->second.empty()) << "the gala's welcome still to come";
    }
    if (c.other) {
      EXPECT_EQ(view->Day->Done, (std::vector<std::string>{"o1", "o2"})) << "the open house's tour still to come";
    }
    // The rehearsal's own record stays with the reset, as the console does.
    EXPECT_EQ(view->Room.Live.Ducking(), c.ducking && !c.twin) << "the welcome's duck remembered";
    if (!recorded) continue;
    auto log = events_->Log(e.ID);
    ASSERT_TRUE(log) << log.error().Message();
    EXPECT_EQ(log->Report.Rows.size(), done.size()) << "the cue report holds the GO";
    if (c.ducking) {
      auto toast = Go(e, "s2");
      ASSERT_TRUE(toast) << toast.error().Message();
      EXPECT_EQ(SimText("/ch/1/mute"), "1");
      EXPECT_NEAR(level(), 0, 0.1) << "the music back where the welcome found it";
    } else {
      // The vows lower the music once, from where the toast brought it.
      auto vows = Go(e, "s3");
      ASSERT_TRUE(vows) << vows.error().Message();
      EXPECT_EQ(SimText("/ch/3/mute"), "0");
      EXPECT_NEAR(level(), -12, 0.1) << "one duck under the vows";
    }
  }
}

// An undo of a segment's GO and its redo give the console back exactly what
// it held before and after the GO, leaf by leaf, and the record (the mute
// all's mics, the panel's auto-mix) ends where the GO left it: a mic the
// segment closed itself is no mic the mute all closed, and a panel on the
// gentle gate (an effect in each mic's insert) is auto-mixed as long as the
// gate is on the console, also on an engine started again in between.
TEST_F(CutOffTest, AnUndoneGoRedoneGivesBackWhatTheGoDid) {
  struct Case {
    const char* what;
    std::vector<Action> actions;  // of the segment at 18:10, after the officiant's and the couple's mics opened
    std::vector<std::string> fx;  // the panel mics whose insert holds an effect
    bool restart;                 // the engine started again between the undo and the redo
    std::vector<std::string> muted;
    bool automix;
    bool other = false;  // another event of the day begun first, its last segment still to come
  };
  const std::vector<Case> cases = {
      {"the last dance closes the officiant's mic and mutes the rest",
       {{.Kind = "mics-close", .Target = "Officiant"}, {.Kind = "mute-all"}},
       {},
       false,
       {"/ch/3/mute", "/ch/4/mute"},
       false},
      {"the last dance mutes every mic, another event of the day begun",
       {{.Kind = "mute-all"}},
       {},
       false,
       {"/ch/1/mute", "/ch/3/mute", "/ch/4/mute"},
       false,
       true},
      {"the same, the engine started again after the undo",
       {{.Kind = "mics-close", .Target = "Officiant"}, {.Kind = "mute-all"}},
       {},
       true,
       {"/ch/3/mute", "/ch/4/mute"},
       false},
      {"the panel on the gentle gate", {{.Kind = "automix-on"}}, {"/ch/3", "/ch/4"}, false, {}, true},
      {"the panel on the gentle gate, the engine started again", {{.Kind = "automix-on"}}, {"/ch/3", "/ch/4"}, true,
       {}, true},
      {"one panel mic gated, one auto-mixed", {{.Kind = "automix-on"}}, {"/ch/3"}, false, {}, true},
  };
  std::vector<std::string> leaves = {"/cfg/amix/x", "/ch/5/main/1/lvl", "/ch/6/main/1/lvl"};
  for (int ch = 1; ch <= 4; ++ch) leaves.push_back("/ch/" + std::to_string(ch) + "/mute");
  for (const char* strip : {"/ch/3", "/ch/4"}) {
    for (const char* leaf : {"/postins/mode", "/postins/on", "/postins/w", "/gate/mdl", "/gate/on", "/gate/thr",
                             "/gate/range", "/gate/att", "/gate/hld", "/gate/rel"}) {
      leaves.push_back(std::string(strip) + leaf);
    }
  }
  const auto console = [&] {
    std::vector<std::string> out;
    for (const std::string& leaf : leaves) out.push_back(leaf + "=" + SimText(leaf));
    return out;
  };
  const auto record = [&](const eventplan::Live& l) {
    std::vector<std::string> out;
    for (const auto& [path, was] : l.Muted) out.push_back(path);
    out.push_back(l.Automix ? "automix" : "no automix");
    return out;
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "redo" + std::to_string(++run);
    ASSERT_NO_FATAL_FAILURE(Engine(name, true));
    // Each panel mic's gate off and set harder than the gentle gate; its
    // insert holding an effect or empty.
    for (const std::string strip : {"/ch/3", "/ch/4"}) {
      const bool fx = std::find(c.fx.begin(), c.fx.end(), strip) != c.fx.end();
      ASSERT_FALSE(sim_->Sim().Set(strip + "/postins/mode", std::string("FX")));
      ASSERT_FALSE(sim_->Sim().Set(strip + "/postins/ins", std::string(fx ? "FX3" : "NONE")));
      ASSERT_FALSE(sim_->Sim().Set(strip + "/postins/on", int32_t{1}));
      ASSERT_FALSE(sim_->Sim().Set(strip + "/gate/on", int32_t{0}));
      ASSERT_FALSE(sim_->Sim().Set(strip + "/gate/thr", -60.0f));
      ASSERT_FALSE(sim_->Sim().Set(strip + "/gate/range", 40.0f));
    }
    Fill();
    if (c.other) {
      ASSERT_NO_FATAL_FAILURE(OpenHouseBegun());
    }
    Event ev{.Date = "2026-06-20", .Title = "Wedding"};
    ev.Segments = {WeddingSeg("s1", "18:00", "Welcome", {{.Kind = "mics-open", .Target = "Officiant"}}),
                   WeddingSeg("s2", "18:05", "Vows", {{.Kind = "mics-open", .Target = "Couple"}}),
                   WeddingSeg("s3", "18:10", "Last dance", c.actions)};
    const Event e = Save(ev);
    for (const char* s : {"s1", "s2"}) {
      auto step = Go(e, s);
      ASSERT_TRUE(step) << step.error().Message();
    }
    const std::vector<std::string> before = console();
    auto go = Go(e, "s3");
    ASSERT_TRUE(go && go->Entry) << (go ? "no entry" : go.error().Message());
    const std::vector<std::string> went = console();
    ASSERT_NE(went, before);
    std::vector<std::string> want = c.muted;
    want.push_back(c.automix ? "automix" : "no automix");
    EXPECT_EQ(record(go->Live), want) << "as the GO left it";

    {
      auto [undo, err] = assistant::Outcome(change_->Undo(ctx_, go->Entry->ID, false));
      ASSERT_FALSE(err) << err.Message();
    }
    Fill();
    EXPECT_EQ(console(), before) << "the undo puts back every leaf the GO changed";
    if (c.restart) Start(name);  // on what the disk holds
    auto undone = service_->Live();
    ASSERT_TRUE(undone) << undone.error().Message();
    EXPECT_EQ(record(undone->Room.Live), (std::vector<std::string>{"no automix"})) << "as the undo left it";

    {
      auto [redo, err] = assistant::Outcome(change_->Redo(ctx_, false));
      ASSERT_FALSE(err) << err.Message();
    }
    Fill();
    EXPECT_EQ(console(), went) << "the redo gives back what the GO wrote";
    auto redone = service_->Live();
    ASSERT_TRUE(redone) << redone.error().Message();
    EXPECT_EQ(record(redone->Room.Live), want) << "as the GO left it";
    if (c.muted.empty()) continue;
    // The unmute opens the mics the mute all closed, and only those.
    auto unmute = service_->Switch(ctx_, {.Which = LiveSwitch::What::kMuteAll, .On = false});
    ASSERT_TRUE(unmute) << unmute.error().Message();
    for (int ch = 1; ch <= 4; ++ch) {
      const std::string mute = "/ch/" + std::to_string(ch) + "/mute";
      const bool opened = std::find(c.muted.begin(), c.muted.end(), mute) != c.muted.end();
      EXPECT_EQ(SimText(mute), opened ? "0" : "1") << mute;
    }
  }
}

// A mic opened, or a mic's trim moved, on the Live page that the console
// doesn't read back holds the next change until the console answers, and
// the refusal names the change as the page names the mic: the label is a
// mic already (Officiant's lav), so no second "'s mic" or "'s trim".
TEST_F(CutOffTest, AChangeAfterAnUnconfirmedMicNamesTheMic) {
  using Made = std::function<base::Result<LiveChange>(const Service&, const assistant::Context&)>;
  struct Row {
    std::string name;
    Made first;
    std::string named;
  };
  const std::vector<Row> rows = {
      {"open", [](const Service& s, const assistant::Context& c) {
         return s.Switch(c, {.Which = LiveSwitch::What::kMic, .Path = "/ch/1", .On = true});
       }, "Officiant's lav"},
      {"trim", [](const Service& s, const assistant::Context& c) { return s.Trim(c, "/ch/1", 1, false); },
       "the trim of Officiant's lav"},
  };
  const std::shared_ptr<assistant::Console> desk = svc_.Console;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto quiet = std::make_shared<assistant::QuietAfterAWrite>(desk);
    svc_.Console = quiet;
    ASSERT_NO_FATAL_FAILURE(Engine("quiet-" + row.name, false));
    Save(CutWedding());
    quiet->armed = true;
    auto made = row.first(*service_, ctx_);
    ASSERT_TRUE(made) << made.error().Message();
    ASSERT_FALSE(made->Warning.empty()) << "not confirmed";
    auto music = service_->Switch(ctx_, {.Which = LiveSwitch::What::kMusic, .On = false});
    ASSERT_FALSE(music);
    EXPECT_EQ(music.error().Message(), "the console hasn't confirmed " + row.named +
                                           " yet and isn't answering, so nothing was changed: check "
                                           "that it is on and connected, then try again");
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

// A lock on a music line keeps it out of the duck, and the plan says so:
// its words name only the lines it lowers, and with every line locked it
// says nothing of lowering the music, nor that the console needs setting up,
// nor of monitor mixes to check.
TEST_F(CutOffTest, ALockOnTheMusicIsSaidAsLeftAlone) {
  struct Case {
    const char* what;
    std::vector<std::string> locked;
    std::vector<std::string> words, skipped;
    double walk_in, video;  // the levels into main 1 after the GO
    bool monitors;          // a line on the monitor mixes to check
  };
  const std::vector<Case> cases = {
      {"the walk-in locked",
       {"/ch/5"},
       {"open the officiant's lav", "lower Video"},
       {"Walk-in L is locked: left alone"},
       0,
       -12,
       true},
      {"every music line locked",
       {"/ch/5", "/ch/6"},
       {"open the officiant's lav"},
       {"Walk-in L is locked: left alone", "Video is locked: left alone"},
       0,
       0,
       false},
  };
  int run = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(Console());
    Start("events" + std::to_string(++run));
    const Event e = Save(CutWedding());
    auto locks = std::make_shared<locks::Store>();
    for (const std::string& strip : c.locked) {
      ASSERT_FALSE(locks->Add({.Target = strip, .Reason = "the music's own fade"}).second);
    }
    change_->Locks = assistant::LocksOf(locks);
    auto view = service_->Live();
    ASSERT_TRUE(view && view->DuePlan);
    EXPECT_EQ(view->DuePlan->Words, c.words);
    auto welcome = Go(e, "s1");
    ASSERT_TRUE(welcome) << welcome.error().Message();
    EXPECT_EQ(welcome->Plan.Words, c.words);
    EXPECT_EQ(welcome->Plan.Skipped, c.skipped);
    EXPECT_EQ(welcome->Plan.Notes, c.skipped);
    const std::vector<std::string>& lines = welcome->Plan.Lines;
    EXPECT_EQ(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("Monitor mixes"); }),
              c.monitors)
        << "nothing lowered, no monitor mix to check";
    EXPECT_EQ(SimText("/ch/1/mute"), "0");
    EXPECT_NEAR(std::stod(SimText("/ch/5/main/1/lvl")), c.walk_in, 0.1);
    EXPECT_NEAR(std::stod(SimText("/ch/6/main/1/lvl")), c.video, 0.1);
    change_->Locks = nullptr;
  }
}

}  // namespace
}  // namespace tovanel::eventplan
