/*
 * Checks the stage plot file from both ends: which texts ParseStagePlot refuses and in which
 * words, and what an export followed by an import keeps, changes or drops. The parser tests work
 * on text alone, while the PlotFileTest cases run against a service holding a small band file.
 * Those cases import with apply off to read the report and with apply on to change the band, then
 * load the band again or compare its bytes to see what was stored. Expected sentences are written
 * out in full, so rewording a message means changing it here too.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "internal/base/json.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {
namespace {

// Each odd value has a use: 1.23 and 33.3 sit on the import's rounding steps, -179.9 lies close to
// the turn of the facing, and "Gtr/DI" has a slash inside a source name. The gear carries ids,
// power and a rig so that the round trip can show them being left behind.
constexpr std::string_view kPlotFileBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    position: {x_m: 1.23, y_m: 1.5, facing: 33.3}
    sources: [{name: Vox}, {name: "Gtr/DI"}]
  - name: Ben
    position: {x_m: -2, y_m: 3, facing: -179.9, assumed: true}
    sources: [{name: Kick}]
playback:
  position: {x_m: 3.5, y_m: 5.25, facing: 90}
  sources: [{name: Click}]
equipment:
  - {id: e1, name: Wedge, kind: wedge, item: wedge, position: {x_m: 1, y_m: 0.5, facing: 180}, input: Ana/Vox,
     power: [{outlets: 1}]}
  - {id: e2, name: Truss, kind: lighting, item: front-truss, position: {x_m: 0, y_m: 6},
     rig: {fixture: led-par, count: 6}, notes: flown}
)";

// A valid file with a 6 × 4 m stage. The body is put in after the stage, so a body that isn't
// empty has to begin with a comma.
std::string File(std::string_view body) {
  return stage_test::FileText("tovanel-stageplot", R"("stage": {"width_m": 6, "depth_m": 4})", body);
}

// Each row holds a text and the exact refusal, with an empty want for a file that must parse.
// Several rows pin the order of the checks as well: the floorplan row has version 9 and must still
// get the floorplan sentence, and a version given as text or as 1.5 fails while the head is read,
// before the "damaged" checks.
TEST(ParseStagePlot, Refusals) {
  std::string gear200;
  // The comma goes before each piece but the first, which gives a valid list of 200. The pieces
  // have no position, so the row also shows that gear parses without one.
  for (int i = 0; i < 200; ++i) gear200 += std::string(i ? "," : "") + R"({"name": "W"})";
  const std::string gear201 = gear200 + R"(, {"name": "W"})";
  struct Case {
    std::string name, bytes, want;  // want empty: parses
  } cases[] = {
      {"good", File(""), ""},
      {"not JSON", "{format: 1", "that file isn't a stage plot: it isn't JSON Tovanel can read"},
      {"a list", "[]", "that file isn't a stage plot: it isn't JSON Tovanel can read"},
      {"version as text", R"({"format": "tovanel-stageplot", "version": "1"})",
       "that file isn't a stage plot: it isn't JSON Tovanel can read"},
      {"version 1.5", R"({"format": "tovanel-stageplot", "version": 1.5})",
       "that file isn't a stage plot: it isn't JSON Tovanel can read"},
      {"format a number", R"({"format": 3, "version": 1})",
       "that file isn't a stage plot: it isn't JSON Tovanel can read"},
      {"floorplan", R"({"format": "tovanel-floorplan", "version": 9})",
       "that's a floorplan file: import it in the floorplan editor's settings"},
      {"no format", R"({"version": 1})", "that file isn't a stage plot exported from Tovanel"},
      {"null", "null", "that file isn't a stage plot exported from Tovanel"},
      {"newer", R"({"format": "tovanel-stageplot", "version": 2})",
       "that stage plot was made by a newer Tovanel (format version 2): update Tovanel to open it"},
      {"no version", R"({"format": "tovanel-stageplot"})",
       "that stage plot file has no version: it wasn't exported from Tovanel"},
      {"version 0", R"({"format": "tovanel-stageplot", "version": 0})",
       "that stage plot file has no version: it wasn't exported from Tovanel"},
      {"people a number", File(R"(, "people": 3)"),
       "that stage plot file is damaged: people should be a []stage.PlotPerson"},
      {"a person's x as text", File(R"(, "people": [{"name": "A"}, {"position": {"x_m": "1"}}])"),
       "that stage plot file is damaged: people.position.x_m should be a float64"},
      {"assumed as a number", File(R"(, "gear": [{"position": {"assumed": 1}}])"),
       "that stage plot file is damaged: gear.position.assumed should be a bool"},
      {"stage a list", R"({"format": "tovanel-stageplot", "version": 1, "stage": []})",
       "that stage plot file is damaged: stage should be a band.Stage"},
      {"narrow", R"({"format": "tovanel-stageplot", "version": 1, "stage": {"width_m": 1.99, "depth_m": 4}})",
       "that stage plot's stage size doesn't fit: 2–40 m wide, 2–30 m deep"},
      {"deep", R"({"format": "tovanel-stageplot", "version": 1, "stage": {"width_m": 40, "depth_m": 30.01}})",
       "that stage plot's stage size doesn't fit: 2–40 m wide, 2–30 m deep"},
      {"no stage", R"({"format": "tovanel-stageplot", "version": 1})",
       "that stage plot's stage size doesn't fit: 2–40 m wide, 2–30 m deep"},
      {"200 pieces", File(R"(, "gear": [)" + gear200 + "]"), ""},
      {"201 pieces", File(R"(, "gear": [)" + gear201 + "]"), "that stage plot has more than 200 pieces of gear"},
      {"unknown keys and nulls", File(R"(, "extra": {"a": 1}, "people": null, "playback": null, "band": null)"), ""},
  };
  for (const auto& c : cases) {
    auto got = ParseStagePlot(c.bytes);
    // A parsed file compares as an empty text, so one line covers both kinds of row.
    EXPECT_EQ(got ? "" : got.error().Message(), c.want) << c.name;
  }
}

TEST(ParseStagePlot, SizeEdge) {
  // The limit is written as a number here so that changing the constant shows up as a failure.
  EXPECT_EQ(kMaxStagePlotBytes, 2'097'152u);
  stage_test::ExpectSizeEdge(File(""), kMaxStagePlotBytes, ParseStagePlot, "that file is too big for a stage plot");
}

// Covers both branches: a fault with a Want is put together from path and type, and one without is
// passed on in the reader's words.
TEST(PlainJSONError, WordsOfAFault) {
  EXPECT_EQ(plainJSONError({.Path = "items.at.x", .Want = "float64"}), "items.at.x should be a float64");
  EXPECT_EQ(plainJSONError({.What = "unexpected end of input"}), "unexpected end of input");
}

class PlotFileTest : public stage_test::ServiceTest {
 protected:
  PlotFileTest() : ServiceTest("stage-plotfile") {}
  // googletest runs this before each test on a new fixture object, so a test starts from this band
  // whatever the one before imported. A test that needs another band calls Use again.
  void SetUp() override { Use(kPlotFileBand); }
};

// The tolerances match the import's rounding, to the centimetre and to a tenth of a degree. The
// facing needs the remainder because the fixture's wedge goes out at 180 and comes back as -180, a
// plain difference of 360.
void ExpectNear(const band::Position& a, const band::Position& b, const std::string& who) {
  EXPECT_NEAR(a.XM, b.XM, 0.01) << who;
  EXPECT_NEAR(a.YM, b.YM, 0.01) << who;
  // 180 and -180 are one direction.
  EXPECT_NEAR(std::remainder(a.Facing - b.Facing, 360.0), 0, 0.1) << who;
  EXPECT_EQ(a.Assumed, b.Assumed) << who;
}

// Imports the band's own export, so every place, name, kind, item, link and note has to survive,
// while what the file doesn't carry must be gone afterwards.
TEST_F(PlotFileTest, ExportThenImportKeepsThePlot) {
  const band::File before = Loaded();
  auto out = ExportStagePlot(svc_);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(out->Format, "tovanel-stageplot");
  EXPECT_EQ(out->Version, 1);
  // A time in whole seconds with a Z, as in 2000-01-01T00:00:00Z, has 20 characters; a fraction or
  // a numeric offset would make it longer.
  EXPECT_EQ(out->Exported.size(), 20u) << out->Exported;
  EXPECT_TRUE(out->Exported.ends_with("Z"));
  const std::string text = StagePlotJSON(*out);
  EXPECT_LT(text.find("\"format\""), text.find("\"version\""));
  EXPECT_LT(text.find("\"people\""), text.find("\"playback\""));
  // The band's gear has both ids and a rig, so finding neither key shows that the export leaves
  // them out.
  EXPECT_EQ(text.find("\"id\""), std::string::npos);
  EXPECT_EQ(text.find("\"rig\""), std::string::npos);

  auto preview = ImportStagePlot(svc_, text, false);
  ASSERT_TRUE(preview) << preview.error().Message();
  EXPECT_FALSE(preview->Applied);
  EXPECT_EQ(preview->Room, "Trio");
  EXPECT_EQ(preview->Lines, (std::vector<std::string>{
                                "Stage: 8 × 6 m now, 8 × 6 m from the file",
                                "People moved to the file's places: 2 of 2",
                                "Gear on the plot: 2 now, 2 from the file",
                                "Every input link matches this band",
                            }));
  EXPECT_TRUE(preview->Unlinked.empty());

  auto applied = ImportStagePlot(svc_, text, true);
  ASSERT_TRUE(applied) << applied.error().Message();
  EXPECT_TRUE(applied->Applied);
  // The report is worked out before the band is changed, so applying must give the same lines as
  // the preview did, including "2 now" for the gear.
  EXPECT_EQ(applied->Lines, preview->Lines);

  const band::File after = Loaded();
  EXPECT_EQ(after.Stage, before.Stage);
  for (size_t i = 0; i < before.Musicians.size(); ++i) {
    ExpectNear(after.Musicians[i].Position, before.Musicians[i].Position, before.Musicians[i].Name);
  }
  ExpectNear(after.Playback->Position, before.Playback->Position, "playback");
  ASSERT_EQ(after.Equipment.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const auto &a = after.Equipment[i], &b = before.Equipment[i];
    ExpectNear(a.Position, b.Position, b.Name);
    EXPECT_EQ(a.Name, b.Name);
    EXPECT_EQ(a.Kind, b.Kind);
    EXPECT_EQ(a.Item, b.Item);
    EXPECT_EQ(a.Input, b.Input);
    EXPECT_EQ(a.Notes, b.Notes);
    // The import builds its pieces anew and replaces the list, so the id e1, the wedge's power and
    // the truss's rig do not come back, even for a band's own file.
    EXPECT_TRUE(a.ID.empty());
    EXPECT_TRUE(a.Power.empty());
    EXPECT_FALSE(a.Rig);
  }
}

// A player at the front centre travels as that place and one not placed
// yet as no place: the receiving side tells them apart, and an import
// leaves the one without a place as the band file has them.
TEST_F(PlotFileTest, NoPlaceTravelsAsNoneAndTheFrontCentreAsAPlace) {
  // Ana stands at 0, 0 and Cy has no position at all. In plain numbers the two could look alike,
  // so only Given can keep them apart.
  Use("band: Duo\nstage: {width_m: 8, depth_m: 6}\nmusicians:\n"
      "  - {name: Ana, position: {x_m: 0, y_m: 0, facing: 0}, sources: []}\n"
      "  - {name: Cy, sources: []}\n");
  auto out = ExportStagePlot(svc_);
  ASSERT_TRUE(out) << out.error().Message();
  const std::string text = StagePlotJSON(*out);
  auto doc = base::ParseJSON(text);
  ASSERT_TRUE(doc);
  const auto& people = (*doc)["people"];
  ASSERT_EQ(people.size(), 2u);
  EXPECT_EQ(people[0]["position"]["x_m"], 0);
  EXPECT_EQ(people[0]["position"]["y_m"], 0);
  EXPECT_FALSE(people[1].contains("position")) << text;

  auto back = ParseStagePlot(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_TRUE(back->People[0].Position.Given);
  EXPECT_FALSE(back->People[1].Position.Given);

  auto applied = ImportStagePlot(svc_, text, true);
  ASSERT_TRUE(applied) << applied.error().Message();
  // Cy is in both the file and the band but is not counted as moved, because the file gives no
  // place for Cy.
  EXPECT_EQ(applied->Lines[1], "People moved to the file's places: 1 of 2");
  const band::File f = Loaded();
  EXPECT_TRUE(f.Musicians[0].Position.Given);
  EXPECT_FALSE(f.Musicians[1].Position.Given);
  const std::string bytes = Bytes();
  // Cy comes last among the musicians, so the search starts at that name: Ana's position lies
  // before it and can't be what is found.
  EXPECT_EQ(bytes.find("position", bytes.find("name: Cy")), std::string::npos) << bytes;
}

// The preview says the stage's size in the unit the rig shows lengths in.
TEST_F(PlotFileTest, ThePreviewSaysTheStageInTheRigsUnit) {
  // The nullptr row covers a service without a Units callback, which has to read as metres. In
  // feet the file's 6 × 4 m is 19.69 × 13.12, shown as 19.7 × 13.1.
  struct Case {
    std::function<std::string()> units;
    std::string want;
  } cases[] = {
      {nullptr, "Stage: 8 × 6 m now, 6 × 4 m from the file"},
      {[] { return "m"; }, "Stage: 8 × 6 m now, 6 × 4 m from the file"},
      {[] { return "ft"; }, "Stage: 26.2 × 19.7 ft now, 19.7 × 13.1 ft from the file"},
  };
  for (const Case& c : cases) {
    svc_.Units = c.units;
    auto preview = ImportStagePlot(svc_, File(""), false);
    ASSERT_TRUE(preview) << preview.error().Message();
    ASSERT_FALSE(preview->Lines.empty());
    EXPECT_EQ(preview->Lines[0], c.want);
  }
}

// One file brings together the cases where an import has to choose: a name given twice, a player
// the band lacks, places off the stage, an overlong gear name, and links that do and don't match.
// The preview must report them and store nothing; the same file is then applied and the stored
// values are checked.
TEST_F(PlotFileTest, ImportReport) {
  // Five characters over the 40 a gear name may keep, so the stored name must be cut to 40.
  const std::string longName(45, 'L');
  const std::string file = R"({"format": "tovanel-stageplot", "version": 1, "band": "Other",
    "stage": {"width_m": 6, "depth_m": 7.5},
    "people": [{"name": "BEN", "position": {"x_m": 4, "y_m": 1, "facing": 200}},
               {"name": "ben", "position": {"x_m": -1.234, "y_m": 2.346, "facing": -190.04}},
               {"name": "Cleo", "position": {"x_m": 0, "y_m": 0}}],
    "playback": {"x_m": 9, "y_m": 9},
    "gear": [{"name": ")" + longName + R"(", "item": "SD16", "position": {"x_m": 0, "y_m": 0}},
             {"name": "Riser", "kind": "platform", "item": "drum-riser", "position": {"x_m": 0, "y_m": 3}},
             {"name": "Fill", "kind": "thing", "position": {"x_m": 0, "y_m": 3}, "input": "cleo/Vox/2"},
             {"name": "Mon", "item": "wedge", "position": {"x_m": 0, "y_m": 3}, "input": "ana/gtr/di"}]})";
  const std::string before = Bytes();
  auto preview = ImportStagePlot(svc_, file, false);
  ASSERT_TRUE(preview) << preview.error().Message();
  EXPECT_EQ(preview->Room, "Other");
  EXPECT_EQ(preview->Lines, (std::vector<std::string>{
                                "Stage: 8 × 6 m now, 6 × 7.5 m from the file",
                                "People moved to the file's places: 1 of 2",
                                "Not in this band, so left out: Cleo",
                                "Gear on the plot: 2 now, 4 from the file",
                                "1 arrive not linked yet: link them from the plot",
                            }));
  // The piece comes in unlinked because the band has no Cleo. Only the first slash turns into a
  // dot, so "Vox/2" stays whole.
  EXPECT_EQ(preview->Unlinked, (std::vector<std::string>{"Fill (input cleo · Vox/2)"}));
  EXPECT_EQ(Bytes(), before);

  // Ana is not in the file and stands within the 6 m stage, so it applies.
  auto applied = ImportStagePlot(svc_, file, true);
  ASSERT_TRUE(applied) << applied.error().Message();
  const band::File f = Loaded();
  EXPECT_EQ(f.Stage, (band::Stage{6, 7.5}));
  // The file doesn't name Ana, so the position is the one from the band file, neither scaled nor
  // rounded again for the narrower stage.
  EXPECT_DOUBLE_EQ(f.Musicians[0].Position.XM, 1.23);
  const auto& ben = f.Musicians[1].Position;
  // The second entry, "ben", wins over "BEN", whose x of 4 would have been held at 3. Its -1.234
  // and 2.346 are rounded to the centimetre.
  EXPECT_DOUBLE_EQ(ben.XM, -1.23);
  EXPECT_DOUBLE_EQ(ben.YM, 2.35);
  // -190.04 plus a full turn is 169.96, which rounds to 170.
  EXPECT_DOUBLE_EQ(ben.Facing, 170);
  // The band file had Ben's place as assumed. The file's position replaces it whole and doesn't
  // say assumed, so the mark goes.
  EXPECT_FALSE(ben.Assumed);
  // The file puts playback at 9, 9, which is held at half the 6 m width and at the full 7.5 m
  // depth.
  EXPECT_DOUBLE_EQ(f.Playback->Position.XM, 3);
  EXPECT_DOUBLE_EQ(f.Playback->Position.YM, 7.5);
  ASSERT_EQ(f.Equipment.size(), 4u);
  EXPECT_EQ(f.Equipment[0].Name, std::string(40, 'L'));
  EXPECT_EQ(f.Equipment[0].Kind, "stage-box");
  // The item is stored in lower case although the file says "SD16", and the kind above is worked
  // out from it because the file gives none.
  EXPECT_EQ(f.Equipment[0].Item, "sd16");
  EXPECT_EQ(f.Equipment[1].Kind, "platform");
  EXPECT_EQ(f.Equipment[2].Kind, "thing");
  EXPECT_EQ(f.Equipment[2].Input, "");
  // The link matches Ana's "Gtr/DI" regardless of letter case and is stored as the file spells it.
  EXPECT_EQ(f.Equipment[3].Input, "ana/gtr/di");
}

// Every import here runs with apply on, so unchanged bytes at the end show that the refusals
// themselves kept the band file as it was. They come from three stages: the import's look at the
// gear, the reading of the JSON, where 1e400 is beyond a double, and the save.
TEST_F(PlotFileTest, ImportRefusalsStoreNothing) {
  const std::string before = Bytes();
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"item with a space", R"(, "gear": [{"name": "X", "item": "big amp"}])",
       "that stage plot has gear Tovanel doesn't know (\"big amp\")"},
      {"number too big to read", R"(, "people": [{"name": "Ana", "position": {"x_m": 1e400}}])",
       "that file isn't a stage plot: it isn't JSON Tovanel can read"},
  };
  for (const auto& c : cases) {
    auto got = ImportStagePlot(svc_, File(c.body), true);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().Message(), c.want) << c.name;
  }
  // Ben is not in the file and stands 3 m back, off a 2 m deep stage: the
  // band file's own check refuses the save.
  auto small = ImportStagePlot(svc_,
                               R"({"format": "tovanel-stageplot", "version": 1, "stage": {"width_m": 6, "depth_m": 2},
          "people": [{"name": "Ana", "position": {"x_m": 0, "y_m": 0}}]})",
                               true);
  // Only the refusal is checked here, not its words, which come from the band file's check and not
  // from the import.
  EXPECT_FALSE(small);
  EXPECT_EQ(Bytes(), before);
}

}  // namespace
}  // namespace tovanel::stage::floor
