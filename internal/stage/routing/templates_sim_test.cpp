// A routing template on the simulated console over loopback: added to a
// band file on disk, planned by the console set-up from a full read, applied
// as one journal entry, and the console's sends read back.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/simservice_test.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/routing/routing.h"
#include "internal/stage/service.h"
#include "internal/stage/soundcheck/setup.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::routing {
namespace {

using std::string;
using std::vector;

class TemplateSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    Fill();
    path_ = (std::filesystem::path(tmp_.Dir()) / "band.yaml").string();
    // Mia sings lead into the mic Tom left her, still labelled Tom Vox.
    std::ofstream(path_) << "band: Mia\nstage: {width_m: 6, depth_m: 4}\n"
                            "musicians:\n"
                            "  - name: Mia\n    role: vocals\n    sings: lead\n    sources:\n"
                            "      - {name: Tom Vox, kind: vocal-mic, port: A.1, channel: 1}\n"
                            "  - name: Dee\n    role: drums\n    sources:\n"
                            "      - {name: Kick In, kind: instrument-mic, port: A.2, channel: 2}\n"
                            "      - {name: Tom 1, kind: instrument-mic, port: A.3, channel: 3}\n"
                            "      - {name: Floor Tom, kind: instrument-mic, port: A.4, channel: 4}\n";
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
    stage_.SetBandFile(path_);
  }

  testkit::TempDir tmp_{"stage-template-sim"};
  string path_;
  Service stage_;
};

TEST_F(TemplateSim, TheDrumSmashTakesTheTomsAndNotTheVocalNamedLikeOne) {
  auto added = AddTemplate(stage_, "drum-smash");
  ASSERT_TRUE(added) << added.error().Message();
  ASSERT_EQ(added->Fed.size(), 1u);
  EXPECT_EQ(added->Fed[0].second, (vector<string>{"Kick In", "Tom 1", "Floor Tom"}));

  auto plan = soundcheck::ConsoleSetupWith(stage_, false, false);
  ASSERT_TRUE(plan) << plan.error().Message();
  string bus;  // the console bus the set-up gives DRUM.SMASH
  for (const assistant::SetRequest& c : plan->Changes) {
    const auto* name = std::get_if<string>(&c.Value);
    if (name && *name == "DRUM.SMASH" && c.Path.starts_with("/bus/")) bus = c.Path.substr(5, c.Path.size() - 10);
  }
  ASSERT_FALSE(bus.empty()) << "the set-up names a bus DRUM.SMASH";
  const string vocal = fmt::format("/ch/1/send/{}", bus);
  for (const assistant::SetRequest& c : plan->Changes) {
    EXPECT_FALSE(c.Path.starts_with(vocal + "/")) << "the plan sends the lead vocal into the crush: " << c.Path;
  }
  bool routed = false;
  for (const patch::ConsoleStep& step : plan->Steps) {
    if (step.Kind != "routing") continue;
    routed = true;
    EXPECT_EQ(std::count(step.Lines.begin(), step.Lines.end(), "Tom 1 \u2192 DRUM.SMASH"), 1);
    for (const string& line : step.Lines) EXPECT_EQ(line.find("Tom Vox"), string::npos) << line;
  }
  EXPECT_TRUE(routed) << "the plan has a routing step";

  const string vocalLevel = SimText(vocal + "/lvl");
  auto applied = stage_.Apply(ctx_, "set up the console for the band", plan->Changes);
  ASSERT_TRUE(applied) << applied.error().Message();
  ASSERT_FALSE(applied->Unsure) << applied->Unsure->Message();
  EXPECT_GT(applied->Entry.ID, 0);
  EXPECT_EQ(SimText(vocal + "/on"), "0") << "Mia's vocal stays out of the drum smash";
  EXPECT_EQ(SimText(vocal + "/lvl"), vocalLevel);
  for (int ch : {2, 3, 4}) {
    EXPECT_EQ(SimText(fmt::format("/ch/{}/send/{}/on", ch, bus)), "1") << "channel " << ch << " feeds the smash";
  }
}

}  // namespace
}  // namespace tovanel::stage::routing
