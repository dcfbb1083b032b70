/*
 * Checks the ticks and marks kept for a band file, the item list worked out from the band file and
 * cached console values, and the plain rules for hints, gain moves and show names. Tests on the
 * fixture put console values straight into a cache, load a band file with Use, call the function
 * under test and compare its structs, messages or JSON. Ticks and marks sit in the service's
 * Soundcheck memory under the band file in use, so tests switch files to show what stays apart. A
 * test that checks times sets a fake clock there before its first tick or mark.
 */
#include "internal/stage/soundcheck/linecheck.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/sourcetypes/types.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"
#include "internal/stage/whatitis_test.h"
#include "internal/state/cache.h"

namespace tovanel::stage::soundcheck {
namespace {

class LineCheckTest : public stage_test::ServiceTest {
 protected:
  LineCheckTest() : ServiceTest("stage-linecheck") {
    // cache_ and change_ already exist here: member initialisers run before the constructor's
    // body. A value a test puts in cache_ is then one the service's assistant can read.
    change_->Cache = cache_;
    svc_.Assistant = change_;
  }
  // A path never put here counts as not read, which differs from an empty name put on purpose;
  // ConsoleAndBandFileDisagree uses both.
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }
  // Channel n takes the socket group.number.
  void Patch(int n, const std::string& group, int number) {
    // A socket is two console values, its group as text and its number as a float: Patch(1, "A",
    // 3) puts channel 1 on A.3.
    Put("/ch/" + std::to_string(n) + "/in/conn/grp", group);
    Put("/ch/" + std::to_string(n) + "/in/conn/in", static_cast<double>(number));
  }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
};

// The channels run against the order of the file (Vox 3, Keys 1, Pastor 4, Tracks 2), so a list in
// file order can't pass for one in channel order. Keys is a pair, Vox wants phantom and Pastor is
// speech.
constexpr const char* kLineCheckBand = R"(band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Ana
    sources:
      - {name: Vox, kind: vocal-mic, port: A.1, channel: 3, phantom: true}
      - {name: Keys, kind: keyboard, port: A.3-4, stereo: true, channel: 1}
  - name: Bo
    sources: [{name: Pastor, kind: vocal-mic, source_type: speech, port: A.5, channel: 4}]
playback:
  sources: [{name: Tracks, kind: playback, port: USB.1, channel: 2}]
)";

TEST_F(LineCheckTest, TicksPerBandFileWholeSecondsAndCopies) {
  base::FakeClock clock;
  // Set before the first tick, so the times compared below come from this clock. The line marks
  // have a clock of their own, set in MarksHeardSkippedReset.
  svc_.Soundcheck->Checklists.clock = &clock;
  Use(kLineCheckBand);
  ASSERT_EQ(Tick(svc_, "Vox@A.1", true, "Ana"), base::Error{});
  // Not a whole number of seconds: from a clock that starts on a whole second, the next tick falls
  // on a half, which the kept time has to drop.
  clock.Advance(std::chrono::milliseconds(1500));
  ASSERT_EQ(Tick(svc_, "Vox@A.1", true, ""), base::Error{});
  ASSERT_EQ(Tick(svc_, "happy:Ana", true, "Ana"), base::Error{});
  ASSERT_EQ(Tick(svc_, "never", false, "x"), base::Error{}) << "unticking what was never ticked is no error";

  auto ticks = checklist(svc_, svc_.File());
  ASSERT_EQ(ticks.size(), 2u);
  const Check& c = ticks.at("Vox@A.1");
  // The later tick came without a name, so Ana's is overwritten, not carried over.
  EXPECT_EQ(c.By, "");
  EXPECT_EQ(c.At, clock.Now().UTC().Truncate(std::chrono::seconds(1)));
  const base::Json j = c;
  // An empty name is left out of the JSON altogether instead of being written as "".
  EXPECT_FALSE(j.contains("by"));
  EXPECT_EQ(j["at"].get<std::string>().back(), 'Z');
  EXPECT_EQ(j["at"].get<std::string>().find('.'), std::string::npos) << "no fraction";

  // Unticks the live memory to show that checklist handed out a copy: the map taken above still
  // holds both keys.
  ASSERT_EQ(Tick(svc_, "Vox@A.1", false, ""), base::Error{});
  EXPECT_EQ(ticks.size(), 2u) << "the copy taken before stays as it was";

  // A reset clears this band file's ticks, happy marks included, and no other's.
  const std::string first = svc_.File();
  svc_.SetBandFile(first + ".other");
  ASSERT_EQ(Tick(svc_, "kick", true, "Cy"), base::Error{});
  // ResetChecklist takes no path and clears the file in use, so the first file has to be put back
  // before the call.
  svc_.SetBandFile(first);
  ResetChecklist(svc_);
  EXPECT_TRUE(checklist(svc_, first).empty());
  EXPECT_EQ(checklist(svc_, first + ".other").size(), 1u);

  // With an empty path there is no file to keep a tick under, so it is refused rather than kept
  // under "".
  svc_.SetBandFile("");
  EXPECT_EQ(Tick(svc_, "kick", true, "Cy"), ErrNoBandFile);
}

