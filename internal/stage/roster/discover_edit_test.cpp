#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/roster/firstsave.h"

namespace tovanel::stage::roster {
namespace {

using std::string;
using Strings = std::vector<string>;

DiscSource FoundSrc(string key, string name, string type, string person) {
  DiscSource s;
  s.Key = std::move(key);
  s.Name = std::move(name);
  s.Type = std::move(type);
  s.Person = std::move(person);
  return s;
}

DiscMix Mx(string path, string type, string owner) {
  DiscMix m;
  m.Path = std::move(path);
  m.Kind = m.Path.substr(1, m.Path.find('/', 1) - 1);
  m.Num = std::stoi(m.Path.substr(m.Path.rfind('/') + 1));
  m.Type = std::move(type);
  m.Owner = std::move(owner);
  m.Label = m.Path;
  return m;
}

DiscBox FoundBox(string label, string port, int64_t chain) {
  DiscBox b;
  b.Label = std::move(label);
  b.Port = std::move(port);
  b.Chain = chain;
  b.Model = "SD8";
  return b;
}

Discovery Fixture() {
  Discovery d;
  d.Band = "Proposed";
  d.Venue = "Hall";
  d.Sources = {FoundSrc("ch.1", "Teo Vox", "vocal", "Teo"), FoundSrc("ch.2", "Marta Gtr", "instrument", "Marta"),
               FoundSrc("ch.3", "Pulpit", "speech", "")};
  d.Mixes = {Mx("/bus/1", "iem", "Teo"), Mx("/bus/2", "wedge", ""), Mx("/main/1", "house", "")};
  d.Boxes = {FoundBox("B1", "B", 1), FoundBox("B2", "B", 2), FoundBox("B3", "B", 3)};
  d.Ports = {DiscPort{.Port = "C", .Channels = {"ch.9"}, .Words = ""}};
  d.People = discoverPeople(d.Sources, d.Mixes);
  return d;
}

string Err(Discovery& d, const DiscoverSave& e) { return ApplyCorrections(d, e).Message(); }

TEST(DiscoveryEdited, Refusals) {
  const string sources = "a source is one of vocal, speech, instrument, playback, computer, talkback, ambient, other";
  const string models = "SD16, SD8, S16, S32, DL16, DL32";
  struct Case {
    const char* name;
    DiscoverSave edits;
    string want;
  };
  const std::vector<Case> cases = {
      {"capital type, unknown key", {.Sources = {{.Key = "ch.99", .Type = "Vocal"}}}, sources},
      {"skip with a bad type", {.Sources = {{.Key = "ch.1", .Type = "drums", .Skip = true}}}, sources},
      {"mix type", {.Mixes = {{.Path = "/bus/1", .Type = "monitor"}}},
       "a mix is one of house, iem, wedge, headphones, room, stream, group, fx, unknown"},
      {"box model", {.Boxes = {{.Port = "B", .Chain = 1, .Model = "SD32"}}}, "the box is one of " + models},
      {"B2 left out alone", {.Boxes = {{.Port = "B", .Chain = 2, .Skip = true}}},
       "B2 is cabled between the console and B3 on AES50 B, so it stays: leave B3 out as well, or keep B2"},
      {"B1 left out alone", {.Boxes = {{.Port = "b", .Chain = 1, .Skip = true}}},
       "B1 is cabled between the console and B2 on AES50 B, so it stays: leave B2 out as well, or keep B1"},
      {"plan on a port with a box", {.Plan = {{.Port = "B", .Model = "SD8"}}},
       "the console reports a box on AES50 B already, or no channel uses it: there's nothing to plan there"},
      {"plan with no model", {.Plan = {{.Port = "c"}}}, "choose the box's model: one of " + models},
  };
  for (const Case& c : cases) {
    Discovery d = Fixture();
    EXPECT_EQ(Err(d, c.edits), c.want) << c.name;
  }
}

TEST(DiscoveryEdited, SourcesPeopleAndRenames) {
  Discovery d = Fixture();
  ASSERT_EQ(Err(d, {.Band = "  The Band  ",
                    .Venue = "   ",
                    .Sources = {{.Key = "ch.99", .Person = "Nobody"},
                                {.Key = "ch.2", .Person = "Teo"},
                                {.Key = "ch.3", .Person = "Marta", .Nobody = true},
                                {.Key = "ch.1", .Type = "speech", .Person = "   "}},
                    .Rename = {{"Teo", "Teodor"}, {"teo", "Nope"}},
                    .OurColors = true}),
            "");
  EXPECT_EQ(d.Band, "The Band");
  EXPECT_EQ(d.Venue, "Hall");
  EXPECT_TRUE(d.OurColors);
  EXPECT_EQ(d.Sources[0].Type, "speech");
  EXPECT_EQ(d.Sources[0].Person, "Teodor") << "renamed, the blank person kept";
  EXPECT_EQ(d.Sources[1].Person, "Teodor") << "a person just chosen is renamed too";
  EXPECT_EQ(d.Sources[1].PersonWhy, "chosen in the review");
  EXPECT_EQ(d.Sources[2].Person, "");
  EXPECT_EQ(d.Sources[2].PersonWhy, "nobody yet");
  EXPECT_EQ(d.Mixes[0].Owner, "Teodor");
  Strings people;
  for (const DiscPerson& p : d.People) people.push_back(p.Name);
  EXPECT_EQ(people, (Strings{"Teodor"})) << "Marta has no source left";

  Discovery spaces = Fixture();
  ASSERT_EQ(Err(spaces, {.Sources = {{.Key = "ch.1", .Skip = true}}, .Rename = {{"Teo", "   "}}}), "");
  ASSERT_EQ(spaces.Sources.size(), 2u);
  EXPECT_EQ(spaces.Sources[0].Key, "ch.2");
  EXPECT_EQ(spaces.Mixes[0].Owner, "Teo");
}

TEST(DiscoveryEdited, MixesBoxesAndPlans) {
  Discovery d = Fixture();
  ASSERT_EQ(Err(d, {.Mixes = {{.Path = "/main/1", .Type = "house", .Owner = "Teo"},
                              {.Path = "/bus/2", .Owner = " Marta "},
                              {.Path = "/bus/1", .Owner = ""},
                              {.Path = "/bus/9", .Type = "wedge"}},
                    .Boxes = {{.Port = "b", .Chain = 1, .Model = "s32"},
                              {.Port = " B", .Chain = 2, .Skip = true},
                              {.Port = "B", .Chain = 7, .Model = "nonsense"}},
                    .Plan = {{.Port = "c", .Chain = 5, .Model = "dl32"}, {.Port = "C", .Model = "SD8"}}}),
            "");
  EXPECT_EQ(d.Mixes[2].Owner, "") << "a house mix has no owner";
  EXPECT_EQ(d.Mixes[1].Owner, "Marta");
  EXPECT_EQ(d.Mixes[0].Owner, "") << "an empty owner clears it";
  EXPECT_EQ(d.Boxes[0].Model, "S32");
  EXPECT_FALSE(d.Boxes[1].Skip) << "a port with a blank before it matches nothing";
  ASSERT_EQ(d.Boxes.size(), 4u) << "the second plan for C is passed over";
  const DiscBox& c1 = d.Boxes[3];
  EXPECT_EQ(c1.Label, "C1");
  EXPECT_EQ(c1.Model, "DL32");
  EXPECT_EQ(c1.Chain, 1);
  EXPECT_EQ(c1.First, 1);
  EXPECT_EQ(c1.Last, 32);
  EXPECT_EQ(c1.State, "planned");
  EXPECT_EQ(c1.Words, "Planned: the console reports nothing on AES50 C yet");
  EXPECT_EQ(c1.Why, "You chose to plan it.");

  Discovery tail = Fixture();
  ASSERT_EQ(Err(tail, {.Boxes = {{.Port = "B", .Chain = 3, .Skip = true}, {.Port = "B", .Chain = 2, .Skip = true}}}),
            "");
  EXPECT_TRUE(tail.Boxes[1].Skip && tail.Boxes[2].Skip);

  Discovery ends = Fixture();
  EXPECT_EQ(Err(ends, {.Plan = {{.Port = "A", .Model = "SD8"}}}),
            "the console reports a box on AES50 A already, or no channel uses it: there's nothing to plan there");
}

TEST(DiscoveryEdited, TheSaveBodyReadsFromJSON) {
  const auto j = base::Json::parse(R"({"band":"B","venue":"V","sources":[{"key":"ch.1","nobody":true}],
    "mixes":[{"path":"/bus/1","type":"iem","owner":"A"}],"boxes":[{"port":"A","chain":1,"skip":true}],
    "plan":[{"port":"C","chain":1,"model":"SD8"}],"rename":{"Teo":"Teodor"},"our_colors":true})");
  DiscoverSave s = j.get<DiscoverSave>();
  EXPECT_EQ(s.Sources.at(0).Key, "ch.1");
  EXPECT_TRUE(s.Sources.at(0).Nobody);
  EXPECT_EQ(s.Mixes.at(0).Owner, "A");
  EXPECT_TRUE(s.Boxes.at(0).Skip);
  EXPECT_EQ(s.Plan.at(0).Model, "SD8");
  EXPECT_EQ(s.Rename.at("Teo"), "Teodor");
  EXPECT_TRUE(s.OurColors);
}

// ---- The band file ----

class DiscBandFileTest : public stage_test::CacheServiceTest {
 protected:
  DiscBandFileTest() : CacheServiceTest("bandfile") {}
  std::shared_ptr<const assistant::Model> Model() { return assistant::SharedModelOf(change_.get())->Shared(); }
};

TEST_F(DiscBandFileTest, KindsRolesAndForms) {
  struct Case {
    string name, type;
    bool wireless;
    string kind, stand, notes, role;
  };
  const std::vector<Case> cases = {
      {"Pulpit Lav", "speech", false, "vocal-mic", "lectern", "", "speaker"},
      {"Lav 2", "speech", false, "vocal-mic", "", "lavalier", "speaker"},
      {"HS Mic", "speech", true, "vocal-mic", "", "wireless headset", "speaker"},
      {"Table Mic", "speech", true, "vocal-mic", "table", "wireless", "speaker"},
      {"Kick In", "instrument", false, "drum-mic", "", "", "drums"},
      {"Bass DI", "instrument", false, "di", "", "", "bass"},
      {"Synth Bass", "instrument", false, "keyboard", "", "", "bass"},
      {"Acoustic Gtr", "instrument", false, "di", "", "", "guitar"},
      {"Shaker", "instrument", false, "instrument-mic", "", "", "instrument"},
      {"Laptop", "computer", false, "playback", "", "computer", "other"},
      {"Crowd", "ambient", false, "room-mic", "", "", "other"},
      {"Lead", "vocal", false, "vocal-mic", "", "", "vocals"},
  };
  for (const Case& c : cases) {
    DiscSource d = FoundSrc("ch.1", c.name, c.type, "");
    d.Wireless = c.wireless;
    band::Source s;
    bandKind(s, d);
    EXPECT_EQ(s.Kind, c.kind) << c.name;
    EXPECT_EQ(s.Stand, c.stand) << c.name;
    EXPECT_EQ(s.Notes, c.notes) << c.name;
    EXPECT_EQ(s.Wireless, c.wireless ? std::optional<bool>(true) : std::nullopt) << c.name;
    EXPECT_EQ(roleOf(d), c.role) << c.name;
  }
}

TEST_F(DiscBandFileTest, PlaceholderPlot) {
  std::vector<DiscPerson> people;
  std::vector<DiscSource> sources;
  auto add = [&](string name, string type) {
    people.push_back({.Name = name, .Kind = "person"});
    sources.push_back(FoundSrc("ch.1", name + " mic", type, name));
  };
  add("S1", "speech");
  add("S2", "speech");
  for (const char* v : {"V1", "V2", "V3"}) add(v, "vocal");
  for (int i = 1; i <= 10; ++i) add("I" + std::to_string(i), "instrument");
  people.push_back({.Name = "Choir", .Kind = "group"});
  const auto spots = plotSpots(people, 16, 9, sources);
  auto at = [&](const string& n) {
    const band::Position& p = spots.at(n);
    return std::pair<double, double>(p.XM, p.YM);
  };
  EXPECT_EQ(at("s1"), std::make_pair(-1.2, 1.0));
  EXPECT_EQ(at("s2"), std::make_pair(1.2, 1.0));
  EXPECT_EQ(at("v1"), std::make_pair(-2.4, 2.8));
  EXPECT_EQ(at("v3"), std::make_pair(2.4, 2.8));
  EXPECT_EQ(at("i1"), std::make_pair(-7.0, 4.6));
  EXPECT_EQ(at("i8"), std::make_pair(7.0, 4.6));
  EXPECT_EQ(at("i9"), std::make_pair(0.0, 5.9));
  EXPECT_EQ(at("i10"), std::make_pair(2.4, 5.9));
  EXPECT_EQ(at("choir"), std::make_pair(0.0, 7.7));
  EXPECT_TRUE(spots.at("choir").Assumed);

  const auto one = plotSpots({{.Name = "Solo", .Kind = "person"}}, 16, 9, {FoundSrc("ch.1", "Vox", "vocal", "Solo")});
  EXPECT_EQ(one.at("solo").XM, 0);
  EXPECT_EQ(one.at("solo").YM, 1.0);
}

TEST_F(DiscBandFileTest, PlayersPlaybackVenueAndBoxes) {
  Put("/ch/1/name", string("Teo Vox"));
  Put("/ch/2/name", string("Teo Speech"));
  Put("/ch/3/name", string("Tracks"));
  Put("/ch/4/name", string("Talkback"));
  Put("/ch/5/name", string("TB 2"));
  Put("/ch/6/name", string("Spare"));
  Put("/bus/1/name", string("TEO.WEDGE"));
  Put("/bus/2/name", string("TEO.IEM"));
  Discovery d;
  d.Venue = "Grace Chapel";
  d.Sources = {FoundSrc("ch.2", "Teo Speech", "speech", "Teo"),
               FoundSrc("ch.1", "Teo Vox", "vocal", "Teo"),
               FoundSrc("ch.3", "Tracks", "playback", "Playback"),
               FoundSrc("ch.4", "Talkback", "talkback", "Venue mics"),
               FoundSrc("ch.5", "TB 2", "talkback", "Venue mics"),
               FoundSrc("ch.6", "Spare", "other", ""),
               FoundSrc("aux.99", "Gone", "other", "")};
  d.Sources[1].Color = 5;
  d.Sources[1].Lit = true;
  d.Mixes = {Mx("/bus/1", "wedge", "Teo"), Mx("/bus/2", "wedge", "Teo")};
  d.Mixes[0].Name = "TEO.WEDGE";
  d.People = {{.Name = "Teo", .Kind = "person"},
              {.Name = "Playback", .Kind = "playback"},
              {.Name = "Venue mics", .Kind = "venue"}};
  d.Boxes = {FoundBox("A1", "A", 1), FoundBox("B1", "B", 1)};
  d.Boxes[1].Skip = true;

  auto [f, err] = BandFileOf(d, *Model());
  ASSERT_TRUE(f);
  EXPECT_EQ(err, base::Error{}) << err.Message();
  EXPECT_EQ(f->Band, "Grace Chapel");
  EXPECT_EQ(f->Stage.WidthM, 16);
  ASSERT_EQ(f->Musicians.size(), 2u);
  const band::Musician& teo = f->Musicians[0];
  EXPECT_EQ(teo.Role, "vocals") << "a speaker with a singing mic sings";
  ASSERT_EQ(teo.Sources.size(), 2u);
  EXPECT_EQ(teo.Sources[1].ConsoleColor, (band::ConsoleColor{.Color = 5, .Lit = true}));
  EXPECT_FALSE(teo.Sources[0].ConsoleColor);
  ASSERT_TRUE(teo.Monitor);
  EXPECT_EQ(teo.Monitor->Path, "/bus/1") << "the first monitor mix in mix order";
  EXPECT_EQ(teo.Monitor->Mix, "TEO.WEDGE");
  EXPECT_EQ(teo.Monitor->Type, "wedge");

  const band::Musician& nobody = f->Musicians[1];
  EXPECT_EQ(nobody.Name, kNobodysSources);
  EXPECT_EQ(nobody.Role, "");
  EXPECT_TRUE(nobody.NoMonitor);
  EXPECT_EQ(nobody.Position, (band::Position{.XM = 0, .YM = 0, .Facing = 0, .Assumed = true}));
  ASSERT_EQ(nobody.Sources.size(), 1u) << "a key without a strip is left out";

  ASSERT_TRUE(f->Playback);
  EXPECT_EQ(f->Playback->Position.XM, 6.5);
  EXPECT_EQ(f->Playback->Position.YM, 4);
  ASSERT_TRUE(f->Venue && f->Venue->Talkback);
  EXPECT_EQ(f->Venue->Talkback->Source->Name, "Talkback");
  EXPECT_EQ(f->Notes.back(), "TB 2 () is one of the building's mics, left out of the band file.");
  ASSERT_EQ(f->StageBoxes.size(), 1u);
  EXPECT_EQ(f->StageBoxes[0].Name, "A1");

  d.OurColors = true;
  auto [ours, oerr] = BandFileOf(d, *Model());
  ASSERT_TRUE(ours);
  EXPECT_FALSE(ours->Musicians[0].Sources[1].ConsoleColor);

  Discovery empty;
  empty.People = {{.Name = "Playback", .Kind = "playback"}};
  auto [none, nerr] = BandFileOf(empty, *Model());
  EXPECT_FALSE(none);
  EXPECT_EQ(nerr.Message(),
            "there's nobody to save: the console has no named channels in use yet. Name them on the console, or "
            "choose a band from the talent library");
}

}  // namespace
}  // namespace tovanel::stage::roster
