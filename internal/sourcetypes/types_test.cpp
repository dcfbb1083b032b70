/*
 * Pins down the source types as shipped and the rules for stored ones: the contents of the
 * treatments file, the built-in list made from it, and the checks, look-ups and id rules.
 * Expectations sit in tables beside each test, and a loop runs the real functions over the rows,
 * with the row's name added to a failure. Most tests start from ShippedFile() or Defaults(), which
 * share one decoded file for the whole process, so a test edits only its own copy of a list. An
 * edit to the shipped treatments usually needs the matching table here changed too.
 */
#include "internal/sourcetypes/types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovanel::sourcetypes {
namespace {

// Counts the characters of UTF-8 text by skipping continuation bytes, those of the form 10xxxxxx.
// "é" is the bytes C3 A9: C3 counts and A9 does not, so it adds one. The limits on texts are in
// characters, and size() would count it as two.
int64_t Chars(std::string_view s) {
  int64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Every preset the engine ships, against what it must be: the tabled ids,
// names, order and crest factors, texts within their limits, a clean check,
// and less than 1 dB of level change at its type's crest.
TEST(Shipped, EveryPresetIsAsTabledAndLevelNeutral) {
  // One row for each shipped type. The presets are listed in file order, since they are compared
  // by position and not looked up by id.
  struct Want {
    const char* type;
    double crest;
    std::vector<std::pair<std::string, std::string>> presets;  // id, name
  };
  // Every type's first preset has this id and name, so one pair serves all the rows.
  const std::pair<std::string, std::string> standard{"standard", "Standard"};
  const Want want[] = {
      {"kick", 18, {standard, {"punchy", "Punchy"}, {"soft", "Soft"}}},
      {"snare", 18, {standard, {"fat", "Fat"}, {"crisp", "Crisp"}}},
      {"hihat", 15, {standard, {"tame", "Tame"}}},
      {"toms", 18, {standard, {"floor", "Floor tom"}}},
      {"cymbals", 15, {standard, {"kit", "Whole kit"}}},
      {"drums", 18, {standard}},
      {"percussion", 16, {standard, {"cajon", "Cajon"}}},
      {"bass", 10, {standard, {"upright", "Upright bass"}, {"pick", "Bass with a pick"}}},
      {"electric-guitar", 10, {standard, {"clean", "Clean"}, {"direct", "Modeler, direct"}}},
      {"acoustic-guitar",
       14,
       {standard, {"strum", "Strummed rhythm"}, {"fingerpicked", "Fingerpicked"}, {"piezo", "Piezo pickup"}}},
      {"keys", 12, {standard, {"pad", "Pad, make room"}, {"piano-patch", "Piano patch"}}},
      {"piano", 14, {standard, {"bright", "Bright, in the band"}}},
      {"organ", 10, {standard, {"hammond", "Hammond in the band"}}},
      {"strings", 13, {standard, {"cello", "Cello"}}},
      {"horns", 13, {standard, {"trumpet", "Trumpet, bright"}}},
      {"lead-vocal",
       12,
       {standard, {"low-voice", "Lower voice"}, {"high-voice", "Higher voice"}, {"close", "Close on the mic"}}},
      {"backing-vocal",
       12,
       {standard, {"low-voice", "Lower voice"}, {"high-voice", "Higher voice"}, {"tucked", "Tucked in"}}},
      {"choir", 13, {standard, {"hanging", "Hanging, feedback-prone"}}},
      {"speech",
       14,
       {standard,
        {"low-voice", "Lower voice"},
        {"high-voice", "Higher voice"},
        {"headset", "Headset or lavalier"},
        {"lectern", "Lectern"},
        {"table", "Table mic, heavy"}}},
      {"playback", 10, {standard}},
      {"computer", 12, {standard, {"video-speech", "Video with speech"}}},
      {"talkback", 14, {standard}},
      {"ambient", 12, {standard}},
      {"other", 12, {standard}},
  };

  const Shipped& file = ShippedFile();
  EXPECT_TRUE(file.Sources.empty());
  std::set<std::string> ids;
  for (const auto& [id, _] : file.Types) ids.insert(id);
  std::set<std::string> wantIDs;
  for (const auto& w : want) wantIDs.insert(w.type);
  // Comparing whole sets catches a type that is missing from the file as well as one added there
  // without a row in the table.
  EXPECT_EQ(ids, wantIDs);

  size_t total = 0;
  for (const auto& w : want) {
    SCOPED_TRACE(w.type);
    // at() throws for an id the file lacks, which ends the test as a failure instead of checking
    // an empty type.
    const ShippedType& st = file.Types.at(w.type);
    EXPECT_EQ(st.Crest, w.crest);
    // This one must stop the test: the loop below runs over the file's presets and uses the same
    // index into the table's row, so a longer list in the file would read past its end.
    ASSERT_EQ(st.Presets.size(), w.presets.size());
    std::vector<Preset> presets;
    for (size_t i = 0; i < st.Presets.size(); ++i) {
      const ShippedPreset& sp = st.Presets[i];
      SCOPED_TRACE(sp.ID);
      ++total;
      EXPECT_EQ(sp.ID, w.presets[i].first);
      EXPECT_EQ(sp.Name, w.presets[i].second);
      EXPECT_FALSE(sp.About.empty());
      EXPECT_FALSE(sp.Why.empty());
      EXPECT_LE(Chars(sp.About), 120);
      EXPECT_LE(Chars(sp.Why), 600);
      Treatment t = sp.Treatment();
      // Switching between presets should not make a channel jump in volume, so cuts, EQ and
      // compressor makeup together must come to less than 1 dB either way. The figure depends on
      // the crest factor, so changing a type's crest can fail presets nobody touched.
      EXPECT_LT(std::fabs(t.LevelChange(st.Crest)), 1.0);
      // A preset gives no EQ rows at all or one for each of the four bands; a part-filled EQ is
      // not accepted.
      if (!sp.EQ.empty()) {
        EXPECT_EQ(sp.EQ.size(), 4u);
      }
      // A low cut of 0 means off, so the range applies only to one that is given.
      if (sp.LowCut > 0) {
        EXPECT_TRUE(sp.LowCut >= 30 && sp.LowCut <= 300) << sp.LowCut;
      }
      if (sp.Comp) {
        EXPECT_TRUE(sp.Comp->ThresholdDB >= -30 && sp.Comp->ThresholdDB <= -16) << sp.Comp->ThresholdDB;
        // A ratio that snapping leaves unchanged is one of the console's own steps. Any other
        // would be shown in the file as one value and end up on the desk as another.
        EXPECT_EQ(SnapRatio(sp.Comp->Ratio), sp.Comp->Ratio) << "a ratio the console offers";
      }
      // Builds the stored form of each shipped preset, so the list can go through the same check
      // as one a user saves. LevelDB stays 0 here.
      presets.push_back(Preset{.ID = sp.ID, .Name = sp.Name, .About = sp.About, .Why = sp.Why, .Treatment = t});
    }
    // Checks the list as a whole, which adds what single presets can't show: no more than 12 of
    // them and no id used twice.
    EXPECT_FALSE(CheckPresets(presets)) << CheckPresets(presets).Message();
  }
  // The sum of the preset counts in the table, counted while looping. Adding or removing a shipped
  // preset means changing its row and this number together.
  EXPECT_EQ(total, 58u);

  // Those that leave the channel alone.
  for (const char* id : {"playback", "computer", "other"}) {
    // The first preset is the standard one, by the order checked above. Equal to an empty
    // Treatment means every part is absent, which differs from parts that are present but switched
    // off. The second preset of "computer" is not covered by this.
    EXPECT_TRUE(file.Types.at(id).Presets.front().Treatment().Equal(Treatment{})) << id;
  }
}

// The presets the file gives in full, number for number.
TEST(Shipped, PresetsGivenInFull) {
  struct Want {
    const char* type;
    const char* preset;
    Treatment t;
    const char* about;
  };
  // Stand for parts a preset leaves out while giving others: they are present, switched off or
  // flat, and still hold these resting values. Equality covers those values too, so a changed
  // resting value fails the rows that use it.
  const Cut noHigh{false, 20000};
  const Comp noComp{false, -20, 3, 0};
  const std::vector<EQBand> flat = {{100, 0, 1}, {500, 0, 1}, {2500, 0, 1}, {8000, 0, 1}};
  const Want want[] = {
      {"kick", "standard",
       {Cut{true, 30}, noHigh, {{60, 2, 1.4}, {350, -3, 1.5}, {2000, 0, 1}, {4000, 2, 1.5}}, Comp{true, -16, 4, 0}},
       "A round kick that sits under the band"},
      {"hihat", "standard",
       {Cut{true, 250}, noHigh, {{400, -3, 1}, {1000, 0, 1}, {6000, 0, 1}, {12000, 1.5, 0.8}}, noComp},
       "Clean hats, with the snare kept out"},
      {"drums", "standard", {Cut{true, 30}, noHigh, flat, noComp}, "Only a low cut, for an electronic kit or one mic"},
      {"bass", "standard",
       {Cut{true, 35}, noHigh, {{80, 2, 1.2}, {250, -2, 1.5}, {800, 0, 1}, {2500, 1.5, 1.5}}, Comp{true, -20, 4, 2}},
       "Even, solid bass"},
      {"electric-guitar", "standard",
       {Cut{true, 90}, Cut{true, 9000}, {{200, -2, 1.5}, {500, 0, 1}, {2500, 1.5, 1.5}, {6000, -1.5, 2}}, noComp},
       "An amp mic or modeler in the band"},
      {"lead-vocal", "standard",
       {Cut{true, 100}, noHigh, {{250, -2, 1.5}, {1000, 0, 1}, {3000, 1.5, 1.2}, {10000, 1.5, 0.8}}, Comp{true, -20, 3, 1}},
       "Whoever sings lead"},
      {"speech", "table",
       {Cut{true, 150}, Cut{true, 10000}, {{250, -2, 1.5}, {1000, 0, 1}, {3000, 2, 1.2}, {8000, 0, 1}}, Comp{true, -28, 5, 6.5}},
       "A table or panel mic, someone far off-mic"},
      {"talkback", "standard", {Cut{true, 150}, Cut{true, 8000}, flat, Comp{true, -30, 10, 10}}, "The desk's talkback mic"},
      {"playback", "standard", {}, "Tracks and music, as they were mixed"},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(std::string(w.type) + " " + w.preset);
    const auto& presets = ShippedFile().Types.at(w.type).Presets;
    auto it = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p.ID == w.preset; });
    // Stops before the iterator is used, as a renamed preset would leave it at the end of the
    // list.
    ASSERT_NE(it, presets.end());
    EXPECT_TRUE(it->Treatment().Equal(w.t));
    EXPECT_EQ(it->About, w.about);
  }
}

