/*
 * Builds live states a few records deep and checks how the undo stack gives them back: by Unwind,
 * by TakeBack and PutBack for a move that takes others back, and by Follow when the journal's
 * entries were undone elsewhere. Most tests start from one shared state, whose records hold what
 * stood before them while the state's own fields hold what came after. Journal entries are plain
 * numbers here, and small callbacks stand in for the journal by saying which were undone.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/cues/log.h"
#include "internal/golive/live/state.h"

namespace tovanel::golive::live {
namespace {

// A state three steps in: the start (entry 11), a step to i1 (entry 12,
// marking p1 done), a lead switch from /ch/5 to /ch/3, then a step to i2
// (entry 13) that leads with /ch/7.
ServiceState ThreeStepsIn(bool with_switch = true) {
  ServiceState st;
  // Before() has to be taken ahead of the changes it covers: the record keeps the old lead, ducked
  // and leads, and Unwind restores those. Moved sets just the position and its entry, so the start
  // time, rooms, done points and lead are set by hand after it.
  Pos start = st.Before();
  start.To = "p1";
  start.Entry = 11;
  start.Started = true;
  st.Moved(start);
  st.StartedAt = base::Time::Date(2026, 10, 4, 9, 0, 0, 0);
  st.Rooms = {"/main/2"};

  Pos cue = st.Before();
  cue.To = "i1";
  cue.Entry = 12;
  cue.Done = "p1";
  st.Moved(cue);
  st.DonePoints = {"p1"};
  st.Lead = "/ch/5";
  st.Leads = {{.Label = "Nora", .Path = "/ch/5"}, {.Label = "Otto", .Path = "/ch/3"}};

  if (with_switch) {
    // The switch's record keeps /ch/5 as the lead before it and has entry 0, which later makes it
    // a stop for Follow.
    st.Switched(st.Before());
    st.Lead = "/ch/3";
    st.Ducked = {{"/ch/5/fdr", -4}};
  }

  Pos next = st.Before();
  next.To = "i2";
  next.Entry = 13;
  st.Moved(next);
  st.Lead = "/ch/7";
  st.Ducked = {{"/ch/3/fdr", -4}, {"/ch/5/fdr", -4}};
  st.Leads.clear();
  return st;
}

TEST(Unwind, OneRecordAtATime) {
  ServiceState st = ThreeStepsIn();
  ASSERT_EQ(st.At, "i2");
  ASSERT_EQ(st.AtEntry, 13);
  ASSERT_EQ(st.Steps.size(), 4u);
  EXPECT_FALSE(st.TopSwitch()) << "the top is a step";

  ASSERT_TRUE(st.Unwind()) << "the step to i2";
  EXPECT_EQ(st.At, "i1");
  EXPECT_EQ(st.AtEntry, 12) << "from the step below the lead switch, which led to i1";
  EXPECT_EQ(st.Lead, "/ch/3");
  EXPECT_EQ(st.Ducked, (std::map<std::string, double>{{"/ch/5/fdr", -4}}));
  EXPECT_EQ(st.Leads.size(), 2u);
  EXPECT_EQ(st.DonePoints, (std::vector<std::string>{"p1"}));

  // With i2 gone the switch is on top again and its To matches At. Its Lead is the one it
  // replaced, /ch/5, not the /ch/3 it switched to.
  ASSERT_TRUE(st.TopSwitch());
  EXPECT_EQ(st.TopSwitch()->Lead, "/ch/5");
  ASSERT_TRUE(st.Unwind()) << "the lead switch: only the lead state comes back";
  EXPECT_EQ(st.Lead, "/ch/5");
  EXPECT_TRUE(st.Ducked.empty());
  EXPECT_EQ(st.At, "i1") << "at stays";
  EXPECT_EQ(st.AtEntry, 12);

  ASSERT_TRUE(st.Unwind()) << "the step to i1";
  EXPECT_EQ(st.At, "p1");
  EXPECT_EQ(st.AtEntry, 11);
  EXPECT_TRUE(st.DonePoints.empty()) << "p1 isn't done any more";
  EXPECT_EQ(st.Lead, "");
  EXPECT_TRUE(st.Leads.empty());
  EXPECT_TRUE(st.Running());

  ASSERT_TRUE(st.Unwind()) << "the start";
  EXPECT_EQ(st.At, "");
  EXPECT_EQ(st.AtEntry, 0) << "nothing below";
  EXPECT_FALSE(st.StartedAt);
  EXPECT_TRUE(st.Rooms.empty());
  EXPECT_FALSE(st.Running());
  EXPECT_FALSE(st.OnGO());
  EXPECT_FALSE(st.Unwind()) << "nothing left to take back";
}

TEST(Unwind, OnlyWhereTheTopRecordLed) {
  ServiceState st = ThreeStepsIn();
  st.At = "i9";
  const ServiceState before = st;
  EXPECT_FALSE(st.Unwind()) << "moved on since the top record";
  EXPECT_EQ(st, before);

  // Only the nearest step below is asked for the entry.
  ServiceState jumped;
  // Unwinding c goes back to a. The nearest step below led to b, so the search ends there with
  // entry 0, although the oldest record did lead to a with entry 1.
  jumped.Steps = {
      {.From = "", .To = "a", .Entry = 1}, {.From = "x", .To = "b", .Entry = 2}, {.From = "a", .To = "c", .Entry = 3}};
  jumped.At = "c";
  ASSERT_TRUE(jumped.Unwind());
  EXPECT_EQ(jumped.At, "a");
  EXPECT_EQ(jumped.AtEntry, 0) << "the record below led to b, not to a";

  ServiceState finished{.Finished = true, .At = "z"};
  finished.Steps = {{.From = "y", .To = "z", .Finished = true}};
  ASSERT_TRUE(finished.Unwind());
  EXPECT_FALSE(finished.Finished);
  EXPECT_EQ(finished.At, "y");
}

// What a move takes back comes back whole when the move is undone, each
// record on the entry that put its console changes back.
TEST(TakeBack, WhatIsTakenBackComesBackOnItsNewEntries) {
  const ServiceState began = ThreeStepsIn();
  ServiceState st = began;
  // Taking() must come before the first TakeBack: it saves the lead /ch/7, the start time and the
  // rooms, which unwinding overwrites or clears and the records don't hold.
  Taken taken = st.Taking();
  // Records come off newest first and TakeBack inserts at the front, so undos given as 23, 22, 21,
  // 20 end up as 20 to 23, in line with the records.
  for (int64_t undo : {23, 22, 21, 20}) ASSERT_TRUE(st.TakeBack(taken, undo)) << undo;
  EXPECT_FALSE(st.TakeBack(taken, 19)) << "nothing left to take back";
  ASSERT_EQ(st.At, "");
  ASSERT_FALSE(st.StartedAt);
  EXPECT_EQ(taken.Undos, (std::vector<int64_t>{20, 21, 22, 23})) << "oldest first, as the records stood";
  ASSERT_EQ(taken.Steps.size(), 4u);
  EXPECT_EQ(taken.Steps.front().To, "p1");

  // Half of it: the start and the song, with the lead as the switch found it.
  ServiceState half = st;
  // Two entries put back two of the four records. The lead then comes from the third, the switch,
  // which holds the state as it was before it: /ch/5 with nothing ducked.
  half.PutBack(taken, {30, 31});
  EXPECT_EQ(half.At, "i1");
  EXPECT_EQ(half.AtEntry, 31);
  EXPECT_EQ(half.DonePoints, (std::vector<std::string>{"p1"}));
  EXPECT_EQ(half.StartedAt, began.StartedAt);
  EXPECT_EQ(half.Rooms, began.Rooms);
  EXPECT_EQ(half.Lead, "/ch/5");
  EXPECT_TRUE(half.Ducked.empty());
  EXPECT_EQ(half.Leads.size(), 2u);
  EXPECT_EQ(half.Steps.size(), 2u);

  // All of it: as it began, on the new entries.
  st.PutBack(taken, {30, 31, 32, 33});
  ServiceState want = began;
  // PutBack gives the switch an entry too, 32, where it had none before, so the wanted state is
  // renumbered on all four records.
  for (size_t i = 0; i < want.Steps.size(); ++i) want.Steps[i].Entry = 30 + static_cast<int64_t>(i);
  want.AtEntry = 33;
  EXPECT_EQ(st, want);

  // golive.json keeps it with the move, and the move's record takes it along.
  st.TookBack = taken;
  EXPECT_EQ(base::Json(st).get<ServiceState>(), st);
  ServiceState switched = st;
  switched.Switched(switched.Before());
  // Unwinding a switch returns before TookBack is reset; the next Unwind takes the move itself and
  // drops it.
  ASSERT_TRUE(switched.Unwind());
  EXPECT_TRUE(switched.TookBack) << "a lead switch's record isn't the move's";
  ASSERT_TRUE(switched.Unwind());
  EXPECT_FALSE(switched.TookBack);
  st.Moved(Pos{.From = st.At, .To = "p3"});
  EXPECT_FALSE(st.TookBack) << "another move is the newest";
}

TEST(Follow, PopsWhatTheJournalUndid) {
  struct Case {
    std::string what;
    bool with_switch;
    std::set<int64_t> undone;
    bool changed;
    std::string at;
    size_t left;
  };
  // In the first case 13 is undone, which leaves i1 on entry 12, also undone, which leaves p1 on
  // 11, still applied: one record remains. An undone entry below one that still stands is not
  // reached, so the second case changes nothing.
  const std::vector<Case> cases = {
      {"the top two undone, the third not", false, {13, 12}, true, "p1", 1},
      {"the top still applied, the one below undone", false, {12}, false, "i2", 3},
      {"all undone", false, {11, 12, 13}, true, "", 0},
      {"a lead switch has no entry: it stops the walk", true, {11, 12, 13}, true, "i1", 3},
  };
  for (const auto& c : cases) {
    ServiceState st = ThreeStepsIn(c.with_switch);
    // The bool becomes 1 or 0 as the undoing entry. That is enough here because nothing was taken
    // back, so the number is never put on a record.
    const bool changed = st.Follow([&](int64_t e) { return c.undone.contains(e); });
    EXPECT_EQ(changed, c.changed) << c.what;
    EXPECT_EQ(st.At, c.at) << c.what;
    EXPECT_EQ(st.Steps.size(), c.left) << c.what;
  }
  ServiceState no_entry = ThreeStepsIn(false);
  no_entry.Steps.back().Entry = 0;
  EXPECT_FALSE(no_entry.Follow([](int64_t) { return true; })) << "a step without an entry is never followed";
  ServiceState moved_on = ThreeStepsIn(false);
  moved_on.At = "i9";
  EXPECT_FALSE(moved_on.Follow([](int64_t) { return true; }));
}

// A jump back from i2 to p1 took i2 back (its undo 21) and then i1 (22),
// and played p1 again with its own entry own (0 for none). Undos made of
// its entries elsewhere, by, say what undid each: the run follows them as
// the console has them.
TEST(Follow, AJumpBackFollowsItsUndosUndoneElsewhere) {
  const auto jumped = [](int64_t own) {
    ServiceState st = ThreeStepsIn(false);
    Taken taken = st.Taking();
    EXPECT_TRUE(st.TakeBack(taken, 21));
    EXPECT_TRUE(st.TakeBack(taken, 22));
    Pos p = st.Before();
    p.Entry = own;
    st.Moved(p);
    // Moved clears TookBack, so it is set after the move. The stack is now the start and the jump,
    // and taken holds i1 then i2 with undos 22 and 21.
    st.TookBack = taken;
    return st;
  };
  struct Case {
    std::string what;
    int64_t own;
    std::map<int64_t, int64_t> by;
    bool changed;
    std::string at;
    int64_t at_entry;
    size_t left;   // records on the stack
    size_t taken;  // records still taken back
  };
  // With 22 undone by 40, the jump is unwound, i1 returns on entry 40 and a record of entry 0 goes
  // over it to carry i2, still taken: three records, one taken. With 21 undone alone, the count
  // stops at 22, the older record's undo, and nothing returns. While the jump's own entry 30
  // stands, the undos aren't looked at; once it is undone, an entryless record replaces the jump
  // and they are.
  const std::vector<Case> cases = {
      {"nothing undone", 0, {}, false, "p1", 0, 2, 2},
      {"the older undo undone alone: i2 can't come back under i1", 0, {{21, 40}}, false, "p1", 0, 2, 2},
      {"the newest undo undone: i1 back on its redo, under a record of none", 0, {{22, 40}}, true, "i1", 0, 3, 1},
      {"both undone: i2 back, nothing left taken", 0, {{22, 40}, {21, 41}}, true, "i2", 41, 3, 0},
      {"its own entry undone: on p1, what it took back still taken", 30, {{30, 39}}, true, "p1", 0, 2, 2},
      {"its own entry and then both undos undone", 30, {{30, 39}, {22, 40}, {21, 41}}, true, "i2", 41, 3, 0},
      {"its undo undone while its own entry stands: the jump stays", 30, {{22, 40}}, false, "p1", 30, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServiceState st = jumped(c.own);
    const auto by = [&c](int64_t e) -> int64_t {
      auto it = c.by.find(e);
      return it == c.by.end() ? 0 : it->second;
    };
    // Follows is asked first, since Follow changes the state both are judged on.
    EXPECT_EQ(st.Follows(by), c.changed);
    EXPECT_EQ(st.Follow(by), c.changed);
    EXPECT_EQ(st.At, c.at);
    EXPECT_EQ(st.AtEntry, c.at_entry);
    EXPECT_EQ(st.Steps.size(), c.left);
    EXPECT_EQ(st.TookBack ? st.TookBack->Steps.size() : 0u, c.taken);
    EXPECT_FALSE(st.Follows(by)) << "followed once, nothing more to follow";
    if (c.taken == 0) {
      EXPECT_EQ(st.Lead, ThreeStepsIn(false).Lead) << "the lead as i2 had it";
    }
  }
}

TEST(StateRecords, StepsAndLeadSwitches) {
  ServiceState st{
      .Lead = "/ch/1", .Ducked = {{"/ch/2/fdr", -4}}, .At = "p1", .Leads = {{.Label = "Nora", .Path = "/ch/1"}}};
  const Pos before = st.Before();
  EXPECT_EQ(before, (Pos{.From = "p1",
                         .To = "p1",
                         .Lead = "/ch/1",
                         .Ducked = {{"/ch/2/fdr", -4}},
                         .Leads = {{.Label = "Nora", .Path = "/ch/1"}}}));
  EXPECT_EQ(base::Json(ServiceState{}.Before()).dump(), R"({"from":"","to":""})") << "the empty ones left out";

  // The 101st move pushes out the oldest record, s0. Entries run from 1, so s100 stands on 101.
  for (int i = 0; i < 101; ++i) st.Moved(Pos{.From = st.At, .To = "s" + std::to_string(i), .Entry = i + 1});
  ASSERT_EQ(st.Steps.size(), 100u) << "the newest 100";
  EXPECT_EQ(st.Steps.front().To, "s1");
  EXPECT_EQ(st.At, "s100");
  EXPECT_EQ(st.AtEntry, 101);
  // Switched overwrites the To passed in with the current position; otherwise TopSwitch and Unwind
  // would take the state as moved on. Being one more record, it pushes out s1.
  st.Switched(Pos{.From = "elsewhere", .To = "elsewhere", .Lead = "/ch/9"});
  ASSERT_EQ(st.Steps.size(), 100u);
  EXPECT_EQ(st.Steps.front().To, "s2");
  EXPECT_TRUE(st.Steps.back().Switch);
  EXPECT_EQ(st.Steps.back().To, "s100") << "made where the state stands";
  EXPECT_EQ(st.At, "s100") << "a switch moves nowhere";

  for (int i = 0; i < 501; ++i) st.Log(cues::LogEntry{.ID = std::to_string(i), .Kind = "anchor", .How = "go"});
  ASSERT_EQ(st.LogEntries.size(), 500u);
  EXPECT_EQ(st.LogEntries.front().ID, "1");

  EXPECT_FALSE(st.Done(""));
  st.DonePoints = {"p1"};
  EXPECT_TRUE(st.Done("p1"));
  EXPECT_FALSE(st.Done("P1"));
  // Running needs a start time, while OnGO needs just a position, so a state with At set and no
  // start is on GO without running.
  EXPECT_FALSE(st.Running()) << "never started";
  EXPECT_TRUE(st.OnGO());
  st.Finished = true;
  EXPECT_FALSE(st.OnGO());
}

}  // namespace
}  // namespace tovanel::golive::live
