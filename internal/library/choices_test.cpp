/*
 * Checks how a picked instrument turns into band-file sources, how playback tracks are made up and
 * checked, and how the choice list, parts and players look in JSON. The larger tests walk tables:
 * a row with an error text expects exactly that message, and a row without one expects a result
 * that is compared with the wanted list. Sources are first cut down to a short form, so that one
 * comparison covers a whole list and a mismatch prints readably. Fields outside that form are
 * checked one by one on the source itself.
 */
#include "internal/library/choices.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/library/player.h"
#include "internal/library/tables.h"

namespace tovanel::library {
namespace {

// A source in short: name, kind, stereo, buses and notes.
struct Src {
  // Leaving out buses or notes in a row is a check too: the row then expects them to be empty, as
  // the sax row does for its notes.
  std::string name;
  std::string kind;
  bool stereo = false;
  std::vector<std::string> buses{};
  std::string notes{};
  bool operator==(const Src&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Src.
// Without it a failed comparison would show a source as raw bytes.
void PrintTo(const Src& s, std::ostream* os) {
  *os << "{" << s.name << ", " << s.kind << (s.stereo ? ", stereo" : "") << ", " << testing::PrintToString(s.buses)
      << ", \"" << s.notes << "\"}";
}

// Connector, Stand, Phantom and IEMOnly are dropped here, so a comparison through this form can't
// notice a change in them.
std::vector<Src> Short(const std::vector<band::Source>& list) {
  std::vector<Src> out;
  for (const auto& s : list) out.push_back(Src{s.Name, s.Kind, s.Stereo, s.Buses, s.Notes});
  return out;
}

TEST(Sources, NamesBusesAndKits) {
  auto gtr = Sources("guitar", "GTR", 0);
  ASSERT_TRUE(gtr);
  EXPECT_EQ(Short(gtr->Sources), (std::vector<Src>{{"GTR.GTR", "instrument-mic", false, {"GTR"}}}));
  EXPECT_EQ(gtr->Tier, 0);

  auto kit = Sources("drums", "DR", 0);
  ASSERT_TRUE(kit);
  // Asserted rather than expected, because index 5 is read below and a shorter list would be read
  // past its end.
  ASSERT_EQ(kit->Sources.size(), 6u);
  EXPECT_EQ(kit->Sources[0].Name, "Kick");
  EXPECT_EQ(kit->Sources[5].Name, "OH");
  EXPECT_EQ(kit->Sources[5].Buses, std::vector<std::string>{"KIT"});
  EXPECT_EQ(kit->Tier, 2);
  // With many_kits above 0 the bare "Kick" gets the player's prefix, which keeps the drums of two
  // kits apart.
  EXPECT_EQ(Sources("drums", "DR", 1)->Sources[0].Name, "DR.Kick");

  const std::vector<Src> pair{{"Drums L/R", "e-drum", true, {"KIT"},
                               "stereo L/R from the kit: an electronic kit's outputs or a drum submix"}};
  EXPECT_EQ(Short(Sources("drums-lr", "DR", 0)->Sources), pair);
  auto second = Sources("drums-lr", "DR2", 1);
  EXPECT_EQ(second->Sources[0].Name, "DR2.Drums L/R");
  EXPECT_EQ(second->Sources[0].Connector, "trs");

  // Room mics and talkback feed no group.
  EXPECT_TRUE(Sources("room-mic", "R", 0)->Sources[0].Buses.empty());
  EXPECT_TRUE(Sources("talkback", "TB", 0)->Sources[0].Buses.empty());
  EXPECT_EQ(Sources("lectern-mic", "L", 0)->Sources[0].Stand, "lectern");

  // The table's own records stay as they were.
  EXPECT_EQ(FindInstrument("guitar")->Src[0].Name, "GTR");
  EXPECT_TRUE(FindInstrument("guitar")->Src[0].Buses.empty());

  // "vocals" fails here although the choice list opens with it, so an id from that list can't be
  // passed on without a check. "Guitar" shows that ids are matched by case, and the empty id gets
  // the same message as an unknown one.
  for (const char* id : {"kazoo", "vocals", "Guitar", ""}) {
    auto bad = Sources(id, "X", 0);
    ASSERT_FALSE(bad) << id;
    EXPECT_EQ(bad.error().Message(), base::Quote(id) + " isn't an instrument the library knows");
  }
}

// A setup key that doesn't belong to the instrument is ignored, not refused: the sax row passes
// with 5 decks, an unknown extra and 20 outputs, values that fail for a DJ or for playback. The
// stereo switch likewise leaves bass and drums-lr as they are.
TEST(SourcesFor, Table) {
  struct Case {
    const char* name;
    const char* id;
    const char* short_name;
    library::Setup setup;
    std::vector<Src> want;
    // Empty means the row must succeed, so rows for good input simply leave it out.
    const char* err = "";
  };
  // DJ extras come out in the fixed order mic, sampler, laptop, once each, whatever order or
  // repeats the setup has. Playback notes count outputs, not tracks: after the mono CLICK on
  // output 1, the stereo BGV takes 2 and 3. Stereo changes the guitar's kind to modeler, while the
  // acoustic guitar stays a di. Designated initializers must follow the field order of Setup, so
  // Decks stands before Extras.
  const Case cases[] = {
      {"DJ mixer out", "dj", "DJ", {}, {{"DJ.DJ", "di", true, {"DJ"}, "the DJ mixer's main out, L/R"}}},
      {"DJ decks and extras in walk order", "dj", "DJ", {.Decks = 2, .Extras = {"laptop", "mic"}},
       {{"DJ.DECK1", "di", true, {"DJ"}, "deck 1, L/R"},
        {"DJ.DECK2", "di", true, {"DJ"}, "deck 2, L/R"},
        {"DJ.MIC", "vocal-mic", false, {"DJ"}, "the DJ's talk mic"},
        {"DJ.LAPTOP", "di", true, {"DJ"}, "laptop or controller, L/R"}}},
      {"DJ extras sampler then mic", "dj", "X", {.Decks = 1, .Extras = {"sampler", "mic"}},
       {{"X.DECK1", "di", true, {"DJ"}, "deck 1, L/R"},
        {"X.MIC", "vocal-mic", false, {"DJ"}, "the DJ's talk mic"},
        {"X.SAMPLER", "di", true, {"DJ"}, "sampler or drum machine, L/R"}}},
      {"DJ extra twice", "dj", "X", {.Extras = {"mic", "mic"}},
       {{"X.DJ", "di", true, {"DJ"}, "the DJ mixer's main out, L/R"},
        {"X.MIC", "vocal-mic", false, {"DJ"}, "the DJ's talk mic"}}},
      {"DJ three decks", "dj", "X", {.Decks = 3}, {}, "a DJ has the mixer out, 1 or 2 decks, not 3"},
      {"DJ negative decks", "dj", "X", {.Decks = -1}, {}, "a DJ has the mixer out, 1 or 2 decks, not -1"},
      {"DJ unknown extra", "dj", "X", {.Extras = {"mic", "lights"}}, {},
       R"(a DJ extra is mic, sampler or laptop, not "lights")"},
      {"DJ extras are case-sensitive", "dj", "X", {.Extras = {"Mic"}}, {},
       R"(a DJ extra is mic, sampler or laptop, not "Mic")"},
      {"playback by default", "tracks", "TRK", {},
       {{"TRK.TRK1", "playback", false, {"TRACKS"}, "playback output 1"},
        {"TRK.TRK2", "playback", false, {"TRACKS"}, "playback output 2"}}},
      {"playback on 4 outputs", "tracks", "TRK", {.Outputs = 4},
       {{"TRK.CLICK", "playback", false, {"CLICK.CUE"}, "playback output 1: in-ears only, never the house"},
        {"TRK.CUE", "playback", false, {"CLICK.CUE"}, "playback output 2: in-ears only, never the house"},
        {"TRK.TRK1", "playback", false, {"TRACKS"}, "playback output 3"},
        {"TRK.TRK2", "playback", false, {"TRACKS"}, "playback output 4"}}},
      {"named tracks", "tracks", "PB", {.Tracks = {{" click ", false, true}, {"bgv", true, false}}},
       {{"PB.CLICK", "playback", false, {"CLICK.CUE"}, "playback output 1: in-ears only, never the house"},
        {"PB.BGV", "playback", true, {"TRACKS"}, "playback outputs 2\u20133"}}},
      {"stereo in-ears track", "tracks", "PB", {.Tracks = {{"CUE", true, true}}},
       {{"PB.CUE", "playback", true, {"CLICK.CUE"}, "playback outputs 1\u20132: in-ears only, never the house"}}},
      {"playback on 9 outputs", "tracks", "PB", {.Outputs = 9}, {}, "playback tracks have 1 to 8 outputs, not 9"},
      {"bad track name", "tracks", "PB", {.Tracks = {{"BACKINGVOX"}}}, {},
       "track 1: name it with up to 8 letters or digits, like CLICK or BGV"},
      {"keys in mono", "keys", "K", {.Stereo = false}, {{"K.KEYS", "keyboard", false, {"KEYS"}}}},
      {"keys as they are", "keys", "K", {}, {{"K.KEYS", "keyboard", true, {"KEYS"}}}},
      {"guitar in stereo", "guitar", "G", {.Stereo = true},
       {{"G.GTR", "modeler", true, {"GTR"}, "stereo L/R outputs of a modeler or stereo rig"}}},
      {"guitar in mono", "guitar", "G", {.Stereo = false}, {{"G.GTR", "instrument-mic", false, {"GTR"}}}},
      {"acoustic guitar in stereo keeps its kind", "acoustic-guitar", "A", {.Stereo = true},
       {{"A.AC", "di", true, {"GTR"}}}},
      {"bass can't be stereo", "bass", "B", {.Stereo = true}, {{"B.BASS", "di", false, {"BASS"}}}},
      {"drums ignore stereo", "drums-lr", "D", {.Stereo = false},
       {{"Drums L/R", "e-drum", true, {"KIT"},
         "stereo L/R from the kit: an electronic kit's outputs or a drum submix"}}},
      {"DJ setup on another instrument", "sax", "S", {.Decks = 5, .Extras = {"lights"}, .Outputs = 20},
       {{"S.SAX", "instrument-mic", false, {"HORNS"}}}},
      {"unknown instrument", "kazoo", "K", {}, {}, R"("kazoo" isn't an instrument the library knows)"},
  };
  for (const Case& c : cases) {
    // many_kits is 0 for the whole table, which is why the drums-lr row wants the bare name "Drums
    // L/R".
    auto got = SourcesFor(c.id, c.short_name, c.setup, 0);
    if (*c.err) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.err) << c.name;
      // A failed result holds no sources, so the row ends before anything reads through it.
      continue;
    }
    // The streamed text is evaluated only when the assertion fails, so error() isn't called on a
    // good result.
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(Short(got->Sources), c.want) << c.name;
  }
  // The table can't see Phantom, so the stereo guitar is expanded once more to check that its line
  // asks for none.
  auto g = SourcesFor("guitar", "G", library::Setup{.Stereo = true}, 0);
  EXPECT_FALSE(g->Sources[0].Phantom);
  // The in-ears flag of a track has to reach its source as IEMOnly; the table shows only the bus
  // and the note that go with it.
  auto pb = SourcesFor("tracks", "PB", library::Setup{.Tracks = {{"click", false, true}}}, 0);
  EXPECT_TRUE(pb->Sources[0].IEMOnly);
  EXPECT_EQ(pb->Sources[0].Connector, "trs");
}

TEST(TracksFor, ChecksACopy) {
  library::Setup setup{.Tracks = {{" bgv ", false, false}, {"Keys-l", true, false}}};
  auto got = TracksFor(setup);
  ASSERT_TRUE(got);
  // Trimming and capitals are both applied, so " bgv " becomes "BGV", and the hyphen in "Keys-l"
  // is kept.
  EXPECT_EQ((*got)[0].Name, "BGV");
  EXPECT_EQ((*got)[1].Name, "KEYS-L");
  // The setup still holds the name as typed, spaces included. CheckTracks writes into the list it
  // is given, so working on the setup's own list would show here.
  EXPECT_EQ(setup.Tracks[0].Name, " bgv ");
}

TEST(DefaultTracks, Table) {
  struct Case {
    int outputs;
    std::optional<bool> click;
    std::vector<std::string> names;
    const char* err = "";
  };
  // In-ears tracks start at 3 outputs, and an explicit yes doesn't lower that: 2 with true still
  // gives TRK1 and TRK2. From there CLICK and CUE use up two of the outputs, so 8 leave TRK1 to
  // TRK6, while 4 with false are all TRK. Zero stands for 2, but -1 is refused.
  const Case cases[] = {
      {0, std::nullopt, {"TRK1", "TRK2"}},
      {1, std::nullopt, {"TRK1"}},
      {2, true, {"TRK1", "TRK2"}},
      {3, std::nullopt, {"CLICK", "CUE", "TRK1"}},
      {4, true, {"CLICK", "CUE", "TRK1", "TRK2"}},
      {4, false, {"TRK1", "TRK2", "TRK3", "TRK4"}},
      {8, std::nullopt, {"CLICK", "CUE", "TRK1", "TRK2", "TRK3", "TRK4", "TRK5", "TRK6"}},
      {9, std::nullopt, {}, "playback tracks have 1 to 8 outputs, not 9"},
      {-1, std::nullopt, {}, "playback tracks have 1 to 8 outputs, not -1"},
  };
  for (const Case& c : cases) {
    auto got = DefaultTracks(c.outputs, c.click);
    if (*c.err) {
      ASSERT_FALSE(got) << c.outputs;
      EXPECT_EQ(got.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(got) << c.outputs;
    std::vector<std::string> names;
    for (const auto& t : *got) {
      names.push_back(t.Name);
      EXPECT_FALSE(t.Stereo);
      // Checked both ways: CLICK and CUE must carry the flag, and a TRK track must not.
      EXPECT_EQ(t.IEMOnly, t.Name == "CLICK" || t.Name == "CUE");
    }
    EXPECT_EQ(names, c.names) << c.outputs;
  }
}

TEST(CheckTracks, Table) {
  struct Case {
    std::vector<Track> tracks;
    std::vector<std::string> names;  // as written back
    const char* err;
  };
  const Track stereo{"S", true, false};
  // Five valid, different names, so that only the output count can fail: 5 stereo tracks need 10
  // outputs.
  auto five_stereo = [&] {
    std::vector<Track> t;
    for (const char* n : {"A", "B", "C", "D", "E"}) t.push_back(Track{n, true, false});
    return t;
  };
  // Names are written back even when the check fails, so each row lists them as they end up: " bgv
  // " and "Bgv" only clash once both are BGV. "BACKINGVOX" has 10 letters, over the limit of 8.
  // "1+2" passes but "-L" doesn't, so a sign may stand inside a name but not open it. Unicode
  // spaces are trimmed as well. The last row is the upper edge: one stereo and six mono tracks
  // make 2 + 6 = 8 outputs.
  const Case cases[] = {
      {{}, {}, "playback needs at least one track"},
      {{{" bgv "}, {"Bgv"}}, {"BGV", "BGV"}, "two tracks are called BGV"},
      {{{"BACKINGVOX"}}, {"BACKINGVOX"}, "track 1: name it with up to 8 letters or digits, like CLICK or BGV"},
      {{{"KEYS-L"}, {"1+2"}}, {"KEYS-L", "1+2"}, ""},
      {{{"ok"}, {"-L"}}, {"OK", "-L"}, "track 2: name it with up to 8 letters or digits, like CLICK or BGV"},
      {{{"\u00a0click\u2003"}}, {"CLICK"}, ""},
      {five_stereo(), {"A", "B", "C", "D", "E"},
       "those tracks need 10 outputs; playback has 8 at most: combine some into one track"},
      {{stereo, {"M1"}, {"M2"}, {"M3"}, {"M4"}, {"M5"}, {"M6"}}, {"S", "M1", "M2", "M3", "M4", "M5", "M6"}, ""},
  };
  for (const Case& c : cases) {
    // The row is const and CheckTracks changes its argument, so it works on a copy.
    std::vector<Track> tracks = c.tracks;
    // Good rows expect an empty text, which is what an unset error has to give as its message.
    EXPECT_EQ(CheckTracks(tracks).Message(), c.err) << testing::PrintToString(c.names);
    std::vector<std::string> names;
    for (const auto& t : tracks) names.push_back(t.Name);
    EXPECT_EQ(names, c.names);
  }
}

TEST(Choices, List) {
  auto list = Choices();
  ASSERT_EQ(list.size(), 45u);
  // Returns a reference into list, so list must outlive each use. It reports with ADD_FAILURE
  // because the ASSERT macros work only in functions that return void.
  auto find = [&](std::string_view id) -> const Choice& {
    for (const auto& c : list) {
      if (c.ID == id) return c;
    }
    // Static, so that the returned reference stays valid after a miss and the test can go on.
    static const Choice kNone;
    ADD_FAILURE() << id;
    return kNone;
  };
  EXPECT_EQ(list.front(), (Choice{"vocals", "Singer", "Singer", "vocal mic", 1, true, false, false}));
  EXPECT_EQ(list.back().ID, "sfx");
  // The common instruments have to form one block at the head of the list, the first 12, with no
  // other one after it.
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].Common, i < 12) << list[i].ID;
  struct Case {
    const char* id;
    const char* detail;
    int channels;
    bool can_stereo;
    bool stereo;
  };
  // can_stereo means the player may switch, not that the line is stereo: sample-pad and drums-lr
  // are stereo lines yet have both flags false. The 2 channels of tracks match the two outputs of
  // an empty setup.
  for (const Case& c : {
           Case{"acoustic-guitar", "DI, mono or stereo", 1, true, false},
           Case{"guitar", "mic, mono or stereo", 1, true, false},
           Case{"keys", "DI, mono or stereo", 1, true, true},
           Case{"percussion", "mic, mono or stereo", 1, true, true},
           Case{"drums", "6 channels", 6, false, false},
           Case{"drums-lr", "stereo line, 1 channel", 1, false, false},
           Case{"dj", "mixer out or 1\u20132 decks, extras", 1, false, false},
           Case{"tracks", "1\u20138 outputs, click and cue", 2, false, false},
           Case{"bass", "DI, 1 channel", 1, false, false},
           Case{"sax", "mic, 1 channel", 1, false, false},
           Case{"sample-pad", "stereo DI, 1 channel", 1, false, false},
           Case{"handheld-mic", "wireless handheld mic, 1 channel", 1, false, false},
           Case{"lectern-mic", "gooseneck mic, 1 channel", 1, false, false},
           Case{"talkback", "SM58S mic, 1 channel", 1, false, false},
           Case{"room-mic", "room mic, 1 channel", 1, false, false},
           Case{"acoustic-piano", "condenser pair, 1 channel", 1, false, false},
           Case{"choir-mic", "condenser pair, 1 channel", 1, false, false},
           Case{"area-mic", "mic, 1 channel", 1, false, false},
           Case{"computer", "stereo DI, 1 channel", 1, false, false},
       }) {
    const Choice& got = find(c.id);
    EXPECT_EQ(got.Detail, c.detail) << c.id;
    EXPECT_EQ(got.Channels, c.channels) << c.id;
    EXPECT_EQ(got.CanStereo, c.can_stereo) << c.id;
    EXPECT_EQ(got.Stereo, c.stereo) << c.id;
  }
  EXPECT_EQ(find("bass-pedals").Label, "Bass pedals (Taurus style)");
  EXPECT_EQ(find("area-mic").Player, "Chorus");
  // The whole text is compared, so the order of the keys counts as well. The bass below has
  // neither stereo key, because both flags are false.
  EXPECT_EQ(base::Json(find("keys")).dump(),
            R"({"id":"keys","label":"Keyboard","player":"Keyboard player","detail":"DI, mono or stereo",)"
            R"("channels":1,"common":true,"can_stereo":true,"stereo":true})");
  EXPECT_EQ(base::Json(find("bass")).dump(),
            R"({"id":"bass","label":"Bass","player":"Bassist","detail":"DI, 1 channel","channels":1,"common":true})");
  // One choice with the stereo keys and one without: for bass the missing keys must read back as
  // false.
  for (const char* id : {"keys", "bass"}) EXPECT_EQ(base::Json(find(id)).get<Choice>(), find(id)) << id;
}

TEST(Part, JSONKeepsTheSetupBesideTheID) {
  // An untouched setup adds no keys at all, not even an empty list or a zero.
  EXPECT_EQ(base::Json(Part{"bass"}).dump(), R"({"id":"bass"})");
  // Stereo is set to false here, which differs from absent: the key is written, because it
  // overrides the instrument's own default. Inside the track, a plain false for stereo is left
  // out.
  Part p{"tracks", library::Setup{.Stereo = false, .Decks = 1, .Extras = {"mic"}, .Outputs = 4, .ClickCue = true,
                         .Tracks = {{"CLICK", false, true}}}};
  base::Json j = p;
  EXPECT_EQ(j.dump(), R"({"id":"tracks","stereo":false,"decks":1,"extras":["mic"],"outputs":4,"click_cue":true,)"
                      R"("tracks":[{"name":"CLICK","iem_only":true}]})");
  EXPECT_EQ(j.get<Part>(), p);
  // An explicit null reads the same as a missing key, so the instrument keeps its own default.
  EXPECT_EQ(base::Json::parse(R"({"id":"keys","stereo":null})").get<Part>(), Part{"keys"});
}

TEST(Player, JSON) {
  // The empty voice is still written, while mic, phantom and the other fields not set yet are left
  // out.
  Player p{.Name = "Ann", .Instruments = {Part{"guitar"}}, .Sings = "lead", .Monitor = "iem"};
  EXPECT_EQ(base::Json(p).dump(),
            R"({"name":"Ann","instruments":[{"id":"guitar"}],"sings":"lead","voice":"","monitor":"iem"})");
  p.Mic = "Shure KSM9";
  p.Phantom = true;
  p.VoxVia = "VoiceLive";
  p.VoxStereo = true;
  p.Notes = {"brings their own in-ear system"};
  p.Phone = "+15550100";
  base::Json j = p;
  std::vector<std::string> keys;
  // Walks the keys in the order they were written, so the list below fixes the order and not only
  // the set of keys.
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "instruments", "sings", "voice", "monitor", "mic", "phantom",
                                            "vox_via", "vox_stereo", "notes", "phone"}));
  // With the optional fields filled in, a field that is written but not read back would show up
  // here.
  EXPECT_EQ(j.get<Player>(), p);
}

}  // namespace
}  // namespace tovanel::library
