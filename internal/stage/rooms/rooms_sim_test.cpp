// Rooms against the simulated console on loopback: the settings of a room
// as one journal entry each, a step of one part of what a room hears
// applied through its sends and undone, the speech mics added on top, and a
// new room set up from its preview.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "internal/assistant/made.h"
#include "internal/assistant/simservice_test.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"
#include "internal/stage/testbands_test.h"

namespace tovanel::stage::rooms {
namespace {

using std::string;

// Runs the room calls against a simulated console and judges each outcome in three places: the
// result handed back, the journal, and the values the simulator then holds. The fixture seeds
// three channels and a matrix named Lobby, reads them in with Fill() and points stage_ at this
// band file. A plan leaves the journal alone; the apply call that follows takes the plan's token
// or its number of changes and does the writing. After a test sets the simulator directly, Fill()
// has to run before the next plan or view.
const std::string kRoomsSimBand = testbands::PastorAndKeys(2);

// The common starting point: channels 1 to 3 are Pulpit, Keys and Walk-in, and matrix 3 is a room
// called Lobby. The tests count on these exact names and levels in their expected reasons and
// numbers, so a change in SetUp reaches nearly every assertion below.
class RoomsSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the seeding would go on with a simulator that may not be there.
    if (HasFatalFailure()) return;
    const std::vector<string> names = {"Pulpit", "Keys", "Walk-in"};
    // Every fader sits at 0 dB and every send to matrix 3 at -10 dB, so a later difference between
    // two sends can only come from the call under test. The send is spelled MX3 while the matrix
    // itself is /mtx/3.
    for (int ch = 1; ch <= 3; ++ch) {
      const string at = "/ch/" + std::to_string(ch);
      // Set hands back an error that counts as true when there is one, so ASSERT_FALSE here
      // demands that the write went through.
      ASSERT_FALSE(sim_->Sim().Set(at + "/name", names[ch - 1]));
      ASSERT_FALSE(sim_->Sim().Set(at + "/fdr", 0.0));
      // The pulpit is not in the lobby yet.
      ASSERT_FALSE(sim_->Sim().Set(at + "/send/MX3/on", int32_t{ch == 1 ? 0 : 1}));
      ASSERT_FALSE(sim_->Sim().Set(at + "/send/MX3/lvl", -10.0));
    }
    // The name is what makes matrix 3 a room: an unnamed matrix is refused by the room calls until
    // it gets one.
    ASSERT_FALSE(sim_->Sim().Set("/mtx/3/name", string("Lobby")));
    ASSERT_FALSE(sim_->Sim().Set("/mtx/3/fdr", -6.0));
    // Comes after the last simulator write, so that the services start from the seeded values.
    Fill();
    const string band = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    // The stream is a temporary and closes at the end of this statement, which puts the whole text
    // on disk before SetBandFile is given the path.
    std::ofstream(band) << kRoomsSimBand;
    stage_->SetBandFile(band);
    // Built from svc_, so an entry made through stage_ can be undone through svc_, as the step
    // test does.
    stage_->Assistant = std::make_shared<assistant::Service>(svc_);
  }
  // Parses the simulator's text and rounds it to a tenth, so that float noise doesn't break an
  // exact comparison: -10.04 becomes -100.4, then -100, then -10. It serves for on/off switches
  // too, which read 1 or 0. A text that isn't a number makes std::stod throw and fails the test.
  double Level(const string& path) { return std::round(std::stod(SimText(path)) * 10) / 10; }

  // Holds the band file and, in some tests, the venue list. Declared before stage_, so it is
  // destroyed after it.
  testkit::TempDir tmp_{"rooms-sim"};
  std::shared_ptr<Service> stage_ = std::make_shared<Service>();
};

