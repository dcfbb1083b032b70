// Placing on the stage plot and the stage's size, on a band file in a
// temporary folder.

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/stage/floor/web/routes_test.h"

namespace tovanel::stage::floor::web {
namespace {

using ::testing::HasSubstr;

// Asks the routes that place a musician and set the stage's size, and checks the result in the
// band file on disk. The PlotRoutes tests start from this band. Where a request is accepted, they
// look at the saved position or the sizes answered, and at the log line; where it is refused, or
// the rack is locked, they compare the file's bytes before and after.
constexpr const char* kPlotBand = R"(band: Trio
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Ana
    position: {x_m: -2, y_m: 1.2}
    sources: [{name: Vox, kind: vocal-mic, port: A.1, channel: 1}]
  - name: Drums
    position: {x_m: 2.5, y_m: 5}
    sources: [{name: Kick, kind: instrument-mic, port: A.2, channel: 2}]
)";

class PlotRoutes : public RouteTest {
 protected:
  void SetUp() override {
    UseBand(kPlotBand);
    // Read when a route asks, so ShowModeChangesNothing can lock the rack after the routes are
    // built.
    svc_->RackLocked = [this] { return locked_; };
    KeepLog();
    Build({.Stage = svc_});
  }
  // Loads the file again, so it sees what was saved and not what the service holds in memory. The
  // name must match exactly here, though the route takes drums for Drums. A name that isn't found
  // fails the test and gives an empty position.
  band::Position Where(const std::string& name) {
    band::Parsed got = band::Load(Path("band.yaml"));
    EXPECT_TRUE(got.file) << got.err.Message();
    if (!got.file) return {};
    for (const band::Musician& m : got.file->Musicians) {
      if (m.Name == name) return m.Position;
    }
    ADD_FAILURE() << name << " isn't in the band file";
    return {};
  }
  std::string Bytes() { return *base::ReadFile(Path("band.yaml")); }
};

TEST(PlotRoutesWithoutStage, EachNeedsTheStage) {
  ExpectEachNeedsTheStage(Register({}), {{"POST", "/api/stage/place"}, {"POST", "/api/stage/size"}});
}

TEST_F(PlotRoutes, APlaceIsKeptAndLogged) {
  // Places are kept to 0.1 m, so 1.04 becomes 1.0 and 4.46 becomes 4.5. A facing beyond 180 turns
  // the other way round: 200 - 360 = -160.
  Answer a = Post("/api/stage/place", {{"name", "drums"}, {"x_m", 1.04}, {"y_m", 4.46}, {"facing", 200}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json, (base::Json{{"ok", true}}));
  const band::Position at = Where("Drums");
  EXPECT_DOUBLE_EQ(at.XM, 1.0);
  EXPECT_DOUBLE_EQ(at.YM, 4.5);
  EXPECT_DOUBLE_EQ(at.Facing, -160);
  bool logged = false;
  for (const std::string& l : Lines()) {
    // All three parts must stand in the same line. The name is logged as it was asked for, not as
    // the band file spells it.
    logged =
        logged || (l.find("admin: placed on the stage plot") != std::string::npos &&
                   l.find("name=drums") != std::string::npos && l.find("remote=127.0.0.1:40000") != std::string::npos);
  }
  EXPECT_TRUE(logged);
}

TEST_F(PlotRoutes, PlaceRefusals) {
  struct Case {
    const char* what;
    base::Json body;
    const char* error;
  };
  const Case cases[] = {
      {"nobody by that name", {{"name", "Zed"}, {"x_m", 0}, {"y_m", 1}}, "no musician named \"Zed\" in the band file"},
      {"no place", {{"name", "Ana"}}, "say where: x_m and y_m, in metres"},
      {"half a place", {{"name", "Ana"}, {"x_m", 1}}, "say where: x_m and y_m, in metres"},
  };
  // Read once before the loop, so a write by any of the cases shows at the end, even one that only
  // changes the layout of the text.
  const std::string before = Bytes();
  for (const Case& c : cases) {
    Answer a = Post("/api/stage/place", c.body);
    EXPECT_EQ(a.code, 422) << c.what;
    EXPECT_EQ(a.json["error"], c.error) << c.what;
  }
  EXPECT_EQ(Bytes(), before);
}

TEST_F(PlotRoutes, SizeAnswersBothSizes) {
  // To the centimetre: 33 ft typed on a page in feet is 10.0584 m, kept as
  // 10.06 m, which reads back as 33.0 ft.
  Answer a = Post("/api/stage/size", {{"width_m", 10.0584}, {"depth_m", 7}});
  ASSERT_EQ(a.code, 200) << a.body;
  EXPECT_EQ(a.json["ok"], true);
  EXPECT_EQ(a.json["was"], (base::Json{{"width_m", 8}, {"depth_m", 6}}));
  EXPECT_EQ(a.json["now"], (base::Json{{"width_m", 10.06}, {"depth_m", 7}}));
  bool logged = false;
  for (const std::string& l : Lines()) {
    // The sizes are logged without needless decimals, 8 and not 8.0, and both must be in one line.
    logged = logged || (l.find("admin: stage size") != std::string::npos && l.find("8 x 6 m") != std::string::npos &&
                        l.find("10.06 x 7 m") != std::string::npos);
  }
  EXPECT_TRUE(logged);
}

TEST_F(PlotRoutes, SizeRefusals) {
  struct Case {
    const char* what;
    double width, depth;
    const char* error;
    base::Json was, now;
  };
  // A refusal changes nothing: the stage was and is 8 x 6 m.
  const base::Json kept{{"width_m", 8}, {"depth_m", 6}};
  // A 4 m wide stage reaches 2 m to either side of the middle, so Drums at 2.5 is off it, and at 5
  // m back also beyond the depth of 4. Ana at -2 stands right on the edge and isn't named. The
  // other two sizes miss the limits themselves: 1.5 is under 2 and 30.5 is over 30.
  const Case cases[] = {
      {"a musician left off",
       4,
       4,
       "a 4 x 4 m stage leaves Drums (2.5 m stage left, 5.0 m back) off it: move them in first",
       kept,
       kept},
      {"too small", 1.5, 6, "a stage is 2 to 40 m wide and 2 to 30 m deep, not 1.5 x 6", kept, kept},
      {"too deep", 8, 30.5, "a stage is 2 to 40 m wide and 2 to 30 m deep, not 8 x 30.5", kept, kept},
  };
  const std::string before = Bytes();
  for (const Case& c : cases) {
    Answer a = Post("/api/stage/size", {{"width_m", c.width}, {"depth_m", c.depth}});
    EXPECT_EQ(a.code, 422) << c.what;
    EXPECT_EQ(a.json["error"], c.error) << c.what;
    EXPECT_EQ(a.json["was"], c.was) << c.what;
    EXPECT_EQ(a.json["now"], c.now) << c.what;
  }
  EXPECT_EQ(Bytes(), before);
}

TEST_F(PlotRoutes, ShowModeChangesNothing) {
  locked_ = true;
  const std::string before = Bytes();
  // Both requests would be fine on an unlocked rack: Ana exists, and 10 x 8 m is within the limits
  // and larger than the stage now. The 409 can only come from the lock.
  for (const auto& [target, body] :
       {std::pair<const char*, base::Json>{"/api/stage/place", {{"name", "Ana"}, {"x_m", 0}, {"y_m", 1}}},
        {"/api/stage/size", {{"width_m", 10}, {"depth_m", 8}}}}) {
    Answer a = Post(target, body);
    EXPECT_EQ(a.code, 409) << target;
    EXPECT_EQ(a.json["show_mode"], true) << target;
    EXPECT_THAT(a.json["error"].get<std::string>(), HasSubstr("locked")) << target;
  }
  EXPECT_EQ(Bytes(), before);
}

}  // namespace
}  // namespace tovanel::stage::floor::web