// An id without a shipped entry is an ordinary case, not a fault: a type the user made, such as
// "pastor", gets no presets and the default crest of 12 dB. For a known id the level figures are
// still 0, as the store fills them in later.
TEST(Shipped, ReadingPresetsForAnUnknownID) {
  ShippedFor none = ShippedPresets("pastor");
  EXPECT_TRUE(none.Presets.empty());
  EXPECT_EQ(none.Crest, 12);
  ShippedFor kick = ShippedPresets("kick");
  ASSERT_EQ(kick.Presets.size(), 3u);
  EXPECT_EQ(kick.Crest, 18);
  EXPECT_EQ(kick.Presets[0].LevelDB, 0);
}

TEST(Shipped, DecodingFaults) {
  // An EQ row needs frequency, gain and Q; this one has only two numbers, so the whole file is
  // refused.
  EXPECT_FALSE(ParseShipped("types:\n  kick:\n    crest_db: 18\n    presets:\n      - id: a\n        eq: [[60, 2]]\n"));
  // The key here is "crest" where the format has "crest_db". It has to fail, or a misspelt key
  // would quietly leave the crest factor at 0.
  EXPECT_FALSE(ParseShipped("types:\n  kick:\n    crest: 18\n"));
  // A file with sources and no types still decodes.
  EXPECT_TRUE(ParseShipped("sources:\n  k: {title: A book, url: https://example.com}\ntypes: {}\n"));
}