// The cases share one console and run in order, each starting from what the one before left.
// Lobby's fader goes from -6 to +10 and then to off, and the later rename and mute leave it there,
// which is why the last check reads -144. Moving a case can change the name its reason has to
// quote.
TEST_F(RoomsSim, SettingsAreOneEntryEach) {
  struct Case {
    const char* name;
    const char* mix;
    RoomChange change;
    string reason;  // empty: refused with err
    string err;
    // Compared in full even when empty, so a case without notes also proves that the value was
    // taken without remark.
    std::vector<string> notes{};  // what the console made of a value it took otherwise
  };
  // The start of both range notes; the rest gives the number as asked and what it became, 12 as
  // +10.0 dB and -200 as off. Exactly +10 is inside the range and earns no note.
  const string levels = "the console's levels go from off (-144 dB) to +10 dB: ";
  const std::vector<Case> cases = {
      {"cut to +10 dB",
       "/mtx/3",
       {.FaderDB = 12},
       "Rooms: Lobby level to +10.0 dB",
       "",
       {levels + "fader_db 12 is +10.0 dB"}},
      {"off below -144 dB",
       "/mtx/3",
       {.FaderDB = -200},
       "Rooms: Lobby level to off (-\u221e)",
       "",
       {levels + "fader_db -200 is off (-\u221e)"}},
      {"a free matrix named",
       "/mtx/5",
       {.Name = "  Cry room  ", .Muted = true},
       "Rooms: mix 5 named Cry room, Mix 5 muted",
       ""},
      {"a name the console keeps 16 characters of",
       "/mtx/6",
       {.Name = "Cry room for the toddlers and parents"},
       "Rooms: mix 6 named Cry room for the",
       "",
       {"the console keeps 16 characters of a name: the room is named \"Cry room for the\""}},
      {"a rename and a mute, the mute under the old name",
       "/mtx/3",
       {.Name = "Foyer", .Muted = true},
       "Rooms: Lobby renamed Foyer, Lobby muted",
       ""},
      {"+10 dB itself, without a word", "/main/2", {.FaderDB = 10}, "Rooms: Main 2 level to +10.0 dB", ""},
      {"main 2's level", "/main/2", {.FaderDB = -3}, "Rooms: Main 2 level to -3.0 dB", ""},
      {"main 1's rename",
       "/main/1",
       {.Name = "Hall"},
       "",
       "the mains keep their name on the console: rename the room instead"},
  };
  for (const Case& c : cases) {
    // Read anew for each case because accepted cases grow the journal. A refusal must leave the
    // size as it was, and a success must add exactly one entry, also when it changes a name and a
    // mute together.
    const size_t before = journal_->Size();
    auto got = SetRoom(*stage_, ctx_, c.mix, c.change);
    if (!c.err.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
      EXPECT_EQ(journal_->Size(), before) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    // Success alone isn't enough: a change that alters nothing succeeds as well, but without an
    // entry, and the next line would then read an empty optional.
    ASSERT_TRUE(got->Entry) << c.name;
    EXPECT_EQ(got->Entry->Reason, c.reason) << c.name;
    EXPECT_EQ(got->Notes, c.notes) << c.name;
    EXPECT_EQ(journal_->Size(), before + 1) << c.name;
  }
  EXPECT_EQ(SimText("/mtx/5/name"), "Cry room");
  // Exactly 16 characters of the longer name that was asked for: "Cry room" is 8, " for" makes 12
  // and " the" 16.
  EXPECT_EQ(SimText("/mtx/6/name"), "Cry room for the");
  EXPECT_EQ(SimText("/mtx/3/name"), "Foyer");
  EXPECT_EQ(Level("/mtx/3/fdr"), -144);
}

// Keys is the band here and Walk-in the music, both sent to Lobby at -10 dB. One step is 3 dB, so
// -1 reads as "down 3.0 dB". The plan is checked first on its own, then the same step is applied
// and undone.
TEST_F(RoomsSim, AStepIsOneEntryOfTheRoomsSendsAndIsUndone) {
  RoomStep plan = PlanRoomHears(*stage_, "/mtx/3", "music", -1);
  ASSERT_FALSE(plan.Err) << plan.Err.Message();
  EXPECT_EQ(plan.Request.Reason, "Rooms: Music down 3.0 dB in Lobby");
  EXPECT_EQ(plan.Request.SetLabel, "what Lobby hears");
  EXPECT_TRUE(plan.Request.Confirmed);
  EXPECT_EQ(journal_->Size(), 0u) << "planning changes nothing";

  rebalance::Rebalanced done = RoomHears(*stage_, ctx_, "/mtx/3", "music", -1);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(done.Entry->Reason, "Rooms: Music down 3.0 dB in Lobby");
  EXPECT_EQ(journal_->Size(), 1u);
  for (const assistant::Change& c : done.Entry->Changes) {
    // Holds for every change in the entry, whichever channels the step moved: a path outside
    // matrix 3's sends would be heard in other rooms.
    EXPECT_NE(c.Path.find("/send/MX3/"), string::npos) << "only the room's sends move: " << c.Path;
  }
  // Compares the two sends with each other, as they began equal. The check passes whether the
  // music went down, the keys went up or both moved, as long as the music ends more than 2.9 dB
  // below; the missing tenth allows for rounding.
  EXPECT_LT(Level("/ch/3/send/MX3/lvl") - Level("/ch/2/send/MX3/lvl"), -2.9);
  EXPECT_EQ(Level("/ch/3/fdr"), 0) << "no fader moves";

  // Outcome splits the result into the entry and the error. Both sends must be back at -10, the
  // keys' too, since the step was free to move either.
  auto [undone, err] = assistant::Outcome(svc_.Undo(ctx_, done.Entry->ID, false));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(Level("/ch/2/send/MX3/lvl"), -10);
  EXPECT_EQ(Level("/ch/3/send/MX3/lvl"), -10);
}

// SetUp left the pulpit's send to Lobby off, so there is one mic to add. The second call must find
// nothing left to add, and it does so without a Fill() in between: the first call's writes have to
// be visible to it already.
TEST_F(RoomsSim, SpeechIsAddedOnTopOnce) {
  auto entry = AddRoomSpeech(*stage_, ctx_, "/mtx/3");
  ASSERT_TRUE(entry) << entry.error().Message();
  EXPECT_EQ(entry->Entry.Reason, "Rooms: Lobby hears Pulpit on top, at -10 dB");
  EXPECT_FALSE(entry->Unsure);
  std::vector<string> paths;
  for (const assistant::Change& c : entry->Entry.Changes) paths.push_back(c.Path);
  // The order is part of the check, and so is the absence of any other path: Keys and Walk-in stay
  // untouched.
  EXPECT_EQ(paths, (std::vector<string>{"/ch/1/send/MX3/on", "/ch/1/send/MX3/lvl", "/ch/1/send/MX3/mode"}));
  EXPECT_EQ(Level("/ch/1/send/MX3/lvl"), -10);
  auto again = AddRoomSpeech(*stage_, ctx_, "/mtx/3");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(),
            "there are no speech mics to add (none in the band on stage, or they're in already)");
}

