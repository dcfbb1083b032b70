/*
 * Drives Discover with made-up console values and holds its proposal, down to the wording of the
 * reasons, to what the first-connect page shows. The fixture tests write strips, buses and port
 * states into the cache, set the callbacks on svc_, and only then call Read, which runs Discover
 * over both. The DiscoverWords tests skip the console and call the helpers directly: how a source
 * gets its type, how people and groups are named, who leads a mix, and how ports sort. Since
 * messages are compared whole, a change to one sentence in the code under test needs the same
 * change here.
 */
#include "internal/stage/roster/discover.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::roster {
namespace {

using std::string;
using Strings = std::vector<string>;

class DiscoverTest : public stage_test::CacheServiceTest {
 protected:
  DiscoverTest() : CacheServiceTest("discover") {}
  // A channel or aux strip with a name on an input socket.
  void Strip(const string& path, const string& name, const string& group, int in) {
    // With an empty name the name node is not written at all, instead of being written as "".
    // Channel 3 in EmptyPortBoxesAndReading relies on this: its name comes from the input socket.
    if (!name.empty()) Put(path + "/name", name);
    Put(path + "/in/conn/grp", group);
    Put(path + "/in/conn/in", static_cast<float>(in));
  }
  Discovery Read() {
    auto d = Discover(svc_);
    // EXPECT, not ASSERT, because ASSERT can't be used in a function that returns a value. The
    // streamed message is evaluated only on a failure, so error() isn't touched when d holds a
    // result.
    EXPECT_TRUE(d) << d.error().Message();
    return d ? *d : Discovery{};
  }
};

TEST(Discover, NeedsTheCacheAndTheAssistant) {
  Service svc;
  auto d = Discover(svc);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), kDiscoverNeeds);
  // The assistant alone isn't enough: with still no cache the refusal is the same, word for word.
  svc.Assistant = std::make_shared<assistant::Service>();
  d = Discover(svc);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Message(), kDiscoverNeeds);
}

TEST_F(DiscoverTest, ChurchEditionOnAnEmptyConsole) {
  svc_.Edition = [] { return string("church"); };
  const Discovery d = Read();
  EXPECT_FALSE(d.Reading);
  EXPECT_EQ(d.Band, "");
  EXPECT_EQ(d.BandLabel, "Your church's name");
  ASSERT_EQ(d.Rooms.size(), 1u);
  EXPECT_EQ(d.Rooms[0], (DiscRoom{"Sanctuary", "/main/1", true, "the mains: the room the console is in"}));
  ASSERT_EQ(d.Mixes.size(), 1u) << "main 1 is always listed";
  EXPECT_EQ(d.Mixes[0].Label, "Main mix");
  EXPECT_EQ(d.Mixes[0].Type, "house");
  EXPECT_EQ(d.Types.size(), 8u);
  EXPECT_EQ(d.MixTypes.size(), 9u);
  EXPECT_EQ(d.MixTypes.back(), (DiscChoice{"unknown", "Not sure"}));
  // ASSERT stops the test here on a wrong size, so that front() and back() below never run on an
  // empty list.
  ASSERT_EQ(d.Colors.size(), 18u);
  EXPECT_EQ(d.Colors.front(), "gray blue");
  EXPECT_EQ(d.Colors.back(), "light gray");

  const base::Json j = d;
  Strings keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // The expected keys are not in alphabetical order, so this holds the order of the fields in the
  // output as well as their names.
  EXPECT_EQ(keys, (Strings{"console", "reading", "band", "venue", "people", "sources", "mixes", "boxes", "ports",
                           "rooms", "mismatches", "notes", "types", "mix_types", "colors", "band_label"}));
  // These keys are left out here instead of written empty. The band key, just as empty in this
  // edition, stays in the list above.
  EXPECT_FALSE(j.contains("venue_label"));
  EXPECT_FALSE(j.contains("venue_hint"));
  EXPECT_FALSE(j.contains("stage_connect"));
  EXPECT_FALSE(j.contains("have"));
  for (const char* key : {"people", "sources", "boxes", "ports", "mismatches", "notes"}) {
    ASSERT_TRUE(j.contains(key)) << key;
    EXPECT_TRUE(j[key].is_array()) << key << " is an empty list, never null";
  }
}

