/*
 * Works out changeover plans and checks them: which act a plan aims at, and the state, wording,
 * change count, token and block of its five steps. The fixture supplies an engine, a stored
 * lineup, a settable clock and a fake console; a test bends the console or the lineup, asks for a
 * plan and compares it. Plan reads the stored lineup, while plan takes one from the caller, so a
 * test can try a lineup without storing it. Results recorded in a run change what a later plan
 * shows. The last two tests need no fixture and check the helpers behind the wording.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/changeover/engine.h"
#include "internal/changeover/engine_test.h"
#include "internal/stage/service.h"
#include "internal/testkit/zone.h"

namespace tovanel::changeover {
namespace {

using enginetest::EngineTest;
using enginetest::strips;
using S = std::vector<std::string>;

using PlanTest = EngineTest;

// The act is chosen in a fixed order: the one asked for, then the target of an unfinished run,
// then the act after the current one, or the first if none is current. With Anna current the
// answer is bo; with tbd current nobody follows, so the plan is an error rather than a wrap back
// to Anna.
TEST_F(PlanTest, TheTarget) {
  struct Case {
    std::string name;
    std::function<void(Lineup&)> set;
    std::string target;
    std::string want;  // the act, or the error
  };
  const Case cases[] = {
      {"the act after the current one", [](Lineup&) {}, "", "bo"},
      {"the first when none is current", [](Lineup& l) { l.Current.clear(); }, "", "anna"},
      {"the run's act", [](Lineup& l) { l.Run = changeover::Run{.To = "tbd"}; }, "", "tbd"},
      {"a finished run doesn't count", [](Lineup& l) { l.Run = changeover::Run{.To = "tbd", .Finished = base::Time()}; }, "",
       "bo"},
      {"the one asked for", [](Lineup&) {}, "anna", "anna"},
      {"after the last act", [](Lineup& l) { l.Current = "tbd"; }, "",
       "there's no act to change over to: add one to the lineup"},
      {"an empty line-up",
       [](Lineup& l) {
         // Current is cleared along with the acts, so the case is an empty lineup and not a
         // current act that can't be found.
         l.Acts.clear();
         l.Current.clear();
       },
       "", "there's no act to change over to: add one to the lineup"},
      {"an act that isn't there", [](Lineup&) {}, "nope", "that act isn't on the lineup"},
  };
  for (const Case& c : cases) {
    // Each case changes its own copy, so nothing carries over to the next case and the stored
    // lineup keeps Anna as current.
    Lineup l = lineup();
    c.set(l);
    auto p = engine.plan(ctx, l, c.target);
    // One column covers both outcomes: the act's ID if a plan came back, the error's message if
    // not.
    EXPECT_EQ(p ? p->To.ID : p.error().Message(), c.want) << c.name;
  }
  // The error is matched by kind here, so callers can tell an unknown act apart without reading
  // its text.
  auto missing = engine.Plan(ctx, "nope");
  EXPECT_TRUE(base::Is(missing.error(), ErrMissingAct));
}

TEST_F(PlanTest, BeforeAnyRun) {
  auto p = engine.Plan(ctx, "bo");
  ASSERT_TRUE(p);
  // Only the first step still to be done is ready; the ones behind it wait, which is what forces
  // the order of the changeover.
  EXPECT_EQ(states(*p), (S{"ready", "waiting", "waiting", "waiting", "waiting"}));
  EXPECT_FALSE(p->Running);
  EXPECT_EQ(p->Left, 0);
  EXPECT_TRUE(p->Started.IsZero());
  EXPECT_EQ(p->Minutes, 20);
  EXPECT_EQ(p->From->ID, "anna");
  // The length comes from the act, 20 minutes for bo, and falls back to 15 when the act has none.
  EXPECT_EQ(engine.Plan(ctx, "anna")->Minutes, 15) << "an act without a changeover length";
  EXPECT_FALSE(engine.Plan(ctx, "anna")->From) << "the current act is no outgoing act of its own";

  std::vector<std::string> titles;
  for (const Step& s : p->Steps) titles.push_back(s.Title);
  EXPECT_EQ(titles, (S{"Save Anna's console", "Back to the house setup", "Put The Foos on stage",
                       "Set up the console for The Foos", "House music between acts"}));
  // The backup's name uses local time, so the expected text is formatted from the same clock in
  // the same zone and the test passes wherever it runs.
  const base::Time local = clock.Now().Local();
  EXPECT_EQ(p->Steps[0].Lines,
            (S{"A console backup named \"Anna \u00b7 " + local.Format("Jan 2 3:04 PM") +
                   "\", to bring back if they play again.",
               "Nothing on the console changes."}));
  // Saving and house music may be skipped. The house step may not, since the next act's setup goes
  // on top of it.
  EXPECT_TRUE(p->Steps[0].Skip);
  EXPECT_FALSE(p->Steps[1].Skip);
  EXPECT_TRUE(p->Steps[4].Skip);
  EXPECT_EQ(p->Steps[2].Lines,
            (S{"The stage, Patch Bay and strips switch to The Foos' band file.", "Nothing on the console changes yet."}));
  EXPECT_EQ(p->Steps[3].Lines, (S{"Channel 1: Vox", "Channel 2: Gtr"}));
  EXPECT_EQ(p->Steps[3].Changes, 2);
  // The token is computed from the settings themselves, so it changes when a value does even if
  // the count stays at 2. The save and its like, with no settings to compare, carry the word
  // "none".
  EXPECT_EQ(p->Steps[3].Token, stage::PlanToken(console->setup.Changes));
  EXPECT_EQ(p->Steps[0].Token, "none");
  EXPECT_EQ(p->Steps[4].Lines, (S{"SD card 2 plays through Walk-in."}));

  // With nobody current there is no outgoing act to name the save after, so the step's title and
  // first line switch to neutral wording.
  Lineup first = lineup();
  first.Current.clear();
  const Step save = engine.plan(ctx, first, "anna")->Steps[0];
  EXPECT_EQ(save.Title, "Save the console as it is");
  EXPECT_EQ(save.Lines, (S{"Nobody's on stage yet: save the console anyway, so you can go back to it.",
                           "Nothing on the console changes."}));
  // When the target's file is the one already on stage, the step stays in the plan but says so in
  // place of announcing a switch.
  console->band_file = "/bands/anna.yaml";
  EXPECT_EQ(engine.plan(ctx, first, "anna")->Steps[2].Lines[0], "Anna's band file is on stage already.");
}

// The next act's band file as the house fits it: the band step shows what
// moves, and what finds no place is said on it and on the console step
// before either writes anything; a file that can't be read blocks it.
TEST_F(PlanTest, TheActFittedAroundTheHouse) {
  // The fake's answer to fitting the band file. Moves end up among the band step's lines, and
  // misfits become warnings on both the band and the console step.
  console->fitting = {.Moves = {"Vox: USB audio channel 8 \u2192 WING input 1 (USB audio channel 8: House: Lectern)"},
                      .Misfits = {"Ana's Tom 41: no free channel left"}};
  // A warning from the console setup itself, there to show that it joins the misfits on the
  // console step and stays off the band step.
  console->setup.Warnings = {"Channel 3 has no name"};
  auto p = engine.Plan(ctx, "bo");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Steps[2].Lines,
            (S{"The stage, Patch Bay and strips switch to The Foos' band file.", "Moved around what the house keeps:",
               "Vox: USB audio channel 8 \u2192 WING input 1 (USB audio channel 8: House: Lectern)",
               "Nothing on the console changes yet."}));
  EXPECT_EQ(p->Steps[2].Warn, (S{"Ana's Tom 41: no free channel left"}));
  // Misfits come first, then the setup's own warnings.
  EXPECT_EQ(p->Steps[3].Warn, (S{"Ana's Tom 41: no free channel left", "Channel 3 has no name"}));
  EXPECT_EQ(console->acts(), (S{})) << "a preview writes nothing";

  // A band file that fails to fit doesn't fail the plan: Plan still succeeds, and the error's text
  // goes into the step's Blocked with an offer to import.
  console->fit_err = base::NewError("line 2: bad");
  p = engine.Plan(ctx, "bo");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Steps[2].Blocked, "The Foos' band file has a problem: line 2: bad");
  EXPECT_EQ(p->Steps[2].Offer, "import");
}

// A blocked step has a reason of its own, whatever its place in the order, so a later step can be
// blocked while the first is ready. A step held up only by the ones above it is waiting, with
// empty reason and offer. The rack lock blocks the first four steps but not house music.
TEST_F(PlanTest, Blocks) {
  struct Case {
    std::string name;
    std::function<void()> set;
    std::string target;
    S states;
    // One pair for each of the five steps, in plan order; the loop below indexes all five, so a
    // row can't leave any out.
    std::vector<std::pair<std::string, std::string>> blocks;  // per step: blocked, offer
  };
  const std::string rack = "the rack is locked: unlock it on Show Control to change over";
  const std::string no_house =
      "There's no house setup saved yet: save the console as the house setup first (the house mics, playback and PA "
      "as they should be between acts).";
  const Case cases[] = {
      {"the rack locked",
       [&] { console->rack = true; },
       "bo",
       {"blocked", "blocked", "blocked", "blocked", "waiting"},
       {{rack, "unlock"}, {rack, "unlock"}, {rack, "unlock"}, {rack, "unlock"}, {"", ""}}},
      {"a placeholder act",
       [] {},
       "tbd",
       {"ready", "waiting", "blocked", "blocked", "waiting"},
       {{"", ""},
        {"", ""},
        {"Later has no setup yet: import their band file, or pick a saved act.", "import"},
        {"Later has no setup yet.", "import"},
        {"", ""}}},
      {"no house backup",
       [&] { store->Update([](Lineup& l) { l.House.clear(); return base::Error{}; }); },
       "bo",
       {"ready", "blocked", "waiting", "waiting", "waiting"},
       {{"", ""}, {no_house, "save-house"}, {"", ""}, {"", ""}, {"", ""}}},
      {"a house backup that can't be read",
       [&] { console->diff_err = base::NewError("no such backup"); },
       "bo",
       {"ready", "blocked", "waiting", "waiting", "waiting"},
       {{"", ""},
        {"The house setup couldn't be read: no such backup. Save the house setup again.", "save-house"},
        {"", ""},
        {"", ""},
        {"", ""}}},
      {"a band file with a problem and no house music",
       [&] {
         // Two faults at once, on the last two steps: each is reported on its own step, and the
         // save stays ready.
         console->setup_err = base::NewError("line 3: bad");
         console->music = {.Reason = "House music isn't set up yet."};
       },
       "bo",
       {"ready", "waiting", "waiting", "blocked", "blocked"},
       {{"", ""},
        {"", ""},
        {"", ""},
        {"The Foos' band file has a problem: line 3: bad", "import"},
        {"House music isn't set up yet.", "house-music"}}},
  };
  for (const Case& c : cases) {
    *console = enginetest::FakeConsole{};
    // Replacing the fake above dropped its house differences, so they are set again before the
    // case makes its own change.
    console->house_diffs = strips(2);
    // The store lives through the whole loop. Without putting the house backup back, the case that
    // clears it would block the house step in the cases after it.
    store->Update([](Lineup& l) { l.House = "house1"; return base::Error{}; });
    c.set();
    auto p = engine.Plan(ctx, c.target);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(states(*p), c.states) << c.name;
    for (size_t i = 0; i < 5; ++i) {
      EXPECT_EQ(p->Steps[i].Blocked, c.blocks[i].first) << c.name << " " << i;
      EXPECT_EQ(p->Steps[i].Offer, c.blocks[i].second) << c.name << " " << i;
    }
  }
}

// The step shows a heading and at most eleven strips, then a line about locks if some apply.
// Fifteen strips give 1 + 11 = 12 lines and 4 more; sixteen with one locked give 15 changes, 13
// lines and again 4 more.
TEST_F(PlanTest, TheHouseStep) {
  struct Case {
    std::string name;
    std::vector<Diff> diffs;
    // The fourth row lists its locks as channel 2, then channel 1, and expects channel 1 first in
    // Left: the order of this list doesn't decide the order shown.
    std::vector<std::string> locked;
    int changes;
    std::string state;
    size_t lines;
    // Counts strips, not settings: 1000 strips of 3 settings are 3000 changes, of which 11 strips
    // are shown and 989 are more.
    int more;
    // Left empty in a row that isn't blocked, these make the loop pass over the row's wording and
    // its Left.
    std::string first, last;
    S left;
  };
  std::vector<Diff> fifteen = strips(15);
  const Case cases[] = {
      {"one setting", strips(1), {}, 1, "waiting", 2, 0, "Put back 1 setting from \"House\":", "Channel 1 (Src): 1 setting", {}},
      {"fifteen strips", fifteen, {}, 15, "waiting", 12, 4, "Put back 15 settings from \"House\":",
       "Channel 11 (Src): 1 setting", {}},
      {"fifteen strips, one locked", strips(16), {"/ch/16/p0"}, 15, "waiting", 13, 4, "Put back 15 settings from \"House\":",
       "Locked house inputs and outputs are left alone.", {"House: /ch/16/p0"}},
      {"only locked settings", strips(2), {"/ch/2/p0", "/ch/1/p0"}, 0, "waiting", 2, 0,
       "The console already matches \"House\".", "Locked house inputs and outputs are left alone.",
       {"House: /ch/1/p0", "House: /ch/2/p0"}},
      {"3000 are put back", strips(1000, 3), {}, 3000, "waiting", 12, 989, "Put back 3000 settings from \"House\":",
       "Channel 11 (Src): 3 settings", {}},
      {"3001 are too many", strips(3001), {"/ch/5/p0", "/ch/4/p0"}, 2999, "waiting", 12, 2988, "", "", {}},
      {"3001 without locks", [] {
         std::vector<Diff> d = strips(1000, 3);
         // 1000 strips of 3 settings are exactly the 3000 allowed, so this one fader takes the
         // step over the limit. Locked settings are taken off before the limit applies, which is
         // why the row above, with 3001 differences and two locks, gets through at 2999.
         d.push_back({.Path = "/main/1/fdr", .Value = 0.0});
         return d;
       }(), {}, 3001, "blocked", 0, 0, "", "", {}},
  };
  for (const Case& c : cases) {
    console->house_diffs = c.diffs;
    console->locked_paths = c.locked;
    auto p = engine.Plan(ctx, "bo");
    ASSERT_TRUE(p);
    const Step& s = p->Steps[1];
    EXPECT_EQ(s.Changes, c.changes) << c.name;
    EXPECT_EQ(s.State, c.state) << c.name;
    EXPECT_EQ(s.More, c.more) << c.name;
    if (c.first.empty() && c.state != "blocked") continue;
    EXPECT_EQ(s.Lines.size(), c.lines) << c.name;
    // A blocked step lists no lines, and front() or back() on an empty vector is undefined.
    if (c.lines) {
      EXPECT_EQ(s.Lines.front(), c.first) << c.name;
      EXPECT_EQ(s.Lines.back(), c.last) << c.name;
    }
    EXPECT_EQ(s.Left, c.left) << c.name;
  }
  // Relies on the last row's 3001 unlocked differences still being on the console; a row added
  // after it would change what is checked here.
  EXPECT_EQ(engine.Plan(ctx, "bo")->Steps[1].Blocked,
            "3001 settings differ from \"House\": restore the whole backup instead, from the Back Panel.");
  EXPECT_EQ(engine.Plan(ctx, "bo")->Steps[1].Offer, "");
}

TEST_F(PlanTest, ARunUnderWay) {
  // Twenty minutes into a run of fifteen: 900 seconds allowed less 1200 gone leaves -300. Time
  // left goes below zero instead of stopping there, so an overrun can be shown.
  clock.Set(base::Time::FromUnix(1790700000 + 20 * 60));
  store->Update([](Lineup& l) {
    // The run's 15 minutes differ from bo's own 20, so the checks can tell that a run keeps the
    // length it was started with.
    l.Run = changeover::Run{.From = "anna", .To = "bo", .Started = base::Time::FromUnix(1790700000), .Minutes = 15,
                .Done = {{"save", {.Kind = "save", .Backup = "bk"}}, {"house", {.Kind = "house", .Undone = true}}}};
    return base::Error{};
  });
  auto p = engine.Plan(ctx, "");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->To.ID, "bo");
  EXPECT_TRUE(p->Running);
  EXPECT_EQ(p->Left, -300);
  EXPECT_EQ(p->Minutes, 15) << "the run's length";
  EXPECT_EQ(p->Deadline, base::Time::FromUnix(1790700000 + 15 * 60));
  EXPECT_EQ(states(*p), (S{"done", "ready", "waiting", "waiting", "waiting"})) << "an undone result counts as not done";
  EXPECT_FALSE(p->Steps[0].Undo) << "a save is never undone";

  // 840.1 seconds gone of 900 leave 59.9, cut to 59.
  clock.Set(base::Time::FromUnix(1790700000 + 14 * 60).Add(std::chrono::milliseconds(100)));
  EXPECT_EQ(engine.Plan(ctx, "")->Left, 59) << "toward zero";
  // Half a second over is -0.5, which becomes 0; rounding down would give -1.
  clock.Set(base::Time::FromUnix(1790700000 + 15 * 60).Add(std::chrono::milliseconds(500)));
  EXPECT_EQ(engine.Plan(ctx, "")->Left, 0);

  // Results recorded for bo say nothing about tbd, so its plan starts from the first step again.
  auto other = engine.Plan(ctx, "tbd");
  EXPECT_FALSE(other->Running) << "a run towards another act";
  EXPECT_EQ(states(*other)[0], "ready");
}

// A done step offers Undo when there is something to take back. The save offers none, the house
// and console steps need a history entry, and band and music offer it without one.
TEST_F(PlanTest, AFinishedRunOffersUndo) {
  store->Update([](Lineup& l) {
    changeover::Run r{.From = "anna", .To = "bo", .Minutes = 15, .Finished = base::Time::FromUnix(1)};
    for (const char* k : {"save", "band", "music"}) r.Done[k] = {.Kind = k};
    // Entry 0 means the step wrote nothing to the console, so it is done with nothing to undo.
    r.Done["house"] = {.Kind = "house", .Entry = 0};
    r.Done["console"] = {.Kind = "console", .Entry = 7};
    l.Run = r;
    return base::Error{};
  });
  auto p = engine.Plan(ctx, "bo");
  EXPECT_TRUE(p->Running);
  EXPECT_TRUE(p->Finished);
  std::vector<bool> undo;
  for (const Step& s : p->Steps) undo.push_back(s.Undo);
  EXPECT_EQ(undo, (std::vector<bool>{false, false, true, true, true}));
  // Locking the rack withdraws the Undo of every step, music included, but leaves their states as
  // recorded.
  console->rack = true;
  p = engine.Plan(ctx, "bo");
  for (const Step& s : p->Steps) EXPECT_FALSE(s.Undo) << s.Kind << ": the rack is locked";
  EXPECT_EQ(states(*p), (S{"done", "done", "done", "done", "done"}));
}

// A done save names the backup it made, not the one a save would make at
// this minute (which doesn't exist), and a skipped one names none.
TEST_F(PlanTest, ADoneSaveNamesTheBackupItMade) {
  const base::Time saved = base::Time::FromUnix(1790700000);
  ASSERT_FALSE(engine.Do(ctx, "bo", kSave, 0).second);
  const std::string name = "Anna \u00b7 " + saved.Local().Format("Jan 2 3:04 PM");
  ASSERT_EQ(console->backups, S{name});
  // Moved on 25 minutes so that a name built from the present time would differ from the one
  // saved.
  clock.Set(saved.Add(std::chrono::minutes(25)));
  auto p = engine.Plan(ctx, "bo");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Steps[0].State, "done");
  EXPECT_EQ(p->Steps[0].Lines,
            (S{"Saved as the console backup named \"" + name + "\", to bring back if they play again."}));

  store->Update([](Lineup& l) {
    // The whole result is replaced, so the backup's ID and name go with it and can't show up in
    // the skipped wording.
    l.Run->Done["save"] = {.Kind = "save", .Skipped = true};
    return base::Error{};
  });
  p = engine.Plan(ctx, "bo");
  EXPECT_EQ(p->Steps[0].State, "skipped");
  EXPECT_EQ(p->Steps[0].Lines, (S{"Skipped: no console backup was saved."}));
}

TEST(PlanWords, Names) {
  struct Strips {
    std::string key, label, want;
  };
  // The text before a space in the label is taken as the strip's name. "Kick In" gives Kick, a
  // lone "Kick" or " x" gives none, and "ch5" is dropped because it only repeats the number. Keys
  // of an unknown kind, or with no number, come back as they are.
  const Strips names[] = {
      {"/ch/5", "Kick In", "Channel 5 (Kick)"}, {"/ch/5", "ch5 fader", "Channel 5"}, {"/ch/5", "Kick", "Channel 5"},
      {"/bus/3", "", "Bus 3"},                  {"/mtx/2", " x", "Monitor mix 2"},  {"/io/in/A/3", "", "Input A.3"},
      {"/io/out/B/4", "", "Output B.4"},        {"/io/x/B/4", "", " B.4"},          {"/io/in", "", "Input or output in"},
      {"/fx/1", "", "Effect 1"},                {"/zz/1", "", "/zz/1"},             {"/ch", "", "/ch"},
      {"/dca/2", "", "DCA 2"},                  {"/main/1", "", "Main 1"},         {"/aux/3", "", "Aux 3"},
  };
  for (const Strips& n : names) EXPECT_EQ(stripName(n.key, n.label), n.want) << n.key << " " << n.label;

  // A name ending in a small s takes just the apostrophe; a capital S, as in BOSS, still takes 's.
  EXPECT_EQ(possessive("The Foos"), "The Foos'");
  EXPECT_EQ(possessive("Anna"), "Anna's");
  EXPECT_EQ(possessive("BOSS"), "BOSS's");

  // The two settings of channel 5 stand apart but are counted on one line, placed where the
  // channel first appears. The second difference has no Strip, and its name is worked out from its
  // path.
  const std::vector<Diff> diffs = {{.Path = "/ch/5/fdr", .Label = "Kick fader", .Strip = "/ch/5", .Value = 1.0},
                                   {.Path = "/main/1/fdr", .Value = 0.0},
                                   {.Path = "/ch/5/mute", .Label = "Kick mute", .Strip = "/ch/5", .Value = 0.0},
                                   {.Path = "/ch/6/mute", .Strip = "/ch/6", .Value = 0.0}};
  // Plays the lock lookup: the flag says whether a path is locked, and the text goes into Left as
  // given. One locked setting of four leaves three changes and no line for channel 6.
  const HouseChanges h = HouseRestore(diffs, [](std::string_view path) -> std::pair<std::string, bool> {
    if (path == "/ch/6/mute") return {"b", true};
    return {"", false};
  });
  EXPECT_EQ(h.Lines, (S{"Channel 5 (Kick): 2 settings", "Main 1: 1 setting"}));
  EXPECT_EQ(h.Changes.size(), 3u);
  EXPECT_EQ(h.Left, (S{"b"}));
}

TEST(PlanWords, BackupNamesInTheLocalZone) {
  // Fixes the zone before the name is made. Daylight time is four hours behind UTC in July, so
  // 01:05 on the 5th becomes 9:05 PM on the 4th, a different day as well as a different hour.
  testkit::ScopedTZ tz("EST5EDT,M3.2.0,M11.1.0");
  base::FakeClock clock(base::Time::FromUnix(1783213500));  // 2026-07-05T01:05:00Z
  // A clock is all this engine gets, since naming a backup uses neither the console nor the store.
  Engine e{.clock = &clock};
  EXPECT_EQ(e.backupName("Juniper Lane"), "Juniper Lane \u00b7 Jul 4 9:05 PM");
}

}  // namespace
}  // namespace tovanel::changeover