// Any page can name any key: a band file keeps at most kMaxMarkKeys of
// them in each memory, and a new one past that is refused.
TEST_F(LineCheckTest, EachMemoryKeepsAtMostAThousandKeys) {
  Use(kLineCheckBand);
  // Both memories fill in step. If they shared one limit of 1000, this loop would be refused
  // halfway, after 500 ticks and 500 marks.
  for (size_t i = 0; i < kMaxMarkKeys; ++i) {
    ASSERT_EQ(Tick(svc_, "item" + std::to_string(i), true, ""), base::Error{});
    ASSERT_EQ(MarkLine(svc_, "in" + std::to_string(i), "heard"), base::Error{});
  }
  EXPECT_EQ(Tick(svc_, "one more", true, "").Message(),
            "the checklist holds 1000 items already: reset it before ticking more");
  EXPECT_EQ(MarkLine(svc_, "one more", "skipped").Message(),
            "the line check holds marks for 1000 inputs already: reset it before marking more");
  // The limit is on new keys, so a full memory must look for the key before it refuses.
  EXPECT_EQ(Tick(svc_, "item5", true, "Ana"), base::Error{}) << "a key already kept may change";
  // Resetting one mark works in a full memory but leaves its entry in place, as
  // MarksHeardSkippedReset shows. Room for a new mark comes from ResetLineCheck below.
  EXPECT_EQ(MarkLine(svc_, "in5", "reset"), base::Error{});
  // Unlike a mark's reset, an untick removes the key: 1000 items become 999, and "one more" fits.
  EXPECT_EQ(Tick(svc_, "item5", false, ""), base::Error{});
  EXPECT_EQ(Tick(svc_, "one more", true, ""), base::Error{}) << "room again after an untick";
  ResetLineCheck(svc_);
  EXPECT_EQ(MarkLine(svc_, "one more", "skipped"), base::Error{});
  ResetChecklist(svc_);
}

// A page writes its items as text, key for key: the bytes must be those of
// the item's tree, with every key that can be left out in or out.
TEST(LineItemText, TheTreesBytes) {
  // Only the plain fields are given, so the keys that can be left out are tested as absent here
  // and as present in full.
  const LineItem bare{.ID = "Vox@A.1", .Name = "Vox", .Who = "Ana", .Kind = "vocal-mic", .Channel = 1};
  LineItem full = bare;
  // Quotes, angle brackets, an ampersand and a letter beyond ASCII are where two JSON writers are
  // likeliest to escape differently.
  full.Name = "Vox \"<1>\" & Talk\u00e9";
  full.Plug = "Stage box · socket 1";
  full.Port = "A.1";
  full.Hint = "Sing";
  full.GainPath = "/io/in/A/1/g";
  full.Gain = 23.5;
  full.Speech = full.Phantom = full.PhantomOn = full.Patched = true;
  full.BandChannel = 3;
  full.Mismatch = "the band file says channel 3";
  full.Mark = Mark{.Heard = true, .GainSet = true, .Skipped = true, .GainDB = -0.1,
                   .At = base::Time::FromUnix(1700000000, 0)};
  LineItem marked = bare;
  // A gain of exactly zero beside a mark that is skipped but not heard: both writers must agree on
  // whether such values are written.
  marked.Gain = 0.0;
  marked.Mark.Skipped = true;
  for (const LineItem* item : std::initializer_list<const LineItem*>{&bare, &full, &marked}) {
    base::JSONWriter w;
    // The text is written directly here and by way of a JSON tree below. Comparing bytes also
    // catches a different order of keys or form of number, which comparing parsed values would
    // miss.
    WriteJSON(w, *item);
    auto text = w.Take();
    ASSERT_TRUE(text) << text.error().Message();
    auto tree = base::MarshalJSON(base::Json(*item));
    ASSERT_TRUE(tree) << tree.error().Message();
    EXPECT_EQ(*text, *tree) << item->Name;
  }
}

