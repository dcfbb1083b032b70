/*
 * Checks the routing page's operations against small bands written as YAML: viewing the routing,
 * adding a bus template, removing a bus, planning a solo through the boost and reading a guide.
 * Tests on the fixture load a band with Use, set console values with Put where needed, then call
 * the operation through svc_; refusals compare the band file's bytes before and after. The solo
 * planner is also driven without a service, from a hand-built band and console model. The largest
 * test runs one band through both the routing view and the console set-up and expects the same bus
 * feeds from each.
 */
#include "internal/stage/routing/routing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "internal/sourcetypes/set.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/plain.h"
#include "internal/stage/soundcheck/setup.h"
#include "internal/stage/sourcepick.h"

namespace tovanel::stage::routing {
namespace {

using std::string;
using std::vector;

// Has no mix section on purpose. It ends with a newline and its last block is indented, so tests
// can append a top-level "mix:" as plain text. The sax and tuba share a kind but only the sax
// matches a solo pattern, which keeps "plays in the section" apart from "may solo".
constexpr std::string_view kRoutingHornBand = R"(band: Brass
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Joe
    sources:
      - {name: Joe.Sax, kind: instrument-mic, port: A.1, channel: 7}
  - name: Ann
    sources:
      - {name: Ann.Tuba, kind: instrument-mic, port: A.2, channel: 8}
      - {name: Ann.Vox, kind: vocal-mic, port: A.3, channel: 9}
)";

// Built from the defaults on each call, so these tests don't depend on a type order saved
// anywhere.
sourcetypes::Set RoutingTypes() { return sourcetypes::NewSet(sourcetypes::Defaults()); }

// canSolo of the band source with this name; false when the band has none.
bool RoutingCanSolo(const band::File& f, std::string_view name) {
  // Also stays false when the source exists but may not solo. If two sources shared the name, the
  // last one visited would decide.
  bool can = false;
  eachPlayerSource(f, [&](const band::Musician* m, const band::Source& s) {
    if (s.Name == name) can = canSolo(f, m, s, RoutingTypes());
  });
  return can;
}

// For tests that need a service with a band file and console behind it. The SoloChanges tests that
// use plain TEST build their inputs themselves and don't need it.
class RoutingTest : public stage_test::CacheServiceTest {
 protected:
  RoutingTest() : CacheServiceTest("stage-routing") {}
};

TEST_F(RoutingTest, ABandWithoutAMixSectionShowsEveryTemplateAndNoBuses) {
  Use(kRoutingHornBand);
  auto view = RoutingOf(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  // Goes through JSON because the shape the page receives is under test, not just the struct's
  // fields.
  const base::Json j = *view;
  EXPECT_EQ(j["buses"], base::Json::array());
  // An absent boost is sent as an explicit null, while an absent why or guide below has no key at
  // all; a reader of the JSON has to handle the two differently.
  EXPECT_TRUE(j["boost"].is_null());
  EXPECT_FALSE(j.contains("why"));
  EXPECT_FALSE(j.contains("guide"));
  EXPECT_EQ(j["fed"], base::Json::object());
  ASSERT_EQ(j["templates"].size(), 4u);
  vector<string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Compares order as well as content, so it relies on base::Json keeping insertion order. Sorted
  // keys would give boost, buses, fed, templates and fail here.
  EXPECT_EQ(keys, (vector<string>{"buses", "boost", "templates", "fed"}));
  // Templates are found by position, here and in the preview test, so inserting or reordering one
  // means updating these indexes: 0 drum-smash, 1 kick-snare-smash, 2 horn-section, 3
  // vocal-reverb.
  const base::Json& horn = j["templates"][2];
  EXPECT_EQ(horn["id"], "horn-section");
  EXPECT_EQ(horn["label"], "Horn section and horn solos");
  EXPECT_EQ(horn["bus"]["name"], "HORNS");
  EXPECT_EQ(horn["solos"], (vector<string>{"*.SAX*", "*.TPT*", "*.TBN*"}));
  EXPECT_EQ(horn["guide"], "horn-section-and-solos");
  EXPECT_FALSE(j["templates"][0].contains("solos"));
  EXPECT_EQ(j["templates"][3]["bus"]["fx"]["model"], "HALL");
}

TEST_F(RoutingTest, TheVocalConventionNamesTheBoostWithoutARecord) {
  Use(string(kRoutingHornBand) + "mix:\n  vocals: {convention: lead-boost, boost: LEAD, lead: Ann}\n  why: one lift\n");
  auto view = RoutingOf(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  ASSERT_TRUE(view->Boost);
  EXPECT_EQ(view->Boost->Bus, "LEAD");
  // The band text gives no db, so the 3 is the value filled in when only the convention names the
  // boost.
  EXPECT_EQ(view->Boost->DB, 3);
  // The convention supplies a bus name but no record, so there are no solo patterns to report,
  // even though a lead is named.
  EXPECT_TRUE(view->Boost->Solos.empty());
  EXPECT_TRUE(view->Boost->Guide.empty());
  EXPECT_EQ(base::Json(*view)["why"], "one lift");
}

TEST_F(RoutingTest, HornSectionAddsTheBusAndTheBoostOnceAndFeedsTheHorns) {
  Use(kRoutingHornBand);
  // One call has two effects: it adds the HORNS bus and, as this band has no boost, creates one
  // named BOOST that carries the template's solo patterns.
  auto added = AddTemplate(svc_, "horn-section");
  ASSERT_TRUE(added) << added.error().Message();
  ASSERT_EQ(added->Buses.size(), 1u);
  EXPECT_EQ(added->Buses[0].Name, "HORNS");
  ASSERT_TRUE(added->Boost);
  EXPECT_EQ(added->Boost->Bus, "BOOST");
  EXPECT_EQ(added->Boost->DB, 3);
  EXPECT_EQ(added->Boost->Solos, (vector<string>{"*.SAX*", "*.TPT*", "*.TBN*"}));
  // The boost carries a guide of its own, different from the horn template's
  // "horn-section-and-solos".
  EXPECT_EQ(added->Boost->Guide, "boost-bus");
  // The tuba plays in the section but takes no solo through the boost.
  ASSERT_EQ(added->Fed.size(), 1u);
  EXPECT_EQ(added->Fed[0].first, "HORNS");
  // Both instrument mics feed the bus, but Ann's vocal mic doesn't, although she plays the tuba:
  // the source's own kind counts, not just its player.
  EXPECT_EQ(added->Fed[0].second, (vector<string>{"Joe.Sax", "Ann.Tuba"}));
  // Reads the band back instead of trusting the returned view, which shows that the solos reached
  // the saved file. "Joe.Sax" matches "*.SAX*", so letter case doesn't matter to the pattern.
  const band::File saved = Loaded();
  EXPECT_TRUE(RoutingCanSolo(saved, "Joe.Sax"));
  EXPECT_FALSE(RoutingCanSolo(saved, "Ann.Tuba"));

  // Taken after the first add, so the comparison covers the second call alone: a refused add may
  // touch neither the bus nor the boost.
  const string before = Bytes();
  auto again = AddTemplate(svc_, "horn-section");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Message(), "the band already has HORNS");
  EXPECT_EQ(Bytes(), before) << "the solos too stay as they were";
}

TEST_F(RoutingTest, AnExistingBoostKeepsItsOwnAndGainsOnlyTheMissingSolos) {
  Use(string(kRoutingHornBand) + "mix:\n  boost: {bus: LIFT, db: 4, solos: ['*.SAX*'], why: ours}\n");
  auto added = AddTemplate(svc_, "horn-section");
  ASSERT_TRUE(added) << added.error().Message();
  ASSERT_TRUE(added->Boost);
  EXPECT_EQ(added->Boost->Bus, "LIFT");
  EXPECT_EQ(added->Boost->DB, 4);
  EXPECT_EQ(added->Boost->Why, "ours");
  // The template brings three patterns and the band already had "*.SAX*", so two are added and
  // none is repeated. The bus name, the 4 dB and the reason stay the band's, not the template's
  // BOOST and 3.
  EXPECT_EQ(added->Boost->Solos, (vector<string>{"*.SAX*", "*.TPT*", "*.TBN*"}));
}

TEST_F(RoutingTest, TemplateRefusalsChangeNothing) {
  // The id is checked before any band file is read.
  auto none = AddTemplate(svc_, "Drum-Smash");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no routing template \"Drum-Smash\"");

  // The existing bus is in lower case, yet it clashes with the template's DRUM.SMASH: taken names
  // are compared without regard to case, and the message uses the template's spelling.
  const string before = UseSaved(string(kRoutingHornBand) + "mix:\n  buses:\n    - {name: drum.smash, purpose: parallel, sources: ['Kick*']}\n");
  auto taken = AddTemplate(svc_, "drum-smash");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Message(), "the band already has DRUM.SMASH");
  EXPECT_EQ(Bytes(), before);

