/*
 * Checks how console values are read as a channel's treatment, put into words, compared with
 * presets and turned into writes. The early tests call free functions on hand-built values. The
 * PresetTest ones run a service over an in-memory cache, with presets stored in a temporary
 * folder. ChannelValues feeds both groups: its off-step numbers come back raw from
 * ChannelTreatment and fitted from CurrentTreatment. In the fixture tests, Use and Put have to run
 * before the calls they prepare, because the band file and the cached values are what those calls
 * read.
 */
#include "internal/stage/soundcheck/treatments.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/sourcetypes/store.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::soundcheck {
namespace {

using sourcetypes::Comp;
using sourcetypes::Cut;
using sourcetypes::Treatment;

TEST(TreatmentValues, AsNumberAndSameValue) {
  EXPECT_EQ(AsNumber(assistant::Value(2.5)), 2.5);
  EXPECT_EQ(AsNumber(assistant::Value(true)), 1);
  // The k sits where the decimal point would, in either case, and outer spaces are dropped: " 2k5
  // " is 2.5 thousand, 1K2 is 1200. Without a digit ahead of the k the text is no number, and
  // neither is an empty value; both give nullopt rather than 0.
  EXPECT_EQ(AsNumber(assistant::Value(std::string(" 2k5 "))), 2500);
  EXPECT_EQ(AsNumber(assistant::Value(std::string("1K2"))), 1200);
  EXPECT_EQ(AsNumber(assistant::Value(std::string("k5"))), std::nullopt);
  EXPECT_EQ(AsNumber(assistant::Value(std::string("COMP"))), std::nullopt);
  EXPECT_EQ(AsNumber(assistant::Value()), std::nullopt);

  // The tolerance scales with the wanted value, about one percent: 100.9 passes for 100 and 101.1
  // doesn't. Around zero a percentage would allow nothing, so a small fixed margin applies there,
  // letting 0.04 through and stopping 0.06. Text compares without regard to case, and text that
  // reads as a number equals that number.
  struct Case {
    assistant::Value have, want;
    bool same;
  } cases[] = {
      {100.04, 100.0, true},  {100.9, 100.0, true},   {101.1, 100.0, false}, {0.04, 0.0, true},
      {0.06, 0.0, false},     {std::string("comp"), std::string("COMP"), true},
      {std::string("1"), 1.0, true}, {std::string("LA"), std::string("COMP"), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameValue(c.have, c.want), c.same) << assistant::TextOf(c.have) << " " << assistant::TextOf(c.want);
  }
}

TEST(TreatmentWords, RoundedAndSigned) {
  // Rounding comes before the sign is chosen, so -0.04 has no minus left to show. Negative values
  // use the true minus sign U+2212, not the ASCII hyphen, and a text comparison has to use the
  // same character.
  EXPECT_EQ(SignedDB(-0.04), "0 dB");
  EXPECT_EQ(SignedDB(2.25), "+2.3 dB");
  EXPECT_EQ(SignedDB(-3.5), "\u22123.5 dB");
  // The unit is picked from the unrounded frequency: 999.6 is still below 1000, so it stays in Hz
  // and only then rounds up to 1000.
  EXPECT_EQ(HzWords(999.6), "1000 Hz");
  EXPECT_EQ(HzWords(1000), "1 kHz");
  EXPECT_EQ(HzWords(2500), "2.5 kHz");
  EXPECT_EQ(BandWords({.Hz = 250, .GainDB = 0, .Q = 2}), "flat");
  EXPECT_EQ(BandWords({.Hz = 3150, .GainDB = -4, .Q = 8.04}), "\u22124 dB at 3.2 kHz, Q 8");
  EXPECT_EQ(CompWords(std::nullopt), "off");
  // The ratio is worded without its fraction, 3.2 as 3:1, and a make-up gain of zero is left out
  // of the sentence.
  EXPECT_EQ(CompWords(Comp{.On = true, .ThresholdDB = -20, .Ratio = 3.2}), "3:1 from \u221220 dB");
  EXPECT_EQ(CompWords(Comp{.On = true, .ThresholdDB = -10, .Ratio = 4, .MakeupDB = 2}),
            "4:1 from \u221210 dB, make-up +2 dB");
  EXPECT_EQ(ModelWords(""), "another model");
  EXPECT_EQ(ModelWords("XYZ1"), "XYZ1");
  EXPECT_EQ(ModelWords("B160"), "BDX 160 Comp") << "the console model's own name";
  EXPECT_EQ(AOrAn("instrument"), "an instrument");
  // Only the lower-case spelling gets "an" here, so callers see a different article for a
  // capitalised word; an empty word still yields the article and its space.
  EXPECT_EQ(AOrAn("Instrument"), "a Instrument");
  EXPECT_EQ(AOrAn(""), "a ");
  EXPECT_EQ(RoundDB(-0.04), 0);
  // Comparing with 0 can't tell negative zero from zero, so the sign bit is tested on its own; a
  // negative zero could print with a minus.
  EXPECT_FALSE(std::signbit(RoundDB(-0.04)));
}

// Channel 5 with a low cut, four EQ bands and a compressor, but no high cut. Several numbers are
// off the store's steps or limits: 19.6 Hz is under the 20 Hz floor, -3.26 dB lies between half-dB
// steps and a Q of 12 is above 10. The model code is in lower case and the ratio is text, so
// reading them also exercises the conversions.
assistant::Values ChannelValues() {
  return assistant::Values{
      {"/ch/5/flt/lc", 1.0},     {"/ch/5/flt/lcf", 19.6},   {"/ch/5/eq/on", 1.0},      {"/ch/5/eq/1g", -3.26},
      {"/ch/5/eq/1f", 19.6},     {"/ch/5/eq/1q", 12.0},     {"/ch/5/eq/2g", 0.0},      {"/ch/5/eq/2f", 500.0},
      {"/ch/5/eq/2q", 1.0},      {"/ch/5/eq/3g", 2.0},      {"/ch/5/eq/3f", 2500.0},   {"/ch/5/eq/3q", 1.0},
      {"/ch/5/eq/4g", 0.0},      {"/ch/5/eq/4f", 8000.0},   {"/ch/5/eq/4q", 1.0},      {"/ch/5/dyn/on", 1.0},
      {"/ch/5/dyn/mdl", std::string("comp")}, {"/ch/5/dyn/thr", -18.0}, {"/ch/5/dyn/ratio", std::string("3.2")},
      {"/ch/5/dyn/gain", 2.0},
  };
}

TEST(ChannelTreatment, ReadOut) {
  assistant::Values v = ChannelValues();
  Treatment t = ChannelTreatment(v, "/ch/5");
  ASSERT_TRUE(t.LowCut);
  // ChannelTreatment reports what the console holds: 19.6 Hz and 3.2:1 come back unrounded.
  // Fitting to what the store accepts happens in CurrentTreatment.
  EXPECT_EQ(*t.LowCut, (Cut{.On = true, .Hz = 19.6}));
  EXPECT_FALSE(t.HighCut);
  ASSERT_EQ(t.EQ.size(), 4u);
  ASSERT_TRUE(t.Comp);
  EXPECT_EQ(*t.Comp, (Comp{.On = true, .ThresholdDB = -18, .Ratio = 3.2, .MakeupDB = 2}));
  EXPECT_FALSE(OtherComp(v, "/ch/5")) << "COMP in any case";

  v.Set("/ch/5/eq/on", 0.0);
  EXPECT_TRUE(ChannelTreatment(v, "/ch/5").EQ.empty()) << "a switched-off EQ has no bands";
  v.Set("/ch/5/eq/on", 1.0);
  // One gain that isn't a number discards the other three bands as well, so code that indexes EQ
  // can rely on its size being four or zero.
  v.Set("/ch/5/eq/3g", std::string("x"));
  EXPECT_TRUE(ChannelTreatment(v, "/ch/5").EQ.empty()) << "four bands or none";

  v.Set("/ch/5/dyn/mdl", std::string("B160"));
  t = ChannelTreatment(v, "/ch/5");
  ASSERT_TRUE(t.Comp);
  // The optional is set even though the compressor isn't the console's standard one. OtherComp is
  // what tells this case from a standard compressor that is merely switched off.
  EXPECT_EQ(*t.Comp, Comp{}) << "a foreign compressor reads as off, all zeros";
  EXPECT_TRUE(OtherComp(v, "/ch/5"));

  assistant::Values bare{{"/ch/6/dyn/on", 1.0}};
  EXPECT_TRUE(OtherComp(bare, "/ch/6")) << "no model code and no threshold";
  EXPECT_FALSE(OtherComp(assistant::Values{{"/ch/6/dyn/thr", -10.0}}, "/ch/6"));

  EXPECT_FALSE(MatchesTreatment(ChannelValues(), "/ch/5", Treatment{})) << "no channel is on an empty treatment";
  // 19.6 against 19.7 is within the one percent margin. Only the parts the treatment sets are
  // compared, so the channel's EQ and compressor don't matter here.
  EXPECT_TRUE(MatchesTreatment(ChannelValues(), "/ch/5", Treatment{.LowCut = Cut{.On = true, .Hz = 19.7}}));
  EXPECT_FALSE(MatchesTreatment(ChannelValues(), "/ch/5", Treatment{.HighCut = Cut{.On = false}}))
      << "a missing value is no match";
}

// A cut counts as narrow from -3 dB down and from Q 4 up, both limits included. Of the current
// bands, 300 Hz (-3 dB, Q 4) and 900 Hz (-6 dB, Q 8) qualify; the third misses on gain and the
// fourth on Q.
TEST(KeepNarrowCuts, FoundKeptAndMoved) {
  const std::vector<sourcetypes::EQBand> flat = {{100, 0, 1}, {500, 0, 1}, {2500, 0, 1}, {8000, 0, 1}};
  Treatment cur{.EQ = {{300, -3, 4}, {900, -6, 8}, {2500, -2.9, 6}, {6000, -5, 3.9}}};
  Treatment preset{.EQ = {{120, 2, 1}, {400, -1, 1}, {3000, 1, 1}, {8000, 0, 1}}};

  auto [kept, cuts] = KeepNarrowCuts(cur, preset, true);
  ASSERT_EQ(cuts.size(), 2u) << "-2.9 dB and Q 3.9 are not narrow";
  // Band and To count from 1, while the EQ vector counts from 0: To 4 is kept.EQ[3].
  EXPECT_EQ(cuts[0].Band, 1);
  EXPECT_EQ(cuts[0].To, 4) << "moves to the only flat band";
  EXPECT_EQ(cuts[1].Band, 2);
  EXPECT_EQ(cuts[1].To, 2) << "no flat band left: stays and replaces the preset's";
  EXPECT_EQ(kept.EQ[3], cur.EQ[0]);
  EXPECT_EQ(kept.EQ[1], cur.EQ[1]);
  // The slot a moved cut came from goes to the preset's own band, so moving the 300 Hz cut costs
  // the preset only its flat fourth band.
  EXPECT_EQ(kept.EQ[0], preset.EQ[0]);

  // With keeping turned off the preset goes through unchanged, yet the cuts are still listed with
  // Kept false, so a caller can say what would be lost.
  auto [dropped, listed] = KeepNarrowCuts(cur, preset, false);
  EXPECT_EQ(dropped.EQ, preset.EQ);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_FALSE(listed[0].Kept);

  Treatment same{.EQ = cur.EQ};
  EXPECT_TRUE(KeepNarrowCuts(cur, same, true).second.empty()) << "a preset that makes the cut itself";
  EXPECT_TRUE(KeepNarrowCuts(cur, Treatment{}, true).second.empty()) << "no four bands, no cuts";
  (void)flat;
}

TEST(TreatmentChanges, ModelSwitchesThenSettings) {
  // Starts from a foreign compressor that is on and an EQ whose model isn't known, so both model
  // switches are needed.
  assistant::Values v{{"/ch/3/dyn/mdl", std::string("B160")}, {"/ch/3/dyn/on", 1.0}, {"/ch/3/eq/on", 1.0}};
  Treatment t{.EQ = {{100, 0, 1}, {500, 0, 1}, {2500, 0, 1}, {8000, 0, 1}},
              .Comp = Comp{.On = true, .ThresholdDB = -20, .Ratio = 3}};
  TreatmentWrites w = TreatmentChanges(v, "/ch/3", t);
  ASSERT_GE(w.Requests.size(), 2u);
  // The models have to be switched ahead of the settings, since the settings that follow are meant
  // for the standard compressor and EQ.
  EXPECT_EQ(w.Requests[0].Path, "/ch/3/dyn/mdl");
  EXPECT_EQ(w.Requests[1].Path, "/ch/3/eq/mdl");
  ASSERT_GE(w.Lines.size(), 2u);
  EXPECT_EQ(w.Lines[0], "Compressor: " + ModelWords("B160") + " → the WING's own compressor");
  EXPECT_EQ(w.Lines[1], "EQ: the WING's standard EQ");
  // The old state reads "off" although dyn/on is 1, because a foreign compressor is read as a
  // compressor that is off.
  EXPECT_EQ(w.Lines.back(), "Compressor: off → 3:1 from \u221220 dB");
  EXPECT_TRUE(TreatmentChanges(v, "/ch/3", Treatment{}).Requests.empty());
}

TEST(StartingWords, LinesAndNote) {
  StartingPlan plan{.Channels = {{.Channel = 3, .Name = "Vox", .TypeName = "Lead vocal", .Preset = "Default",
                                  .LevelDB = 0},
                                 {.Channel = 5, .Name = "Kick", .TypeName = "Kick", .Preset = "Punch", .LevelDB = 0.5}},
                    .Skipped = {{.Channel = 1, .Name = "Bass", .Why = "already has it"},
                                {.Channel = 2, .Name = "Keys", .Why = "tuned by hand"},
                                {.Channel = 4, .Name = "Gtr", .Why = "on its default preset"}}};
  // Preset names are lower-cased inside the sentence, and a level change of 0 is worded as "about
  // the same level" instead of 0 dB.
  EXPECT_EQ(StartingLines(plan), (std::vector<std::string>{"ch 3 Vox: Lead vocal, default (about the same level)",
                                                           "ch 5 Kick: Kick, punch (about +0.5 dB)"}));
  EXPECT_EQ(SkippedNote(plan),
            "Starting treatments leave Keys (tuned by hand) and Gtr (on its default preset) as they are.");
  // Leaves only Bass, whose reason is "already has it". That reason never reaches the note, so
  // nothing remains to say and the text is empty rather than a sentence with no names.
  plan.Skipped.resize(1);
  EXPECT_EQ(SkippedNote(plan), "");
  // Pins the token of an empty request list. A change to the text form of requests or to the way
  // the token is derived shows up here, and would make tokens handed out earlier stop matching.
  EXPECT_EQ(Token16(RequestsText({})), "4f53cda18c2baa0c");
  EXPECT_EQ(RequestsText({{"/ch/1/eq/1g", 2.5}, {"/ch/1/dyn/mdl", std::string("COMP")}}),
            "[{/ch/1/eq/1g 2.5} {/ch/1/dyn/mdl COMP}]");
  // The values themselves count, not just the treatment passed in: the treatment is empty, but the
  // compressor is on at the console. A cut that is present and off, as in the next check, leaves
  // the channel untouched.
  EXPECT_FALSE(Untouched(assistant::Values{{"/ch/1/dyn/on", 1.0}}, "/ch/1", Treatment{}));
  EXPECT_TRUE(Untouched(assistant::Values{}, "/ch/1", Treatment{.LowCut = Cut{.On = false, .Hz = 80}}));
}

// UntouchedAt answers from the values alone and must agree with the longer way through
// ChannelTreatment. The expected side is computed rather than written down, so a change to the
// reading rules has to be made in both places.
TEST(StartingWords, UntouchedAtReadsAsTheChannelsTreatment) {
  // The awkward rows are those with something half read. Where one gain is missing,
  // ChannelTreatment's rule of four bands or none decides, so a raised band alone doesn't settle
  // the answer. The last row holds /ch/10, which a bare prefix match on "/ch/1" would wrongly pick
  // up.
  const std::vector<std::pair<const char*, assistant::Values>> cases = {
      {"nothing read", {}},
      {"compressor on", {{"/ch/1/dyn/on", 1.0}}},
      {"compressor off", {{"/ch/1/dyn/on", 0.0}}},
      {"low cut on", {{"/ch/1/flt/lc", 1.0}, {"/ch/1/flt/lcf", 80.0}}},
      {"low cut on, its frequency unread", {{"/ch/1/flt/lc", 1.0}}},
      {"low cut on, its frequency not a number", {{"/ch/1/flt/lc", 1.0}, {"/ch/1/flt/lcf", std::string("low")}}},
      {"low cut off", {{"/ch/1/flt/lc", 0.0}, {"/ch/1/flt/lcf", 80.0}}},
      {"high cut on", {{"/ch/1/flt/hc", 1.0}, {"/ch/1/flt/hcf", 12000.0}}},
      {"high cut on as text", {{"/ch/1/flt/hc", std::string("1")}, {"/ch/1/flt/hcf", std::string("12k")}}},
      {"EQ on, flat",
       {{"/ch/1/eq/on", 1.0}, {"/ch/1/eq/1g", 0.0}, {"/ch/1/eq/2g", 0.0}, {"/ch/1/eq/3g", 0.0}, {"/ch/1/eq/4g", 0.0}}},
      {"EQ on, one band up",
       {{"/ch/1/eq/on", 1.0}, {"/ch/1/eq/1g", 0.0}, {"/ch/1/eq/2g", 0.0}, {"/ch/1/eq/3g", 2.0}, {"/ch/1/eq/4g", 0.0}}},
      {"EQ on, a band up and another unread",
       {{"/ch/1/eq/on", 1.0}, {"/ch/1/eq/1g", -3.0}, {"/ch/1/eq/2g", 0.0}, {"/ch/1/eq/4g", 0.0}}},
      {"EQ off, a band up",
       {{"/ch/1/eq/on", 0.0}, {"/ch/1/eq/1g", 2.0}, {"/ch/1/eq/2g", 0.0}, {"/ch/1/eq/3g", 0.0}, {"/ch/1/eq/4g", 0.0}}},
      {"another channel's settings", {{"/ch/2/dyn/on", 1.0}, {"/ch/10/flt/lc", 1.0}, {"/ch/10/flt/lcf", 80.0}}},
  };
  for (const auto& [name, values] : cases) {
    EXPECT_EQ(UntouchedAt(values, "/ch/1"), Untouched(values, "/ch/1", ChannelTreatment(values, "/ch/1"))) << name;
  }
}

// Connects a cache, an assistant service and a preset store to the service from the base fixture.
// The fixture and svc_ share them by pointer, so a Put made in the middle of a test is seen by the
// next call, and store_ can be inspected directly.
class PresetTest : public stage_test::ServiceTest {
 protected:
  PresetTest() : ServiceTest("stage-presets") {
    change_->Cache = cache_;
    svc_.Assistant = change_;
    // The store gets its file inside the test's own folder before a test body runs, so saved
    // presets don't carry over from one test to another.
    store_->File = (std::filesystem::path(tmp_.Dir()) / "source-types.json").string();
    svc_.SourceTypes = store_;
  }
  void Put(const std::string& path, osc::Value v) { cache_->Set(path, std::move(v), "", "dump"); }

