/*
 * Tests the profile check, the proposed handle, the voice and mic tables, the rig-to-player step
 * and the JSON form. Nearly all of it starts from Good, a valid profile with one rig, and changes
 * only what a case is about, so a failure points to that change. The player tests skip Check on
 * purpose of their data: they feed Player default rigs and ranges that Check would have replaced
 * or refused. Messages are compared word for word, so rewording one in the code means changing it
 * here.
 */
#include "internal/profile/profile.h"

#include <functional>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovanel::profile {
namespace {

// Leaves the part's Setup at its defaults; a test that needs a stereo instrument sets it
// afterwards.
Instrument In(std::string id, std::string gear = "") {
  Instrument in;
  in.ID = std::move(id);
  in.Gear = std::move(gear);
  return in;
}

// DefaultRig is left empty, so Check fills in "r1" and Player("") falls to the first rig. The
// designated initialisers must keep to the order in which Rig declares its fields.
Profile Good() {
  Profile p;
  p.Handle = "ann-lee";
  p.Name = "Ann Lee";
  p.Rigs = {Rig{.ID = "r1", .Name = "Acoustic", .Instruments = {In("acoustic-guitar")}}};
  return p;
}

// An empty err means the profile passes, as the message of no error is compared with "". Limits
// are mostly tried on both sides, such as a bio of 500 and of 501 bytes, so an off-by-one in a
// comparison shows up.
TEST(Check, Table) {
  struct Case {
    const char* name;
    std::function<void(Profile&)> edit;
    const char* err;
  };
  // 31 letters of two bytes each are 62 bytes, over the limit of 60 although the letter count is
  // far below it.
  const std::string two_byte_31 = [] {
    std::string s;
    for (int i = 0; i < 31; ++i) s += "\u00e9";
    return s;
  }();
  const Case cases[] = {
      {"good", [](Profile&) {}, ""},
      {"name of 60 letters", [](Profile& p) { p.Name = std::string(60, 'a'); }, ""},
      {"name of 61 letters", [](Profile& p) { p.Name = std::string(61, 'a'); }, "your name: up to 60 characters"},
      {"name of 31 two-byte letters", [&](Profile& p) { p.Name = two_byte_31; }, "your name: up to 60 characters"},
      {"blank name", [](Profile& p) { p.Name = " \t\u00a0"; }, "your name: up to 60 characters"},
      {"handle in capitals", [](Profile& p) { p.Handle = " Ann-Lee "; }, ""},
      {"handle of 3", [](Profile& p) { p.Handle = "abc"; }, ""},
      {"handle of 40", [](Profile& p) { p.Handle = std::string(40, 'a'); }, ""},
      {"handle of 2", [](Profile& p) { p.Handle = "ab"; }, "your profile address: 3\u201340 letters, digits and dashes"},
      {"handle of 41", [](Profile& p) { p.Handle = std::string(41, 'a'); },
       "your profile address: 3\u201340 letters, digits and dashes"},
      {"handle ending in a dash", [](Profile& p) { p.Handle = "ann-"; },
       "your profile address: 3\u201340 letters, digits and dashes"},
      {"handle with a dot", [](Profile& p) { p.Handle = "ann.lee"; },
       "your profile address: 3\u201340 letters, digits and dashes"},
      {"bio of 500", [](Profile& p) { p.Bio = std::string(500, 'b'); }, ""},
      {"bio of 501", [](Profile& p) { p.Bio = std::string(501, 'b'); },
       "keep the bio to 500 characters, the city and the gig note shorter"},
      {"city of 61", [](Profile& p) { p.City = std::string(61, 'c'); },
       "keep the bio to 500 characters, the city and the gig note shorter"},
      {"gig note of 201", [](Profile& p) { p.AvailableNote = std::string(201, 'n'); },
       "keep the bio to 500 characters, the city and the gig note shorter"},
      {"11 rigs",
       [](Profile& p) {
         p.Rigs.clear();
         for (int i = 0; i < 11; ++i) {
           // Ids and names all differ, so the number of rigs is the only fault.
           p.Rigs.push_back(Rig{.ID = std::to_string(i), .Name = "R" + std::to_string(i), .Instruments = {In("bass")}});
         }
       },
       "up to 10 rigs"},
      {"rig without a name", [](Profile& p) { p.Rigs[0].Name = "  "; }, "give each rig a name, up to 40 characters"},
      {"rig name of 41", [](Profile& p) { p.Rigs[0].Name = std::string(41, 'r'); },
       "give each rig a name, up to 40 characters"},
      {"two rigs of one name",
       [](Profile& p) { p.Rigs.push_back(Rig{.ID = "r2", .Name = "acoustic ", .Instruments = {In("bass")}}); },
       R"(two rigs are called "acoustic")"},
      {"two rigs of one Unicode name",
       [](Profile& p) {
         // The names differ in case and in accented letters only, so this fails if folding handles
         // ASCII alone. The message quotes the later rig, the one that repeats the name.
         p.Rigs[0].Name = "\u00c9T\u00c9";
         p.Rigs.push_back(Rig{.ID = "r2", .Name = "\u00e9t\u00e9", .Instruments = {In("bass")}});
       },
       "two rigs are called \"\u00e9t\u00e9\""},
      {"two rigs of one id",
       [](Profile& p) { p.Rigs.push_back(Rig{.ID = "r1", .Name = "Electric", .Instruments = {In("guitar")}}); },
       R"(rig "Electric" needs its own id)"},
      {"rig without an id", [](Profile& p) { p.Rigs[0].ID = ""; }, R"(rig "Acoustic" needs its own id)"},
      {"rig id of 41", [](Profile& p) { p.Rigs[0].ID = std::string(41, 'i'); }, R"(rig "Acoustic" needs its own id)"},
      {"monitor", [](Profile& p) { p.Rigs[0].Monitor = "IEM"; }, R"(Acoustic: monitor should be iem or wedge, not "IEM")"},
      {"9 instruments", [](Profile& p) { p.Rigs[0].Instruments.assign(9, In("bass")); }, "Acoustic: up to 8 instruments"},
      {"unknown instrument", [](Profile& p) { p.Rigs[0].Instruments.push_back(In("kazoo")); },
       R"(Acoustic: "kazoo" isn't an instrument the library knows)"},
      {"vocals as an instrument", [](Profile& p) { p.Rigs[0].Instruments = {In("vocals")}; },
       R"(Acoustic: "vocals" isn't an instrument the library knows)"},
      {"stereo drums", [](Profile& p) { p.Rigs[0].Instruments = {In("drums-lr")}; }, ""},
      {"gear note of 120", [](Profile& p) { p.Rigs[0].Instruments[0].Gear = std::string(120, 'g'); }, ""},
      {"gear note of 121", [](Profile& p) { p.Rigs[0].Instruments[0].Gear = std::string(121, 'g'); },
       "Acoustic: keep each gear note under 120 characters"},
      {"only vocals",
       [](Profile& p) {
         // Either part of a rig is enough: with the instruments gone, the vocals alone keep it
         // valid.
         p.Rigs[0].Instruments.clear();
         p.Rigs[0].Vocals = Vocals{.Sings = "backing", .Range = "alto"};
       },
       ""},
      {"neither instruments nor vocals", [](Profile& p) { p.Rigs[0].Instruments.clear(); },
       "Acoustic: a rig needs an instrument or vocals"},
      {"sings", [](Profile& p) { p.Rigs[0].Vocals = Vocals{.Sings = "Lead"}; },
       R"(Acoustic: sings should be lead or backing, not "Lead")"},
      {"range", [](Profile& p) { p.Rigs[0].Vocals = Vocals{.Sings = "lead", .Range = "falsetto"}; },
       R"(Acoustic: "falsetto" isn't a vocal range)"},
      {"mic of 61", [](Profile& p) { p.Rigs[0].Vocals = Vocals{.Sings = "lead", .Mic = std::string(61, 'm')}; },
       "Acoustic: keep the mic and pedal names under 60 characters"},
      {"pedal of 61", [](Profile& p) { p.Rigs[0].Vocals = Vocals{.Sings = "lead", .Pedal = std::string(61, 'p')}; },
       "Acoustic: keep the mic and pedal names under 60 characters"},
      {"12 genres", [](Profile& p) { p.Genres.assign(12, "folk"); }, ""},
      {"13 genres", [](Profile& p) { p.Genres.assign(13, "folk"); }, "up to 12 genres"},
      {"no rigs", [](Profile& p) { p.Rigs.clear(); }, ""},
  };
  for (const Case& c : cases) {
    // A fresh profile for each case, because both the edit and Check change it.
    Profile p = Good();
    c.edit(p);
    EXPECT_EQ(p.Check().Message(), c.err) << c.name;
  }
}

TEST(Check, TidiesOnTheWay) {
  Profile p = Good();
  // Ends in a Unicode em space, which an ASCII-only trim would leave in place.
  p.Name = "  Ann Lee\u2003";
  p.Handle = " ANN-Lee\t";
  p.Rigs[0].Name = " Acoustic ";
  p.Rigs.push_back(Rig{.ID = "r2", .Name = " Electric", .Instruments = {In("guitar")}});
  p.DefaultRig = "gone";
  // The genre count is the last thing checked, so by the time it fails every earlier tidying step
  // has run, the default rig's included.
  p.Genres.assign(13, "folk");
  EXPECT_EQ(p.Check().Message(), "up to 12 genres");
  // Kept although the check failed.
  EXPECT_EQ(p.Name, "Ann Lee");
  EXPECT_EQ(p.Handle, "ann-lee");
  EXPECT_EQ(p.Rigs[0].Name, "Acoustic");
  EXPECT_EQ(p.Rigs[1].Name, "Electric");
  EXPECT_EQ(p.DefaultRig, "r1");

  p.Genres.clear();
  // A default that names an existing rig must be left alone, even when it isn't the first.
  p.DefaultRig = "r2";
  EXPECT_TRUE(p.Check().ok());
  EXPECT_EQ(p.DefaultRig, "r2");

  // "r2" names no rig any more and there is no first rig to take its place, so the default is
  // cleared and the profile still passes.
  p.Rigs.clear();
  EXPECT_TRUE(p.Check().ok());
  EXPECT_EQ(p.DefaultRig, "");
}

TEST(Check, RigFaultsKeepTheirCause) {
  Profile p = Good();
  p.Rigs[0].Monitor = "ears";
  base::Error err = p.Check();
  // The outer message starts with the rig's name, as the table above shows. The cause beneath it
  // must be the bare sentence, so a caller can use it without the prefix.
  ASSERT_EQ(base::Unwrap(err).size(), 1u);
  EXPECT_EQ(base::Unwrap(err)[0].Message(), R"(monitor should be iem or wedge, not "ears")");
}

// Short names get a prefix and long ones are cut to 40 bytes. In the last row the three ten-letter
// groups with their dashes make 33 bytes and the next seven letters fill up the 40, so the cut
// falls just before a dash and nothing needs trimming. A letter outside ASCII turns into a dash.
TEST(Handle, Table) {
  struct Case {
    const char* name;
    const char* handle;
  };
  for (const Case& c : {
           Case{"Ann Lee", "ann-lee"},
           Case{"Jo", "musician-jo"},
           Case{"!!", "musician-"},
           Case{"", "musician-"},
           Case{"Björk", "bj-rk"},
           Case{"The Very Long Name Of A Musician Who Plays Everything", "the-very-long-name-of-a-musician-who-pla"},
           Case{"Abcdefghij Abcdefghij Abcdefghij Abcdefg Xyz", "abcdefghij-abcdefghij-abcdefghij-abcdefg"},
       }) {
    EXPECT_EQ(Handle(c.name), c.handle) << c.name;
  }
  // A handle cut at a dash loses it.
  EXPECT_EQ(Handle(std::string(39, 'a') + " b"), std::string(39, 'a'));
  // "musician-" alone isn't an address.
  Profile p = Good();
  // Handle only proposes: what it returns for a name without letters still has to pass Check, and
  // here it doesn't.
  p.Handle = Handle("!!");
  EXPECT_EQ(p.Check().Message(), "your profile address: 3\u201340 letters, digits and dashes");
}

// Spaces around the name and its case don't matter, but a name one letter short of an entry finds
// nothing. The word "Condenser" in a name has no effect, since only the table counts.
TEST(Condenser, Table) {
  struct Case {
    const char* mic;
    bool condenser;
  };
  for (const Case& c : {Case{"  shure beta 87a ", true}, Case{"Shure SM58", false}, Case{"NEUMANN KMS 105", true},
                        Case{"DPA d:facto", true}, Case{"Shure Beta 87", false}, Case{"", false},
                        Case{"My Condenser", false}}) {
    EXPECT_EQ(Condenser(c.mic), c.condenser) << c.mic;
  }
}

TEST(Tables, RangesAndMics) {
  ASSERT_EQ(Ranges().size(), 8u);
  EXPECT_EQ(Ranges().front().ID, "soprano");
  EXPECT_EQ(Ranges().back().ID, "bass");
  int higher = 0;
  // A bool adds as 0 or 1, so the sum is the number of ranges with Higher set: the first five of
  // the eight.
  for (const auto& r : Ranges()) higher += r.Higher;
  EXPECT_EQ(higher, 5);
  // Index 6 is the baritone, so this also holds the order of the table in place.
  EXPECT_EQ(Ranges()[6].Hint, "between tenor and bass: most common");
  int condensers = 0;
  for (const auto& m : Mics()) condensers += m.Condenser;
  EXPECT_EQ(condensers, 5);
  EXPECT_EQ(Mics().front().Name, "Shure SM58");
  EXPECT_EQ(Mics().back().Name, "DPA d:facto");
}

// One rig fills nearly every field of the player and the other almost none, so both the copied
// values and the defaults are seen.
TEST(Player, FromARig) {
  Profile p = Good();
  p.Rigs.push_back(Rig{.ID = "r2",
                       .Name = "Band",
                       .Instruments = {In("guitar", "Strat into a Kemper"), In("keys")},
                       .Vocals = Vocals{.Sings = "backing", .Range = "tenor", .Mic = "Shure KSM9", .Wireless = true},
                       .OwnIEM = true});
  // Set after the rig is built because In takes only an id and a gear note. The player's part must
  // carry it over.
  p.Rigs[1].Instruments[0].Setup.Stereo = true;
  p.DefaultRig = "r2";

  auto got = p.Player("");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Name, "Ann Lee");
  // The rig names no monitor, so this is the default.
  EXPECT_EQ(got->Monitor, "iem");
  EXPECT_EQ(got->Sings, "backing");
  EXPECT_EQ(got->Voice, "male");
  EXPECT_EQ(got->Mic, "Shure KSM9 (their own wireless)");
  // Holds although the player's mic name now ends in the wireless note, because the lookup uses
  // the rig's own mic name.
  EXPECT_TRUE(got->Phantom);
  ASSERT_EQ(got->Instruments.size(), 2u);
  // A plain Part: the gear text has gone into Notes, where gear comes first, then the in-ear
  // system, then the voice.
  EXPECT_EQ(got->Instruments[0], (library::Part{"guitar", library::Setup{.Stereo = true}}));
  EXPECT_EQ(got->Notes, (std::vector<std::string>{"guitar: Strat into a Kemper", "brings their own in-ear system",
                                                  "sings Tenor"}));
  EXPECT_EQ(got->VoxVia, "");
  EXPECT_FALSE(got->VoxStereo);

