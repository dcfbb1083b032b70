#include "internal/stage/routing/routing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "internal/stage/errors.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/plain.h"

namespace tovanel::stage {
namespace {

using std::string;
using std::vector;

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

class RoutingTest : public stage_test::CacheServiceTest {
 protected:
  RoutingTest() : CacheServiceTest("stage-routing") {}
};

TEST_F(RoutingTest, ABandWithoutAMixSectionShowsEveryTemplateAndNoBuses) {
  Use(kRoutingHornBand);
  auto view = RoutingOf(svc_);
  ASSERT_TRUE(view) << view.error().Message();
  const base::Json j = *view;
  EXPECT_EQ(j["buses"], base::Json::array());
  EXPECT_TRUE(j["boost"].is_null());
  EXPECT_FALSE(j.contains("why"));
  EXPECT_FALSE(j.contains("guide"));
  EXPECT_EQ(j["fed"], base::Json::object());
  ASSERT_EQ(j["templates"].size(), 4u);
  vector<string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (vector<string>{"buses", "boost", "templates", "fed"}));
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
  EXPECT_EQ(view->Boost->DB, 3);
  EXPECT_TRUE(view->Boost->Solos.empty());
  EXPECT_TRUE(view->Boost->Guide.empty());
  EXPECT_EQ(base::Json(*view)["why"], "one lift");
}

TEST_F(RoutingTest, HornSectionAddsTheBusAndTheBoostOnceAndFeedsTheHorns) {
  Use(kRoutingHornBand);
  auto added = AddTemplate(svc_, "horn-section");
  ASSERT_TRUE(added) << added.error().Message();
  ASSERT_EQ(added->Buses.size(), 1u);
  EXPECT_EQ(added->Buses[0].Name, "HORNS");
  ASSERT_TRUE(added->Boost);
  EXPECT_EQ(added->Boost->Bus, "BOOST");
  EXPECT_EQ(added->Boost->DB, 3);
  EXPECT_EQ(added->Boost->Solos, (vector<string>{"*.SAX*", "*.TPT*", "*.TBN*"}));
  EXPECT_EQ(added->Boost->Guide, "boost-bus");
  // The tuba plays in the section but takes no solo through the boost.
  ASSERT_EQ(added->Fed.size(), 1u);
  EXPECT_EQ(added->Fed[0].first, "HORNS");
  EXPECT_EQ(added->Fed[0].second, (vector<string>{"Joe.Sax", "Ann.Tuba"}));
  const band::File saved = Loaded();
  EXPECT_TRUE(canSolo(saved, "Joe.Sax"));
  EXPECT_FALSE(canSolo(saved, "Ann.Tuba"));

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
  EXPECT_EQ(added->Boost->Solos, (vector<string>{"*.SAX*", "*.TPT*", "*.TBN*"}));
}

TEST_F(RoutingTest, TemplateRefusalsChangeNothing) {
  // The id is checked before any band file is read.
  auto none = AddTemplate(svc_, "Drum-Smash");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "no routing template \"Drum-Smash\"");

  const string before = UseSaved(string(kRoutingHornBand) + "mix:\n  buses:\n    - {name: drum.smash, purpose: parallel, sources: ['Kick*']}\n");
  auto taken = AddTemplate(svc_, "drum-smash");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().Message(), "the band already has DRUM.SMASH");
  EXPECT_EQ(Bytes(), before);

  auto verb = AddTemplate(svc_, "vocal-reverb");
  ASSERT_TRUE(verb) << verb.error().Message();
  ASSERT_EQ(verb->Fed.size(), 2u);
  EXPECT_EQ(verb->Fed[1].first, "VOX.VERB");
  EXPECT_EQ(verb->Fed[1].second, vector<string>{"Ann.Vox"});
  EXPECT_EQ(verb->Fed[0].second, vector<string>{}) << "a bus nothing matches is listed empty";
}

TEST_F(RoutingTest, RemovingABusNeedsItsExactNameAndLeavesTheBoost) {
  Use(kRoutingHornBand);
  ASSERT_TRUE(AddTemplate(svc_, "horn-section"));
  const string before = Bytes();
  auto wrongCase = RemoveBus(svc_, "horns");
  ASSERT_FALSE(wrongCase);
  EXPECT_EQ(wrongCase.error().Message(), "the band has no bus called horns");
  EXPECT_EQ(Bytes(), before);

  auto removed = RemoveBus(svc_, "HORNS");
  ASSERT_TRUE(removed) << removed.error().Message();
  EXPECT_TRUE(removed->Buses.empty());
  EXPECT_TRUE(removed->Fed.empty());
  ASSERT_TRUE(removed->Boost);
  EXPECT_EQ(removed->Boost->Solos, (vector<string>{"*.SAX*", "*.TPT*", "*.TBN*"}));
}

TEST_F(RoutingTest, NoBandFileIsTheBandFilesOwnError) {
  for (auto err : {RoutingOf(svc_).error(), RemoveBus(svc_, "X").error(), AddTemplate(svc_, "vocal-reverb").error()}) {
    EXPECT_TRUE(base::Is(err, ErrNoBandFile)) << err.Message();
  }
}

// The boost is the console's /bus/5, named BOOST; Joe.Sax on /ch/7 may
// solo through it.
band::File RoutingSoloBand() {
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
    assistant::Values v{{"/bus/5/name", string("boost")}, {"/ch/7/name", string("Sax")},
                        {"/ch/7/send/5/on", c.on}};
    if (c.level) v.Set("/ch/7/send/5/lvl", *c.level);
    auto got = SoloChangesOn(assistant::Build(v), RoutingSoloBand(), "/ch/7", c.want);
    ASSERT_TRUE(got) << c.what << ": " << got.error().Message();
    vector<std::pair<string, double>> paths;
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
    const assistant::Model& model;
    band::File file;
    string strip;
    string message;
  };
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
    auto got = SoloChangesOn(c.model, c.file, c.strip, true);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().Message(), c.message) << c.what;
  }
}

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
  std::filesystem::create_symlink(dir.parent_path() / "outside.md", dir / "guides" / "away.md");

  for (string name : {"notes.md", "guides/../notes.md", "./notes.md", "guides//../notes.md"}) {
    auto got = BandGuide(svc_, name);
    ASSERT_TRUE(got) << name << ": " << got.error().Message();
    EXPECT_EQ(*got, "# Our notes\n") << name;
  }
  auto sub = BandGuide(svc_, "guides/horns.md");
  ASSERT_TRUE(sub) << sub.error().Message();
  EXPECT_EQ(*sub, "horns\n");

  for (string name : {"../notes.md", "/tmp/notes.md", "notes.txt", "NOTES.MD", "guides/../../outside.md", ""}) {
    auto got = BandGuide(svc_, name);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().Message(), "a band's guide is a .md file next to its band file, not \"" + name + "\"");
  }
  EXPECT_FALSE(BandGuide(svc_, "guides/away.md")) << "a link must not lead out of the band's folder";
  auto missing = BandGuide(svc_, "gone.md");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::IsNotExist(missing.error())) << missing.error().Message();
}

}  // namespace
}  // namespace tovanel::stage