  std::shared_ptr<state::Cache> cache_ = std::make_shared<state::Cache>();
  std::shared_ptr<assistant::Service> change_ = std::make_shared<assistant::Service>();
  std::shared_ptr<sourcetypes::Store> store_ = std::make_shared<sourcetypes::Store>();
};

TEST_F(PresetTest, CurrentTreatmentFitToStore) {
  Use("band: Solo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
      "  - {name: Ana, sources: [{name: Bass, kind: di, port: A.1, channel: 5}]}\n");
  // Copies doubles and strings, the two kinds ChannelValues holds; a value of another kind added
  // there would be silently skipped here.
  for (const auto& [path, v] : ChannelValues()) {
    if (auto* d = std::get_if<double>(&v)) Put(path, *d);
    if (auto* s = std::get_if<std::string>(&v)) Put(path, *s);
  }
  Put("/ch/5/name", std::string("Bass"));
  auto [t, err] = CurrentTreatment(svc_, "/ch/5");
  EXPECT_EQ(err.Message(), "the low cut is 20 to 2000 Hz") << "cuts stay as read; the treatment comes back anyway";
  ASSERT_EQ(t.EQ.size(), 4u);
  // Bands are fitted to the store's steps and limits: 19.6 Hz becomes 20, -3.26 dB becomes -3.5
  // and Q 12 becomes 10. The low cut isn't fitted, which is why its 19.6 Hz raises the error
  // above.
  EXPECT_EQ(t.EQ[0], (sourcetypes::EQBand{.Hz = 20, .GainDB = -3.5, .Q = 10}));
  EXPECT_EQ(t.Comp->Ratio, 3);
  Put("/ch/5/dyn/on", 0.0);
  Put("/ch/5/eq/on", 0.0);
  std::tie(t, err) = CurrentTreatment(svc_, "/ch/5");
  // Switched-off parts come back as complete settings instead of as gaps: the compressor at -20 dB
  // and 3:1 though the console holds -18 dB, and the EQ as four flat bands where ChannelTreatment
  // gives none.
  EXPECT_EQ(*t.Comp, (Comp{.On = false, .ThresholdDB = -20, .Ratio = 3}));
  EXPECT_EQ(t.EQ, (std::vector<sourcetypes::EQBand>{{100, 0, 1}, {500, 0, 1}, {2500, 0, 1}, {8000, 0, 1}}));
  EXPECT_EQ(CurrentTreatment(svc_, "/bus/1").second.Message(), "/bus/1 isn't a channel");
}

// Presets saved at once for one type all land: the store reads, adds and
// writes each under its one lock.
TEST_F(PresetTest, PresetsSavedAtOnceAllLand) {
  Use("band: Solo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
      "  - {name: Ana, sources: [{name: Bass, kind: di, port: A.1, channel: 5}]}\n");
  Put("/ch/5/name", std::string("Bass"));
  Put("/ch/5/eq/on", 0.0);
  EXPECT_EQ(SaveChannelPreset(svc_, "/ch/5", "", "  ", false).error().Message(), "give the preset a name");

  const sourcetypes::Set set = store_->Snapshot().first;
  // The type is looked up the same way an empty type id is resolved on saving, so the count taken
  // here belongs to the type the threads add to.
  const std::string type = channelType(svc_, set, "/ch/5").ID;
  const size_t before = set.Type(type)->Presets.size();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    // The index is captured by value because the loop goes on changing i while the threads run; by
    // reference, names could repeat and the reads would race.
    threads.emplace_back([&, i] {
      auto saved = SaveChannelPreset(svc_, "/ch/5", "", " Mine " + std::to_string(i) + " ", false);
      EXPECT_TRUE(saved) << saved.error().Message();
    });
  }
  for (auto& t : threads) t.join();
  auto got = store_->Get(type);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Presets.size(), before + 4);
  EXPECT_EQ(got->Presets.back().About, "Saved from Bass");

  // An unknown type id is passed over without an error: it adds neither a type nor a preset, and
  // /ch/5 is still answered.
  auto [on, types] = StripPresets(svc_, {{"/ch/5", type}, {"/ch/6", "no-such-type"}});
  EXPECT_EQ(types.size(), 1u);
  EXPECT_FALSE(on.contains("/ch/6"));
  svc_.SourceTypes = nullptr;
  EXPECT_EQ(SaveChannelPreset(svc_, "/ch/5", "", "x", false).error().Message(),
            "presets can't be saved on this Tovanel");
}