  // A named rig wins over the default, which is "r2" here.
  auto first = p.Player("r1");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Instruments, (std::vector<library::Part>{library::Part{"acoustic-guitar"}}));
  EXPECT_EQ(first->Sings, "");
  EXPECT_TRUE(first->Notes.empty());

  // Ids compare exactly, so another case is another rig.
  EXPECT_EQ(p.Player("R1").error().Message(), "they don't have that rig");
  p.DefaultRig.clear();
  EXPECT_EQ(p.Player("")->Instruments[0].ID, "acoustic-guitar");
  // Without a Check in between, a default that names no rig is reported as missing, though the
  // profile has rigs to offer. An empty default, just above, takes the first rig.
  p.DefaultRig = "gone";
  EXPECT_EQ(p.Player("").error().Message(), "they don't have that rig");
  p.Rigs.clear();
  p.DefaultRig.clear();
  EXPECT_EQ(p.Player("").error().Message(), "they don't have that rig");
}

// Covers what Player derives from the vocals alone: voice, mic text, phantom power and the effects
// pedal.
TEST(Player, Vocals) {
  struct Case {
    const char* name;
    Vocals vocals;
    const char* voice;
    const char* mic;
    bool phantom;
    const char* via;
    bool vox_stereo;
    std::vector<std::string> notes;
  };
  // "falsetto" is a range Check refuses; Player simply leaves the voice empty and adds no note.
  // Stereo without a pedal comes out as false, as there is no device for it to describe.
  const Case cases[] = {
      {"higher voice", {.Sings = "lead", .Range = "mezzo-soprano", .Mic = "shure sm58"}, "female", "shure sm58",
       false, "", false, {"sings Mezzo-soprano"}},
      {"no range", {.Sings = "lead", .Mic = "AKG C5"}, "", "AKG C5", true, "", false, {}},
      {"unknown range", {.Sings = "lead", .Range = "falsetto"}, "", "", false, "", false, {}},
      {"wireless without a mic", {.Sings = "lead", .Wireless = true}, "", "(their own wireless)", false, "", false, {}},
      {"stereo pedal", {.Sings = "lead", .Pedal = "VoiceLive", .Stereo = true}, "", "", false, "VoiceLive", true, {}},
      {"stereo without a pedal", {.Sings = "lead", .Stereo = true}, "", "", false, "", false, {}},
  };
  for (const Case& c : cases) {
    Profile p = Good();
    // Without instruments there are no gear notes, so Notes holds just what the vocals add.
    p.Rigs[0].Instruments.clear();
    // Differs from the default, so the test can tell a copied monitor from a filled-in one.
    p.Rigs[0].Monitor = "wedge";
    p.Rigs[0].Vocals = c.vocals;
    auto got = p.Player("");
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->Monitor, "wedge") << c.name;
    EXPECT_EQ(got->Voice, c.voice) << c.name;
    EXPECT_EQ(got->Mic, c.mic) << c.name;
    EXPECT_EQ(got->Phantom, c.phantom) << c.name;
    EXPECT_EQ(got->VoxVia, c.via) << c.name;
    EXPECT_EQ(got->VoxStereo, c.vox_stereo) << c.name;
    EXPECT_EQ(got->Notes, c.notes) << c.name;
  }
}