TEST_F(DiscoverTest, EditionWords) {
  // In each row: edition, Band, BandLabel, VenueLabel. An empty edition must give the same words
  // as "festival".
  const std::vector<std::tuple<string, string, string, string>> cases = {
      {"standard", "My band", "Your band's name", "Where you're playing"},
      {"festival", "Our setup", "Save the sources as", "This room is"},
      {"", "Our setup", "Save the sources as", "This room is"},
  };
  for (const auto& [edition, band, label, venue] : cases) {
    // The init-capture copies the edition into the callback, which stays in svc_ after this turn
    // of the loop is over.
    svc_.Edition = [e = edition] { return e; };
    const Discovery d = Read();
    EXPECT_EQ(d.Band, band) << edition;
    EXPECT_EQ(d.BandLabel, label) << edition;
    EXPECT_EQ(d.VenueLabel, venue) << edition;
  }
  svc_.Edition = [] { return string("festival"); };
  EXPECT_EQ(Read().Rooms[0].Name, "House");
}

TEST_F(DiscoverTest, BandWithInEarsAndTwoChannelsOnOneInput) {
  svc_.Console = [] { return std::pair<string, string>("FOH WING", "WING"); };
  Strip("/ch/1", "Tobi Vox", "LCL", 1);
  // Tobi's channel is sent to bus 3, yet the mix's own name decides: bus 3 ends up ELIN's and
  // Tobias gets bus 4.
  Put("/ch/1/send/3/on", 1.0f);
  Strip("/ch/2", "Kick", "LCL", 3);
  Put("/ch/2/$col", 4.0f);
  Put("/ch/2/led", 1.0f);
  // Channels 2, 9 and 12 share local input 3; the lowest is kept. The note gives channel 9 no
  // name, as KICK differs from Kick only in case, but spells out "Kick 2" for channel 12.
  Strip("/ch/9", "KICK", "LCL", 3);
  Strip("/ch/12", "Kick 2", "LCL", 3);
  Strip("/ch/5", "Spare", "OFF", 1);
  Strip("/ch/6", "Talkback", "AUX", 3);
  Strip("/ch/7", "CH 7", "LCL", 7);
  Strip("/ch/8", "Bram", "USB", 1);
  Strip("/ch/10", "Choir L", "LCL", 10);
  Strip("/ch/13", "Laptop", "USB", 2);
  // A named channel on a user signal is dropped without a word: ch.11 is neither among the sources
  // nor in the notes below.
  Strip("/ch/11", "", "USR", 1);
  Put("/ch/11/name", string("Patched to a user signal"));
  Put("/bus/3/name", string("ELIN.IEM"));
  Put("/bus/4/name", string("TOBIAS.IEM"));
  Put("/bus/5/name", string("Choir Mon"));
  Put("/main/1/name", string("Lobby"));

  const Discovery d = Read();
  EXPECT_EQ(d.Console, "FOH WING");
  // Sources come out by channel number, 10 after 8, although channel 12 was put before 5 and 13
  // before 11.
  Strings keys;
  for (const DiscSource& s : d.Sources) keys.push_back(s.Key);
  // CH 7 has the console's default name and, without meters, no signal.
  EXPECT_EQ(keys, (Strings{"ch.1", "ch.2", "ch.6", "ch.8", "ch.10", "ch.13"}));

  const DiscSource& tobi = d.Sources[0];
  EXPECT_EQ(tobi.Type, "vocal");
  EXPECT_EQ(tobi.TypeWhy, "named Tobi Vox");
  // The channel says Tobi and bus 4 says TOBIAS, so the two are taken as one person under the
  // longer name, no longer in capitals.
  EXPECT_EQ(tobi.Person, "Tobias");
  EXPECT_EQ(tobi.PersonWhy, "named for Tobi, and Tobias's monitor mix");
  EXPECT_EQ(tobi.Socket, "WING input 1");

  const DiscSource& kick = d.Sources[1];
  EXPECT_EQ(kick.Type, "instrument");
  EXPECT_EQ(kick.Person, "");
  EXPECT_EQ(kick.PersonWhy, "an instrument nobody's named for: choose who plays it");
  // Color and Lit come from the $col and led values put above, 4 and 1.
  EXPECT_EQ(kick.Color, 4);
  EXPECT_TRUE(kick.Lit);
  EXPECT_EQ(kick.ColorHex.size(), 7u);

  EXPECT_EQ(d.Sources[2].Person, "Venue mics");
  EXPECT_EQ(d.Sources[2].Socket, "Aux input 3");
  // The USB input decides the type even though the channel has a person's name; the name still
  // decides whose it is.
  EXPECT_EQ(d.Sources[3].Type, "computer");
  EXPECT_EQ(d.Sources[3].TypeWhy, "it comes in over USB");
  EXPECT_EQ(d.Sources[3].Person, "Bram");
  // "Choir L" loses its side and becomes the group Choir, the same group that "Choir Mon" on bus 5
  // belongs to.
  EXPECT_EQ(d.Sources[4].Person, "Choir");

  EXPECT_EQ(d.Notes, (Strings{"Channel 5 (Spare) has no input patched, so it's left out.",
                              "Channel 9 and Channel 12 (Kick 2) take the same input as Kick on channel 2 (WING "
                              "input 3), so they're left out.",
                              "1 channel with no name and no signal is left out: name it on the console, or play it, "
                              "to take it along."}));

  // Keyed by path, so the checks don't depend on the order of the mixes. A missing path gives an
  // empty DiscMix, which fails the comparison instead of crashing.
  std::map<string, DiscMix> mixes;
  for (const DiscMix& m : d.Mixes) mixes[m.Path] = m;
  EXPECT_EQ(mixes["/bus/3"].Type, "iem");
  EXPECT_EQ(mixes["/bus/3"].Owner, "ELIN") << "nobody's channel names Elin";
  EXPECT_EQ(mixes["/bus/3"].Why, "named ELIN.IEM");
  EXPECT_EQ(mixes["/bus/4"].Owner, "Tobias");
  EXPECT_EQ(mixes["/bus/5"].Type, "wedge");
  EXPECT_EQ(mixes["/bus/5"].Owner, "Choir");

  std::map<string, DiscPerson> people;
  for (const DiscPerson& p : d.People) people[p.Name] = p;
  EXPECT_EQ(people["Tobias"].Kind, "person");
  EXPECT_EQ(people["Tobias"].Monitor, "/bus/4");
  EXPECT_EQ(people["ELIN"].Monitor, "/bus/3");
  EXPECT_EQ(people["Choir"].Kind, "group");
  EXPECT_EQ(people["Choir"].Why, "a group's monitor mix is named for it");
  EXPECT_EQ(people["Choir"].Monitor, "/bus/5");
  EXPECT_EQ(people["Playback"].Kind, "playback");
  EXPECT_EQ(people["Venue mics"].Kind, "venue");

  ASSERT_FALSE(d.Rooms.empty());
  // The console's name for main 1 replaces the edition's own word for the room.
  EXPECT_EQ(d.Rooms[0].Name, "Lobby");
  EXPECT_TRUE(d.Mismatches.empty()) << "no band file in use";
}