  auto verb = AddTemplate(svc_, "vocal-reverb");
  ASSERT_TRUE(verb) << verb.error().Message();
  // The band's own bus comes first and the added one second, so Fed follows the order of the buses
  // in the band.
  ASSERT_EQ(verb->Fed.size(), 2u);
  EXPECT_EQ(verb->Fed[1].first, "VOX.VERB");
  EXPECT_EQ(verb->Fed[1].second, vector<string>{"Ann.Vox"});
  EXPECT_EQ(verb->Fed[0].second, vector<string>{}) << "a bus nothing matches is listed empty";
}

// Sources named like what a template is for, and sources that are it: Mia
// sings into the mic Tom left her ("Tom Vox"), Dee sings backing into one
// still labelled Snare Vox and has a tom labelled Tom Choir, Tom is a
// guitarist, Joe sings beside his sax, Kim only sings, into mics named for
// drums and one named Vox.
// The band's own bus names one source exactly and all of Tom's by his
// prefix.
constexpr std::string_view kRoutingKindsBand = R"(band: Mia and the Toms
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Mia
    role: vocals
    sings: lead
    sources:
      - {name: Tom Vox, kind: vocal-mic, port: A.1, channel: 1}
  - name: Dee
    role: drums
    sings: backing
    sources:
      - {name: Kick In, kind: instrument-mic, port: A.2, channel: 2}
      - {name: Snare Top, kind: instrument-mic, port: A.3, channel: 3}
      - {name: Tom 1, kind: instrument-mic, port: A.4, channel: 4}
      - {name: Floor Tom, kind: instrument-mic, port: A.5, channel: 5}
      - {name: OH L, kind: instrument-mic, port: A.6, channel: 6}
      - {name: Snare Vox, kind: vocal-mic, port: A.7, channel: 7}
      - {name: Tom Choir, kind: drum-mic, port: A.19, channel: 19}
  - name: Tom
    role: guitar
    sources:
      - {name: Tom Gtr, kind: di, port: A.8, channel: 8}
      - {name: TOM.VOX, kind: vocal-mic, port: A.9, channel: 9}
  - name: Joe
    role: sax
    sources:
      - {name: Joe.Sax, kind: instrument-mic, port: A.10, channel: 10}
      - {name: Joe.Sax Vox, kind: vocal-mic, port: A.11, channel: 11}
  - name: Ann
    role: tuba
    sources:
      - {name: Ann.Tuba, kind: instrument-mic, port: A.12, channel: 12}
      - {name: Ann.VOX, kind: vocal-mic, port: A.13, channel: 13}
  - name: Kim
    role: vocals
    sings: backing
    sources:
      - {name: Kick Vox, kind: vocal-mic, port: A.14, channel: 14}
      - {name: Snare Sam, kind: vocal-mic, port: A.15, channel: 15}
      - {name: Hat Trick Lead, kind: vocal-mic, port: A.16, channel: 16}
      - {name: Kick Mic, kind: "", port: A.17, channel: 17}
      - {name: Vox, kind: vocal-mic, port: A.18, channel: 18}
