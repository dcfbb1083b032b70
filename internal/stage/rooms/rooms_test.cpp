// The rooms folder on a console read into the state cache, a band file and
// a temporary venue: the ceiling-speaker EQ check, the refusals of a room's
// settings, the parts of what a room hears and the limits of a step, the
// rooms view and the frames of the venue's spaces.

#include "internal/stage/rooms/rooms.h"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>

#include "internal/locks/locks.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::rooms {
namespace {

using std::string;
using Strings = std::vector<string>;

// Checks the rooms code on values put straight into the state cache, mostly without writing to a
// console: a test puts what it needs, asks for a check, a plan or a view, and compares the answer,
// often down to its JSON text. This band sets two traps used throughout. Sam's in-ears hold
// /mtx/2, so that matrix must never be offered or shown as a room. Dan is a speaking pastor whose
// mic on channel 5 is called "Walk-in music", so the band file and the label disagree about what
// it is. The frame tests at the end need neither band nor cache and build their view by hand.
constexpr const char* kRoomsBand = R"(band: Grace Church
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Sam Reed
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    monitor: {type: iem, mix: SAM.IEM, path: /mtx/2}
    sources:
      - {name: Sam Vox, kind: vocal-mic, channel: 1}
  - name: Dan Hope
    role: pastor
    sings: speaking
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Walk-in music, kind: vocal-mic, mic: lav, channel: 5}
)";

// Gives each test the band above and a venue; tests that need another band call Use again. Values
// come in through Put and the two helpers built on it.
class RoomsTest : public stage_test::CacheServiceTest {
 protected:
  RoomsTest() : CacheServiceTest("rooms") {}
  void SetUp() override {
    Use(kRoomsBand);
    AddHall();
  }
  // The tests fetch this after their Put calls, so that what they check has the new values in it.
  std::shared_ptr<const assistant::Model> Model() { return svc_.Assistant->SharedModel()->Shared(); }
  // Sets both the switch and the level, since a send with a level but switched off isn't heard.
  // The mix is given in the send's spelling, MX3, not as /mtx/3.
  void Send(int ch, string mix, double level) {
    Put(fmt::format("/ch/{}/send/{}/on", ch, mix), 1.0);
    Put(fmt::format("/ch/{}/send/{}/lvl", ch, mix), level);
  }
  // Puts a store with this single lock in place of the locks used so far. Being a void helper, a
  // fatal failure in it ends only the helper and not the test that called it.
  void Lock(const string& target) {
    auto store = std::make_shared<locks::Store>();
    ASSERT_FALSE(store->Add({.Target = target, .Reason = "the choir's"}).second);
    change_->Locks = assistant::LocksOf(store);
  }
  static Strings Keys(const std::vector<EQSetting>& settings) {
    Strings out;
    for (const EQSetting& s : settings) out.push_back(s.Key);
    return out;
  }
  // Every ceiling setting in place on the mix.
  void PutCeiling(const string& mix) {
    // Writes the whole table, so it also repairs a setting that an earlier case spoiled.
    for (const EQSetting& s : ceilingSettings()) Put(mix + "/eq/" + s.Key, s.Value);
  }
  assistant::Context ctx_;
};