TEST_F(DiscoverTest, EmptyPortBoxesAndReading) {
  // "-" means the console reports the port with nothing on it, which earns a warning for patched
  // channels. Port C has no value at all, so it gets none.
  Put("/$stat/A/dev", string("-"));
  // The boxes are listed in chain order, the first one next to the console; the result holds one
  // entry for each of the three.
  Put("/$stat/B/dev", string("SD8, DL16, XR9"));
  Strip("/ch/1", "Kick", "A", 1);
  Strip("/ch/2", "Snare", "A", 2);
  Strip("/ch/3", "", "B", 3);
  // ST makes input 3 a pair with input 4: the source's port becomes "B.3-4" and the box counts two
  // inputs for one channel.
  Put("/io/in/B/3/mode", string("ST"));
  Put("/io/in/B/3/name", string("Keys"));
  // Input 20 lies beyond the first box's inputs, so it counts for the second box in the chain,
  // whose Inputs is 1 below.
  Strip("/ch/4", "Bass", "B", 20);
  Strip("/ch/5", "Gtr", "C", 1);  // port C not reported: no warning
  // This is what turns Reading true; the proposal is still filled from what the cache holds so
  // far.
  cache_->ExpectFullRead();

  const Discovery d = Read();
  EXPECT_TRUE(d.Reading);
  ASSERT_EQ(d.Ports.size(), 1u);
  EXPECT_EQ(d.Ports[0].Port, "A");
  EXPECT_EQ(d.Ports[0].Words,
            "Nothing is connected to AES50 A, but 2 channels are patched to its inputs: Kick (channel 1) on input 1 "
            "and Snare (channel 2) on input 2.");
  ASSERT_EQ(d.Boxes.size(), 3u);
  EXPECT_EQ(d.Boxes[0].Why, "The console reports an SD8 on AES50 B.");
  EXPECT_EQ(d.Boxes[0].Inputs, 2) << "a stereo input counts twice";
  EXPECT_EQ(d.Boxes[1].Why, "The console reports a DL16 second on AES50 B, chained from B1.");
  EXPECT_EQ(d.Boxes[1].Inputs, 1);
  // An unknown model is still listed, marked Recheck, so the user can choose a model for it.
  EXPECT_TRUE(d.Boxes[2].Recheck);
  EXPECT_EQ(d.Boxes[2].Why,
            "The console reports \"XR9\" on AES50 B, a box Tovanel doesn't know yet: choose the model it works like.");
  ASSERT_GE(d.Sources.size(), 3u);
  EXPECT_EQ(d.Sources[2].Port, "B.3-4");
  EXPECT_EQ(d.Sources[2].Socket, "B1 inputs 3\u20134");
  EXPECT_EQ(d.Sources[2].Name, "Keys");
}