// Follows a set-up from preview to console: plan, copy the token into Expect, apply. Matrix 3 is
// taken by Lobby, and the plan settles on matrix 1.
TEST_F(RoomsSim, ANewRoomFromItsPreview) {
  const RoomSetup req{.Name = "Cry room", .Hears = "custom", .Channels = {1, 2}, .Output = "LCL.5",
                      .GoesTo = "the cry room's amp", .LevelDB = -10};
  auto plan = PlanRoomSetup(*stage_, req);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Mix, "/mtx/1");
  EXPECT_EQ(journal_->Size(), 0u) << "planning changes nothing";

  RoomSetup apply = req;
  // The token ties the apply to the preview that was seen. It is the only difference between the
  // two requests, so the refusal further down can only be about the state of the console.
  apply.Expect = plan->Token;
  RoomSetUp done = SetUpRoom(*stage_, ctx_, apply);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(done.Entry->Reason, "Rooms: set up Cry room (mix 1)");
  EXPECT_EQ(journal_->Size(), 1u);
  EXPECT_EQ(SimText("/mtx/1/name"), "Cry room");
  EXPECT_EQ(Level("/ch/2/send/MX1/on"), 1);
  EXPECT_EQ(Level("/mtx/1/fdr"), -10);
  // Output "LCL.5" is the group and the number of the socket, which the console keeps under
  // /io/out/LCL/5.
  EXPECT_EQ(SimText("/io/out/LCL/5/grp"), "MTX");
  ASSERT_TRUE(done.Plan);
  // No venue list: the label could not be kept, and the room is set up all the same.
  ASSERT_FALSE(done.Plan->Warnings.empty());
  // rfind with position 0 tests for a prefix; the words after the colon give the cause and are
  // left open.
  EXPECT_EQ(done.Plan->Warnings.back().rfind("Where it goes wasn't saved: ", 0), 0u) << done.Plan->Warnings.back();

  // The same preview again: the console has moved on, so its token is stale.
  Fill();
  // The first apply named matrix 1 and moved its sends, so the plan made now differs from the one
  // the token stands for. The refusal must write nothing, hence the journal still at 1.
  RoomSetUp again = SetUpRoom(*stage_, ctx_, apply);
  EXPECT_TRUE(base::Is(again.Err, ErrStale)) << again.Err.Message();
  EXPECT_FALSE(again.Entry);
  EXPECT_EQ(journal_->Size(), 1u);
}