// A channel's treatment saved as a preset is the preset the strips page
// then finds the channel on; with the preset gone, the type's own
// treatment it was made the default of.
TEST_F(PresetTest, SavedPresetIsWhatTheChannelIsOn) {
  Use("band: Solo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
      "  - {name: Ana, sources: [{name: Bass, kind: di, port: A.1, channel: 5}]}\n");
  // Replaces the numbers the store would refuse or round. Left at 3.2, the ratio would be saved as
  // 3 and the channel would no longer match its own preset. The pair is taken by copy so that v
  // can be overwritten.
  for (auto [path, v] : ChannelValues()) {
    if (path == "/ch/5/flt/lcf") v = 80.0;
    if (path == "/ch/5/eq/1f") v = 100.0;
    if (path == "/ch/5/eq/1q") v = 2.0;
    if (path == "/ch/5/eq/1g") v = -3.0;
    if (path == "/ch/5/dyn/ratio") v = std::string("3");
    if (auto* d = std::get_if<double>(&v)) Put(path, *d);
    if (auto* t = std::get_if<std::string>(&v)) Put(path, *t);
  }
  Put("/ch/5/name", std::string("Bass"));
  auto refused = SaveChannelPreset(svc_, "/ch/5", "no-such-type", "Mine", false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "there's no source type by that name");

  const std::string type = channelType(svc_, store_->Snapshot().first, "/ch/5").ID;
  auto saved = SaveChannelPreset(svc_, "/ch/5", "", " Mine ", true);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->first.ID, type) << "an empty type id is the channel's own type";
  EXPECT_EQ(saved->second.Name, "Mine");
  EXPECT_EQ(saved->first.Treatment.EQ, saved->second.Treatment.EQ) << "made the type's default too";
  EXPECT_EQ(saved->first.Treatment.Comp, saved->second.Treatment.Comp);

  // The steps build on each other: a change stays in the store or the cache for the ones after it,
  // so their order is part of the test.
  struct Step {
    std::string what;
    std::function<void()> change;
    std::optional<std::string> on;  // none: the channel is on no preset
  };
  const std::string id = saved->second.ID;
  const std::vector<Step> steps = {
      {"as saved", [] {}, id},
      {"the preset gone, the default stays",
       [&] {
         // A fatal assertion returns from the lambda only, not from the test, so the checks for
         // this step still run after a failure.
         ASSERT_TRUE(store_->Change(type, [&](sourcetypes::Type& t) -> base::Error {
           std::erase_if(t.Presets, [&](const sourcetypes::Preset& p) { return p.ID == id; });
           return {};
         }));
       },
       "default"},
      {"band 3 turned up", [&] { Put("/ch/5/eq/3g", 6.0); }, std::nullopt},
  };
  for (const Step& s : steps) {
    s.change();
    auto [on, types] = StripPresets(svc_, {{"/ch/5", type}});
    EXPECT_TRUE(types.contains(type)) << s.what;
    auto it = on.find("/ch/5");
    // A channel on no preset is absent from the map, not listed with an empty id, hence the
    // mapping of a missing entry to nullopt. Band 3 at 6 dB against the saved 2 dB gives that
    // case.
    EXPECT_EQ(it == on.end() ? std::nullopt : std::optional<std::string>(it->second), s.on) << s.what;
  }
}