TEST_F(RoomsTest, TheCeilingTableAndWhatAMixLacks) {
  // The order matters beyond the list itself: the lines and changes of a plan follow it, and the
  // checks below pick rows by position, 3 being lf, 5 hf, 6 hg and 12 the sixth band.
  const std::vector<EQSetting> table = ceilingSettings();
  EXPECT_EQ(Keys(table), (Strings{"on", "mdl", "leq", "lf", "heq", "hf", "hg", "1g", "2g", "3g", "4g", "5g", "6g",
                                  "tilt", "mix"}));
  EXPECT_EQ(table[3].Say, "high-pass at 150 Hz: no bass the small speakers can't play");
  EXPECT_EQ(table[5].Say, "the shelf from 8 kHz up");
  EXPECT_EQ(table[6].Say, "the shelf -4 dB: a gentle top cut");
  EXPECT_EQ(table[12].Say, "band 6 flat");

  struct Case {
    const char* name;
    string key;
    osc::Value value;
    Strings lacking;
  };
  // Each case spoils one setting. How far off a number may be depends on the setting: 3 Hz at 150
  // and 160 Hz at 8000 are both 2 percent, with the edge itself still accepted, while the shelf's
  // gain gets only 0.05 dB. So -3.9 against -4 is off by 0.1 and lacking. Text is compared without
  // regard to case, and a text in place of a number counts as lacking.
  const std::vector<Case> cases = {
      {"everything in place", "on", 1.0, {}},
      {"152 Hz is within 3 Hz", "lf", 152.0, {}},
      {"153 Hz is at the edge", "lf", 153.0, {}},
      {"154 Hz is not", "lf", 154.0, {"lf"}},
      {"8100 Hz is within 160 Hz", "hf", 8100.0, {}},
      {"-3.9 dB is more than 0.05 away", "hg", -3.9, {"hg"}},
      {"the model in lower case", "mdl", string("std"), {}},
      {"another model", "mdl", string("PEQ"), {"mdl"}},
      {"a text where a number belongs", "tilt", string("flat"), {"tilt"}},
  };
  for (const Case& c : cases) {
    // Restores the table first; otherwise the 154 Hz of one case would still be lacking in the
    // next.
    PutCeiling("/mtx/3");
    Put("/mtx/3/eq/" + c.key, c.value);
    EXPECT_EQ(Keys(ceilingChanges(*Model()->Values, "/mtx/3")), c.lacking) << c.name;
    // The two functions must agree: in place means exactly that no change is left to make.
    EXPECT_EQ(ceilingInPlace(*Model()->Values, "/mtx/3"), c.lacking.empty()) << c.name;
  }
  // A standard EQ with no tilt or mix of its own: those are neither planned
  // nor lacking; under another model they may come with the switch.
  for (const EQSetting& s : ceilingSettings()) {
    // Leaves tilt and mix unread on matrix 6, unlike matrix 3, where each has a value.
    if (s.Key != "tilt" && s.Key != "mix") Put("/mtx/6/eq/" + s.Key, s.Value);
  }
  EXPECT_EQ(Keys(ceilingChanges(*Model()->Values, "/mtx/6")), Strings{});
  EXPECT_TRUE(ceilingInPlace(*Model()->Values, "/mtx/6"));
  // With another model the missing tilt and mix can't be ruled out, so they join the plan next to
  // the model itself.
  Put("/mtx/6/eq/mdl", string("SOUL"));
  EXPECT_EQ(Keys(ceilingChanges(*Model()->Values, "/mtx/6")), (Strings{"mdl", "tilt", "mix"}));
  // With nothing read, the model is unknown too, so tilt and mix are not excused and the plan is
  // the full table of 15.
  EXPECT_EQ(ceilingChanges(*Model()->Values, "/mtx/4").size(), 15u) << "nothing read: all lacking";
  EXPECT_FALSE(ceilingInPlace(*Model()->Values, "/mtx/4")) << "nothing read";
}