TEST_F(DiscoverTest, MismatchesPlayersFirstThenPlayback) {
  Strip("/ch/7", "Tobi Vox", "LCL", 1);
  Strip("/ch/3", "Tracks", "USB", 1);
  Strip("/ch/9", "Spare", "LCL", 9);
  Strip("/ch/5", "Gtr", "LCL", 5);  // an empty channel 5 would count as the band file's
  Strip("/ch/4", "Pad", "LCL", 4);
  // The file lists playback before the musicians, but the mismatches must come out the other way
  // round. Tobi Vox and Tracks are on other channels than the file says; Keys is nowhere on the
  // console, so its line names what channel 9 holds instead.
  Use(R"(band: Duo
stage: {width_m: 6, depth_m: 4}
playback:
  position: {x_m: 1, y_m: 1, facing: 0}
  sources:
    - {name: Tracks, kind: playback, channel: 4}
musicians:
  - name: Tobi
    role: vocals
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Tobi Vox, kind: vocal-mic, channel: 5}
      - {name: Keys, kind: keyboard, channel: 9}
)");
  // The band file has to be loaded before Read, since without one in use there is nothing to
  // compare and Mismatches stays empty.
  ASSERT_TRUE(svc_.Load()) << svc_.Load().error().Message();
  const Discovery d = Read();
  EXPECT_EQ(d.Mismatches,
            (Strings{"The console has Tobi Vox on channel 7; the band file says channel 5.",
                     "The band file puts Keys on channel 9, but on the console channel 9 is Spare. Check the patch, or "
                     "read the console's setup again.",
                     "The console has Tracks on channel 3; the band file says channel 4."}));
}

