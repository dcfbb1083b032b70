/*
 * Checks the vocabulary tables by their sizes, by sample entries and by the links between them. A
 * map or set silently drops a repeated key, so an exact count is what reveals a word entered twice
 * or lost, and adding an entry means raising the number here too. The fixed tables are shared and
 * read-only, so the tests don't depend on their order. The last test builds its own RunTables,
 * because a set-once holder can't be emptied again.
 */
#include "internal/stage/words.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/text.h"
#include "internal/sourcetypes/types.h"

namespace tovanel::stage {
namespace {

TEST(Words, KeywordMapsAndTheirFallbacks) {
  EXPECT_EQ(CarveBands().size(), 25u);
  // A key and its band's Kind can differ: upright and bass-pedals both carve for "bass", while
  // cello carves for itself.
  EXPECT_EQ(CarveBands().at("upright"), (CarveBand{"bass", 80, 250}));
  EXPECT_EQ(CarveBands().at("bass-pedals").Kind, "bass");
  // The fallback's Kind is not a key, so looking up "other" ends at end() and the caller takes
  // kDefaultCarveBand.
  EXPECT_FALSE(CarveBands().contains("other"));
  EXPECT_EQ(kDefaultCarveBand, (CarveBand{"other", 1000, 3000}));
  base::Json j = CarveBands().at("cello");
  // Fixes the wire form: the keys come in Fields() order rather than alphabetically, and the edges
  // are doubles, so 300 prints as 300.0.
  EXPECT_EQ(j.dump(), R"({"kind":"cello","lo_hz":300.0,"hi_hz":1000.0})");

  EXPECT_EQ(PAKinds().size(), 11u);
  // The pair is {Amp, Powered}; sub-pole has neither set, which makes it a passive speaker.
  EXPECT_EQ(PAKinds().at("sub-pole"), (PAKind{false, false}));
  EXPECT_EQ(PAKinds().at("amp-rack"), (PAKind{true, false}));
  EXPECT_EQ(PAKinds().at("fill"), (PAKind{false, true}));
  EXPECT_FALSE(PAKinds().contains("vocal-mic")) << "not part of the PA";

  EXPECT_EQ(AESSocketNames().at("SD8"), std::make_pair(std::string("top"), std::string("2nd")));
  EXPECT_EQ(AESSocketNames().at("DL32"), std::make_pair(std::string("left"), std::string("right")));
  EXPECT_FALSE(AESSocketNames().contains("DL16"));

  EXPECT_EQ(Abbreviations().at("tb"), "talkback");
  EXPECT_EQ(Abbreviations().at("bgv"), "backing vocals");

  // Sizes as tabled.
  EXPECT_EQ(SourceTypeLabels().size(), 8u);
  EXPECT_EQ(HookupItemWords().size(), 8u);
  EXPECT_EQ(MixKindLabels().size(), 9u);
  EXPECT_EQ(TitleWords().size(), 12u);
  EXPECT_EQ(OutputSectionTitles().size(), 7u);
  EXPECT_EQ(OutputSectionNotes().size(), 7u);
  EXPECT_EQ(InputGroups().size(), 13u);
  EXPECT_EQ(InstrumentWords().size(), 22u);
  EXPECT_EQ(Abbreviations().size(), 12u);
  EXPECT_EQ(RigPresets().size(), 5u);
  EXPECT_EQ(FixtureWords().size(), 5u);
  EXPECT_EQ(IOGroupWords().size(), 11u);
  EXPECT_FALSE(IOGroupWords().contains("PLAY"));

  // Every instrument word's key is a shipped source type.
  for (const auto& [id, _] : InstrumentWords()) EXPECT_NE(sourcetypes::Default(id), nullptr) << id;
  // Every rig kind has a title and a preset.
  for (const auto& [kind, rig] : RigPresets()) {
    // The title is looked up by the rig kind, but the word by the Fixture value inside the preset,
    // so a new preset needs an entry in both tables.
    EXPECT_TRUE(RigTitles().contains(kind)) << kind;
    EXPECT_TRUE(FixtureWords().contains(rig.Fixture)) << kind;
  }
}

TEST(Words, MicCurves) {
  ASSERT_EQ(MicCurves().size(), 4u);
  for (const auto& [mic, curve] : MicCurves()) EXPECT_EQ(curve.size(), kTunerBands.size()) << mic;
  // Anchors the bare indexes below: [12] is 1 kHz, [23] is 12.5 kHz and [0] is 63 Hz.
  EXPECT_EQ(kTunerBands[12], 1000);
  EXPECT_EQ(MicCurves().at("sm58")[12], 0);
  EXPECT_EQ(MicCurves().at("sm58")[23], -4);
  EXPECT_EQ(MicCurves().at("sm57")[0], -8);
  // A value-initialised curve is 0 dB in each band, so both of these are flat.
  EXPECT_EQ(MicCurves().at("measurement"), MicCurve{});
  EXPECT_EQ(MicCurves().at("other"), MicCurve{});
  EXPECT_TRUE(DynamicMics().contains("sm57") && DynamicMics().contains("sm58"));
}

TEST(Words, WordListsAreDistinctWords) {
  EXPECT_EQ(NonNameWords().size(), 57u);
  // The church's place and thing words, and six of the everyday rooms.
  EXPECT_EQ(MoreNonNameWords().size(), 190u);
  for (const auto* set : {&NonNameWords(), &MoreNonNameWords(), &TitleWords()}) {
    for (const auto& w : *set) {
      EXPECT_FALSE(w.empty());
      EXPECT_EQ(w, base::ToLower(w)) << "lower case";
    }
  }
  EXPECT_EQ(StereoWords().size(), 8u);
  EXPECT_TRUE(OutputSections().contains(""));
  EXPECT_FALSE(OutputSections().contains("speakers"));
  EXPECT_EQ(OutputSections().size(), 6u);
}

TEST(Words, OtherFixedValues) {
  const auto& inputs = TechInputs();
  // ASSERT rather than EXPECT: a shorter list must stop the test before the indexing below reads
  // past its end.
  ASSERT_EQ(inputs.size(), 16u);
  EXPECT_EQ(inputs.front(), "LCL.1");
  EXPECT_EQ(inputs[7], "LCL.8");
  EXPECT_EQ(inputs[8], "AUX.1");
  EXPECT_EQ(inputs.back(), "AUX.8");

  const auto& natural = TargetCurves().at("natural");
  EXPECT_EQ(natural(1000), 0);
  EXPECT_EQ(natural(500), 0);
  // The curve is flat up to 1 kHz, then falls 1 dB per octave: 2 kHz is one octave up, and
  // log2(12.5) = 3.64 octaves gives -3.64 dB at 12.5 kHz.
  EXPECT_EQ(natural(2000), -1);
  EXPECT_NEAR(natural(12500), -3.64, 0.01);
  EXPECT_EQ(TargetCurves().at("flat")(12500), 0);

  ASSERT_EQ(SCSwitches().size(), 3u);
  EXPECT_EQ(SCSwitches()[2].Name, "config");
  EXPECT_EQ(SCSwitches()[2].Settings, (std::vector<std::string>{"0x16", "16x16", "16x0"}));
  EXPECT_EQ(SCBoxOutputs().at("DN4816-O"), 16);

  EXPECT_EQ(kColorNames.size(), 18u);
  EXPECT_EQ(kColorNames[0], "gray blue");

  EXPECT_EQ(DefaultTypeOrder().size(), 24u);
  EXPECT_EQ(DefaultTypeOrder().at("kick"), 0);
  // Places count from 0, so the last of the 24 types is at 23.
  EXPECT_EQ(DefaultTypeOrder().at("other"), 23);
  EXPECT_FALSE(DefaultTypeOrder().contains("pastor"));

  EXPECT_EQ(TemplateFaders().size(), 4u);
  EXPECT_EQ(TemplateFaders().at("vocal-reverb").Bus, "VOX.VERB");
  EXPECT_EQ(TemplateFaders().at("vocal-reverb").FaderDB, -6);
  EXPECT_EQ(TemplateFaders().at("horn-section").FaderDB, 0);
}

TEST(Words, RegistriesAreSetOnce) {
  RunTables t;
  EXPECT_TRUE(t.GearNames().empty());
  EXPECT_TRUE(t.SetGear({{"wedge", "Wedge"}}, {{"wedge", {0.6, 0.4}}}));
  // A refused call must leave both gear tables as they were: neither the new name nor the empty
  // size table may show up below.
  EXPECT_FALSE(t.SetGear({{"wedge", "Other"}}, {}));
  EXPECT_EQ(t.GearNames().at("wedge"), "Wedge");
  EXPECT_EQ(t.GearSizes().at("wedge"), (band::GearSize{0.6, 0.4}));

  // Still empty after SetGear: the effect words are set once on their own, independently of the
  // gear tables.
  EXPECT_TRUE(t.FXModelWords().empty());
  EXPECT_TRUE(t.SetFXModelWords({{"HALL", "hall reverb"}}));
  EXPECT_FALSE(t.SetFXModelWords({}));
  EXPECT_EQ(t.FXModelWords().size(), 1u);
}

}  // namespace
}  // namespace tovanel::stage