TEST(Defaults, TheBuiltInList) {
  // Asked for from several threads at once, the file is read once for all.
  std::vector<std::vector<Type>> got(4);
  {
    // Each thread writes only its own element of got, which has its full size beforehand, so the
    // references stay valid. The jthreads join when this block closes, and only then are the lists
    // read.
    std::vector<std::jthread> threads;
    for (auto& g : got) threads.emplace_back([&g] { g = Defaults(); });
  }
  for (const auto& g : got) EXPECT_EQ(g.size(), 24u);
  std::vector<Type> list = Defaults();
  ASSERT_EQ(list.size(), 24u);
  const Type& kick = list.front();
  EXPECT_EQ(kick.ID, "kick");
  EXPECT_EQ(kick.Name, "Kick");
  EXPECT_EQ(kick.Group, "drums");
  EXPECT_EQ(kick.Color, (band::ConsoleColor{9, true}));
  EXPECT_EQ(kick.Crest, 18);
  ASSERT_EQ(kick.Presets.size(), 3u);
  // A built-in type starts out with the treatment of its first preset, so reordering presets in
  // the file would also change the type's default.
  EXPECT_TRUE(kick.Treatment.Equal(kick.Presets[0].Treatment));
  EXPECT_EQ(kick.Order, 0);
  EXPECT_FALSE(kick.Builtin);

  const Type& other = list.back();
  EXPECT_EQ(other.ID, "other");
  ASSERT_EQ(other.Presets.size(), 1u);
  EXPECT_TRUE(other.Treatment.Equal(Treatment{}));

  // Every built-in passes the check a stored type must pass, and each call
  // hands out a list of its own.
  for (const auto& t : list) EXPECT_FALSE(t.Check()) << t.ID << ": " << t.Check().Message();
  // Changes the local copy, then asks both sources again: a new list from Defaults() and the
  // lasting one behind Default() must still have the shipped name.
  list[0].Name = "Changed";
  EXPECT_EQ(Defaults()[0].Name, "Kick");
  EXPECT_EQ(Default("kick")->Name, "Kick");
  EXPECT_EQ(Default("pastor"), nullptr);
}

