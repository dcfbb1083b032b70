/*
 * Presses the steps of a changeover and checks what reached the console, what the lineup recorded
 * and what the log says. Do and Skip check the step against a fresh plan, act, and then store a
 * result in the run; the last step finishes the run and makes its target the current act. Undo
 * takes back one recorded step and reopens a finished run, and Cancel drops the run. The fake
 * console lists its calls, which shows that a refused press did nothing, and its hook lets a test
 * change things in the middle of a step.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "internal/base/files.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/engine_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::changeover {
namespace {

using enginetest::EngineTest;
using enginetest::strips;
using S = std::vector<std::string>;

using StepsTest = EngineTest;

// Joins kind and text so that a whole log compares in one go; times and entries are left out and
// checked separately where they matter.
std::vector<std::string> logTexts(const Lineup& l) {
  std::vector<std::string> out;
  for (const LogEntry& e : l.Log) out.push_back(e.Kind + ": " + e.Text);
  return out;
}

TEST_F(StepsTest, TheWholeChangeover) {
  doAll("bo");
  const Lineup l = lineup();
  ASSERT_TRUE(l.Run);
  EXPECT_EQ(l.Run->From, "anna");
  EXPECT_EQ(l.Run->Minutes, 20);
  EXPECT_EQ(l.Run->Started, clock.Now());
  // The start is stored in UTC, although names and wording use local time.
  EXPECT_EQ(l.Run->Started.Offset(), 0);
  ASSERT_TRUE(l.Run->Finished);
  EXPECT_EQ(l.Current, "bo");
  EXPECT_EQ(l.Acts[0].Backup, "bk1") << "the outgoing act keeps its backup";
  EXPECT_EQ(logTexts(l), (S{"start: Changeover to The Foos started (20 min)", "save: Save Anna's console: done",
                            "house: Back to the house setup: done", "band: Put The Foos on stage: done",
                            "console: Set up the console for The Foos: done", "music: House music between acts: done",
                            "finish: The Foos is set up: changeover finished"}));
  // These labels are the reasons the two writes are made under. The console step's label is also
  // what the engine later searches the history for when a step was cut off, so it has to stay the
  // same from one press to the next.
  EXPECT_EQ(console->labels, (S{"changeover: back to the house setup (2 settings)",
                                "changeover: set up the console for The Foos"}));
  // Two of the five steps write settings, hence two Apply calls, with the band switched between
  // them.
  EXPECT_EQ(console->acts(), (S{"Backup", "Apply", "UseBand /bands/foos.yaml", "Apply", "PlayMusic"}));
  EXPECT_EQ(console->backups.at(0), "Anna \u00b7 " + clock.Now().Local().Format("Jan 2 3:04 PM"));
  const Result& save = l.Run->Done.at("save");
  EXPECT_EQ(save.Backup, "bk1");
  EXPECT_EQ(save.Note, console->backups.at(0));
  EXPECT_EQ(l.Run->Done.at("house").Entry, 100);
  EXPECT_EQ(l.Run->Done.at("house").Changes, 2);
  // The band step records the file that was on stage before it, which is the one its Undo switches
  // back to.
  EXPECT_EQ(l.Run->Done.at("band").Band, "/bands/anna.yaml");
  EXPECT_EQ(l.Run->Done.at("console").Entry, 101);
  EXPECT_EQ(l.Run->Done.at("console").Changes, 2);
  EXPECT_EQ(l.Log.back().Entry, 0);
  // Index 2 because the log opens with the start line and the save.
  EXPECT_EQ(l.Log[2].Entry, 100) << "a step's line carries its journal entry";
}

// House music the console took but didn't confirm has started: the step
// is done with its entry and what is unsure beside it, where refused it
// would be pressed again.
TEST_F(StepsTest, HouseMusicMadeButUnconfirmedIsDoneWithWhatIsUnsure) {
  // The entry shows that the change was written, while Unsure says the console never confirmed it.
  // The two together make a done step with a note, not an error.
  console->played = {.Entry = 7, .Unsure = assistant::MadeError{.Entry = 7, .Unconfirmed = 1}};
  doAll("bo");
  const Lineup l = lineup();
  ASSERT_TRUE(l.Run);
  EXPECT_TRUE(l.Run->Finished);
  const Result& music = l.Run->Done.at("music");
  EXPECT_EQ(music.Entry, 7);
  EXPECT_EQ(music.Note,
            "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
            "connected, and what it holds (entry 7 in the history)");
  EXPECT_EQ(logTexts(l).at(5), "music: House music between acts: done");
  EXPECT_EQ(l.Log.at(5).Entry, 7);
  EXPECT_EQ(console->acts().back(), "PlayMusic");
}

// Changes the console took but didn't confirm are written: the house and
// console steps are done with their entries and what is unsure beside
// them, where refused they would be pressed again and written twice.
TEST_F(StepsTest, HouseAndConsoleMadeButUnconfirmedAreDoneWithWhatIsUnsure) {
  // The fake returns this same value for both writes, so both notes below mention entry 100 even
  // though the console step's own entry is 101.
  console->apply_unsure = assistant::MadeError{.Entry = 100, .Unconfirmed = 2};
  doAll("bo");
  const Lineup l = lineup();
  ASSERT_TRUE(l.Run);
  EXPECT_TRUE(l.Run->Finished);
  EXPECT_EQ(l.Current, "bo");
  // The last number is the step's place in the log: start is 0, save 1, house 2, band 3 and
  // console 4.
  for (const auto& [kind, entry, line] :
       std::vector<std::tuple<std::string, int64_t, size_t>>{{"house", 100, 2}, {"console", 101, 4}}) {
    SCOPED_TRACE(kind);
    const Result& r = l.Run->Done.at(kind);
    EXPECT_EQ(r.Entry, entry);
    EXPECT_EQ(r.Changes, 2);
    EXPECT_EQ(r.Note,
              "the console didn't answer after the change, so it isn't confirmed: check that the console is on and "
              "connected, and what it holds (entry 100 in the history)");
    EXPECT_EQ(l.Log.at(line).Entry, entry);
  }
  EXPECT_EQ(console->acts(), (S{"Backup", "Apply", "UseBand /bands/foos.yaml", "Apply", "PlayMusic"}))
      << "each written once";
  auto again = engine.Do(ctx, "bo", "house", 0);
  EXPECT_EQ(again.second.Message(), "Back to the house setup: done already");
}

// A refused press must leave no trace, neither a call that acts on the console nor a new version
// of the lineup. Each case first brings the run to the point where the refusal it names is the one
// that applies.
TEST_F(StepsTest, Refusals) {
  struct Case {
    std::string name;
    std::function<void()> set;
    std::string target, kind;
    bool skip;
    // The number of changes the person pressing saw; Do compares it with the fresh plan, and Skip
    // isn't given it.
    int expect;
    std::string err;
  };
  const Case cases[] = {
      {"no such step", [] {}, "bo", "lights", false, 0, "there's no step \"lights\""},
      {"a waiting step", [] {}, "bo", "console", false, 2, "do the steps above this one first (or skip them)"},
      {"the house can't be skipped",
       [&] { engine.Skip(ctx, "bo", "save"); },
       "bo", "house", true, 0, "back to the house setup can't be skipped"},
      {"done already", [&] { engine.Skip(ctx, "bo", "save"); }, "bo", "save", false, 0,
       "Save Anna's console: done already"},
      {"the rack", [&] { console->rack = true; }, "bo", "save", true, 0,
       "the rack is locked: unlock it on Show Control to change over"},
      {"a placeholder's band step",
       [&] {
         // With the save skipped and the house's two settings put back, the band step is next in
         // line, so it is refused for its missing setup and not for waiting.
         engine.Skip(ctx, "tbd", "save");
         engine.Do(ctx, "tbd", "house", 2);
       },
       "tbd", "band", true, 0, "Later has no setup yet: import their band file, or pick a saved act."},
      {"a stale count", [] {}, "bo", "save", false, 1, "the console changed since you looked: check the step again"},
      {"another act's run under way",
       [&] { engine.Skip(ctx, "tbd", "save"); },
       "bo", "save", false, 0, "a changeover to Later is under way: finish it (or skip its steps) first"},
      {"another act's run whose act is gone",
       [&] {
         store->Update([](Lineup& l) {
           // The run's target is on no lineup, so the refusal has no name to give and says
           // "another act".
           l.Run = changeover::Run{.To = "gone", .Done = {{"save", {.Kind = "save"}}}};
           return base::Error{};
         });
       },
       "bo", "save", true, 0, "a changeover to another act is under way: finish it (or skip its steps) first"},
  };
  for (const Case& c : cases) {
    *console = enginetest::FakeConsole{};
    console->house_diffs = strips(2);
    store->Update([](Lineup& l) {
      // The store is shared by the cases, and a run left by one of them would get the next refused
      // for the wrong reason.
      l.Run.reset();
      return base::Error{};
    });
    c.set();
    // Taken after the case's own preparation, which may itself press steps and so act on the
    // console and raise the version.
    const std::vector<std::string> acts_before = console->acts();
    const int64_t version = lineup().Version;
    auto [acted, err] = c.skip ? engine.Skip(ctx, c.target, c.kind) : engine.Do(ctx, c.target, c.kind, c.expect);
    EXPECT_EQ(err.Message(), c.err) << c.name;
    EXPECT_EQ(console->acts(), acts_before) << c.name << ": nothing acted";
    EXPECT_EQ(lineup().Version, version) << c.name << ": nothing recorded";
  }
  // The last case's run towards "gone" is still stored, so this also shows that a wrong count is
  // reported ahead of another act's run.
  EXPECT_TRUE(base::Is(engine.Do(ctx, "bo", "save", 1).second, ErrStale));
  console->rack = true;
  // The lock is reported even though no house step is done in that run: Undo looks at the rack
  // before the step.
  EXPECT_TRUE(base::Is(engine.Undo(ctx, "house").error(), ErrRack));
}

TEST_F(StepsTest, TheHouseMusicSkippedWhileItIsntReady) {
  console->music = {.Reason = "House music isn't set up yet."};
  for (std::string_view kind : {kSave, kHouse, kBand, kConsole}) {
    // Planned afresh for each step, since Do wants the count that holds just before the press.
    auto p = engine.Plan(ctx, "bo");
    ASSERT_FALSE(engine.Do(ctx, "bo", kind, p->StepOf(kind)->Changes).second) << kind;
  }
  EXPECT_EQ(engine.Do(ctx, "bo", "music", 0).second.Message(), "House music isn't set up yet.");
  // Locking the rack stops Skip on the save, but not on house music, so a changeover can still be
  // finished with the rack locked.
  console->rack = true;
  auto [acted, err] = engine.Skip(ctx, "bo", "music");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_TRUE(acted.Result.Skipped);
  // A skipped last step finishes the run just as a done one does.
  EXPECT_TRUE(acted.Plan->Finished);
  EXPECT_EQ(acted.Plan->StepOf("music")->State, "skipped");
  EXPECT_FALSE(acted.Plan->StepOf("music")->Undo);
  EXPECT_EQ(lineup().Log.back().Text, "The Foos is set up: changeover finished");
}

// A step is checked twice, against the fresh plan and again against what is about to be written,
// by count and, if the caller sends one, by token. Either check failing must leave nothing
// applied.
TEST_F(StepsTest, StaleCountsWriteNothing) {
  engine.Skip(ctx, "bo", "save");
  console->house_diffs = strips(6);
  EXPECT_TRUE(base::Is(engine.Do(ctx, "bo", "house", 5).second, ErrStale)) << "checked against the fresh plan";

  // The console changes between the plan and the write.
  console->during = [&](const std::string& call) {
    // Lets the plan read six differences and gives seven to a later reading, so only the second
    // check can notice.
    if (call == "Differences" && console->calls.size() > 3) console->house_diffs = strips(7);
  };
  // The hook counts calls, so the list has to start empty at this press.
  console->calls.clear();
  EXPECT_TRUE(base::Is(engine.Do(ctx, "bo", "house", 6).second, ErrStale)) << "checked against what is written";
  EXPECT_TRUE(console->applied.empty());
  // Left in place, the hook would go on changing the differences under the checks below.
  console->during = nullptr;

  // Same size, other settings: the token tells them apart.
  console->house_diffs = strips(6);
  auto p = engine.Plan(ctx, "bo");
  const std::string seen = p->StepOf("house")->Token;
  std::vector<Diff> other = strips(6);
  // Still six settings on the same paths with one value changed, which a count can't see.
  other[3].Value = 42.0;
  console->house_diffs = other;
  EXPECT_TRUE(base::Is(engine.Do(ctx, "bo", "house", 6, seen).second, ErrStale));
  int asked = 0;
  console->during = [&](const std::string& call) {
    // The first reading of this press serves the plan and still matches the token; the second
    // comes before the write and meets the other settings.
    if (call == "Differences" && ++asked == 2) console->house_diffs = other;
  };
  console->house_diffs = strips(6);
  EXPECT_TRUE(base::Is(engine.Do(ctx, "bo", "house", 6, seen).second, ErrStale)) << "changed under the step";
  EXPECT_TRUE(console->applied.empty());
  console->during = nullptr;
  // The hook left the other settings on the console, so the ones the token was made from are put
  // back.
  console->house_diffs = strips(6);
  EXPECT_FALSE(engine.Do(ctx, "bo", "house", 6, seen).second) << "the token seen";
  EXPECT_EQ(console->applied.size(), 1u);

  // This plan is taken before the band step but already carries the console step's token, which is
  // used two lines on.
  auto q = engine.Plan(ctx, "bo");
  engine.Do(ctx, "bo", "band", 0);
  // One value changes while the count stays at 2: the press with the old token is refused, and the
  // one without a token passes on the count alone.
  console->setup.Changes[1].Value = -6.0;
  EXPECT_TRUE(base::Is(engine.Do(ctx, "bo", "console", 2, q->StepOf("console")->Token).second, ErrStale));
  EXPECT_FALSE(engine.Do(ctx, "bo", "console", 2).second) << "a count alone keeps the count check";
}

// Steps with nothing to do are still pressed and recorded, or the run could never finish. The
// house and console steps skip their writes, leaving entry 0, and the band step skips its switch.
TEST_F(StepsTest, NothingToPutBackAndTheSameBand) {
  console->house_diffs.clear();
  console->band_file = "/bands/foos.yaml";
  console->setup.Changes.clear();
  doAll("bo");
  const Lineup l = lineup();
  EXPECT_EQ(l.Run->Done.at("house").Entry, 0);
  EXPECT_EQ(l.Run->Done.at("house").Changes, 0);
  EXPECT_EQ(l.Run->Done.at("band").Band, "/bands/foos.yaml");
  EXPECT_EQ(console->acts(), (S{"Backup", "PlayMusic"})) << "nothing written, nothing switched";
  auto p = engine.Plan(ctx, "bo");
  EXPECT_FALSE(p->StepOf("house")->Undo) << "nothing written to undo";
  EXPECT_EQ(p->StepOf("console")->Lines, (S{"The console is already set up for The Foos."}));
  // The recorded file is the one already on stage, so this Undo succeeds and only takes the step
  // off the record.
  ASSERT_TRUE(engine.Undo(ctx, "band"));
  EXPECT_EQ(console->acts(), (S{"Backup", "PlayMusic"})) << "undoing it switches nothing";
}

// The engine killed between a step's writes and its record leaves the
// console set up and the journal holding the entry: the step pressed again
// has nothing left to write and takes that entry, made after the line-up's
// last record, as its own, so its Undo puts the console back. An entry
// older than that record is another's and is left alone, and a step that
// changed nothing isn't said as undone.
TEST_F(StepsTest, AStepCutOffBeforeItsRecordTakesItsEntry) {
  for (std::string_view kind : {"save", "house", "band"}) {
    auto p = engine.Plan(ctx, "bo");
    ASSERT_FALSE(engine.Do(ctx, "bo", kind, p->StepOf(kind)->Changes).second) << kind;
  }
  const std::string reason = "changeover: set up the console for The Foos";
  // An empty list of changes is how the console looks once the cut-off writes have gone out, so
  // the press below expects a count of 0.
  console->setup.Changes.clear();  // the cut-off writes went out
  // The fake hands over its entry for this reason, which has to match the label the console step
  // writes under.
  console->cut_reason = reason;
  console->cut = {.Entry = 77, .Changes = 2};

  struct Case {
    std::string name;
    bool after_record;  // made after the line-up's last record
    int64_t entry;      // the step's entry then
  };
  // The older entry goes first because it leaves nothing to put back on the console; the second
  // case ends with the entry undone.
  const std::vector<Case> cases = {{"an older entry", false, 0}, {"the step's own", true, 77}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second passes on each side of the entry, so record, entry and press have three different
    // times and no comparison rests on a tie.
    clock.Advance(std::chrono::seconds(1));
    console->cut_made = c.after_record ? clock.Now() : clock.Now().Add(-std::chrono::hours(1));
    clock.Advance(std::chrono::seconds(1));
    auto [acted, err] = engine.Do(ctx, "bo", "console", 0);
    ASSERT_FALSE(err) << err.Message();
    const Result done = lineup().Run->Done.at("console");
    EXPECT_EQ(done.Entry, c.entry);
    EXPECT_EQ(console->searched.back(), reason);
    auto p = engine.Plan(ctx, "bo");
    EXPECT_EQ(p->StepOf("console")->Undo, c.entry > 0);
    auto undone = engine.Undo(ctx, "console");
    // The older entry wasn't taken, so the step is done with entry 0. Undo must refuse, because
    // claiming success would hide that the console is unchanged.
    if (c.entry == 0) {
      ASSERT_FALSE(undone);
      EXPECT_EQ(undone.error().Message(),
                "that step changed nothing on the console, so there's nothing to undo: Recent changes lists what did");
      EXPECT_TRUE(console->undone.empty());
      // Left done; the next case starts from the step on offer.
      ASSERT_FALSE(store->Update([](Lineup& l) {
        // Undo refused, so the record is removed by hand; otherwise the second case would be told
        // the step is done already.
        l.Run->Done.erase("console");
        return base::Error{};
      }).second);
      continue;
    }
    EXPECT_EQ(done.Changes, 2);
    EXPECT_EQ(done.Note,
              "its 2 settings were written before the engine stopped, in entry 77 of the history, which its Undo puts "
              "back");
    ASSERT_TRUE(undone) << undone.error().Message();
    EXPECT_EQ(console->undone, (std::vector<int64_t>{77}));
  }
}

// The same entry read before anyone presses the step: shown done with its
// Undo, and recorded with the next step pressed, so the run finishes with
// the console set up for the act and the step keeps its entry.
TEST_F(StepsTest, AStepDoneOnlyInTheJournalIsRecordedWithTheNextStep) {
  for (std::string_view kind : {"save", "house", "band"}) {
    auto p = engine.Plan(ctx, "bo");
    ASSERT_FALSE(engine.Do(ctx, "bo", kind, p->StepOf(kind)->Changes).second) << kind;
  }
  // As after a cut-off: the settings are on the console and the history has the entry, but the run
  // holds no result for the step.
  console->setup.Changes.clear();
  console->cut_reason = "changeover: set up the console for The Foos";
  console->cut = {.Entry = 77, .Changes = 2};
  clock.Advance(std::chrono::seconds(1));
  console->cut_made = clock.Now();
  clock.Advance(std::chrono::seconds(1));

  auto shown = engine.Plan(ctx, "bo");
  ASSERT_TRUE(shown) << shown.error().Message();
  // The console step counts as done from the history alone, which is what puts music on offer.
  EXPECT_EQ(states(*shown), (std::vector<std::string>{"done", "done", "done", "done", "ready"}));
  EXPECT_TRUE(shown->StepOf("console")->Undo);
  EXPECT_EQ(lineup().Run->Done.count("console"), 0u) << "read, the line-up isn't written";

  // One press stores two results, the one found in the history and the music's own. Without the
  // first, the run would have a gap and couldn't finish.
  auto [acted, err] = engine.Do(ctx, "bo", "music", shown->StepOf("music")->Changes);
  ASSERT_FALSE(err) << err.Message();
  const Lineup after = lineup();
  ASSERT_TRUE(after.Run);
  ASSERT_EQ(after.Run->Done.count("console"), 1u);
  EXPECT_EQ(after.Run->Done.at("console").Entry, 77);
  EXPECT_TRUE(after.Run->Finished);
  EXPECT_EQ(after.Current, "bo");
  ASSERT_TRUE(engine.Undo(ctx, "console"));
  EXPECT_EQ(console->undone, (std::vector<int64_t>{77}));
}

// A run has no outgoing act when nobody is current or when the target itself is. The save is then
// named after the act coming in, and its ID is given to no act.
TEST_F(StepsTest, WithoutAnOutgoingAct) {
  store->Update([](Lineup& l) {
    l.Current.clear();
    return base::Error{};
  });
  auto [acted, err] = engine.Do(ctx, "anna", "save", 0);
  ASSERT_FALSE(err);
  EXPECT_EQ(console->backups, (S{"Before Anna"}));
  const Lineup l = lineup();
  EXPECT_EQ(l.Run->From, "");
  for (const Act& a : l.Acts) EXPECT_EQ(a.Backup, "");

  // The target as the current act: no outgoing act either.
  store->Update([](Lineup& l2) {
    // The run towards Anna has to go first, or a press for bo would be refused as another act's
    // changeover.
    l2.Run.reset();
    l2.Current = "bo";
    return base::Error{};
  });
  ASSERT_FALSE(engine.Skip(ctx, "bo", "save").second);
  EXPECT_EQ(lineup().Run->From, "");
}

// Undo works on one step at a time and in any order, while Cancel needs all but the save undone.
// The test walks a finished run back in that way until it can be dropped.
TEST_F(StepsTest, UndoAndCancel) {
  doAll("bo");
  auto p = engine.Undo(ctx, "console");
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(console->undone, (std::vector<int64_t>{101}));
  Lineup l = lineup();
  EXPECT_FALSE(l.Run->Finished);
  // Finishing made bo current, so reopening the run has to reverse that too.
  EXPECT_EQ(l.Current, "anna") << "given back to the run's from";
  EXPECT_EQ(l.Log.back().Text, "Undid: console");
  EXPECT_EQ(l.Log.back().Kind, "undo");
  EXPECT_EQ(l.Log.back().Entry, 101);
  EXPECT_TRUE(p->Running);
  EXPECT_FALSE(p->Finished);
  EXPECT_EQ(p->StepOf("console")->State, "ready");
  EXPECT_EQ(p->StepOf("music")->State, "done") << "later steps keep their results";

  struct Refusal {
    std::string kind, err;
  };
  // A step already undone and a step that doesn't exist get the same answer, as neither has a
  // standing result in the run.
  const Refusal refusals[] = {
      {"save", "a saved backup stays saved: delete it on the Back Panel if you don't want it"},
      {"console", "that step isn't done"},
      {"lights", "that step isn't done"},
  };
  for (const Refusal& r : refusals) EXPECT_EQ(engine.Undo(ctx, r.kind).error().Message(), r.err) << r.kind;

  // Uses the file recorded when the band step ran, which is why Anna's comes back.
  ASSERT_TRUE(engine.Undo(ctx, "band"));
  EXPECT_EQ(console->band_file, "/bands/anna.yaml");
  ASSERT_TRUE(engine.Undo(ctx, "music"));
  EXPECT_EQ(console->acts().back(), "StopMusic");

  // The house step is still done at this point, and dropping the run would lose the entry needed
  // to undo it.
  EXPECT_EQ(engine.Cancel().second.Message(), "steps of this changeover are done: undo them first, or finish it");
  ASSERT_TRUE(engine.Undo(ctx, "house"));
  auto [dropped, err] = engine.Cancel();
  ASSERT_FALSE(err) << "only the save is left";
  EXPECT_FALSE(dropped.Run);
  EXPECT_EQ(dropped.Acts[0].Backup, "bk1") << "the backup stays";
  EXPECT_EQ(dropped.Log.back().Text, "Undid: house") << "cancelling logs nothing";
  EXPECT_EQ(engine.Undo(ctx, "house").error().Message(), "there's no changeover to undo");
  EXPECT_FALSE(engine.Cancel().second) << "no run: nothing to cancel";

  // This starts a new run whose save was skipped. No backup was made, so the answer is "isn't
  // done" and not the one about a backup staying saved.
  engine.Skip(ctx, "bo", "save");
  EXPECT_EQ(engine.Undo(ctx, "save").error().Message(), "that step isn't done") << "a skipped step";
}

// Cancel refuses a run with done steps only while it is unfinished. A finished one is simply
// dropped, and bo stays current because the changeover did happen.
TEST_F(StepsTest, CancellingAFinishedRun) {
  doAll("bo");
  auto [l, err] = engine.Cancel();
  ASSERT_FALSE(err);
  EXPECT_FALSE(l.Run);
  EXPECT_EQ(l.Current, "bo");
}

// The second save replaces the first as the house setup, but the log keeps a line for each.
TEST_F(StepsTest, SavingTheHouseSetup) {
  store->SetHouse("h1", "House A");
  auto [l, err] = store->SetHouse("h2", "House B");
  ASSERT_FALSE(err);
  EXPECT_EQ(l.House, "h2");
  EXPECT_EQ(l.HouseName, "House B");
  EXPECT_EQ(logTexts(l), (S{"house: House setup saved: House A", "house: House setup saved: House B"}));
  EXPECT_EQ(l.Log.back().At, clock.Now());
}

TEST_F(StepsTest, AConsoleFailureRecordsNothing) {
  console->backup_err = base::NewError("the console didn't answer");
  auto [acted, err] = engine.Do(ctx, "bo", "save", 0);
  EXPECT_EQ(err.Message(), "the console didn't answer");
  // The run is stored together with the first step's result, after the console has acted, so a
  // failed backup leaves no empty run behind.
  EXPECT_FALSE(lineup().Run) << "no run started";
  ASSERT_TRUE(acted.Plan);
  EXPECT_EQ(acted.Plan->StepOf("save")->State, "ready") << "the plan before the attempt";
}

// Has its own fixture because these checks need a store with a real file in a temporary folder.
class StepsOnDisk : public testkit::TempDirTest {};

// A step the console went through while the line-up's file can't be
// written is done all the same: answered with the words saying the file
// doesn't hold it yet, shown done, never done a second time, and written
// with the next change the file takes. Answered as not recorded, as it
// was, it stayed on offer and a second press took a second backup.
TEST_F(StepsOnDisk, AStepThatWentThroughButWasntWrittenIsDone) {
  auto console = std::make_shared<enginetest::FakeConsole>();
  auto store = std::make_shared<Store>();
  store->File = dir + "/lineup.json";
  store->PutAct({.Name = "Anna", .Band = "/a.yaml"});
  store->SetHouse("h1", "House");
  Engine e{.Console = console, .Store = store};
  // The store writes through lineup.json.tmp: a folder there stops it.
  std::filesystem::create_directories(store->File + ".tmp/blocker");
  // The backup's name, then what the disk left unsure.
  const std::string words =
      "Before Anna; the step is done, but lineup.json couldn't be written, so it doesn't hold it yet: check the "
      "data folder's disk; it is written with the next change that can be";
  // No act is current and none is asked for, so the target is Anna, the first on the lineup, and
  // the backup is named for what comes before her.
  auto [acted, err] = e.Do(assistant::Context{}, "", "save", 0);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(console->backups.size(), 1u) << "the backup was taken";
  EXPECT_EQ(acted.Result.Backup, "bk1");
  EXPECT_EQ(acted.Result.Note, words);
  ASSERT_TRUE(acted.Plan);
  ASSERT_TRUE(acted.Plan->StepOf("save"));
  // The store keeps the change in memory when the file can't be written, and plans are made from
  // that.
  EXPECT_EQ(acted.Plan->StepOf("save")->State, "done");
  ASSERT_TRUE(acted.Plan->StepOf("save")->Result);
  EXPECT_EQ(acted.Plan->StepOf("save")->Result->Note, words) << "shown under the step";
  ASSERT_TRUE(store->Get().first.Run);

  // Pressed again, it is done already: no second backup.
  auto [again, again_err] = e.Do(assistant::Context{}, "", "save", 0);
  EXPECT_EQ(again_err.Message(), "Save the console as it is: done already");
  EXPECT_EQ(console->backups.size(), 1u);

  // An undo the file can't take is kept too: said undone, and not undone twice.
  console->band_file = "/old.yaml";
  // The band step waits for this one. The fake has no differences to put back, so the expected
  // count is 0.
  auto [house, house_err] = e.Do(assistant::Context{}, "", "house", 0);
  ASSERT_FALSE(house_err) << house_err.Message();
  auto [band, band_err] = e.Do(assistant::Context{}, "", "band", 0);
  ASSERT_FALSE(band_err) << band_err.Message();
  EXPECT_EQ(console->band_file, "/a.yaml");
  auto undone = e.Undo(assistant::Context{}, "band");
  // Undo returns either a plan or an error, so it has no note to carry the warning in as Do has.
  // The step is undone all the same, as the band file shows below.
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error().Message(),
            "the step is undone, but lineup.json couldn't be written, so it doesn't hold that yet: check the data "
            "folder's disk; it is written with the next change that can be");
  EXPECT_EQ(console->band_file, "/old.yaml");
  EXPECT_EQ(e.Undo(assistant::Context{}, "band").error().Message(), "that step isn't done");

  // The next change the file takes writes the step too.
  std::filesystem::remove_all(store->File + ".tmp");
  // Changing nothing is enough: an update writes the whole lineup, including what the earlier
  // attempts couldn't.
  ASSERT_FALSE(store->Update([](Lineup&) { return base::Error{}; }).second);
  // A second store has nothing in memory, so what it returns can only have come from the file.
  Store reread;
  reread.File = store->File;
  auto [l, read_err] = reread.Get();
  ASSERT_FALSE(read_err) << read_err.Message();
  ASSERT_TRUE(l.Run);
  ASSERT_EQ(l.Run->Done.count("save"), 1u);
  EXPECT_EQ(l.Run->Done.at("save").Backup, "bk1");
}

TEST_F(StepsTest, TwoPressesOfOneStepActOnce) {
  // The second press comes while the first is in its backup. Were the two
  // not kept apart, the second would start a backup of its own meanwhile;
  // kept apart, it waits and then finds the step done.
  std::mutex mu;
  std::condition_variable cv;
  int backups = 0;
  base::Error second_err;
  // Declared after the mutex, the condition and the error it uses, so if the test leaves early the
  // thread is joined before they are destroyed.
  std::jthread second;
  console->during = [&](const std::string& call) {
    if (call != "Backup") return;
    std::unique_lock lock(mu);
    // Reached a second time only if the presses overlap. It wakes the first and returns without
    // starting another thread.
    if (++backups > 1) {
      cv.notify_all();
      return;
    }
    // Starting the second press from inside the first one's backup makes sure they meet, with no
    // reliance on timing.
    second = std::jthread([&] { second_err = engine.Do(ctx, "bo", "save", 0).second; });
    // Waiting releases the mutex, so an overlapping backup could get in and be counted. If the
    // presses are kept apart, the 200 milliseconds simply run out and the first backup goes on.
    cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return backups > 1; });
  };
  auto [acted, first_err] = engine.Do(ctx, "bo", "save", 0);
  // The other thread writes second_err, so it may be read only after this join.
  second.join();
  EXPECT_FALSE(first_err);
  EXPECT_EQ(second_err.Message(), "Save Anna's console: done already");
  EXPECT_EQ(console->backups.size(), 1u);
}

}  // namespace
}  // namespace tovanel::changeover