// The rows come in near pairs that show where a rule stops. "Tom1" and "Toms 1" are toms, yet
// "Kickback" is no kick and "Bassoon" no bass; "Drums L/R" is the whole kit, "Drums L" is not. A
// voice by type or kind comes before a drum's name, so "Snare Vox" is sung into.
TEST(Hint, FirstRuleThatHolds) {
  struct Case {
    std::string name, kind;
    std::string type;  // the source's own type
    std::string want;
    // The player's name, empty for none. It keeps a person called Tom from being taken for a drum:
    // "Tom Gtr" played by Tom gets "Play your loudest part", while a source called just "Tom" on
    // an instrument mic still gets "Tom hits".
    std::string player = "";
  } cases[] = {
      {"Kick In", "instrument-mic", "other", "Steady kick hits"},
      {"Snare Top", "instrument-mic", "other", "Snare hits, then a few rim shots"},
      {"HiHat", "instrument-mic", "other", "Hi-hat, closed then open"},
      {"Floor Tom", "instrument-mic", "other", "Floor tom hits"},
      {"Rack Tom", "instrument-mic", "other", "Tom hits"},
      {"OH L", "instrument-mic", "other", "Play the whole kit, cymbals too"},
      {"John", "vocal-mic", "other", "Sing the loudest part of a song, right up on the mic"},
      {"Tom Gtr", "di", "other", "Play your loudest part", "Tom"},
      {"Tom Vox", "vocal-mic", "other", "Sing the loudest part of a song, right up on the mic", "Tom Lee"},
      {"Tom Vox", "vocal-mic", "other", "Sing the loudest part of a song, right up on the mic", "Mia"},
      {"Kick Talk", "vocal-mic", "speech", "Talk at speaking level, a hand's width from the mic", "Mia"},
      {"Snare Vox", "vocal-mic", "other", "Sing the loudest part of a song, right up on the mic"},
      {"Tom", "instrument-mic", "other", "Tom hits", "Tom"},
      {"Rack Tom", "instrument-mic", "other", "Tom hits", "Ana"},
      {"Toms 1", "instrument-mic", "other", "Tom hits"},
      {"Tom1", "instrument-mic", "other", "Tom hits"},
      {"OH1", "instrument-mic", "other", "Play the whole kit, cymbals too"},
      {"Overheads", "instrument-mic", "other", "Play the whole kit, cymbals too"},
      {"Hi-Hat", "instrument-mic", "other", "Hi-hat, closed then open"},
      {"Chat Mic", "vocal-mic", "speech", "Talk at speaking level, a hand's width from the mic"},
      {"Basso Vox", "vocal-mic", "other", "Sing the loudest part of a song, right up on the mic"},
      {"Bassoon", "instrument-mic", "other", "Play your loudest part"},
      {"Kickback", "instrument-mic", "other", "Play your loudest part"},
      {"Drums L", "di", "other", "Play your loudest part"},
      {"Click", "playback", "other", "Start the click"},
      {"Cue Mic", "vocal-mic", "speech", "Play a spoken cue"},
      {"Pads", "e-drum", "other", "Play the whole kit"},
      {"Drums L/R", "di", "other", "Play the whole kit"},
      {"Pastor", "vocal-mic", "speech", "Talk at speaking level, a hand's width from the mic"},
      {"Lead", "vocal-mic", "other", "Sing the loudest part of a song, right up on the mic"},
      {"Tracks", "playback", "playback", "Play the loudest part of a track"},
      {"DJ Deck", "di", "other", "Play a loud track"},
      {"Bass DI", "di", "other", "Play hard, low notes too"},
      {"Synth", "keyboard", "keys", "Play loud chords, full range"},
      {"Piano L", "di", "other", "Play loud chords, full range"},
      {"Fiddle", "instrument-mic", "other", "Play your loudest part"},
      {"Lead", "Vocal-Mic", "other", "Play your loudest part"},  // kinds match exactly
      // Typed as a voice, it is sung into whatever its kind says.
      {"Snare BV", "instrument-mic", "backing-vocal", "Sing the loudest part of a song, right up on the mic"},
      {"Snare BV", "instrument-mic", "snare", "Snare hits, then a few rim shots"},
      // The lead singer's mic of no kind is sung into.
      {"Ben", "", "lead-vocal", "Sing the loudest part of a song, right up on the mic", "Ben"},
      // A kit on one mic is the whole kit; a track is by its type.
      {"Kit", "drum-mic", "drums", "Play the whole kit"},
      {"Walk-in", "", "playback", "Play the loudest part of a track"},
  };
  for (const Case& c : cases) {
    band::Source s{.Name = c.name, .Kind = c.kind};
    const sourcetypes::Type* type = sourcetypes::Default(c.type);
    // Stops a mistyped type name in the table from being dereferenced as null below.
    ASSERT_NE(type, nullptr) << c.type;
    // The third argument is the wording a speech hint puts after "Talk at"; the church edition
    // further down gets "preaching level" there.
    EXPECT_EQ(Hint(s, *type, "speaking level", c.player), c.want) << c.name << " of " << c.player;
  }
}