TEST(DiscoverWords, SourceTypes) {
  struct Case {
    string name, port, person, type, why;
  };
  // The rows show which clue wins. Bram is a computer on USB or Card but a vocal on a local input,
  // so the port beats the person; "Tobi Vox" is explained by its own words, not by the person; and
  // a title as in "Dr Elin" makes it speech.
  const std::vector<Case> cases = {
      {"Talkback", "LCL.1", "", "talkback", "named Talkback"},
      {"Tobi Vox", "LCL.1", "Tobi", "vocal", "named Tobi Vox"},
      {"Pastor Bram", "LCL.1", "Pastor Bram", "speech", "named Pastor Bram"},
      {"Bram", "USB.1", "Bram", "computer", "it comes in over USB"},
      {"Bram", "CRD.1", "Bram", "computer", "it comes in over Card"},
      {"Bram", "LCL.2", "Bram", "vocal", "named for Bram: their mic"},
      {"Dr Elin", "LCL.2", "Dr Elin", "speech", "Dr Elin speaks"},
      {"CH 7", "LCL.7", "", "other", "the name doesn't say"},
      {"Room Mic", "LCL.7", "", "ambient", "named Room Mic"},
      {"ProPresenter", "LCL.7", "", "computer", "named ProPresenter"},
      {"Walk-in Music", "LCL.7", "", "playback", "named Walk-in Music"},
      {"Kick", "A.1", "", "instrument", "named Kick"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sourceType(c.name, c.port, c.person), (TypeWhy{c.type, c.why})) << c.name;
  }
}

TEST(DiscoverWords, OwnersListsAndGroups) {
  auto src = [](string name, string type) {
    DiscSource s;
    s.Name = std::move(name);
    s.Type = std::move(type);
    return s;
  };
  // The first field of TypeWhy holds the group here, not a type; blank means no group fits and the
  // reason asks the user or says why.
  EXPECT_EQ(groupFor(src("Praise Vox", "vocal"), "", false),
            (TypeWhy{"", "a singer's mic nobody's named for: choose who sings on it"}));
  EXPECT_EQ(groupFor(src("Choir L", "vocal"), "", false), (TypeWhy{"Choir", "a choir mic"}));
  EXPECT_EQ(groupFor(src("Pulpit", "speech"), "", false), (TypeWhy{"Pulpit", "a mic on its own"}));
  // Only the last argument differs from the line above: with true, the lone mic is no longer a
  // group of its own.
  EXPECT_EQ(groupFor(src("Pulpit", "speech"), "", true), (TypeWhy{"", "no name on the console says whose it is"}));
  EXPECT_EQ(groupFor(src("Laptop", "computer"), "", true),
            (TypeWhy{"Playback", "playback and computers go together"}));

  EXPECT_EQ(stripList({"Channel 9"}), "Channel 9");
  EXPECT_EQ(stripList({"Channel 9", "Channel 12", "Channel 14"}), "Channels 9, 12 and 14");
  // The shared plural needs strips of one kind without names. One name in brackets, or an aux
  // among channels as below, and each strip is spelled out.
  EXPECT_EQ(stripList({"Channel 9", "Channel 12 (Kick 2)"}), "Channel 9 and Channel 12 (Kick 2)");
  EXPECT_EQ(stripList({"Channel 9", "Aux 2"}), "Channel 9 and Aux 2");

  for (const char* g : {"Choir", "Praise Team", "Playback"}) EXPECT_TRUE(namesGroup(g)) << g;
  for (const char* p : {"Tobi", "Pastor"}) EXPECT_FALSE(namesGroup(p)) << p;

  // Entries of only spaces or tabs are skipped, and the one found is trimmed.
  EXPECT_EQ(firstNonBlank({"", "  ", " Elin "}), "Elin");
  EXPECT_EQ(firstNonBlank({"", " \t"}), "");
}

TEST(DiscoverWords, Roomish) {
  // The word Room alone doesn't settle it: "Kids.Room" is refused while "Cry Room" passes.
  for (const char* no : {"Main", "LR", "FOH Mix", "PA L/R", "Kids.Room", "Tobi"}) EXPECT_FALSE(roomish(no)) << no;
  for (const char* yes : {"Sanctuary", "SANCTUARY", "Lobby", "Cry Room"}) EXPECT_TRUE(roomish(yes)) << yes;
}