TEST(Defaults, ShippedPresetTreatments) {
  // Looks up a preset's treatment by type and id. When the id is not there it records a failure
  // and hands back an empty treatment, since a lambda that returns a value can't use the ASSERT
  // macros.
  auto find = [](const char* type, const char* preset) {
    for (const auto& p : ShippedFile().Types.at(type).Presets) {
      if (p.ID == preset) return p.Treatment();
    }
    ADD_FAILURE() << type << " " << preset;
    return Treatment{};
  };
  Treatment tb = find("talkback", "standard");
  ASSERT_EQ(tb.EQ.size(), 4u);
  EXPECT_EQ(tb.EQ[0], (EQBand{100, 0, 1}));
  EXPECT_EQ(tb.EQ[3], (EQBand{8000, 0, 1}));
  EXPECT_EQ(*tb.LowCut, (Cut{true, 150}));
  EXPECT_EQ(*tb.HighCut, (Cut{true, 8000}));
  EXPECT_EQ(*tb.Comp, (Comp{true, -30, 10, 10}));

  Treatment hat = find("hihat", "standard");
  // The compressor and high cut are present though switched off, because this preset sets other
  // parts.
  EXPECT_EQ(*hat.Comp, (Comp{false, -20, 3, 0}));
  EXPECT_EQ(*hat.HighCut, (Cut{false, 20000}));
}

TEST(Type, PresetAndForVoice) {
  std::vector<Type> list = Defaults();
  // Position 15 counts from 0 in board order; the id check below guards against the list being
  // reordered. Being a reference, it lets the test set the level figure on the list's own entry.
  Type& lead = list[15];
  ASSERT_EQ(lead.ID, "lead-vocal");
  // Defaults() leaves this at 0, so a distinct value shows that the default preset copies the
  // type's figure.
  lead.LevelDB = 0.3;
  EXPECT_EQ(lead.ForVoice("female").ID, "high-voice");
  EXPECT_EQ(lead.ForVoice("male").ID, "low-voice");
  EXPECT_EQ(lead.ForVoice("middle").ID, "standard");
  // Voices are matched exactly: an empty one, an unknown one and "Female" with a capital all fall
  // back to the type's default, without an error.
  for (const char* voice : {"", "child", "Female"}) {
    Preset p = lead.ForVoice(voice);
    EXPECT_EQ(p.ID, "default") << voice;
    EXPECT_EQ(p.Name, "Default for Singer's mic: lead");
    EXPECT_TRUE(p.Treatment.Equal(lead.Treatment));
    EXPECT_EQ(p.LevelDB, 0.3);
    EXPECT_TRUE(p.About.empty() && p.Why.empty());
  }
  // The voice is known here, but a kick has no high-voice preset, so the fallback is the same.
  Preset k = list[0].ForVoice("female");
  EXPECT_EQ(k.ID, "default");
  EXPECT_EQ(k.Name, "Default for Kick");

  EXPECT_EQ(lead.Preset("")->ID, "default");
  EXPECT_EQ(lead.Preset("close")->Name, "Close on the mic");
  // Ids are matched by case as well, and an unknown id gives nothing, not the default.
  EXPECT_FALSE(lead.Preset("Close"));
}

