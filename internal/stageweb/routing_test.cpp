// The band's routing routes and the solo switch against the simulated
// console on loopback: the view, a template added and a bus taken out of
// the band file with the rack lock on both, and a solo through the boost
// previewed, switched on while the rack is locked, and switched off.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/stageweb/simroutes_test.h"

namespace tovanel::stageweb {
namespace {

using std::string;

// Both tests start from this band. The solos pattern *.SAX* covers Joe.Sax, so case doesn't count
// there, and leaves out Ann.Tuba. It sets no bus but the boost, which is why the view's buses
// start as an empty list.
constexpr const char* kRoutingRoutesBand = R"(band: Brass
stage: {width_m: 8, depth_m: 6}
musicians:
  - name: Joe
    sources:
      - {name: Joe.Sax, kind: instrument-mic, port: A.1, channel: 7}
  - name: Ann
    sources:
      - {name: Ann.Tuba, kind: instrument-mic, port: A.2, channel: 8}
mix:
  boost: {bus: BOOST, solos: ['*.SAX*']}
)";

// Both locked cases expect this text word for word in the answer's error.
constexpr std::string_view kRoutingLocked =
    "The rack is locked: unlock it to change settings, saved setups or the band";

TEST(RoutingBare, EachNeedsTheStage) {
  ExpectEachNeedsTheStage({{"GET", "/api/stage/routing"},
                           {"POST", "/api/stage/routing/template"},
                           {"POST", "/api/stage/routing/remove"},
                           {"POST", "/api/stage/solo"}});
}

class RoutingRoutes : public SimRouteTest {
 protected:
  // The sax's send to the boost bus starts at level -6 but switched off, so a solo needs one
  // change only: the switch of /ch/7/send/5.
  void SetUp() override {
    StartSim(
        [](wingsim::Sim& sim) {
          ASSERT_FALSE(sim.Set("/bus/5/name", string("BOOST")));
          ASSERT_FALSE(sim.Set("/ch/7/name", string("Sax")));
          ASSERT_FALSE(sim.Set("/ch/7/send/5/lvl", -6.0));
          ASSERT_FALSE(sim.Set("/ch/7/send/5/on", int32_t{0}));
        },
        kRoutingRoutesBand);
  }
  // A failed read gives -1000, which is neither 0 nor 1, so the comparison fails with a number
  // instead of reading a missing value.
  double SimNumber(const string& path) {
    auto v = client_->Get(console::Context(), path);
    return v ? std::stod(v->String()) : -1000;
  }
  string Band() { return base::ReadFile(Path("band.yaml")).value_or(""); }
};

TEST_F(RoutingRoutes, TheViewATemplateAndABusTakenOut) {
  Answer view = Do("GET", "/api/stage/routing");
  ASSERT_EQ(view.code, 200) << view.body;
  EXPECT_EQ(view.json["boost"]["bus"], "BOOST");
  EXPECT_EQ(view.json["buses"], base::Json::array());
  EXPECT_FALSE(view.json["templates"].empty());

  struct Case {
    const char* name;
    bool locked;
    const char* route;
    base::Json body;
    int code;
    base::Json error;  // the answer's error, null for a success
  };
  // The cases run in this order on one band file. The template adds the bus HORNS, which the last
  // case takes out again, so moving a row changes what the later ones find. Template ids and bus
  // names count upper and lower case: Horn-Section and horns are both refused.
  const std::vector<Case> cases = {
      {"a template while locked", true, "/api/stage/routing/template", {{"id", "horn-section"}}, 409,
       string(kRoutingLocked)},
      {"no such template", false, "/api/stage/routing/template", {{"id", "Horn-Section"}}, 422,
       "no routing template \"Horn-Section\""},
      {"a template", false, "/api/stage/routing/template", {{"id", "horn-section"}}, 200, nullptr},
      {"a bus while locked", true, "/api/stage/routing/remove", {{"name", "HORNS"}}, 409, string(kRoutingLocked)},
      {"a bus the band lacks", false, "/api/stage/routing/remove", {{"name", "horns"}}, 422,
       "the band has no bus called horns"},
      {"a bus", false, "/api/stage/routing/remove", {{"name", "HORNS"}}, 200, nullptr},
  };
  for (const Case& c : cases) {
    locked_ = c.locked;
    // Read anew for each case, since the successful ones change the file for those after them.
    const string before = Band();
    Answer a = Post(c.route, c.body);
    EXPECT_EQ(a.code, c.code) << c.name << ": " << a.body;
    if (c.error.is_null()) {
      EXPECT_EQ(a.json["ok"], true) << c.name;
      EXPECT_TRUE(a.json["routing"].contains("buses")) << c.name;
    } else {
      EXPECT_EQ(a.json["error"], c.error) << c.name;
      EXPECT_EQ(Band(), before) << c.name << ": the band file stays";
    }
    // A refusal for the lock also carries show_mode, which tells it from the 422 refusals.
    if (c.code == 409) {
      EXPECT_EQ(a.json["show_mode"], true) << c.name;
    }
  }
  // Only the template added is logged.
  size_t added = 0;
  // Each comparison adds 1 or 0. Of the six requests only the accepted template leaves this line;
  // the refused ones and the removal don't.
  for (const string& l : Lines()) added += l.find("msg=\"admin: routing added\"") != string::npos;
  EXPECT_EQ(added, 1u);
  EXPECT_NE(Lines().front().find("template=horn-section"), string::npos) << Lines().front();
  EXPECT_EQ(journal_->Size(), 0u) << "the console never changes";
  // An empty body isn't JSON, so it is refused with 400 before any template is looked for.
  EXPECT_EQ(PostText("/api/stage/routing/template", "").code, 400);
}

TEST_F(RoutingRoutes, ASoloSwitchedOnAndOff) {
  Answer preview = Do("POST", "/api/stage/solo?preview=1", R"({"path":"/ch/7","on":true})");
  ASSERT_EQ(preview.code, 200) << preview.body;
  // The level is already set, so the plan is a list of one change: the switch from 0 to 1.
  EXPECT_EQ(preview.json["changes"], (base::Json{{{"path", "/ch/7/send/5/on"}, {"value", 1}}}));
  EXPECT_TRUE(preview.json.contains("impact"));
  EXPECT_TRUE(preview.json.contains("levels"));
  // A preview plans the change but leaves the journal empty.
  EXPECT_EQ(journal_->Size(), 0u);

  locked_ = true;  // a solo is switched while the rack is locked
  Answer on = Post("/api/stage/solo", {{"path", "/ch/7"}, {"on", true}});
  ASSERT_EQ(on.code, 200) << on.body;
  EXPECT_EQ(on.json["entry"]["reason"], "solo boost on for /ch/7");
  EXPECT_TRUE(on.json.contains("channel"));
  EXPECT_EQ(SimNumber("/ch/7/send/5/on"), 1);

  // Asking for the state the send already has is no error: with or without preview the answer is
  // just unchanged, with no journal entry.
  for (const char* query : {"", "?preview=1"}) {
    Answer again = Do("POST", string("/api/stage/solo") + query, R"({"path":"/ch/7","on":true})");
    EXPECT_EQ(again.code, 200) << query;
    EXPECT_EQ(again.json, (base::Json{{"unchanged", true}})) << query;
  }
  // A reason sent along takes the place of the default text seen in the entry above.
  Answer off = Post("/api/stage/solo", {{"path", "/ch/7"}, {"on", false}, {"reason", "sax solo over"}});
  ASSERT_EQ(off.code, 200) << off.body;
  EXPECT_EQ(off.json["entry"]["reason"], "sax solo over");
  EXPECT_EQ(SimNumber("/ch/7/send/5/on"), 0);
  // One entry for on and one for off; the preview and the repeated requests added none.
  EXPECT_EQ(journal_->Size(), 2u);

  // The two refusals differ: channel 8 has a source that the solos don't cover, channel 9 has no
  // source at all.
  Answer tuba = Post("/api/stage/solo", {{"path", "/ch/8"}, {"on", true}});
  EXPECT_EQ(tuba.code, 422);
  EXPECT_EQ(tuba.json["error"], "Ann.Tuba can't take a solo through the boost: add it to the band's solos");
  EXPECT_EQ(Post("/api/stage/solo", {{"path", "/ch/9"}, {"on", true}}).json["error"],
            "no source of the band's on /ch/9");
}

}  // namespace
}  // namespace tovanel::stageweb