TEST_F(RoomsTest, TheCeilingPreviewAndItsApply) {
  Put("/mtx/3/name", string("Lobby"));
  PutCeiling("/mtx/3");
  // Two settings are off, the shelf by 0.1 dB and the mix by half, so the plan has two lines and
  // two changes, in the table's order.
  Put("/mtx/3/eq/hg", -3.9);
  Put("/mtx/3/eq/mix", 50.0);
  auto plan = CeilingEQ(svc_, "/mtx/3");
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Room, "Lobby");
  // These are the table's own words with a capital first letter.
  EXPECT_EQ(plan->Lines, (Strings{"The shelf -4 dB: a gentle top cut", "The EQ fully in"}));
  // Comparing the text pins the field names, their order and the form of the numbers. "already" is
  // absent here and appears only when there is nothing to do.
  EXPECT_EQ(base::Json(*plan).dump(),
            R"({"path":"/mtx/3","room":"Lobby","lines":["The shelf -4 dB: a gentle top cut","The EQ fully in"],)"
            R"("changes":[{"path":"/mtx/3/eq/hg","value":-4.0},{"path":"/mtx/3/eq/mix","value":100.0}]})");

  // The caller claims to have seen 3 changes while the plan has 2. The refusal carries the present
  // plan, so the new preview can be shown without another call.
  CeilingApplied stale = ApplyCeilingEQ(svc_, ctx_, "/mtx/3", 3);
  EXPECT_TRUE(base::Is(stale.Err, ErrStale));
  ASSERT_TRUE(stale.Plan);
  EXPECT_EQ(stale.Plan->Changes.size(), 2u) << "the plan as it is now comes back";
  EXPECT_FALSE(stale.Entry);

  // Nothing is left to change, and a count of 0 fits that. This is a success without an entry, not
  // an error.
  PutCeiling("/mtx/3");
  CeilingApplied already = ApplyCeilingEQ(svc_, ctx_, "/mtx/3", 0);
  EXPECT_FALSE(already.Err) << already.Err.Message();
  ASSERT_TRUE(already.Plan);
  EXPECT_TRUE(already.Plan->Already);
  EXPECT_FALSE(already.Entry);
  EXPECT_EQ(base::Json(*already.Plan).dump(), R"({"path":"/mtx/3","room":"Lobby","lines":[],"changes":[],"already":true})");

  // Two different refusals: a free matrix could become a room and is told how, while main 1 can't
  // be one for this purpose.
  EXPECT_EQ(CeilingEQ(svc_, "/mtx/4").error().Message(), "mix 4 isn't a room yet: name it first");
  EXPECT_TRUE(base::Is(CeilingEQ(svc_, "/main/1").error(), ErrNotRoom));
}

TEST_F(RoomsTest, SettingsThatChangeNothingOrAreRefused) {
  Put("/mtx/3/name", string("Lobby"));
  Put("/mtx/3/fdr", -6.04);
  // Locked before the first call on purpose: a call that succeeds from here on shows that it never
  // got as far as the lock.
  Lock("/mtx/3");
  // The fader stands at -6.04 and -6 is asked for; a gap of 0.04 dB counts as the same level. No
  // mute was ever put for this matrix, and asking for unmuted counts as no change too.
  auto same = SetRoom(svc_, ctx_, "/mtx/3", {.Name = "Lobby", .Muted = false, .FaderDB = -6});
  ASSERT_TRUE(same) << "no change, so no lock check: " << same.error().Message();
  EXPECT_FALSE(same->Entry);
  EXPECT_TRUE(same->Notes.empty());
  // Held to what the console takes, the same again changes nothing, and
  // says why.
  auto held = SetRoom(svc_, ctx_, "/mtx/3", {.Name = "Lobby\\", .FaderDB = -6.01});
  ASSERT_TRUE(held) << held.error().Message();
  EXPECT_FALSE(held->Entry);
  EXPECT_EQ(held->Notes, std::vector<string>{"the console keeps no backslash in a name: the room is named \"Lobby\""});
  // A real change at last, so the lock is what stops it, with its reason in the message.
  EXPECT_EQ(SetRoom(svc_, ctx_, "/mtx/3", {.Muted = true}).error().Message(), "locked: monitor mix 3: the choir's");

  struct Case {
    const char* name;
    const char* mix;
    RoomChange change;
    string err;
  };
  const string notRoom(ErrNotRoom.Message());
  // None of these is on the locked /mtx/3, so each gets its own refusal and not the lock's. Matrix
  // 4 is free and shows three of them: a mute needs a name first, a name of blanks is no name, and
  // one ending in ".Iem" reads as a monitor mix in whatever case it is written. Sam's mix, a bus
  // and a main that isn't there share the plain answer.
  const std::vector<Case> cases = {
      {"main 1's rename", "/main/1", {.Name = "Hall"}, "the mains keep their name on the console: rename the room instead"},
      {"a free matrix muted without a name", "/mtx/4", {.Muted = true}, "mix 4 isn't a room yet: name it first"},
      {"a name of blanks", "/mtx/4", {.Name = "   "}, "give the room a name"},
      {"a monitor mix's name", "/mtx/4", {.Name = "Ana.Iem"},
       "\"Ana.Iem\" is named like a player's monitor mix: choose a room's name, like Cry room"},
      {"a spare bus", "/bus/4", {.Name = "Foyer"}, notRoom},
      {"Sam's monitor mix", "/mtx/2", {.Name = "Foyer"}, notRoom},
      {"a main the console lacks", "/main/5", {.FaderDB = 0}, notRoom},
  };
  for (const Case& c : cases) {
    auto got = SetRoom(svc_, ctx_, c.mix, c.change);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.err) << c.name;
  }
}