playback:
  position: {x_m: 2, y_m: 4, facing: 0}
  sources:
    - {name: Track.Sax, kind: playback, port: USB.1, channel: 30}
mix:
  buses:
    - {name: TOMS.OWN, purpose: group, sources: [Tom Vox, TOM.*], house: true}
)";

// Every template on one band: each source in the buses that are for what it
// is, in the routing page's view and in the console set-up's sends, and
// through the boost only when it is a horn.
TEST_F(RoutingTest, TemplatesTakeSourcesByWhatTheyAreAndTheirNamesWithinThat) {
  Use(kRoutingKindsBand);
  // The order matters: each template appends its bus after TOMS.OWN, and the expected lists below
  // are compared as vectors in that order.
  for (const char* id : {"drum-smash", "kick-snare-smash", "horn-section", "vocal-reverb"}) {
    auto added = AddTemplate(svc_, id);
    ASSERT_TRUE(added) << id << ": " << added.error().Message();
  }
  // The set-up further down is only planned, never applied, so the console needs a bus named BOOST
  // beforehand. Without it SoloChanges would refuse even the horns, and the solo column would
  // prove nothing.
  Put("/bus/1/name", string("BOOST"));
  for (int n = 2; n <= 16; ++n) Put(fmt::format("/bus/{}/name", n), string(""));

  struct Case {
    string name;
    int channel;
    vector<string> buses;  // in band order
    bool solo;             // may take a solo through the boost
  };
  // Neither name nor kind is enough alone. "Tom Gtr" starts with Tom but is a guitarist's DI, so
  // it misses DRUM.SMASH; "Tom Choir" is a drum mic and gets in. "Joe.Sax Vox" is a vocal mic but
  // gets no reverb, while "TOM.VOX" does. "Tom Vox" reaches TOMS.OWN only through its exact entry,
  // since the space doesn't match "TOM.*".
  const vector<Case> cases = {
      {"Tom Vox", 1, {"TOMS.OWN"}, false},  // named exactly: the band's own bus takes it
      {"Kick In", 2, {"DRUM.SMASH", "KS.SMASH"}, false},
      {"Snare Top", 3, {"DRUM.SMASH", "KS.SMASH"}, false},
      {"Tom 1", 4, {"DRUM.SMASH"}, false},
      {"Floor Tom", 5, {"DRUM.SMASH"}, false},
      {"OH L", 6, {}, false},
      {"Snare Vox", 7, {}, false},
      {"Tom Gtr", 8, {}, false},
      {"TOM.VOX", 9, {"TOMS.OWN", "VOX.VERB"}, false},
      {"Joe.Sax", 10, {"HORNS"}, true},
      {"Joe.Sax Vox", 11, {}, false},
      {"Ann.Tuba", 12, {"HORNS"}, false},
      {"Ann.VOX", 13, {"VOX.VERB"}, false},
      {"Track.Sax", 30, {"HORNS"}, true},
      {"Kick Vox", 14, {}, false},
      {"Snare Sam", 15, {}, false},
      {"Hat Trick Lead", 16, {}, false},
      {"Kick Mic", 17, {}, false},  // of no kind, but Kim only sings
      {"Vox", 18, {"VOX.VERB"}, false},
      {"Tom Choir", 19, {"DRUM.SMASH"}, false},
  };

  auto view = RoutingOf(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  // Turns the view's bus-to-sources list around. Buses are appended in view order, and a source no
  // bus lists reads as an empty vector through operator[], which is what the {} cases expect.
  std::map<string, vector<string>> fed;  // source → the buses the view lists it under
  for (const auto& [bus, names] : view->Fed) {
    for (const string& n : names) fed[n].push_back(bus);
  }

  auto plan = soundcheck::ConsoleSetupWith(svc_, false, false);
  ASSERT_TRUE(plan) << plan.error().Message();
  std::map<string, string> busOf;  // band bus → the console bus the set-up names for it
  std::set<string> switched;       // the sends the set-up switches on
  for (const assistant::SetRequest& c : plan->Changes) {
    const auto* text = std::get_if<string>(&c.Value);
    // Cuts the number out of the path: "/bus/" and "/name" are five characters each, so
    // "/bus/12/name", twelve long, gives substr(5, 2), which is "12". The prefix test keeps
    // channel names out.
    if (text && c.Path.ends_with("/name") && c.Path.starts_with("/bus/"))
      busOf[*text] = c.Path.substr(5, c.Path.size() - 10);
    const auto* on = std::get_if<double>(&c.Value);
    // Only a value of 1 counts, so a send the plan switches off isn't taken for a feed.
    if (on && *on == 1 && c.Path.find("/send/") != string::npos && c.Path.ends_with("/on")) switched.insert(c.Path);
  }
  for (const char* bus : {"TOMS.OWN", "DRUM.SMASH", "KS.SMASH", "HORNS", "VOX.VERB"}) {
    // Must stop the test here: busOf[bus] below would insert an empty number for a missing bus,
    // and its path would match no send, making a naming failure look like a routing one.
    ASSERT_TRUE(busOf.contains(bus)) << bus << " is given a console bus";
  }

  for (const Case& c : cases) {
    EXPECT_EQ(fed[c.name], c.buses) << c.name << " in the routing view";
    vector<string> sent;
    // Walks the buses in band order so that sent can be compared directly with the case's list,
    // whatever order the plan's changes come in.
    for (const char* bus : {"TOMS.OWN", "DRUM.SMASH", "KS.SMASH", "HORNS", "VOX.VERB"}) {
      if (switched.contains(fmt::format("/ch/{}/send/{}/on", c.channel, busOf[bus]))) sent.push_back(bus);
    }
    EXPECT_EQ(sent, c.buses) << c.name << " in the console set-up";
    // Asks for the solo on every channel; only whether a plan comes back matters here. The changes
    // themselves are checked in the SoloChanges tests.
    auto solo = SoloChanges(svc_, fmt::format("/ch/{}", c.channel), true);
    EXPECT_EQ(solo.has_value(), c.solo) << c.name << (solo ? "" : ": " + solo.error().Message());
  }
}

// Before a template is added, the view says what its bus would take, and
// says so in words when that is nothing.
TEST_F(RoutingTest, ATemplateThatWouldFeedNothingSaysSoInItsPreview) {
  Use(kRoutingHornBand);
  auto view = RoutingOf(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  const base::Json j = *view;
  struct Case {
    size_t at;
    string id;
    vector<string> feeds;
    string note;  // "" for none
  };
  const vector<Case> cases = {
      {0, "drum-smash", {},
       "None of the band's sources would go to DRUM.SMASH yet: it takes sources named Kick*, Snare*, Tom* or Floor*. "
       "Name them that way in the band file, or change the bus's sources there once it's added."},
      {1, "kick-snare-smash", {},
       "None of the band's sources would go to KS.SMASH yet: it takes sources named Kick* or Snare*. Name them that "
       "way in the band file, or change the bus's sources there once it's added."},
      {2, "horn-section", {"Joe.Sax", "Ann.Tuba"}, ""},
      {3, "vocal-reverb", {"Ann.Vox"}, ""},
  };
  // Guards the indexing below and makes a newly added template fail until it has a case here.
  ASSERT_EQ(j["templates"].size(), cases.size());
  for (const Case& c : cases) {
    const base::Json& t = j["templates"][c.at];
    EXPECT_EQ(t["id"], c.id);
    EXPECT_EQ(t["feeds"], c.feeds) << c.id;
    if (c.note.empty()) {
      // With something to feed, the key is left out altogether rather than sent empty.
      EXPECT_FALSE(t.contains("note")) << c.id;
    } else {
      // value() with a default turns a missing note into a readable mismatch; reading an absent
      // key with [] on a const object isn't allowed.
      EXPECT_EQ(t.value("note", ""), c.note) << c.id;
    }
  }

  // The singer's mic named without its player is a vocal to the reverb.
  Use("band: Duo\nstage: {width_m: 4, depth_m: 3}\nmusicians:\n  - name: Ana\n    sources:\n"
      "      - {name: Vox, kind: vocal-mic, port: A.1, channel: 1}\n"
      "      - {name: Vocal Tom, kind: drum-mic, port: A.2, channel: 2}\n");
  auto duo = RoutingOf(svc_);
  ASSERT_TRUE(duo) << duo.error().Message();
  const base::Json d = *duo;
  // "Vocal Tom" stays out because its kind is drum-mic, whatever its name suggests.
  EXPECT_EQ(d["templates"][3]["feeds"], vector<string>{"Vox"});
  EXPECT_FALSE(d["templates"][3].contains("note"));
}

TEST_F(RoutingTest, RemovingABusNeedsItsExactNameAndLeavesTheBoost) {
  Use(kRoutingHornBand);
  ASSERT_TRUE(AddTemplate(svc_, "horn-section"));
  const string before = Bytes();
  // Removal matches the case exactly, unlike the clash check when a template is added: "horns"
  // would block adding HORNS but can't remove it.
  auto wrongCase = RemoveBus(svc_, "horns");
  ASSERT_FALSE(wrongCase);
  EXPECT_EQ(wrongCase.error().Message(), "the band has no bus called horns");
  EXPECT_EQ(Bytes(), before);

  auto removed = RemoveBus(svc_, "HORNS");
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_TRUE(removed->Buses.empty());
  EXPECT_TRUE(removed->Fed.empty());
  // The boost outlives the bus whose template created it, solo patterns included, so other
  // soloists can go on using it.
  ASSERT_TRUE(removed->Boost);
  EXPECT_EQ(removed->Boost->Solos, (vector<string>{"*.SAX*", "*.TPT*", "*.TBN*"}));
}

TEST_F(RoutingTest, NoBandFileIsTheBandFilesOwnError) {
  // No band has been loaded, so each call has to report the same error. AddTemplate needs a real
  // template id here, because an unknown id is refused before the file is looked at.
  for (auto err : {RoutingOf(svc_).error(), RemoveBus(svc_, "X").error(), AddTemplate(svc_, "vocal-reverb").error()}) {
    EXPECT_TRUE(base::Is(err, ErrNoBandFile)) << err.Message();
  }
}

// The boost is the console's /bus/5, named BOOST; Joe.Sax on /ch/7 may
// solo through it.
band::File RoutingSoloBand() {
  // Made in memory, so SoloChangesOn can be tested without a service. The DB of 3 doesn't show in
  // the planned send level, which is 0 in the cases below.
  band::File f;
  f.Musicians = {band::Musician{.Name = "Joe"}, band::Musician{.Name = "Ann"}};
  f.Musicians[0].Sources = {band::Source{.Name = "Joe.Sax", .Channel = 7}};
  f.Musicians[1].Sources = {band::Source{.Name = "Ann.Tuba", .Channel = 8}};
  f.Mix = band::Mix{};
  f.Mix->Boost = band::Boost{.Bus = "BOOST", .DB = 3, .Solos = {"*.SAX*"}};
  return f;
}

TEST(SoloChanges, TheLevelComesUpFirstAndOnlyWhatDiffersIsPlanned) {
  struct Case {
    string what;
    std::optional<double> level;  // none: the send's level can't be read
    double on;                    // the send's switch now
    bool want;
    vector<std::pair<string, double>> changes;
  };
  // Switching on raises the send to 0 only if it is at -90 or lower or can't be read: -90 plans
  // the level and then the switch, while -6 keeps its level and plans the switch alone. Level goes
  // before switch. Switching off never touches the level.
  const vector<Case> cases = {
      {"down and off", -144, 0, true, {{"/ch/7/send/5/lvl", 0}, {"/ch/7/send/5/on", 1}}},
      {"unreadable and off", std::nullopt, 0, true, {{"/ch/7/send/5/lvl", 0}, {"/ch/7/send/5/on", 1}}},
      {"exactly -90 counts as down", -90, 0, true, {{"/ch/7/send/5/lvl", 0}, {"/ch/7/send/5/on", 1}}},
      {"up and off", -6, 0, true, {{"/ch/7/send/5/on", 1}}},
      {"up and on", -3, 1, true, {}},
      {"down but on", -144, 1, true, {{"/ch/7/send/5/lvl", 0}}},
      {"off from on", -144, 1, false, {{"/ch/7/send/5/on", 0}}},
      {"off already", -6, 0, false, {}},
  };
  for (const Case& c : cases) {
    // The console says "boost" and the band "BOOST"; the bus must be found all the same, and its
    // number 5 ends up in the planned paths.
    assistant::Values v{{"/bus/5/name", string("boost")}, {"/ch/7/name", string("Sax")},
                        {"/ch/7/send/5/on", c.on}};
    // Leaving the key out altogether is how a level that can't be read is represented.
    if (c.level) v.Set("/ch/7/send/5/lvl", *c.level);
    auto got = SoloChangesOn(assistant::Build(v), RoutingSoloBand(), "/ch/7", c.want, RoutingTypes());
    ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
    vector<std::pair<string, double>> paths;
    // std::get throws if a planned value isn't a double, so a change of the wrong type fails too.
    // Keeping a vector preserves the order for the comparison.
    for (const auto& r : *got) paths.emplace_back(r.Path, std::get<double>(r.Value));
    EXPECT_EQ(paths, c.changes) << c.what;
  }
}

TEST(SoloChanges, Refusals) {
  const assistant::Model named = assistant::Build(assistant::Values{{"/bus/5/name", string("BOOST")}});
  const assistant::Model freeOnly = assistant::Build(assistant::Values{{"/bus/5/name", string("")}});
  band::File noBoost = RoutingSoloBand();
  noBoost.Mix.reset();
  struct Case {
    string what;
    // A reference, so both models are named variables that outlive the cases; a temporary built
    // inside the list would be left dangling.
    const assistant::Model& model;
    band::File file;
    string strip;
    string message;
  };
  // The checks run in order: the strip must carry a band source, the source must be allowed to
  // solo, then the console must have the bus. That is why a band with no boost gets the same words
  // as the tuba. Paths are compared as written, so "/ch/07" isn't channel 7.
  const vector<Case> cases = {
      {"no source there", named, RoutingSoloBand(), "/ch/9", "no source of the band's on /ch/9"},
      {"the path as it is", named, RoutingSoloBand(), "/ch/07", "no source of the band's on /ch/07"},
      {"the tuba has no solo", named, RoutingSoloBand(), "/ch/8",
       "Ann.Tuba can't take a solo through the boost: add it to the band's solos"},
      {"no boost at all", named, noBoost, "/ch/7",
       "Joe.Sax can't take a solo through the boost: add it to the band's solos"},
      {"only free buses", freeOnly, RoutingSoloBand(), "/ch/7",
       "no BOOST bus on the console yet: set up the console first"},
  };
  for (const Case& c : cases) {
    auto got = SoloChangesOn(c.model, c.file, c.strip, true, RoutingTypes());
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().Message(), c.message) << c.what;
  }
}

// The same planning through the service: channel 7 and the boost's name come from the band file,
// bus number 3 from the console's names. The send is at -6 and off, so the switch is the only
// change planned.
TEST_F(RoutingTest, SoloChangesReadTheBandFileAndTheConsoleInUse) {
  Use(string(kRoutingHornBand) + "mix:\n  boost: {bus: BOOST, solos: ['*.SAX*']}\n");
  Put("/bus/3/name", string("BOOST"));
  Put("/ch/7/name", string("Sax"));
  Put("/ch/7/send/3/lvl", -6.0f);
  Put("/ch/7/send/3/on", 0.0f);
  auto got = SoloChanges(svc_, "/ch/7", true);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].Path, "/ch/7/send/3/on");
}