// A room set up with the ceiling box ticked gets every setting of the
// ceiling-speaker EQ, and the console keeps none of them.
TEST_F(RoomsSim, ANewRoomWithTheCeilingEQ) {
  const RoomSetup req{.Name = "Cry room", .Hears = "custom", .Channels = {2}, .CeilingEQ = true, .LevelDB = -10};
  auto plan = PlanRoomSetup(*stage_, req);
  ASSERT_TRUE(plan) << plan.error().Message();
  RoomSetup apply = req;
  apply.Expect = plan->Token;
  RoomSetUp done = SetUpRoom(*stage_, ctx_, apply);
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry && done.Plan);
  std::vector<string> eq;
  for (const assistant::Change& c : done.Entry->Changes) {
    // Strips the mix and "/eq/" from the path: for /mtx/1 that is 6 + 4 characters, which turns
    // "/mtx/1/eq/leq" into "leq". The entry's other changes, such as the name and the sends, are
    // passed over.
    if (c.Path.starts_with(plan->Mix + "/eq/")) eq.push_back(c.Path.substr(plan->Mix.size() + 4));
  }
  std::vector<string> want;
  // Taken from the table itself, so a setting added there is expected here without an edit.
  for (const EQSetting& s : ceilingSettings()) want.push_back(s.Key);
  // The model is written first in its section, so the order is the write's.
  std::sort(eq.begin(), eq.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(eq, want) << "every setting in the entry";
  for (const string& w : done.Plan->Warnings) EXPECT_EQ(w.find("kept"), string::npos) << w;
  EXPECT_EQ(SimText(plan->Mix + "/eq/leq"), "BW24");
  EXPECT_EQ(Level(plan->Mix + "/eq/lf"), 150);
  Fill();
  auto view = Rooms(*stage_);
  ASSERT_TRUE(view) << view.error().Message();
  auto room = std::find_if(view->Rooms.begin(), view->Rooms.end(), [&](const Room& r) { return r.Path == plan->Mix; });
  // Must be fatal: the next line dereferences the iterator.
  ASSERT_NE(room, view->Rooms.end());
  EXPECT_TRUE(room->CeilingEQ);
}

// The ceiling-speaker EQ on the simulated console, whose matrix EQ takes a
// high-pass in its low band, a tilt and a mix: the whole plan lands, the
// console keeps nothing, and the rooms view reads the EQ in place.
TEST_F(RoomsSim, TheCeilingEQLandsWhole) {
  // A matrix EQ that was used: tilted and half in.
  ASSERT_FALSE(sim_->Sim().Set("/mtx/3/eq/tilt", 2.0));
  ASSERT_FALSE(sim_->Sim().Set("/mtx/3/eq/mix", 50.0));
  Fill();
  auto before = Rooms(*stage_);
  ASSERT_TRUE(before) << before.error().Message();
  auto lobby = std::find_if(before->Rooms.begin(), before->Rooms.end(), [](const Room& r) { return r.Path == "/mtx/3"; });
  ASSERT_NE(lobby, before->Rooms.end());
  EXPECT_FALSE(lobby->CeilingEQ);

  auto plan = CeilingEQ(*stage_, "/mtx/3");
  ASSERT_TRUE(plan) << plan.error().Message();
  std::vector<string> keys;
  for (const auto& c : plan->Changes) keys.push_back(c.Path.substr(c.Path.rfind('/') + 1));
  // A plan holds only what differs from the table, so the settings this EQ already has, such as
  // the flat bands, are not listed.
  EXPECT_EQ(keys, (std::vector<string>{"leq", "lf", "hf", "hg", "tilt", "mix"}));

  // The number of changes stands for the preview here: a count that doesn't match the plan as it
  // is now is refused as stale.
  CeilingApplied done = ApplyCeilingEQ(*stage_, ctx_, "/mtx/3", static_cast<int64_t>(plan->Changes.size()));
  ASSERT_FALSE(done.Err) << done.Err.Message();
  ASSERT_TRUE(done.Entry);
  EXPECT_EQ(done.Entry->Changes.size(), 6u);
  EXPECT_EQ(done.Kept, "") << "the console took every setting";
  // What the console holds now.
  EXPECT_EQ(SimText("/mtx/3/eq/leq"), "BW24");
  EXPECT_EQ(Level("/mtx/3/eq/lf"), 150);
  // Rounded to whole hertz, where Level would insist on the tenth.
  EXPECT_EQ(std::round(std::stod(SimText("/mtx/3/eq/hf"))), 8000);
  EXPECT_EQ(Level("/mtx/3/eq/hg"), -4);
  EXPECT_EQ(Level("/mtx/3/eq/tilt"), 0);
  EXPECT_EQ(Level("/mtx/3/eq/mix"), 100);
  ASSERT_TRUE(done.Plan);
  EXPECT_EQ(done.Plan->Lines, (std::vector<string>{"Low band: a high-pass filter, 24 dB/octave",
                                                   "High-pass at 150 Hz: no bass the small speakers can't play",
                                                   "The shelf from 8 kHz up", "The shelf -4 dB: a gentle top cut",
                                                   "No tilt", "The EQ fully in"}));

  Fill();
  auto after = Rooms(*stage_);
  ASSERT_TRUE(after) << after.error().Message();
  // The earlier iterator points into the view read before the change, so the room is looked up
  // again in the new one.
  lobby = std::find_if(after->Rooms.begin(), after->Rooms.end(), [](const Room& r) { return r.Path == "/mtx/3"; });
  ASSERT_NE(lobby, after->Rooms.end());
  EXPECT_TRUE(lobby->CeilingEQ) << "the rooms view reads the EQ in place";
  auto again = CeilingEQ(*stage_, "/mtx/3");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_TRUE(again->Already);
}