TEST(JSON, KeysAndOmits) {
  Profile p = Good();
  // The three flags appear although they are false, and the unset time is written as the zero
  // time, while empty optional fields such as city and default_rig leave no key.
  EXPECT_EQ(base::Json(p).dump(),
            R"({"handle":"ann-lee","name":"Ann Lee","rigs":[{"id":"r1","name":"Acoustic","instruments":)"
            R"([{"id":"acoustic-guitar"}]}],"available":false,"public":false,"findable":false,)"
            R"("updated":"0001-01-01T00:00:00Z"})");
  p.City = "Leeds";
  p.Bio = "Folk.";
  p.Headshot = "h.jpg";
  p.Cover = "c.jpg";
  p.DefaultRig = "r1";
  p.Available = true;
  p.AvailableNote = "weekends";
  p.Genres = {"folk"};
  p.Public = true;
  p.Findable = true;
  p.Updated = base::Time::FromUnix(1767225600);
  p.Rigs[0].Instruments[0].Gear = "own DI";
  // Assigning false isn't the same as leaving the field alone: the dump below has "stereo":false,
  // whereas the untouched part above wrote no such key.
  p.Rigs[0].Instruments[0].Setup.Stereo = false;
  // Given by position, so it depends on the order of Vocals' fields: sings, range, mic, wireless,
  // pedal, stereo.
  p.Rigs[0].Vocals = Vocals{"lead", "alto", "Shure SM58", true, "VoiceLive", true};
  p.Rigs[0].Monitor = "wedge";
  p.Rigs[0].OwnIEM = true;
  base::Json j = p;
  EXPECT_EQ(j["rigs"][0].dump(),
            R"({"id":"r1","name":"Acoustic","instruments":[{"id":"acoustic-guitar","stereo":false,"gear":"own DI"}],)"
            R"("vocals":{"sings":"lead","range":"alto","mic":"Shure SM58","wireless":true,"pedal":"VoiceLive",)"
            R"("stereo":true},"monitor":"wedge","own_iem":true})");
  // Collected in the order the object holds them, so the comparison fails if a field moves in the
  // table as well as if one is missing.
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"handle", "name", "city", "bio", "headshot", "cover", "rigs", "default_rig",
                                            "available", "available_note", "genres", "public", "findable",
                                            "updated"}));
  // Every field was set above and the defaulted comparison looks at each of them, so a key that is
  // written but not read back shows up here.
  EXPECT_EQ(j.get<Profile>(), p);
}

}  // namespace
}  // namespace tovanel::profile