TEST_F(RoomsTest, ThePartsOfWhatARoomHears) {
  Put("/ch/2/name", string("Gtr"));
  Put("/ch/3/name", string("Keys"));
  Put("/ch/5/name", string("Walk-in music"));  // Dan's speech mic
  Put("/ch/6/name", string("Click"));
  Put("/ch/7/name", string("TB"));
  Put("/ch/8/name", string("Track 1"));
  Put("/ch/9/name", string("Talkback"));
  // A feed with only the fields the parts are worked out from; a channel unless the kind says
  // otherwise.
  const auto feed = [](string path, double level, string kind = "ch") {
    return RoomFeed{.Path = std::move(path), .Kind = std::move(kind), .LevelDB = level};
  };
  // Shuffled on purpose: the main mix comes first here and last in the result, so the order of the
  // parts is fixed and doesn't follow the feeds. The feed of kind "dir" ends up in no part.
  const std::vector<RoomFeed> feeds = {
      feed("/main/1", -20, "main"), feed("/ch/8", -10), feed("/ch/6", 0), feed("/ch/2", -12), feed("/ch/7", 0),
      feed("/ch/3", -6),            feed("/ch/5", -8),  feed("/ch/9", 0), feed("/mtx/3/dir", 0, "dir")};
  const std::vector<RoomPart> parts = roomParts(svc_, Model(), feeds);
  Strings keys;
  for (const RoomPart& p : parts) keys.push_back(p.Key);
  EXPECT_EQ(keys, (Strings{"speech", "band", "music", "main"})) << "click, cues and talkback are out";
  // The key check above isn't fatal, so the size is made sure of before parts are read by index.
  ASSERT_EQ(parts.size(), 4u);
  // Channel 5 has a playback word in its label, but the band file makes it the mic of a speaking
  // pastor, and that decides.
  EXPECT_EQ(parts[0].Members, (Strings{"/ch/5"})) << "speech wins over music";
  EXPECT_EQ(parts[1].Members, (Strings{"/ch/2", "/ch/3"}));
  // Gtr is at -12 and Keys at -6; the part takes the higher, not a mean or a sum.
  EXPECT_EQ(parts[1].LevelDB, -6) << "the loudest member";
  EXPECT_EQ(parts[2].Label, "Music");
  EXPECT_EQ(parts[3].Label, "Main room (main mix)") << "the house mix's plain name";
  EXPECT_TRUE(roomParts(svc_, Model(), {}).empty());
}