// A room set up on the Rooms page under a lone word that reads as a
// player's name stays a room: its use is kept with the venue by hand.
TEST_F(RoomsSim, ARoomSetUpStaysARoom) {
  // Without a venue list a set-up still succeeds but can't store anything with the venue, so this
  // test needs a real one with a venue in it.
  auto venues = std::make_shared<floor::Venues>();
  venues->File = (std::filesystem::path(tmp_.Dir()) / "venues.json").string();
  ASSERT_FALSE(venues->Add("Hall", "").second);
  stage_->Venues = venues;

  // Both rooms are made on the same console, and the first one's matrix is no longer free for the
  // second. The checks therefore go by plan->Mix and not by a fixed path.
  for (const string name : {"Marquee", "Merch"}) {
    SCOPED_TRACE(name);
    const RoomSetup req{.Name = name, .Hears = "custom", .Channels = {2}, .LevelDB = -10};
    auto plan = PlanRoomSetup(*stage_, req);
    ASSERT_TRUE(plan) << plan.error().Message();
    RoomSetup apply = req;
    apply.Expect = plan->Token;
    RoomSetUp done = SetUpRoom(*stage_, ctx_, apply);
    ASSERT_FALSE(done.Err) << done.Err.Message();
    EXPECT_EQ(SimText(plan->Mix + "/name"), name);
    for (const string& w : done.Plan->Warnings) EXPECT_EQ(w.find("couldn't keep it"), string::npos) << w;
    auto venue = venues->Current();
    ASSERT_TRUE(venue && venue->Floorplan);
    EXPECT_EQ(venue->Floorplan->Mixes[plan->Mix], "room") << "kept by hand";

    Fill();
    auto view = Rooms(*stage_);
    ASSERT_TRUE(view) << view.error().Message();
    const bool listed = std::any_of(view->Rooms.begin(), view->Rooms.end(),
                                    [&](const Room& r) { return r.Path == plan->Mix; });
    EXPECT_TRUE(listed) << plan->Mix << " is on the Rooms page";
    // Being listed as a room isn't enough: the same mix must not show up among the monitors as
    // well.
    for (const string& m : view->MonitorMixes) EXPECT_NE(m, name) << "nobody's monitor";
  }
}