TEST(DiscoverWords, SamePeopleTakesTheFullestName) {
  std::vector<DiscSource> sources(1);
  sources[0].Person = "Tobi";
  sources[0].PersonWhy = "named for Tobi";
  std::vector<DiscMix> mixes(1);
  mixes[0].Name = "TOBIAS.IEM";
  mixes[0].Type = "iem";
  mixes[0].Owner = "Tobi";
  // Changes both lists in place. The longer name is found in the mix's name, not in its owner,
  // which was Tobi too.
  samePeople(sources, mixes);
  EXPECT_EQ(sources[0].Person, "Tobias");
  EXPECT_EQ(sources[0].PersonWhy, "named for Tobi, and Tobias's monitor mix");
  EXPECT_EQ(mixes[0].Owner, "Tobias");
}

TEST(DiscoverWords, LeaderOfAnUnnamedMix) {
  // Channel 4 is left out on purpose, so it has a level in bus 3 but no person.
  const std::map<string, string, std::less<>> named = {{"/ch/1", "Kofi"}, {"/ch/2", "Kofi"}, {"/ch/3", "Marta"},
                                                       {"/ch/5", "Jonas"}};
  auto model = [](float marta) {
    return assistant::Build(assistant::Values{
        {"/ch/1/send/1/on", 1.0}, {"/ch/1/send/1/lvl", -10.0}, {"/ch/2/send/1/on", 1.0},
        {"/ch/2/send/1/lvl", -3.0}, {"/ch/3/send/1/on", 1.0}, {"/ch/3/send/1/lvl", static_cast<double>(marta)},
        {"/ch/5/send/2/on", 1.0}, {"/ch/5/send/2/lvl", -144.0}, {"/ch/4/send/3/on", 1.0},
        {"/ch/4/send/3/lvl", 0.0}, {"/ch/3/send/3/on", 1.0}, {"/ch/3/send/3/lvl", -20.0}});
  };
  using Who = std::pair<string, string>;
  // Kofi counts by his loudest channel, -3 dB on channel 2, not the -10 on channel 1. Marta at -12
  // is 9 dB behind, which is clear enough; at -8 she is 5 dB behind and nobody leads.
  EXPECT_EQ(leader(model(-12), "/bus/1", named), (Who{"Kofi", "Kofi's channels are loudest in it"}));
  EXPECT_EQ(leader(model(-8), "/bus/1", named), Who{}) << "5 dB is not clear enough";
  // Jonas is the only one sent to bus 2, so he leads even at -144 dB.
  EXPECT_EQ(leader(model(-8), "/bus/2", named), (Who{"Jonas", "Jonas' channels are loudest in it"}));
  // Channel 4 at 0 dB has no person, and Marta at -20 must not be picked in its place.
  EXPECT_EQ(leader(model(-8), "/bus/3", named), Who{}) << "the loudest channel is nobody's";
}

TEST(DiscoverWords, EmptyPortEntriesAndSocketOrder) {
  // An entry is the name, the kind of strip, its number and its inputs. One channel on two inputs
  // still counts as 1 channel, and a blank name falls back to "Channel 5".
  const DiscPort p = emptyPort("A", {{"", "ch", 5, {5, 6}}});
  EXPECT_EQ(p.Words, "Nothing is connected to AES50 A, but 1 channel is patched to its inputs: Channel 5 on inputs 5\u20136.");
  // "Ch 5" is treated as no name, so it isn't repeated as "Ch 5 (channel 5)".
  EXPECT_EQ(emptyPort("A", {{"Ch 5", "ch", 5, {5}}}).Channels, Strings{"Channel 5 on input 5"});
  EXPECT_EQ(emptyPort("B", {{"Keys", "aux", 2, {1}}}).Channels, Strings{"Keys (aux 2) on input 1"});
  // The part after the dot compares as a number; as text, "SC.10" would come before "SC.2".
  EXPECT_LT(portCompare("SC.2", "SC.10"), 0);
  EXPECT_GT(portCompare("SC.10", "SC.2"), 0);
  EXPECT_LT(portCompare("Bx", "x"), 0);
}

}  // namespace
}  // namespace tovanel::stage::roster
