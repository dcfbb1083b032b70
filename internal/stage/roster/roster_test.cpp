/*
 * Pins the rules for changing a band's roster: how names are shortened, numbered and renamed, when
 * sockets clash, where a new player stands, and how references follow a rename or a removal. Two
 * small builders make the musicians and sources, and no band file is shared between tests, so they
 * can run in any order. Several calls under test change the file they are given, so the checks
 * look at the returned value and at the file afterwards. Table rows are printed on failure to show
 * which input broke.
 */
#include "internal/stage/roster/roster.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/sourcetypes/set.h"
#include "internal/sourcetypes/types.h"

namespace tovanel::stage::roster {
namespace {

// The defaults give channel 0 and no port, and restorable skips a source with either, so a test
// about restoring has to pass both.
band::Source RosterSrc(std::string name, std::string kind = "di", int64_t channel = 0, std::string port = "") {
  band::Source s;
  s.Name = std::move(name);
  s.Kind = std::move(kind);
  s.Channel = channel;
  s.Port = std::move(port);
  return s;
}

band::Musician RosterPlayer(std::string name, std::vector<band::Source> sources, std::string mix = "") {
  band::Musician m;
  m.Name = std::move(name);
  m.Sources = std::move(sources);
  // An empty mix leaves Monitor unset instead of giving it a blank mix, so a player with no
  // monitor stays different from one whose monitor has no mix name.
  if (!mix.empty()) m.Monitor = band::Monitor{.Type = "iem", .Mix = std::move(mix)};
  return m;
}

// Success becomes an empty string, so a table row can expect it with a blank want.
std::string Message(const base::Error& e) { return e ? e.Message() : ""; }

// Matching is exact on case: "lead" passes and "Lead" is refused. "trades-lead" is refused here
// too, yet FollowLead below shows that a musician who already carries it can take the lead.
TEST(RosterRules, SingsAndVoiceRefusals) {
  struct Case {
    std::string sings, voice, want;
  } cases[] = {
      {"", "", ""},
      {"lead", "male", ""},
      {"backing", "female", ""},
      {"speaking", "middle", ""},
      {"solo", "", R"(their mic is for lead, backing, speaking or nothing, not "solo")"},
      {"trades-lead", "", R"(their mic is for lead, backing, speaking or nothing, not "trades-lead")"},
      {"Lead", "", R"(their mic is for lead, backing, speaking or nothing, not "Lead")"},
      {"", "alto", R"(voice should be female (higher), middle, male (lower) or empty, not "alto")"},
  };
  for (const Case& c : cases) EXPECT_EQ(Message(checkSings(c.sings, c.voice)), c.want) << c.sings << c.voice;
}

// A quoted nickname beats the first name, and only its first word is kept, so "Big K" gives Big. A
// number at the end is joined on, which keeps numbered players apart: Mary Jo 12 becomes Mary12.
// Dots and commas drop out, a no-break space splits words as a plain one does, and a blank name
// falls back to Player.
TEST(RosterRules, ShortNames) {
  struct Case {
    std::string name, want;
  } cases[] = {
      {"Kofi Osei", "Kofi"},      {"Kofi", "Kofi"},        {"Singer 2", "Singer2"},
      {"J.R. Smith", "JR"},       {"Ann, Lee", "Ann"},     {"Robert \"Bobby\" Lee", "Bobby"},
      {"", "Player"},             {"   ", "Player"},       {"Mary Jo 12", "Mary12"},
      {"Zoë\u00a0Brun", "Zoë"},  {"\"Big K\" Ode", "Big"},
  };
  for (const Case& c : cases) EXPECT_EQ(shortName(c.name), c.want) << c.name;
}

TEST(RosterRules, UniqueNamesAndFinding) {
  band::File f;
  f.Musicians = {RosterPlayer("Drummer", {}), RosterPlayer("drummer 2", {}), RosterPlayer("Ana", {})};
  // Numbering ignores case and goes past numbers already in use: Drummer and drummer 2 are both
  // there, so the next is Drummer 3.
  EXPECT_EQ(uniqueName(f, "Drummer"), "Drummer 3");
  EXPECT_EQ(uniqueName(f, "Bo"), "Bo");
  // Playback counts as taken though no musician here has it, because the name stands for the owner
  // of the playback sources.
  EXPECT_EQ(uniqueName(f, "Playback"), "Playback 2");
  EXPECT_EQ(uniqueName(f, "ANA"), "ANA 2");
  EXPECT_EQ(findMusician(f, "ana"), 2);
  EXPECT_EQ(findMusician(f, "Nobody"), -1);
  EXPECT_EQ(wedgeName("Kofi"), "Kofi's wedge");
  EXPECT_TRUE(isPlaybackOwner(" Playback "));
  // A bracketed note after the word still names the playback, while a longer word such as
  // "playbacks" does not.
  EXPECT_TRUE(isPlaybackOwner("playback (laptop)"));
  EXPECT_FALSE(isPlaybackOwner("playbacks"));
}

// Ranges include both ends, so A.5-8 and A.1-5 share socket 5. Groups must match in exact case,
// which keeps a.3 and A.3 apart. A port without a number overlaps itself, but an empty port
// overlaps nothing, not even another empty one.
TEST(RosterRules, PortsOverlap) {
  struct Case {
    std::string a, b;
    bool want;
  } cases[] = {
      {"A.3-4", "A.4", true},  {"A.3", "A.5-8", false}, {"A.3", "B.3", false}, {"LCL.1-2", "LCL.2-3", true},
      {"USB", "USB", true},    {"", "", false},         {"a.3", "a.3", true},  {"a.3", "A.3", false},
      {"A.5-8", "A.1-5", true}, {"A.9", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(portsOverlap(c.a, c.b), c.want) << c.a << " " << c.b;
}

TEST(RosterRules, Restorable) {
  band::File f;
  f.Musicians = {RosterPlayer("Kofi", {RosterSrc("Kofi.GTR", "instrument-mic", 1, "A.1")}),
                 RosterPlayer("Ana", {RosterSrc("Ana.VOX", "vocal-mic", 2, "A.2-3")})};
  f.Playback = band::Playback{};
  // The lower-case playback name is there to clash: Kofi.KEY would become Marta.KEY, which equals
  // marta.key once case is ignored, so it can't be restored.
  f.Playback->Sources = {RosterSrc("marta.key", "playback", 30, "USB.1")};
  struct Case {
    std::string what;
    std::vector<band::Source> offered;
    std::optional<std::string> want;
  } cases[] = {
      {"channel 0 skipped", {RosterSrc("Kofi.VOX", "vocal-mic", 0, "A.9")}, std::nullopt},
      {"no port skipped", {RosterSrc("Kofi.VOX", "vocal-mic", 9, "")}, std::nullopt},
      {"not a vocal mic", {RosterSrc("Kofi.VOX", "di", 9, "A.9")}, std::nullopt},
      {"renamed to the prefix", {RosterSrc("Kofi.VOX", "vocal-mic", 9, "A.9")}, "Marta.VOX"},
      {"first clashes by channel",
       {RosterSrc("Kofi.VOX", "vocal-mic", 2, "A.9"), RosterSrc("K.VOX2", "vocal-mic", 10, "A.10")},
       "Marta.VOX2"},
      {"socket range overlaps", {RosterSrc("Kofi.VOX", "vocal-mic", 9, "A.3")}, std::nullopt},
      {"playback name in another case", {RosterSrc("Kofi.KEY", "vocal-mic", 9, "A.9")}, std::nullopt},
      {"no point keeps its name", {RosterSrc("VOX", "vocal-mic", 9, "A.9")}, "VOX"},
  };
  for (const Case& c : cases) {
    auto got = restorable(f, c.offered, "Marta");
    // The assert ends the test on a mismatch, so below it c.want holds a value whenever got does.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (got) {
      EXPECT_EQ(got->Name, *c.want) << c.what;
    }
  }
}

// With Teo.IEM as the mix, Teo wins over the first source's Teodor. Without a mix the first source
// decides, even against the player's own name, so A.GTR gives A. Nothing before the dot means no
// prefix, so .GTR and .IEM are passed over for K.VOX. With no dotted name at all, the player's
// short name is used.
TEST(RosterRules, PlayerPrefix) {
  EXPECT_EQ(playerPrefix(RosterPlayer("Teodor", {RosterSrc("Teodor.GTR"), RosterSrc("Teo.VOX")}, "Teo.IEM")), "Teo");
  EXPECT_EQ(playerPrefix(RosterPlayer("Kofi", {RosterSrc("A.GTR"), RosterSrc("Kofi.VOX")})), "A");
  EXPECT_EQ(playerPrefix(RosterPlayer("Kofi Osei", {RosterSrc("GTR")})), "Kofi");
  EXPECT_EQ(playerPrefix(RosterPlayer("Kofi", {RosterSrc(".GTR"), RosterSrc("K.VOX")}, ".IEM")), "K");
}

// Kofi's names swapped for Marta's in a band where other names are taken.
TEST(RosterRules, RenamePrefix) {
  band::File f;
  f.Musicians = {
      RosterPlayer("Kofi",
                   {RosterSrc("Kofi.GTR"), RosterSrc("kofi.gtr"), RosterSrc("Kofis.GTR"), RosterSrc("Kofi.KEY")},
                   "Kofi.IEM"),
      RosterPlayer("Marta", {RosterSrc("Marta.GTR"), RosterSrc("Marta.GTR2")}, "marta.iem")};
  f.Playback = band::Playback{};
  f.Playback->Sources = {RosterSrc("marta.key", "playback")};
  f.Mix = band::Mix{};
  // Covers four kinds of reference: a source's full name, a wildcard on the prefix, a name without
  // a prefix, and a prefixed name that no source has. The wildcard follows the new prefix, but
  // Kofi.OTHER stays because no source of that name was renamed.
  f.Mix->Buses = {band::Bus{.Name = "GTR", .Sources = {"Kofi.GTR", "Kofi.*", "BASS", "Kofi.OTHER"}}};
  f.Mix->Boost = band::Boost{.Bus = "BOOST", .Solos = {"kofi.gtr"}};

  // Marta.GTR and Marta.GTR2 are taken, so Kofi.GTR becomes Marta.GTR3. Then kofi.gtr, matched
  // without regard to case but keeping its own ending, has to pass that new name as well and
  // becomes Marta.gtr4. The playback's marta.key pushes Kofi.KEY to Marta.KEY2. A mix takes its
  // number before the dot, hence Marta2.IEM.
  const std::vector<Renamed> got = renamePrefix(f, 0, "Kofi", "Marta");
  const std::vector<Renamed> want = {{"Kofi.GTR", "Marta.GTR3"},
                                     {"kofi.gtr", "Marta.gtr4"},
                                     {"Kofi.KEY", "Marta.KEY2"},
                                     {"Kofi.IEM", "Marta2.IEM"}};
  EXPECT_EQ(got, want);
  // The prefix has to end at the dot, so Kofis.GTR is not taken for one of Kofi's names.
  EXPECT_EQ(f.Musicians[0].Sources[2].Name, "Kofis.GTR");
  EXPECT_EQ(f.Musicians[0].Monitor->Mix, "Marta2.IEM");
  // Both Kofi.GTR and kofi.gtr are one name to a reference; the later rename wins.
  EXPECT_EQ(f.Mix->Buses[0].Sources, (std::vector<std::string>{"Marta.gtr4", "Marta.*", "BASS", "Kofi.OTHER"}));
  EXPECT_EQ(f.Mix->Boost->Solos, (std::vector<std::string>{"Marta.gtr4"}));

  band::File shared;
  // A mix outside the old prefix is left as it is and does not appear among the renames.
  shared.Musicians = {RosterPlayer("Kofi", {RosterSrc("Kofi.GTR")}, "BAND.IEM")};
  EXPECT_EQ(renamePrefix(shared, 0, "Kofi", "Ann"), (std::vector<Renamed>{{"Kofi.GTR", "Ann.GTR"}}));
  EXPECT_EQ(shared.Musicians[0].Monitor->Mix, "BAND.IEM");
}

TEST(RosterRules, UniqueMix) {
  band::File f;
  f.Musicians = {RosterPlayer("Kofi", {}, "Kofi.IEM"), RosterPlayer("Ana", {}, "kofi.iem"),
                 RosterPlayer("Bo", {}, "Kofi2.IEM")};
  // Ana's kofi.iem blocks the name whatever its case, and Bo holds Kofi2.IEM, so the count moves
  // on to 3.
  EXPECT_EQ(uniqueMix(f, 0, "Kofi.IEM"), "Kofi3.IEM");
  EXPECT_EQ(uniqueMix(f, 1, "Ana.IEM"), "Ana.IEM");
}

TEST(RosterRules, FollowLead) {
  auto band = [](std::vector<std::pair<std::string, std::string>> who, std::optional<std::string> lead) {
    band::File f;
    for (auto& [name, sings] : who) {
      band::Musician m = RosterPlayer(name, {});
      m.Sings = sings;
      f.Musicians.push_back(m);
    }
    // Without a lead the file gets no Mix at all, which lets the last case check that followLead
    // does not create one.
    if (lead) f.Mix = band::Mix{.Vocals = band::VocalMix{.Boost = "BOOST", .Lead = *lead}};
    return f;
  };
  {
    // Ana is the named lead but now sings backing, so the lead moves on. Bo, who trades leads,
    // counts as a candidate and is picked ahead of Cy, who is listed after him.
    band::File f = band({{"Ana", "backing"}, {"Bo", "trades-lead"}, {"Cy", "lead"}}, "Ana");
    EXPECT_EQ(followLead(f, 0), "Bo");
    EXPECT_EQ(f.Mix->Vocals->Lead, "Bo");
  }
  {
    band::File f = band({{"Ana", "backing"}, {"Bo", "backing"}}, "ana");
    // An empty string means nobody is left to lead, whereas nullopt means there was nothing to
    // change. The stored "ana" still finds Ana.
    EXPECT_EQ(followLead(f, 0), "");
  }
  {
    band::File f = band({{"Ana", "backing"}, {"Bo", "lead"}}, "Ana");
    EXPECT_EQ(followLead(f, 1), "Bo");
  }
  {
    band::File f = band({{"Ana", "lead"}, {"Bo", "lead"}}, "Nobody");
    // Ana also sings lead and is listed first, but Bo is the player passed in, and he gets it.
    EXPECT_EQ(followLead(f, 1), "Bo");
  }
  {
    band::File f = band({{"Ana", "lead"}, {"Bo", "lead"}}, "Ana");
    // The named lead still sings lead, so a second lead singer does not take over.
    EXPECT_EQ(followLead(f, 1), std::nullopt);
  }
  {
    band::File f = band({{"Ana", "backing"}}, std::nullopt);
    EXPECT_EQ(followLead(f, 0), std::nullopt);
    EXPECT_FALSE(f.Mix);
  }
}

TEST(RosterRules, Spots) {
  band::File f;
  f.Stage = band::Stage{.WidthM = 16, .DepthM = 9};
  // Each player is added to the file before the next call, so openSpot sees the earlier spots as
  // occupied: first the middle, then 2 metres to one side, then 2 metres to the other.
  auto place = [&] {
    band::Musician m = RosterPlayer("x", {});
    m.Position = openSpot(f, 1);
    f.Musicians.push_back(m);
    return m.Position;
  };
  EXPECT_EQ(place(), (band::Position{0, 2.8, 0, true}));
  EXPECT_EQ(place(), (band::Position{2, 2.8, 0, true}));
  EXPECT_EQ(place(), (band::Position{-2, 2.8, 0, true}));

  band::File full;
  full.Stage = band::Stage{.WidthM = 8, .DepthM = 9};
  // Fills the front row from end to end, so that openSpot has to widen the stage from 8 to 12
  // metres. It changes the file itself and puts the new player at 5, two metres past the last one
  // at 3.
  for (double x : {-3.0, -1.5, 0.0, 1.5, 3.0}) {
    band::Musician m = RosterPlayer("p", {});
    m.Position = band::Position{.XM = x, .YM = 1.2};
    full.Musicians.push_back(m);
  }
  const band::Position p = openSpot(full, 0);
  EXPECT_EQ(full.Stage.WidthM, 12);
  EXPECT_EQ(p, (band::Position{5, 1.2, 0, true}));

  band::File shallow;
  shallow.Stage = band::Stage{.WidthM = 8, .DepthM = 4.5};
  // A shallow stage pulls the rows forward: the same row stands at 2.8 on the 9 metre deep stage
  // above and at 2.5 here.
  EXPECT_DOUBLE_EQ(bestSpot(shallow, 1).first.YM, 2.5);
  EXPECT_DOUBLE_EQ(bestSpot(shallow, 2).first.YM, 3.4);
}

TEST(RosterRules, Forget) {
  band::File f;
  // Inputs are written as owner/source, and the owner matches without regard to case, so the amp
  // fed by kofi/Kofi.GTR goes while the gear on Kofi.VOX stays.
  f.Equipment = {band::Equipment{.Name = "amp", .Input = "kofi/Kofi.GTR"},
                 band::Equipment{.Name = "other", .Input = "Kofi/Kofi.VOX"}};
  f.Mix = band::Mix{};
  f.Mix->Buses = {band::Bus{.Name = "GTR", .Sources = {"Kofi.GTR", "Kofi.*"}}};
  f.Mix->Boost = band::Boost{.Bus = "BOOST", .Solos = {"Kofi.GTR", "Ana.VOX"}};
  Forgotten undo;
  forget(f, "Kofi", "Kofi.GTR", &undo);
  ASSERT_EQ(f.Equipment.size(), 1u);
  EXPECT_EQ(f.Equipment[0].Name, "other");
  // The wildcard stays, as it stands for the prefix and not for this one source.
  EXPECT_EQ(f.Mix->Buses[0].Sources, (std::vector<std::string>{"Kofi.*"}));
  EXPECT_EQ(f.Mix->Boost->Solos, (std::vector<std::string>{"Ana.VOX"}));
  // The undo record gets one entry for each reference dropped: one piece of gear, one bus source
  // and one solo.
  EXPECT_EQ(undo.Gear.size(), 1u);
  EXPECT_EQ(undo.Buses.size(), 1u);
  EXPECT_EQ(undo.Solos.size(), 1u);
}

TEST(RosterRules, TreatmentsAndKeys) {
  const sourcetypes::Set types = sourcetypes::NewSet(sourcetypes::Defaults());
  band::Musician singer = RosterPlayer("Ana", {});
  singer.Sings = "lead";
  band::Source vox = RosterSrc("Ana.VOX", "vocal-mic");
  const auto plain = vocalTreatment(types, &singer, vox);
  singer.Voice = "female";
  const auto high = vocalTreatment(types, &singer, vox);
  EXPECT_FALSE(plain.empty());
  // The voice changes the treatment, so the same mic gets other settings once Ana's voice is set.
  EXPECT_NE(settingsKey(plain), settingsKey(high));
  EXPECT_EQ(settingsKey({}), "");
  // A whole number reads the same stored as 100 or as 100.0.
  const std::vector<band::Setting> a = {{.Set = "flt/lcf", .To = band::AnyValue(base::Json(100))},
                                        {.Set = "eq/1g", .To = band::AnyValue(base::Json(-1.5))},
                                        {.Set = "name", .To = band::AnyValue(base::Json("x"))}};
  const std::vector<band::Setting> b = {{.Set = "flt/lcf", .To = band::AnyValue(base::Json(100.0))},
                                        {.Set = "eq/1g", .To = band::AnyValue(base::Json(-1.5))},
                                        {.Set = "name", .To = band::AnyValue(base::Json("x"))}};
  EXPECT_EQ(settingsKey(a), settingsKey(b));
  // The key is path=value; for each setting in list order, with text unquoted.
  EXPECT_EQ(settingsKey(a), "flt/lcf=100;eq/1g=-1.5;name=x;");

  std::vector<band::Source> list = {vox, RosterSrc("Ana.GTR")};
  list[1].Settings = {band::Setting{.Set = "dyn/on", .To = band::AnyValue(base::Json(true))}};
  // Only the mic has no settings, so it alone gets the treatment; the guitar keeps its own.
  withTreatments(types, list, singer);
  EXPECT_EQ(settingsKey(list[0].Settings), settingsKey(high));
  EXPECT_EQ(settingsKey(list[1].Settings), "dyn/on=true;");

  band::Source mic = vox;
  mic.Buses = {"VOX.BGV"};
  // A mic that is just for speaking loses its vocal buses, while a backing singer's keeps them.
  EXPECT_TRUE(mouthMic(mic, "speaking").Buses.empty());
  EXPECT_EQ(mouthMic(mic, "backing").Buses.size(), 1u);
}

TEST(RosterRules, EditorChecksAndProblems) {
  band::Musician m =
      RosterPlayer("Ana", {RosterSrc(""), RosterSrc("Vox"), RosterSrc("vox", "vocal-mic", 41),
                           RosterSrc("Keys", "keyboard", -1), RosterSrc("Pad", "keyboard", 40, "LCL.3")});
  // Stereo on the single socket LCL.3 brings out the port message, while channel 40, the top of
  // the range, passes.
  m.Sources[4].Stereo = true;
  m.Monitor = band::Monitor{.Type = "speaker"};
  std::vector<std::string> got;
  for (const base::Error& e : sourceChecks(m)) got.push_back(e.Message());
  // Messages follow the order of the sources, with the monitor last. A nameless source is called
  // by its position counted from 1, and the second Vox is reported in its own spelling. Channel 0
  // draws no message.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "Ana: source 1 needs a name",
                     "Ana: two sources are called vox",
                     "Ana / vox: channel 41: the WING has channels 1 to 40",
                     "Ana / Keys: channel -1: the WING has channels 1 to 40",
                     "Ana / Pad: a stereo source takes two ports, like LCL.3-4",
                     R"(Ana: monitor type is iem, wedge or headphones, not "speaker")",
                 }));
  EXPECT_TRUE(Problems(base::Error{}).empty());
  // Each line becomes one problem: the "band file: " lead-in and outer spaces are cut, and blank
  // lines are dropped.
  EXPECT_EQ(Problems(base::NewError("band file: one\n\n  two  \nband file: three")),
            (std::vector<std::string>{"one", "two", "three"}));