// The console frozen between the writes and their read-back: the writes
// land, nothing confirms them, and each room change is made all the same,
// with its entry and the warning naming it; a room set up that way is kept
// as a room with the venue, as a confirmed one is.
TEST_F(RoomsSim, ChangesTheConsoleDidntConfirmAreMade) {
  auto venues = std::make_shared<floor::Venues>();
  venues->File = (std::filesystem::path(tmp_.Dir()) / "venues.json").string();
  ASSERT_FALSE(venues->Add("Hall", "").second);
  stage_->Venues = venues;
  // The room calls return different types; each case boils its own down to these three, so that
  // one loop can judge them all.
  struct Made {
    std::optional<assistant::Entry> entry;
    std::string warning;
    base::Error err;
  };
  struct Case {
    string name;
    std::function<Made()> apply;
    string reason;
    std::function<void()> after;  // what the simulator and the stage hold after
  };
  const RoomSetup setup{.Name = "Cry room", .Hears = "custom", .Channels = {2}, .LevelDB = -10};
  // The cases build on each other's console. The step of the music relies on Keys and Walk-in
  // still being level at that point, and the set-up comes last.
  const std::vector<Case> cases = {
      {"a room's level",
       [&] {
         auto done = SetRoom(*stage_, ctx_, "/mtx/3", {.FaderDB = -20});
         if (!done) return Made{std::nullopt, "", done.error()};
         return Made{done->Entry, done->Warning, {}};
       },
       "Rooms: Lobby level to -20.0 dB", [&] { EXPECT_EQ(Level("/mtx/3/fdr"), -20); }},
      {"a step of what it hears",
       [&] {
         rebalance::Rebalanced done = RoomHears(*stage_, ctx_, "/mtx/3", "music", -1);
         return Made{done.Entry, done.Warning, done.Err};
       },
       "Rooms: Music down 3.0 dB in Lobby",
       [&] { EXPECT_LT(Level("/ch/3/send/MX3/lvl") - Level("/ch/2/send/MX3/lvl"), -2.9); }},
      {"the speech mics on top",
       [&] {
         auto done = AddRoomSpeech(*stage_, ctx_, "/mtx/3");
         if (!done) return Made{std::nullopt, "", done.error()};
         return Made{done->Entry, assistant::WarningOf(*done), {}};
       },
       "Rooms: Lobby hears Pulpit on top, at -10 dB",
       [&] {
         EXPECT_EQ(Level("/ch/1/send/MX3/on"), 1);
         EXPECT_EQ(Level("/ch/1/send/MX3/lvl"), -10);
       }},
      {"the ceiling-speaker EQ",
       [&] {
         // Planned inside the case, so that its count fits the console as the earlier cases left
         // it.
         auto plan = CeilingEQ(*stage_, "/mtx/3");
         if (!plan) return Made{std::nullopt, "", plan.error()};
         CeilingApplied done = ApplyCeilingEQ(*stage_, ctx_, "/mtx/3", static_cast<int64_t>(plan->Changes.size()));
         // The cache doesn't hold writes the console never confirmed: none
         // is said to be kept otherwise, and the lines stay whole.
         EXPECT_EQ(done.Kept, "");
         if (done.Plan) {
           EXPECT_EQ(done.Plan->Lines.size(), plan->Lines.size());
         }
         return Made{done.Entry, done.Warning, done.Err};
       },
       "Rooms: ceiling-speaker EQ on Lobby",
       [&] {
         EXPECT_EQ(SimText("/mtx/3/eq/leq"), "BW24");
         EXPECT_EQ(Level("/mtx/3/eq/lf"), 150);
       }},
      {"a room set up",
       [&] {
         auto plan = PlanRoomSetup(*stage_, setup);
         if (!plan) return Made{std::nullopt, "", plan.error()};
         RoomSetup apply = setup;
         apply.Expect = plan->Token;
         RoomSetUp done = SetUpRoom(*stage_, ctx_, apply);
         if (done.Plan) {
           for (const string& w : done.Plan->Warnings) EXPECT_EQ(w.find("kept"), string::npos) << w;
         }
         return Made{done.Entry, done.Warning, done.Err};
       },
       "Rooms: set up Cry room (mix 1)",
       [&] {
         EXPECT_EQ(SimText("/mtx/1/name"), "Cry room");
         EXPECT_EQ(Level("/mtx/1/fdr"), -10);
         auto venue = venues->Current();
         ASSERT_TRUE(venue && venue->Floorplan);
         EXPECT_EQ(venue->Floorplan->Mixes["/mtx/1"], "room") << "kept as a room";
       }},
  };
  // Wraps the console that is already in place. The cases reach it through stage_ only when they
  // run, so it takes effect for them although they were built earlier.
  auto quiet = std::make_shared<assistant::QuietAfterAWrite>(stage_->Assistant->Console);
  stage_->Assistant->Console = quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = journal_->Size();
    // Armed again for each case, just before the call it is meant for.
    quiet->armed = true;
    Made got = c.apply();
    // When this says no, the entry may be missing, so the checks that read it are skipped. Fill()
    // still runs, to keep one failure from spoiling the next case.
    if (!assistant::MadeWhileQuiet(*quiet, *journal_, before, got.err, got.entry, got.warning)) {
      Fill();
      continue;
    }
    EXPECT_EQ(got.entry->Reason, c.reason);
    c.after();
    // The cache lacks the writes that were never confirmed; reading the console again gives the
    // next case a true starting point.
    Fill();
  }
}

}  // namespace
}  // namespace tovanel::stage::rooms