// A singer's mic is never music, though its name holds a whole playback
// word, nor is a channel only the console has whose name says a voice (Music
// Vox on 21); the same words still put a keyboard's track or a channel of no
// band source there.
TEST_F(RoomsTest, AVoiceNamedLikePlaybackIsNeverMusic) {
  // Takes the place of the fixture's band. None of its sources is on channels 20 to 22, so those
  // are judged by their label alone.
  Use(R"(band: Grace Church
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Sam Reed
    role: vocals
    sources:
      - {name: Music Vox, kind: vocal-mic, channel: 11}
      - {name: Walk-in Vox, kind: vocal-mic, channel: 12}
  - name: Ana Bell
    role: backing vocals
    sources:
      - {name: Track BGV, kind: vocal-mic, channel: 13}
      - {name: PC Choir, kind: vocal-mic, channel: 14}
  - name: Lee Park
    role: keys
    sources:
      - {name: Tracks L, kind: keyboard, channel: 15}
)");
  struct Case {
    int ch;
    string name;
    string part;
  };
  // The pairs to compare are 11 and 15, where the kind of source tells a voice from a keyboard's
  // track, and 20 and 22, where "BGV" in the label makes the difference with no source at all.
  const std::vector<Case> cases = {
      {11, "Music Vox", "band"}, {12, "Walk-in Vox", "band"}, {13, "Track BGV", "band"},
      {14, "PC Choir", "band"},  {15, "Tracks L", "music"},   {20, "Walk-in", "music"},
      {21, "Music Vox", "band"}, {22, "BGV Walk-in", "band"},
  };
  std::vector<RoomFeed> feeds;
  for (const Case& c : cases) {
    Put(fmt::format("/ch/{}/name", c.ch), c.name);
    feeds.push_back({.Path = fmt::format("/ch/{}", c.ch), .Kind = "ch", .LevelDB = -10});
  }
  // Turned round from part to channel. A channel that ended up in no part reads as an empty key
  // below and fails its case by name.
  std::map<string, string> partOf;
  for (const RoomPart& p : roomParts(svc_, Model(), feeds)) {
    for (const string& m : p.Members) partOf[m] = p.Key;
  }
  for (const Case& c : cases) EXPECT_EQ(partOf[fmt::format("/ch/{}", c.ch)], c.part) << c.name;
}

TEST_F(RoomsTest, TheLimitsOfAStep) {
  Put("/mtx/3/name", string("Lobby"));
  Put("/ch/2/name", string("Gtr"));
  Put("/ch/8/name", string("Track 1"));
  // The band at the planner's floor for sends (-40 dB), the music at its
  // ceiling (0 dB).
  Send(2, "MX3", -40);
  Send(8, "MX3", 0);
  Put("/mtx/4/name", string("Foyer"));
  Send(2, "MX4", -10);
  struct Case {
    const char* name;
    const char* mix;
    const char* part;
    int steps;
    string err;
    // Tells the two kinds of refusal apart: a bad request is turned down before anything is
    // planned, but a step that runs into a limit still brings its plan.
    bool plan;
  };
  const std::vector<Case> cases = {
      {"no step", "/mtx/3", "band", 0, "a step is up or down", false},
      {"four up", "/mtx/3", "band", 4, "a step is up or down", false},
      {"four down", "/mtx/3", "band", -4, "a step is up or down", false},
      {"a part it lacks", "/mtx/3", "speech", 1, "Lobby doesn't hear that", false},
      {"one part only", "/mtx/4", "band", 1, "Foyer hears only the band: its level is the fader", false},
      {"at the ceiling", "/mtx/3", "music", 1, "Music can't go further up in Lobby", true},
      {"two down", "/mtx/3", "music", -2, "", true},
  };
  for (const Case& c : cases) {
    RoomStep step = PlanRoomHears(svc_, c.mix, c.part, c.steps);
    EXPECT_EQ(step.Err.Message(), c.err) << c.name;
    EXPECT_EQ(step.Plan.has_value(), c.plan) << c.name;
  }
  RoomStep two = PlanRoomHears(svc_, "/mtx/3", "music", -2);
  // Two steps down at 3 dB each.
  EXPECT_EQ(two.Request.Delta, -6);
  EXPECT_EQ(two.Request.Reason, "Rooms: Music down 6.0 dB in Lobby");
  // The target is only the part to move; the members are all the channels the room hears, as the
  // step is a balance between them.
  EXPECT_EQ(two.Request.Target, (Strings{"/ch/8"}));
  EXPECT_EQ(two.Request.Members, (Strings{"/ch/2", "/ch/8"}));
  ASSERT_TRUE(two.Plan);
  // The request already carries its plan's token, so applying it is held to the state it was
  // planned from.
  EXPECT_EQ(two.Request.Expect, two.Plan->Token);
  Lock("/mtx/3");
  // Nine steps would be refused on their own, so getting the lock's message shows which check runs
  // first.
  EXPECT_EQ(PlanRoomHears(svc_, "/mtx/3", "band", 9).Err.Message(), "locked: monitor mix 3: the choir's")
      << "the lock first, whatever the steps";
}