TEST(Slug, MakesIDsFromNames) {
  // The two long names test the cut at 32. The first fills it exactly, 10+1+10+1+10, and loses
  // "dddd". In the second the cut falls just after a dash, which is dropped, leaving 31. In "Café
  // Mic 2" the bytes of "é" and the space after it form one run and so one dash.
  const std::pair<const char*, const char*> cases[] = {
      {"Lead Vocal!!", "lead-vocal"},
      {"  Soft Room! ", "soft-room"},
      {"!!!", "type"},
      {"", "type"},
      {"Café Mic 2", "caf-mic-2"},
      {"ÄÖÜ", "type"},
      {"aaaaaaaaaa bbbbbbbbbb cccccccccc dddd", "aaaaaaaaaa-bbbbbbbbbb-cccccccccc"},
      {"aaaaaaaaaa bbbbbbbbbb ccccccccc dddd", "aaaaaaaaaa-bbbbbbbbbb-ccccccccc"},
      {"a--b__c", "a-b-c"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(Slug(in), want) << in;
}

TEST(PresetID, TakesTheFirstFreeNumber) {
  // Both the plain slug and "-2" are taken, so numbering goes on to 3. The name is turned into a
  // slug before it is compared, which is why "Soft Room!" clashes at all.
  std::vector<Preset> list = {{.ID = "soft-room"}, {.ID = "soft-room-2"}};
  EXPECT_EQ(PresetID("Soft Room!", list), "soft-room-3");
  EXPECT_EQ(PresetID("Hard", list), "hard");
  EXPECT_EQ(PresetID("?!", list), "type");
  list.push_back({.ID = "type"});
  EXPECT_EQ(PresetID("?!", list), "type-2");
}

TEST(Preset, CheckGivesTheFirstFault) {
  const std::string name40(40, 'n');
  struct Case {
    Preset p;
    const char* want;
  };
  // An empty want means no fault. The name of 20 "x" and 20 "é" is 40 characters but 60 bytes, and
  // it passes because limits count characters. Faults in the texts and the treatment start with
  // the preset's name, so a person can tell which one of a list is meant.
  const Case cases[] = {
      {{.ID = "ok", .Name = "Fine"}, ""},
      {{.ID = std::string(41, 'a'), .Name = "Fine"}, "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\": a preset's id is lowercase letters, digits and dashes"},
      {{.ID = "-a", .Name = "Fine"}, "\"-a\": a preset's id is lowercase letters, digits and dashes"},
      {{.ID = "Soft", .Name = "Fine"}, "\"Soft\": a preset's id is lowercase letters, digits and dashes"},
      {{.ID = "ok", .Name = " \t"}, "give the preset a name"},
      {{.ID = "ok", .Name = name40}, ""},
      {{.ID = "ok", .Name = name40 + "n"}, "keep the preset's name under 40 characters"},
      {{.ID = "ok", .Name = std::string(20, 'x') + "éééééééééééééééééééé"}, ""},
      {{.ID = "ok", .Name = "Fine", .About = std::string(121, 'a')}, "Fine: keep what it's for under 120 characters"},
      {{.ID = "ok", .Name = "Fine", .Why = std::string(601, 'a')}, "Fine: keep the reasoning under 600 characters"},
      {{.ID = "ok", .Name = "Fine", .Treatment = {.LowCut = Cut{true, 5}}}, "Fine: the low cut is 20 to 2000 Hz"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.p.Check().Message(), c.want) << c.p.ID << " " << c.p.Name;

  // These also have bad ids, no names and repeated ids; the count is reported ahead of all that.
  std::vector<Preset> thirteen(13, Preset{.ID = "BAD"});
  EXPECT_EQ(CheckPresets(thirteen).Message(), "keep it to 12 presets");
  // Holds two faults, a blank name and a repeated "a". The blank name comes out first, and the
  // repeat only once the name is filled in.
  std::vector<Preset> twice = {{.ID = "a", .Name = "A"}, {.ID = "b", .Name = ""}, {.ID = "a", .Name = "A"}};
  EXPECT_EQ(CheckPresets(twice).Message(), "give the preset a name");
  twice[1].Name = "B";
  EXPECT_EQ(CheckPresets(twice).Message(), "two presets called \"a\"");
}

TEST(Type, CheckGivesTheFirstFault) {
  // Makes a fresh valid type for each case, so one edit can't leak into the next and each message
  // comes from a single change.
  auto good = [] {
    return Type{.ID = "pastor", .Name = "Pastor", .Group = "voices", .Color = {4, false}};
  };
  struct Case {
    const char* name;
    void (*edit)(Type&);
    const char* want;
  };
  // Limits are tried on both sides: 40 and 41, 120 and 121, 30 and 31, and colours 0 and 19 around
  // the valid 1 to 18. NaN needs its own case because it compares false with both bounds, so a
  // check for "below 0 or above 30" would let it through. A preset's fault carries both names,
  // "Pastor: X: ...".
  const Case cases[] = {
      {"good", [](Type&) {}, ""},
      {"id", [](Type& t) { t.ID = "Kick"; }, "\"Kick\": a source type's id is lowercase letters, digits and dashes"},
      {"no name", [](Type& t) { t.Name = ""; }, "give the source type a name"},
      {"name 40", [](Type& t) { t.Name = std::string(40, 'x'); }, ""},
      {"name 41", [](Type& t) { t.Name = std::string(41, 'x'); }, "keep the name under 40 characters"},
      {"about 120", [](Type& t) { t.About = std::string(120, 'x'); }, ""},
      {"about 121", [](Type& t) { t.About = std::string(121, 'x'); }, "keep the description under 120 characters"},
      {"colour 0", [](Type& t) { t.Color = {0, true}; }, "Pastor: choose one of the console's 18 colors"},
      {"colour 19", [](Type& t) { t.Color = {19, false}; }, "Pastor: choose one of the console's 18 colors"},
      {"group", [](Type& t) { t.Group = "brass"; }, "Pastor: the group is one of drums, instruments, voices, other"},
      {"no group", [](Type& t) { t.Group = ""; }, ""},
      {"treatment", [](Type& t) { t.Treatment.EQ = {{1, 0, 1}}; }, "Pastor: the EQ has 4 bands, or none to leave it alone"},
      {"presets", [](Type& t) { t.Presets = {{.ID = "x", .Name = "X", .Treatment = {.HighCut = Cut{true, 10}}}}; },
       "Pastor: X: the high cut is 50 to 20000 Hz"},
      {"crest 30", [](Type& t) { t.Crest = 30; }, ""},
      {"crest 31", [](Type& t) { t.Crest = 31; }, "Pastor: the crest is 0 to 30 dB"},
      {"crest NaN", [](Type& t) { t.Crest = std::nan(""); }, "Pastor: the crest is 0 to 30 dB"},
  };
  for (const auto& c : cases) {
    Type t = good();
    c.edit(t);
    EXPECT_EQ(t.Check().Message(), c.want) << c.name;
  }
}

TEST(Type, JSONForm) {
  Type t{.ID = "pastor", .Name = "Pastor", .Color = {4, true}, .Order = 25, .LevelDB = -0.5};
  base::Json j = t;
  // The whole text is compared, so the order of the fields counts too. Presets and crest_db are
  // left out while empty or 0, whereas group and about are written even when empty.
  EXPECT_EQ(j.dump(),
            R"({"id":"pastor","name":"Pastor","group":"","about":"","color":{"color":4,"lit":true},"order":25,)"
            R"("treatment":{},"level_db":-0.5,"builtin":false,"changed":false})");
  t.Presets = {{.ID = "a", .Name = "A"}};
  t.Crest = 14;
  j = t;
  // A preset follows the same rule: its empty about and why are left out, but a level figure of 0
  // is written.
  EXPECT_EQ(j["presets"].dump(), R"([{"id":"a","name":"A","treatment":{},"level_db":0.0}])");
  EXPECT_EQ(j["crest_db"], 14.0);
  Type back = j.get<Type>();
  EXPECT_EQ(back.Presets.size(), 1u);
  EXPECT_EQ(back.Color, t.Color);
}

}  // namespace
}  // namespace tovanel::sourcetypes