TEST_F(LineCheckTest, ItemsByChannelWithGainPatchAndMarks) {
  Use(kLineCheckBand);
  Put("/ch/1/name", std::string("Keys"));
  // Keys is on A.3-4 in the band file, and the channel takes only the first socket of the pair,
  // A.3.
  Patch(1, "A", 3);
  Put("/io/in/A/3/g", 24.5);
  Put("/io/in/A/1/g", std::string("2k5"));  // read as state::Number reads it
  Put("/io/in/A/1/vph", 1.0);
  Patch(3, "A", 1);
  Put("/ch/3/name", std::string("Vox"));
  Put("/ch/2/name", std::string("Tracks"));
  // A mark is kept under the item's ID, the source's name and its port as written, so a pair keeps
  // its whole "A.3-4".
  ASSERT_EQ(MarkLine(svc_, "Keys@A.3-4", "heard"), base::Error{});

  auto lc = LineCheckOf(svc_);
  ASSERT_TRUE(lc) << lc.error().Message();
  std::vector<std::string> ids;
  for (const auto& it : lc->Items) ids.push_back(it.ID);
  // Channels 1, 2, 3 and 4. Pastor has no name on the console and still gets an item, from the
  // band file's channel.
  EXPECT_EQ(ids, (std::vector<std::string>{"Keys@A.3-4", "Tracks@USB.1", "Vox@A.1", "Pastor@A.5"}))
      << "by console channel";
  EXPECT_EQ(lc->Total, 4);
  EXPECT_EQ(lc->Heard, 1);
  EXPECT_EQ(lc->Target, -12);

  const LineItem& keys = lc->Items[0];
  EXPECT_EQ(keys.GainPath, "/io/in/A/3/g");
  EXPECT_EQ(keys.Gain, 24.5);
  EXPECT_TRUE(keys.Patched) << "a pair counts by its first socket";
  EXPECT_TRUE(keys.Mark.Heard);
  EXPECT_EQ(keys.Who, "Ana");

  const LineItem& vox = lc->Items[2];
  // The console's text "2k5" has the k in place of the decimal point: 2.5 thousand, so 2500.
  EXPECT_EQ(vox.Gain, 2500);
  EXPECT_TRUE(vox.Phantom);
  // Phantom is what the band file asks for; PhantomOn is what the console's vph value says.
  EXPECT_TRUE(vox.PhantomOn);
  EXPECT_FALSE(lc->Items[3].Patched) << "channel 4 takes nothing";
  EXPECT_TRUE(lc->Items[3].Speech);
  EXPECT_EQ(lc->Items[3].Hint, "Talk at speaking level, a hand's width from the mic");
  EXPECT_EQ(lc->Items[1].Who, "Playback");
  // The path follows from the port alone, so it is there even while no gain has been read.
  EXPECT_TRUE(lc->Items[1].GainPath == "/io/in/USB/1/g");
  EXPECT_FALSE(lc->Items[1].Gain) << "no value read";

  const base::Json j = *lc;
  EXPECT_EQ(j["items"][0]["heard"], true);
  EXPECT_FALSE(j["items"][1].contains("gain_db"));
  // An input never marked still writes its time, as the zero time, where an unread gain has its
  // key left out.
  EXPECT_EQ(j["items"][1]["at"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(j["items"][1]["patched"], false);
  EXPECT_EQ(j["autogain"]["changes"], base::Json::array());
  EXPECT_FALSE(j.contains("off_console")) << "every input on a channel";

  // The edition is asked again on each call, so the same service words its speech hint anew
  // without reloading the band.
  svc_.Edition = [] { return std::string("church"); };
  lc = LineCheckOf(svc_);
  ASSERT_TRUE(lc);
  EXPECT_EQ(lc->Items[3].Hint, "Talk at preaching level, a hand's width from the mic");
}

// What to play, by what each source is before what it is called: a tom
// named Vocal Tom is hit, the lead singer's mic of no kind (Read your setup
// named Ben the lead) and a backing singer's Kick Vox are sung into; Music
// Vox, a channel only the console has, is no input of the band's.
TEST_F(LineCheckTest, WhatToPlayByWhatEachSourceIs) {
  Use(stage_test::kWhatItIsBand);
  Put("/ch/6/name", std::string("Music Vox"));
  auto lc = LineCheckOf(svc_);
  ASSERT_TRUE(lc) << lc.error().Message();
  std::map<std::string, std::string> got;
  for (const LineItem& it : lc->Items) got[it.Name] = it.Hint;
  const std::map<std::string, std::string> want = {
      {"Ben", "Sing the loudest part of a song, right up on the mic"},
      {"Ben Gtr", "Play your loudest part"},
      {"Vocal Tom", "Tom hits"},
      {"Kick Vox", "Sing the loudest part of a song, right up on the mic"},
      {"Kit", "Play the whole kit"},
      {"Snare", "Snare hits, then a few rim shots"},
  };
  // Comparing whole maps also shows that Music Vox gave no item.
  EXPECT_EQ(got, want);
}

TEST_F(LineCheckTest, ConsoleAndBandFileDisagree) {
  Use(R"(band: Trio
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Cy
    sources:
      - {name: Kick, kind: instrument-mic, port: A.1, channel: 5}
      - {name: Gone, kind: di, port: A.2}
      - {name: Far, kind: di, port: A.4, channel: 6}
      - {name: Odd, kind: di, port: A.5, channel: 8}
)");
  // Odd's channel 8 has another name and no channel is called Odd, so the item stays on 8 with a
  // warning.
  Put("/ch/8/name", std::string("Bass2"));
  Put("/ch/5/name", std::string("Bass"));
  // Kick is found by name on channel 7, so the item follows the console there and keeps the band
  // file's 5 for the mismatch.
  Put("/ch/7/name", std::string("Kick"));
  // An empty name contradicts nothing: Far stays on its band channel 6 without a mismatch.
  Put("/ch/6/name", std::string(""));
  auto lc = LineCheckOf(svc_);
  ASSERT_TRUE(lc) << lc.error().Message();
  ASSERT_EQ(lc->Items.size(), 3u) << "a source the console carries nowhere and with no band channel gives none";
  EXPECT_EQ(lc->Items[0].ID, "Far@A.4");
  EXPECT_EQ(lc->Items[0].Mismatch, "");
  EXPECT_EQ(lc->Items[1].Channel, 7);
  EXPECT_EQ(lc->Items[1].BandChannel, 5);
  EXPECT_EQ(lc->Items[1].Mismatch, "The console has Kick on channel 7; the band file says channel 5.");
  EXPECT_EQ(lc->Items[2].Channel, 8);
  EXPECT_EQ(lc->Items[2].BandChannel, 8);
  EXPECT_EQ(lc->Items[2].Mismatch,
            "The band file puts Odd on channel 8, but on the console channel 8 is Bass2. Check the patch, or read the "
            "console's setup again.");
  EXPECT_EQ(lc->OffConsole, 1) << "Gone is the band's, off the console";
  EXPECT_EQ(base::Json(*lc)["off_console"], 1);
}

// Two services keep apart what they remember unless handed the same
// memory: nothing of one band file's load-in is kept for the process.
TEST(SoundcheckMemory, OwnedByTheServiceOrHandedIn) {
  Service a, b, c;
  // c now points at the same memory as a, while b keeps its own. All three use the same path, so
  // only the memory can tell them apart.
  c.Soundcheck = a.Soundcheck;
  a.SetBandFile("band.yaml");
  b.SetBandFile("band.yaml");
  c.SetBandFile("band.yaml");
  ASSERT_EQ(Tick(a, "kick", true, "Ann"), base::Error{});
  EXPECT_TRUE(checklist(b, "band.yaml").empty());
  EXPECT_EQ(checklist(c, "band.yaml").at("kick").By, "Ann");
  EXPECT_NE(&a.Claims(), &b.Claims()) << "each keeps its own bus claims";
}

TEST_F(LineCheckTest, MarksHeardSkippedReset) {
  base::FakeClock clock;
  svc_.Soundcheck->LineMarks.clock = &clock;
  Use(kLineCheckBand);
  auto mark = [&](const char* state) {
    EXPECT_EQ(MarkLine(svc_, "Vox@A.1", state), base::Error{});
    // The inner lambda returns by value, so each Mark is a copy that later marks don't change.
    return svc_.Soundcheck->LineMarks.With([&](auto& m) { return m.at(svc_.File()).at("Vox@A.1"); });
  };
  Mark m = mark("skipped");
  EXPECT_TRUE(m.Skipped);
  m = mark("heard");
  EXPECT_TRUE(m.Heard);
  EXPECT_FALSE(m.Skipped) << "heard clears skipped";
  m = mark("skipped");
  EXPECT_TRUE(m.Heard) << "skipped keeps heard";
  clock.Advance(std::chrono::seconds(3));
  m = mark("reset");
  // Every field but the time is back to its default. The entry itself stays, stamped with the
  // moment of the reset.
  EXPECT_EQ(m, (Mark{.At = clock.Now().UTC().Truncate(std::chrono::seconds(1))}));

  // States match by exact case, and the refusal quotes what was sent.
  EXPECT_EQ(MarkLine(svc_, "Vox@A.1", "Heard").Message(), R"(mark an input heard, skipped or reset, not "Heard")");
  ResetLineCheck(svc_);
  // The band file's whole entry goes, not just the marks in it.
  EXPECT_EQ(svc_.Soundcheck->LineMarks.With([&](auto& all) { return all.count(svc_.File()); }), 0u);
  svc_.SetBandFile("");
  EXPECT_EQ(MarkLine(svc_, "Vox@A.1", "heard"), ErrNoBandFile);
}

TEST_F(LineCheckTest, EmptyBand) {
  Use("band: Nobody\nstage: {width_m: 6, depth_m: 4}\nmusicians: []\n");
  auto lc = LineCheckOf(svc_);
  ASSERT_TRUE(lc) << lc.error().Message();
  const base::Json j = *lc;
  // No inputs must give an empty list and not null, so that a page can loop over it unchecked.
  EXPECT_EQ(j["items"], base::Json::array());
  EXPECT_EQ(j["total"], 0);
  EXPECT_EQ(j["target_db"], -12.0);
}

// The step is -12 less the peak, rounded to the nearest half with ties away from zero: a peak of
// -13.25 wants 1.25 and gets 1.5. One move raises the gain by 12 at most, and the result stays
// within -3 to 60.
TEST(GainArithmetic, StepCapAndLimits) {
  struct Case {
    double gain, peak;
    double step, to;
    bool capped;
  } cases[] = {
      {20, -24, 12, 32, false},  {20, -30, 18, 32, true},   {20, -12.7, 0.5, 20.5, false},
      {20, -13.5, 1.5, 21.5, false}, {20, -10.25, -2, 18, false}, {58, -18, 6, 60, false},
      {60, -15, 3, 60, false},   {0, 6, -18, -3, false},    {30, -3, -9, 21, false},
      {20, -40, 28, 32, true},   {20, -13.25, 1.5, 21.5, false}, {20, -10.75, -1.5, 18.5, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GainStep(c.peak), c.step) << c.peak;
    const GainMove m = MoveGain(c.gain, GainStep(c.peak));
    EXPECT_EQ(m.To, c.to) << c.gain << " " << c.peak;
    // Capped tells of the limit on a rise, not of the ends of the range: 20 plus 18 stops at 32
    // and is capped, while 58 plus 6 stops at 60 and is not.
    EXPECT_EQ(m.Capped, c.capped) << c.peak;
  }
}

TEST(ShowName, SlugDateAndEdges) {
  const base::Time at = base::Time::Date(2026, 6, 1, 19, 30, 0, 0);
  EXPECT_EQ(ShowName("The Blue Notes", at), "the-blue-notes-2026-06-01-1930");
  EXPECT_EQ(ShowName("!!!", at), "2026-06-01-1930") << "an empty slug leaves no leading dash";
  const std::string longName(80, 'a');
  const std::string got = ShowName(longName, at);
  // The date and time with their leading dash take 16 characters, so the slug is cut to 48 and the
  // time is never lost.
  EXPECT_EQ(got.size(), 64u);
  EXPECT_TRUE(got.ends_with("-2026-06-01-1930"));
}

}  // namespace
}  // namespace tovanel::stage::soundcheck