// Pins what the view holds when there is next to nothing to show: one monitor mix, the main mix
// and seven free matrices.
TEST_F(RoomsTest, TheViewOfAnEmptyConsole) {
  Put("/mtx/2/name", string("SAM.IEM"));
  auto view = Rooms(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  Strings free;
  for (const FreeMatrix& f : view->Free) free.push_back(f.Path);
  EXPECT_EQ(free, (Strings{"/mtx/1", "/mtx/3", "/mtx/4", "/mtx/5", "/mtx/6", "/mtx/7", "/mtx/8"}));
  EXPECT_TRUE(view->Rooms.empty());
  EXPECT_TRUE(view->Ways.empty()) << "ways only without a free matrix";
  ASSERT_EQ(view->MonitorList.size(), 1u);
  EXPECT_EQ(base::Json(view->MonitorList[0]).dump(),
            R"({"path":"/mtx/2","num":2,"name":"SAM.IEM","type":"iem","who":"Sam Reed"})");
  EXPECT_EQ(view->MonitorMixes, (Strings{"SAM.IEM"}));
  // Must be fatal, since front() on an empty list is undefined.
  ASSERT_FALSE(view->House.empty());
  const Room& main = view->House.front();
  EXPECT_EQ(main.Path, "/main/1");
  EXPECT_EQ(main.Source, "MAIN.1");
  EXPECT_TRUE(main.Main);
  EXPECT_TRUE(main.Parts.empty());
  EXPECT_EQ(main.TypeWhy, "the console's main mix");
  EXPECT_EQ(view->House.size(), 1u) << "an unnamed, unfed main 2 is in no list";
  EXPECT_EQ(view->MainRoom, "Main room");
  EXPECT_TRUE(view->Venue);

  const base::Json j = *view;
  // The keys come out in the order they were written, so this pins the order of the fields as well
  // as their names.
  Strings keys;
  for (const auto& [k, _] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (Strings{"rooms", "free", "monitor_mixes", "monitor_list", "ways", "channels", "spaces", "house",
                           "stream", "main_room", "output_types", "venue"}));
  // Empty lists are written as [] and not left out, unlike the optional fields of a room checked
  // below.
  for (const char* list : {"rooms", "ways", "stream"}) EXPECT_EQ(j[list], base::Json::array()) << list;
  EXPECT_EQ(j["output_types"].dump(),
            R"([{"id":"room","words":"Room"},{"id":"house","words":"House PA"},{"id":"iem","words":"In-ears"},)"
            R"({"id":"wedge","words":"Wedge"},{"id":"stream","words":"Livestream"}])");
  EXPECT_EQ(j["spaces"].dump(), R"([{"id":"main","name":"Main room","main":true,"outputs":["/main/1"]}])");
  for (const char* key : {"locked", "check", "add_speech"}) EXPECT_FALSE(j["house"][0].contains(key)) << key;
  EXPECT_EQ(j["house"][0]["outs"], base::Json::array());
}

// The matrices the view offers are those a room set-up takes: not the
// sound tech's blank one, nor one the venue set by hand as a wedge, nor one
// another planner holds; the rooms' own claim keeps its matrix offered.
TEST_F(RoomsTest, TheViewOffersWhatASetUpTakes) {
  string band = kRoomsBand;
  // The band text ends with a line break, so this lands as a key of its own at the top level and
  // gives Jo matrix 8.
  band += "tech: {name: Jo, hears: mix, mix: JO.IEM, path: /mtx/8, phones: true}\n";
  Use(band);
  ASSERT_EQ(mixes::SetMixType(svc_, "/mtx/4", "wedge"), base::Error{});
  const auto model = Model();
  // PickBus claims the matrix for the planner named, here the monitors, which takes it off the
  // list. The same call for the rooms on matrix 6 must not.
  ASSERT_EQ(svc_.PickBus(*model, {"/mtx/5"}, "monitors", "Ann's mix").Path, "/mtx/5");
  ASSERT_EQ(svc_.PickBus(*model, {"/mtx/6"}, "rooms", "Lobby").Path, "/mtx/6");
  auto view = Rooms(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  Strings free;
  for (const FreeMatrix& f : view->Free) free.push_back(f.Path);
  // Of the eight, 2 is Sam's, 4 is a wedge by hand, 5 is claimed by the monitors and 8 is Jo's.
  EXPECT_EQ(free, (Strings{"/mtx/1", "/mtx/3", "/mtx/6", "/mtx/7"}));
  Strings taken = mixes::freeMixes(svc_, *model);
  // Only the set is compared, since a set-up may prefer its matrices in another order than the
  // view lists them.
  std::sort(taken.begin(), taken.end());
  EXPECT_EQ(taken, free) << "the set-up takes what the view offers";
}

TEST_F(RoomsTest, ARoomInTheView) {
  // Every matrix gets a name, so none is free; the next line then turns the second into Sam's
  // monitor mix.
  for (int n = 1; n <= 8; ++n) Put(fmt::format("/mtx/{}/name", n), fmt::format("Room {}", n));
  Put("/mtx/2/name", string("SAM.IEM"));
  Put("/ch/1/main/1/on", 1.0);
  Put("/main/1/send/MX3/on", 1.0);
  Put("/main/1/send/MX3/lvl", -4.0);
  // Dan's speech mic has a send to the room that is off. It makes no part of what the room hears,
  // but it does make the offer to add speech.
  Put("/ch/5/send/MX3/on", 0.0);
  PutCeiling("/mtx/3");
  auto view = Rooms(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  EXPECT_TRUE(view->Free.empty());
  ASSERT_FALSE(view->Rooms.empty());
  const Room& room = view->Rooms.front();
  EXPECT_EQ(room.Path, "/mtx/1");
  const auto three = std::find_if(view->Rooms.begin(), view->Rooms.end(), [](const Room& r) { return r.Path == "/mtx/3"; });
  ASSERT_NE(three, view->Rooms.end());
  EXPECT_EQ(three->Source, "MTX.3");
  EXPECT_TRUE(three->CeilingEQ);
  EXPECT_TRUE(three->EQOn);
  ASSERT_EQ(three->Parts.size(), 1u);
  EXPECT_EQ(three->Parts[0].Key, "main");
  EXPECT_TRUE(three->AddSpeech) << "Dan's send to it is off";
  for (const Room& r : view->Rooms) EXPECT_NE(r.Path, "/mtx/2") << "a monitor mix is never a room";
  // A GO opens and closes the rooms the page lists, in its order.
  std::vector<std::pair<string, string>> listed, viewed;
  for (const Room& r : RoomList(svc_, *Model())) listed.emplace_back(r.Path, r.Name);
  for (const Room& r : view->Rooms) viewed.emplace_back(r.Path, r.Name);
  // Both lists are compared with their order. The count after it, eight named matrices less Sam's,
  // rules out that they agree by being empty.
  EXPECT_EQ(listed, viewed);
  EXPECT_EQ(listed.size(), 7u);
}

TEST_F(RoomsTest, TheMainRoomsName) {
  struct Case {
    const char* name;
    string main;
    string edition;
    string want;
  };
  // A plain console name like "Main LR" gives way to the edition's word for the room, while a real
  // one like "Chapel" wins over any edition.
  const std::vector<Case> cases = {
      {"Main LR in the church edition", "Main LR", "church", "Sanctuary"},
      {"Chapel in any edition", "Chapel", "venue", "Chapel"},
      {"the theater", "", "theater", "House"},
      {"no edition", "", "", "Main room"},
  };
  for (const Case& c : cases) {
    Put("/main/1/name", c.main);
    // The lambda keeps its own copy of the text, because svc_ outlives the table of cases. Without
    // an edition the function is left unset, not made to return an empty text.
    svc_.Edition = c.edition.empty() ? std::function<string()>{} : [e = c.edition] { return e; };
    auto view = Rooms(svc_);
    ASSERT_TRUE(view) << c.name;
    EXPECT_EQ(view->MainRoom, c.want) << c.name;
  }
}

// Builds a row of the view with just what labels and frames need. The parts are only counted, so
// they can all have the same key.
Room OutRow(string path, int64_t num, string name = "", bool main = false, size_t parts = 0) {
  Room r{.Path = std::move(path), .Num = num, .Name = std::move(name), .Main = main};
  for (size_t i = 0; i < parts; ++i) r.Parts.push_back({.Key = "band"});
  return r;
}

// Main 1 is "Main mix" even when it has a name, while the others use theirs if they have one.
// Without a name the path decides between main, spare mix and mix.
TEST(RoomFrames, CardLabels) {
  EXPECT_EQ(cardLabel(OutRow("/main/1", 1, "LR", true)), "Main mix");
  EXPECT_EQ(cardLabel(OutRow("/mtx/3", 3, "Lobby")), "Lobby");
  EXPECT_EQ(cardLabel(OutRow("/main/2", 2, "", true)), "Main 2");
  EXPECT_EQ(cardLabel(OutRow("/bus/12", 12)), "Spare mix 12");
  EXPECT_EQ(cardLabel(OutRow("/mtx/3", 3)), "Mix 3");
}

TEST(RoomFrames, FromTheStoredSpacesAndTheView) {
  RoomsView view{.MainRoom = "Sanctuary"};
  view.House = {OutRow("/main/1", 1, "", true), OutRow("/main/2", 2, "Fills", true)};
  // The number of parts is what differs: two in matrix 3, none in bus 12, one in matrix 5. Only
  // the first can be balanced.
  view.Rooms = {OutRow("/mtx/3", 3, "", false, 2), OutRow("/bus/12", 12), OutRow("/mtx/5", 5, "Cry", false, 1)};
  struct Case {
    const char* name;
    std::vector<floor::Space> spaces;
    string want;
  };
  // Without stored spaces the mains share one frame and each other output gets its own, with an id
  // made from its path: /mtx/3 becomes mix-mtx-3. In the second case only the first space marked
  // main counts, and its blank name falls back to the view's. Room-1 takes /main/2 away from the
  // main frame, loses its repeated path and drops /mtx/2, which the view doesn't have. Bus 12 is
  // claimed by no space and keeps a frame of its own.
  const std::vector<Case> cases = {
      {"no stored spaces",
       {},
       R"([{"id":"main","name":"Sanctuary","main":true,"outputs":["/main/1","/main/2"]},)"
       R"({"id":"mix-mtx-3","name":"Mix 3","outputs":["/mtx/3"],"usher":true,"balance":true},)"
       R"({"id":"mix-bus-12","name":"Spare mix 12","outputs":["/bus/12"],"usher":true},)"
       R"({"id":"mix-mtx-5","name":"Cry","outputs":["/mtx/5"],"usher":true}])"},
      {"two spaces marked main, a blank name; a stored room with a house output, a path twice and one gone",
       {{.ID = "x", .Name = " ", .Main = true, .Outputs = {"/mtx/5"}},
        {.ID = "y", .Name = "Other", .Main = true},
        {.ID = "room-1", .Name = "Hall + cry room", .Outputs = {"/main/2", "/mtx/3", "/mtx/3", "/mtx/2"}},
        {.ID = "room-2", .Name = "Green room", .Outputs = {"/main/1"}, .Areas = "lobby, hallway"}},
       R"([{"id":"main","name":"Sanctuary","main":true,"outputs":["/main/1","/mtx/5"],"saved":true},)"
       R"({"id":"room-1","name":"Hall + cry room","outputs":["/main/2","/mtx/3"],"saved":true,"shared_amp":true,)"
       R"("usher":true,"balance":true},)"
       R"({"id":"room-2","name":"Green room","outputs":["/main/1"],"areas":"lobby, hallway","saved":true,)"
       R"("shared_amp":true},)"
       R"({"id":"mix-bus-12","name":"Spare mix 12","outputs":["/bus/12"],"usher":true}])"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base::Json(buildFrames(c.spaces, view)).dump(), c.want) << c.name;
  }
  // The main frame is there even with no output to put in it, so a reader of the frames can count
  // on finding it.
  EXPECT_EQ(base::Json(buildFrames({}, RoomsView{.MainRoom = "Main room"})).dump(),
            R"([{"id":"main","name":"Main room","main":true,"outputs":[]}])")
      << "no outputs at all";
}

}  // namespace
}  // namespace tovanel::stage::rooms