TEST_F(RoutingTest, GuidesAreMarkdownFilesBesideTheBandFile) {
  Use(kRoutingHornBand);
  const std::filesystem::path dir = tmp_.Dir();
  std::ofstream(dir / "notes.md") << "# Our notes\n";
  std::filesystem::create_directory(dir / "guides");
  std::ofstream(dir / "guides" / "horns.md") << "horns\n";
  std::ofstream(dir.parent_path() / "outside.md") << "not ours\n";
  // The link sits inside the band's folder but points to a file outside it.
  std::filesystem::create_symlink(dir.parent_path() / "outside.md", dir / "guides" / "away.md");

  // Each spelling comes down to notes.md once "." and ".." are resolved, so a path may pass
  // through ".." as long as it ends inside the folder.
  for (string name : {"notes.md", "guides/../notes.md", "./notes.md", "guides//../notes.md"}) {
    auto got = BandGuide(svc_, name);
    ASSERT_TRUE(got) << name << ": " << got.error().Message();
    EXPECT_EQ(*got, "# Our notes\n") << name;
  }
  auto sub = BandGuide(svc_, "guides/horns.md");
  ASSERT_TRUE(sub) << sub.error().Message();
  EXPECT_EQ(*sub, "horns\n");

  // All get the same message, even "guides/../../outside.md", whose file does exist: the name is
  // judged first. The extension is case-sensitive, so "NOTES.MD" is refused as well.
  for (string name : {"../notes.md", "/tmp/notes.md", "notes.txt", "NOTES.MD", "guides/../../outside.md", ""}) {
    auto got = BandGuide(svc_, name);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().Message(), "a band's guide is a .md file next to its band file, not \"" + name + "\"");
  }
  // This name is as well formed as "guides/horns.md", so a check on the text of the path alone
  // would let it through; the link's target has to count.
  EXPECT_FALSE(BandGuide(svc_, "guides/away.md")) << "a link must not lead out of the band's folder";
  auto missing = BandGuide(svc_, "gone.md");
  ASSERT_FALSE(missing);
  // A proper name with no file behind it gives a not-exist error instead of the naming message, so
  // callers can tell the two apart.
  EXPECT_TRUE(base::IsNotExist(missing.error())) << missing.error().Message();
}

}  // namespace
}  // namespace tovanel::stage::routing
