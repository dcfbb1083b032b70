/*
 * Pins the instrument table and its companion tables against one another, so that an edit to one
 * that forgets the others fails here. Instrument ids are the shared key: aliases, stereo defaults,
 * part words and mic words are each looked up with FindInstrument, while player nouns are matched
 * by family. The exact row counts are deliberate tripwires and change together with the tables.
 * The last test covers the patterns for short names and nicknames, which use no table.
 */
#include "internal/library/tables.h"

#include <set>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "internal/library/choices.h"

namespace tovanel::library {
namespace {

TEST(Instruments, EveryRowIsWithinItsRanges) {
  const auto& table = Instruments();
  EXPECT_EQ(table.size(), 43u);
  // Counts sources that carry notes over the whole table, not per row, so adding or dropping one
  // note anywhere changes the total compared after the loop.
  int notes = 0;
  for (const auto& [id, in] : table) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(in.Family.empty());
    EXPECT_FALSE(in.Group.empty());
    EXPECT_GE(in.Tier, 0);
    EXPECT_LE(in.Tier, 2);
    EXPECT_GE(in.Rank, 0);
    EXPECT_LE(in.Rank, 15);
    ASSERT_FALSE(in.Src.empty());
    for (const auto& s : in.Src) {
      EXPECT_FALSE(s.Name.empty());
      EXPECT_FALSE(s.Kind.empty());
      EXPECT_TRUE(s.Connector == "xlr" || s.Connector == "trs") << s.Connector;
      // Only these fields are the table's; the readers fill the rest.
      EXPECT_TRUE(s.Port.empty());
      EXPECT_EQ(s.Channel, 0);
      EXPECT_TRUE(s.Buses.empty());
      if (!s.Notes.empty()) ++notes;
      // A mic the table calls wireless reads as wireless to the band file.
      EXPECT_EQ(s.IsWireless(), s.Mic.starts_with("wireless"));
    }
    // Rows other than drums hold exactly one source, which is what lets other tests take Src[0]
    // for the whole instrument.
    if (id != "drums") {
      EXPECT_EQ(in.Src.size(), 1u);
      EXPECT_FALSE(in.Label.empty());
    }
  }
  EXPECT_EQ(notes, 9);
}

TEST(Instruments, DrumsAloneHasSixSourcesAndNoLabel) {
  const Instrument* drums = FindInstrument("drums");
  ASSERT_NE(drums, nullptr);
  EXPECT_EQ(drums->Label, "");
  std::vector<std::string> names;
  // The order matters as well as the names: the indexes below rely on it, with 0 the Kick, 2 the
  // Hat and 5 the OH.
  for (const auto& s : drums->Src) names.push_back(s.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Kick", "Snare", "Hat", "Tom", "Floor", "OH"}));
  EXPECT_TRUE(drums->Src[2].Phantom);
  EXPECT_TRUE(drums->Src[5].Stereo && drums->Src[5].Phantom);
  EXPECT_FALSE(drums->Src[0].Phantom || drums->Src[0].Stereo);
}

TEST(Instruments, LookupsAreExact) {
  // The lookup neither trims, folds case nor follows aliases: "keyboards" is an alias of "keys"
  // and still finds nothing here.
  for (const char* id : {" Guitar", "Guitar", "keyboards", "vocals", "drums-lr", ""}) {
    EXPECT_EQ(FindInstrument(id), nullptr) << id;
  }
  ASSERT_NE(FindInstrument("guitar"), nullptr);
}

TEST(Instruments, PianoAndTheMikedPianoShareTheirPlace) {
  const Instrument* piano = FindInstrument("piano");
  const Instrument* miked = FindInstrument("acoustic-piano");
  ASSERT_TRUE(piano && miked);
  EXPECT_EQ(piano->Label, "PIANO");
  EXPECT_EQ(miked->Label, "PIANO");
  EXPECT_EQ(piano->Group, miked->Group);
  EXPECT_EQ(piano->Tier, miked->Tier);
  EXPECT_EQ(piano->Rank, miked->Rank);
  EXPECT_EQ(piano->Src[0].Kind, "keyboard");
  EXPECT_EQ(miked->Src[0].Kind, "instrument-mic");
  EXPECT_FALSE(piano->Src[0].Phantom);
  EXPECT_TRUE(miked->Src[0].Phantom);
  EXPECT_EQ(miked->Src[0].Mic, "condenser pair");
  EXPECT_EQ(miked->Src[0].Stand, "short-boom");
  EXPECT_EQ(FindInstrument("float-mic")->Tier, 0);
  EXPECT_EQ(FindInstrument("area-mic")->Tier, 2);
  EXPECT_EQ(FindInstrument("float-mic")->Family, FindInstrument("area-mic")->Family);
}

TEST(Tables, EveryAliasNamesAnInstrument) {
  EXPECT_EQ(Aliases().size(), 42u);
  for (const auto& [word, id] : Aliases()) {
    EXPECT_NE(FindInstrument(id), nullptr) << word << " -> " << id;
    // Alias words and ids must stay disjoint, otherwise one word could mean two instruments
    // depending on which table is asked first.
    EXPECT_EQ(FindInstrument(word), nullptr) << word << " is an id itself";
  }
  EXPECT_EQ(Aliases().at("keyboards"), "keys");
  EXPECT_EQ(Aliases().at("boundary"), "float-mic");
}

TEST(Tables, StereoStartsAsTheInstrumentDoes) {
  EXPECT_EQ(CanStereo().size(), 8u);
  for (const auto& [id, stereo] : CanStereo()) {
    const Instrument* in = FindInstrument(id);
    ASSERT_NE(in, nullptr) << id;
    // The table holds one flag per id, so an instrument with several sources, such as drums, has
    // no place in it.
    ASSERT_EQ(in->Src.size(), 1u) << id;
    EXPECT_EQ(in->Src[0].Stereo, stereo) << id;
  }
}

TEST(Tables, WordTablesNameKnownIdsAndFamilies) {
  EXPECT_EQ(PartWords().size(), 6u);
  for (const auto& [id, word] : PartWords()) EXPECT_NE(FindInstrument(id), nullptr) << id;
  std::set<std::string> families;
  for (const auto& [id, in] : Instruments()) families.insert(in.Family);
  EXPECT_EQ(PlayerNouns().size(), 16u);
  // Checked one way only: a noun for an unknown family fails, but a family without a noun passes.
  for (const auto& [family, noun] : PlayerNouns()) EXPECT_TRUE(families.contains(family)) << family;
  EXPECT_EQ(MicWords().size(), 5u);
  for (const auto& [id, word] : MicWords()) {
    ASSERT_NE(FindInstrument(id), nullptr) << id;
    EXPECT_EQ(FindInstrument(id)->Family, "speech") << id;
  }
}

TEST(Tables, BlockSizes) {
  EXPECT_EQ(BlockSize("LCL"), 24);
  EXPECT_EQ(BlockSize("A"), 48);
  EXPECT_EQ(BlockSize("C"), 48);
  EXPECT_EQ(BlockSize("AUX"), 48);
  // The match is case-sensitive: "lcl" gets 48 like the other groups, not the 24 of "LCL".
  EXPECT_EQ(BlockSize("lcl"), 48);
}

TEST(Tables, DJExtrasWalkInTheirOrder) {
  const auto& extras = DJExtras();
  EXPECT_EQ(extras[0].Key, "mic");
  EXPECT_EQ(extras[1].Key, "sampler");
  EXPECT_EQ(extras[2].Key, "laptop");
  EXPECT_EQ(extras[0].Src.Mic, "SM58");
  EXPECT_FALSE(extras[0].Src.Stereo);
  EXPECT_TRUE(extras[1].Src.Stereo && extras[2].Src.Stereo);
}

TEST(Tables, ChoiceListCoversEveryInstrumentOnce) {
  std::set<std::string> ids;
  for (const auto& c : Choices()) EXPECT_TRUE(ids.insert(c.ID).second) << c.ID;
  for (const auto& [id, in] : Instruments()) EXPECT_TRUE(ids.contains(id)) << id;
  // With 43 instruments the set must hold 45 ids; as the loop above found each instrument in it,
  // exactly two others remain.
  EXPECT_EQ(ids.size(), Instruments().size() + 2);  // and vocals and drums-lr
}

TEST(Patterns, ShortNames) {
  struct Case {
    const char* name;
    bool ok;
  };
  // The length limit sits between the 8 letters of "ABCDEFGH" and the 9 of "ABCDEFGHI"; a dash may
  // not come first, and a trailing newline must not slip past the end of the pattern.
  for (const Case& c : {Case{"CLICK", true}, Case{"KEYS-L", true}, Case{"1+2", true}, Case{"A", true},
                        Case{"ABCDEFGH", true}, Case{"ABCDEFGHI", false}, Case{"-L", false}, Case{"", false},
                        Case{"bgv", false}, Case{"BG V", false}, Case{"CLICK\n", false}}) {
    EXPECT_EQ(re2::RE2::FullMatch(c.name, ShortNamePattern()), c.ok) << c.name;
  }
  std::string nick;
  // Two quoted parts show that the first one is taken and that the match stops at its closing
  // quote instead of running on to the one after X.
  EXPECT_TRUE(re2::RE2::PartialMatch("Ann \"Big Ace\" Lee \"X\"", NicknamePattern(), &nick));
  EXPECT_EQ(nick, "Big Ace");
  EXPECT_FALSE(re2::RE2::PartialMatch("Ann \"\" Lee", NicknamePattern(), &nick));
}

}  // namespace
}  // namespace tovanel::library