// A channel's treatment is chosen by name from its own type's presets:
// the ones offered are of the type the planner takes for the channel, a
// preset saved from it is among them under its name, and choosing it by
// its id plans that preset.
TEST_F(PresetTest, PresetsOfAChannelAreItsOwnTypes) {
  Use("band: Solo\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
      "  - {name: Ana, sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 5}]}\n");
  for (auto [path, v] : ChannelValues()) {
    // The fixture's 19.6 Hz is below the 20 Hz the low cut needs, so it is raised before the
    // channel is saved.
    if (path == "/ch/5/flt/lcf") v = 80.0;
    if (auto* d = std::get_if<double>(&v)) Put(path, *d);
    if (auto* t = std::get_if<std::string>(&v)) Put(path, *t);
  }
  Put("/ch/5/name", std::string("Vox"));
  Put("/ch/9/name", std::string("Kick"));  // on the console, not in the band
  Put("/ch/9/eq/on", 0.0);
  auto saved = SaveChannelPreset(svc_, "/ch/5", "", "Warm vox", false);
  ASSERT_TRUE(saved) << saved.error().Message();

  // /ch/5 is asked for twice and answered once, since the result is keyed by path.
  const std::map<std::string, ChannelPresets> got = PresetsOf(svc_, {"/ch/5", "/ch/9", "/ch/5"});
  ASSERT_EQ(got.size(), 2u);
  // Taken after the save, so own.Presets already includes "Warm vox" and the sizes below line up.
  // The extra entry is the type's own treatment, which comes first under the id "default", the
  // same id StripPresets reports.
  const sourcetypes::Set set = store_->Snapshot().first;
  for (const std::string path : {"/ch/5", "/ch/9"}) {
    const sourcetypes::Type own = channelType(svc_, set, path);
    const ChannelPresets& c = got.at(path);
    EXPECT_EQ(c.Type, own.ID) << path << ": the planner's type for the channel";
    EXPECT_EQ(c.TypeName, own.Name) << path;
    ASSERT_EQ(c.Presets.size(), own.Presets.size() + 1) << path;
    EXPECT_EQ(c.Presets[0].ID, "default") << path;
    EXPECT_EQ(c.Presets[0].Name, "Default for " + own.Name) << path;
    for (size_t i = 0; i < own.Presets.size(); ++i) EXPECT_EQ(c.Presets[i + 1].Name, own.Presets[i].Name) << path;
  }
  const ChannelPresets& vox = got.at("/ch/5");
  EXPECT_EQ(vox.Type, saved->first.ID);
  auto warm = std::find_if(vox.Presets.begin(), vox.Presets.end(), [](const auto& p) { return p.Name == "Warm vox"; });
  ASSERT_NE(warm, vox.Presets.end()) << "the saved preset is offered by its name";
  EXPECT_EQ(warm->ID, saved->second.ID);
  auto plan = PlanTreatment(svc_, "/ch/5", vox.Type, warm->ID, true);
  ASSERT_TRUE(plan) << plan.error().Message();
  EXPECT_EQ(plan->Preset.Name, "Warm vox");
  // A newly saved preset goes to the end of the list, and its JSON form holds the id and the name
  // and nothing else.
  EXPECT_EQ(base::Json(vox)["presets"].back(), (base::Json{{"id", warm->ID}, {"name", "Warm vox"}}));
}

}  // namespace
}  // namespace tovanel::stage::soundcheck
