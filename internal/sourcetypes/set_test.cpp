/*
 * Checks the set's look-ups, its colours and ranks, the kept console settings, the walk over a
 * band file and a store's snapshot. Most tests build a set with NewSet from Defaults, often with
 * one type appended so that it lands at position 25, after the 24 built-in ones. Expected ranks
 * therefore depend on the order and length of the default list: adding or moving a default type
 * changes the numbers here.
 */
#include "internal/sourcetypes/set.h"

#include <gtest/gtest.h>

#include "internal/sourcetypes/store.h"

namespace tovanel::sourcetypes {
namespace {

TEST(Set, ForFindsTheSourcesType) {
  std::vector<Type> list = Defaults();
  list.push_back(Type{.ID = "pastor", .Name = "Pastor", .Color = {4, true}});
  const Set set = NewSet(list);
  const band::Musician drummer{.Name = "Ann", .Role = "Drums"};

  // The rows go down the steps of For: the source's own type, then the classifier by name or by
  // the owner's role, then "other".
  struct Case {
    const char* name;
    band::Source source;
    const band::Musician* musician;
    const char* want;
  };
  const Case cases[] = {
      {"own type wins over the name", {.Name = "Snare", .SourceType = "kick"}, nullptr, "kick"},
      {"own type of the user's", {.Name = "Snare", .SourceType = "pastor"}, nullptr, "pastor"},
      {"unknown own type: classified", {.Name = "Snare", .SourceType = "deleted"}, nullptr, "snare"},
      {"classified by the role", {.Name = "Mic 3", .Kind = "dynamic"}, &drummer, "drums"},
      {"nothing known", {.Name = "?"}, nullptr, "other"},
  };
  for (const auto& c : cases) EXPECT_EQ(set.For(c.musician, c.source).ID, c.want) << c.name;

  EXPECT_EQ(set.Rank(nullptr, {.Name = "Kick In"}), 1);
  EXPECT_EQ(set.Rank(nullptr, {.Name = "Bass DI"}), 8);
  // Appended after the 24 defaults, pastor is numbered 25.
  EXPECT_EQ(set.Rank(nullptr, {.Name = "x", .SourceType = "pastor"}), 25);
  EXPECT_TRUE(set.For(nullptr, {.Name = "Kick"}).Builtin) << "numbered";
  EXPECT_EQ(set.For(nullptr, {.Name = "Bass"}).LevelDB, 0.1);
}

// Settings are found by a treatment's address, not by its contents, so each row pairs a set with a
// treatment that is or isn't stored in that set's table.
TEST(Set, KeepsEachTreatmentsSettings) {
  std::vector<Type> list = Defaults();
  list.push_back(Type{.ID = "bare", .Name = "Bare"});  // a treatment that sets nothing
  const Set set = NewSet(list);
  const Set copy = set;  // shares the table
  const Set again = NewSet(list);  // a set built again: its own
  const Set empty = NewSet({});

  const Type& kick = *set.Type("kick");
  ASSERT_FALSE(kick.Presets.empty());
  // Equal in contents to kick's treatment but at another address, so the look-up must miss.
  const Treatment copied = kick.Treatment;
  struct Case {
    const char* name;
    // A reference, so the sets above must outlive the rows.
    const Set& set;
    const Treatment* treatment;
    bool kept;
  };
  const Case cases[] = {
      {"a type's own", set, &kick.Treatment, true},
      {"a preset's", set, &kick.Presets.back().Treatment, true},
      {"read through a copy of the set", copy, &kick.Treatment, true},
      {"a treatment of another set", again, &kick.Treatment, false},
      {"a copy of the treatment", set, &copied, false},
      {"one that sets nothing", set, &set.Type("bare")->Treatment, true},
      {"the fallback's", empty, &empty.For(nullptr, {.Name = "x"}).Treatment, false},
  };
  for (const Case& c : cases) {
    const std::vector<ConsoleSetting>* kept = c.set.SettingsOf(*c.treatment);
    // Stops the test on a mismatch, before a missing list could be read below.
    ASSERT_EQ(kept != nullptr, c.kept) << c.name;
    if (!kept) continue;
    // Made afresh here, to show that the kept list equals what the treatment gives when asked
    // directly.
    const std::vector<ConsoleSetting> made = c.treatment->ConsoleSettings();
    ASSERT_EQ(kept->size(), made.size()) << c.name;
    for (size_t i = 0; i < made.size(); ++i) {
      EXPECT_EQ((*kept)[i].Set, made[i].Set) << c.name;
      EXPECT_EQ((*kept)[i].To, made[i].To) << c.name;
    }
  }
  // A treatment that sets nothing still has an entry: an empty list, not nullptr.
  EXPECT_TRUE(set.SettingsOf(set.Type("bare")->Treatment)->empty());
  EXPECT_EQ(again.SettingsOf(again.Type("kick")->Treatment)->size(), set.SettingsOf(kick.Treatment)->size());
}

// With neither the classified type nor "other" in the set, For has only the table's fallback left.
TEST(Set, FallbackWhenTheSetHasNoOther) {
  std::vector<Type> list = {Type{.ID = "pastor", .Name = "Pastor", .Color = {4, true}},
                            Type{.ID = "kick", .Name = "Kick", .Color = {9, true}}};
  const Set set = NewSet(list);
  const band::Source unknown{.Name = "Fiddle"};  // strings, not in the set
  const Type& t = set.For(nullptr, unknown);
  EXPECT_EQ(t.ID, "other");
  EXPECT_EQ(t.Name, "Other");
  EXPECT_EQ(t.Group, "other");
  // Two types in the list, so the fallback ranks 2 + 1 = 3, behind both.
  EXPECT_EQ(t.Order, 3);
  EXPECT_FALSE(t.Builtin);
  EXPECT_EQ(set.Color(nullptr, unknown), (band::ConsoleColor{1, false}));
  EXPECT_EQ(set.Rank(nullptr, unknown), 3);
  EXPECT_EQ(set.Rank(nullptr, {.Name = "Kick"}), 2);

  const Set empty = NewSet({});
  EXPECT_TRUE(empty.Types().empty());
  // No types at all: 0 + 1 = 1.
  EXPECT_EQ(empty.Rank(nullptr, unknown), 1);
}

TEST(Set, ColorKeepsTheSourcesOwnPaletteColour) {
  const Set set = NewSet(Defaults());
  band::Source kick{.Name = "Kick"};
  EXPECT_EQ(set.Color(nullptr, kick), (band::ConsoleColor{9, true}));
  // Colours outside the palette, just past either end or negative, are passed over and the type's
  // own shows.
  for (int64_t bad : {0, 19, -1}) {
    kick.ConsoleColor = band::ConsoleColor{bad, false};
    EXPECT_EQ(set.Color(nullptr, kick), (band::ConsoleColor{9, true})) << bad;
  }
  kick.ConsoleColor = band::ConsoleColor{5, true};
  EXPECT_EQ(set.Color(nullptr, kick), (band::ConsoleColor{5, true}));
}

// Neither the list the set was built from nor the list Types returns shares storage with the set,
// so changes to them must not reach it.
TEST(Set, IsAReadOnlyCopy) {
  std::vector<Type> list = Defaults();
  // A second "kick" at index 24: the id look-up finds this one, while the list keeps both.
  list.push_back(Type{.ID = "kick", .Name = "Second kick", .Color = {9, false}});
  const Set set = NewSet(list);
  list[0].Name = "Changed";
  ASSERT_NE(set.Type("kick"), nullptr);
  EXPECT_EQ(set.Type("kick")->Name, "Second kick") << "the later of two ids";
  EXPECT_EQ(set.Type("nobody"), nullptr);

  auto types = set.Types();
  // 24 defaults plus the duplicate, which is numbered like the rest and not dropped.
  ASSERT_EQ(types.size(), 25u);
  EXPECT_EQ(types[0].Name, "Kick");
  EXPECT_EQ(types[24].Order, 25);
  types[0].Name = "Mine";
  std::swap(types[0], types[1]);
  EXPECT_EQ(set.Types()[0].Name, "Kick");
}

TEST(Sources, OneOrderForEveryFeature) {
  band::File f;
  f.Musicians = {band::Musician{.Name = "Ann", .Sources = {{.Name = "A1"}, {.Name = "A2"}}},
                 band::Musician{.Name = "Bo", .Sources = {{.Name = "B1"}, {.Name = "B2"}}}};
  f.Playback = band::Playback{.Sources = {{.Name = "Tracks"}}};
  // This talkback has a switch but no source of its own, so the walk skips it.
  f.Venue = band::Venue{.RoomMic = band::RoomMic{.Source = {.Name = "Room"}},
                        .Talkback = band::Talkback{.Switch = "mic"},
                        .MDMic = band::MDMic{.Source = {.Name = "MD"}}};
  auto placed = Sources(f);
  std::vector<std::string> names;
  for (const auto& p : placed) names.push_back(p.Source->Name + "/" + (p.Musician ? p.Musician->Name : "-"));
  EXPECT_EQ(names, (std::vector<std::string>{"A1/Ann", "A2/Ann", "B1/Bo", "B2/Bo", "Tracks/-", "Room/-", "MD/-"}));

  // The entries point into the file.
  placed[2].Source->Channel = 17;
  // The third entry is B1, the first source of the second musician, so the channel set through it
  // shows up there.
  EXPECT_EQ(f.Musicians[1].Sources[0].Channel, 17);

  f.Venue->Talkback->Source = band::Source{.Name = "TB"};
  // Four musicians' sources, playback and the room mic take places 0 to 5, so the talkback is 6
  // and the MD mic moves to 7.
  EXPECT_EQ(Sources(f)[6].Source->Name, "TB");
  band::File none;
  EXPECT_TRUE(Sources(none).empty());
}

// A missing file is no error: the snapshot then holds the built-in types, in order from kick to
// other.
TEST(Snapshot, OfAStoreWithoutAFile) {
  Store store;
  store.File = "/nonexistent-tovanel/source-types.json";
  auto [set, err] = store.Snapshot();
  EXPECT_FALSE(err) << err.Message();
  auto types = set.Types();
  ASSERT_EQ(types.size(), 24u);
  EXPECT_EQ(types.front().ID, "kick");
  EXPECT_EQ(types.front().Crest, 18);
  EXPECT_EQ(types.front().Presets.size(), 3u);
  EXPECT_EQ(types.back().ID, "other");
  EXPECT_EQ(set.Type("bass")->Presets[0].LevelDB, 0.1);
}

}  // namespace
}  // namespace tovanel::sourcetypes