  band::Source stored = RosterSrc("Vox");
  stored.Settings = {band::Setting{.Set = "eq/on", .To = band::AnyValue(base::Json(1))}};
  stored.Why = "why";
  stored.Wireless = true;
  std::vector<band::Source> edited = {RosterSrc(" Vox "), RosterSrc("Keys")};
  edited[0].Port = " a.5 ";
  edited[1].Settings = {band::Setting{.Set = "x"}};
  // Sources are paired by trimmed name, so " Vox " still finds the stored Vox and takes over its
  // settings, reason and wireless flag. Settings that come with the edit win, so Keys keeps its
  // own.
  keepUnshown(edited, {stored, RosterSrc("Keys")});
  EXPECT_EQ(edited[0].Name, "Vox");
  EXPECT_EQ(edited[0].Port, "A.5");
  EXPECT_EQ(edited[0].Settings, stored.Settings);
  EXPECT_EQ(edited[0].Why, "why");
  EXPECT_EQ(edited[0].Wireless, true);
  EXPECT_EQ(edited[1].Settings.size(), 1u);
}

TEST(RosterRules, FrontOfHouseFollowsARename) {
  band::File f;
  f.Musicians = {RosterPlayer("Kofi", {RosterSrc("Kofi.GTR"), RosterSrc("Kofi.VOX")}),
                 RosterPlayer("Ana", {RosterSrc("Ana.VOX")})};
  f.FrontOfHouse = band::FrontOfHouse{};
  f.FrontOfHouse->Stems = {band::Stem{.Name = "G", .Sources = {"Kofi.GTR", "kofi/Kofi.VOX", "Ana.VOX"}}};
  f.FrontOfHouse->Feeds = {band::VenueFeed{.Ch = 1, .Kind = "direct", .Source = "Kofi/Kofi.GTR"},
                           band::VenueFeed{.Ch = 2, .Kind = "stem", .Source = "Kofi.GTR"}};
  const auto refs = fohRefsTo(f, "Kofi");
  // Counts the two stem sources and the direct feed. The second feed names a stem, so its Kofi.GTR
  // is not a source and stays as it is.
  ASSERT_EQ(refs.size(), 3u);
  // No file is passed here, yet f changes, so refs reach into f and must not outlive it. Bare
  // names stay bare, and owner/source names get both halves replaced.
  followFOH(refs, "Marta", {{"Kofi.GTR", "Marta.GTR"}, {"Kofi.VOX", "Marta.VOX"}});
  EXPECT_EQ(f.FrontOfHouse->Stems[0].Sources, (std::vector<std::string>{"Marta.GTR", "Marta/Marta.VOX", "Ana.VOX"}));
  EXPECT_EQ(f.FrontOfHouse->Feeds[0].Source, "Marta/Marta.GTR");
  EXPECT_EQ(f.FrontOfHouse->Feeds[1].Source, "Kofi.GTR");
}

TEST(RosterRules, EditedJSON) {
  Edited e;
  e.Musician = "Kofi";
  EXPECT_FALSE(e.Changed());
  e.Undo = PlayerEdit{.Musician = "Kofi", .Name = "Kofi"};
  // Unset fields are left out of the JSON, but the undo's texts are written even when empty.
  base::Json j = e;
  EXPECT_EQ(j.dump(), R"({"musician":"Kofi","undo":{"musician":"Kofi","name":"Kofi","sings":"","voice":"","monitor":""}})");
  // Setting an empty text counts as a change, since it clears the value; only an unset field means
  // untouched.
  e.Sings = "";
  EXPECT_TRUE(e.Changed());
  j = e;
  EXPECT_EQ(j["sings"], "");

  // The request is flat JSON, but decks and extras land in the nested Setup.
  PlayerRequest req = base::Json::parse(R"({"name":"Bo","instrument":"dj","decks":2,"extras":["mic"]})").get<PlayerRequest>();
  EXPECT_EQ(req.Name, "Bo");
  EXPECT_EQ(req.Setup.Decks, 2);
  EXPECT_EQ(req.Setup.Extras, (std::vector<std::string>{"mic"}));
}

}  // namespace
}  // namespace tovanel::stage::roster
