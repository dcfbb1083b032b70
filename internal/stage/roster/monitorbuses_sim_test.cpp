// A band drafted from a simulated console whose buses carry in-ear and
// wedge mixes: read back from disk, the band file lists no monitor mix as a
// group, and the console's lint (what the Stage page counts as problems)
// calls no send into someone's mix a skipped group bus.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "internal/assistant/lint.h"
#include "internal/assistant/modelmemo.h"
#include "internal/assistant/simservice_test.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::roster {
namespace {

class MonitorBusesSim : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
  }
  void Set(const std::string& path, osc::Value v) { ASSERT_FALSE(sim_->Sim().Set(path, std::move(v))) << path; }

  testkit::TempDir tmp_{"stage-monitorbuses-sim"};
  Service stage_;
};

TEST_F(MonitorBusesSim, InEarMixesAreNoGroupsAndNoProblems) {
  // Each channel goes to main 1 (the console's default) and to one bus that
  // reaches no main: Ana's in-ears by their name (sent after the fader),
  // Ben's mix sent before the fader, a side fill heard from a socket of its
  // own, and a drum group that really is skipped.
  struct Feed {
    int ch;
    const char* name;
    const char* bus;
    const char* mode;
  };
  const Feed feeds[] = {{1, "Ana Vox", "Ana IEM", "POST"},
                        {2, "Ben Gtr", "Ben", "PRE"},
                        {3, "Cy Keys", "Side fill", "POST"},
                        {4, "Kick", "DRUMS", "POST"}};
  for (const Feed& f : feeds) {
    const std::string ch = "/ch/" + std::to_string(f.ch), bus = "/bus/" + std::to_string(f.ch);
    Set(ch + "/name", std::string(f.name));
    Set(ch + "/main/1/on", int32_t{1});
    Set(ch + "/send/" + std::to_string(f.ch) + "/on", int32_t{1});
    Set(ch + "/send/" + std::to_string(f.ch) + "/lvl", -10.0f);
    Set(ch + "/send/" + std::to_string(f.ch) + "/mode", std::string(f.mode));
    Set(bus + "/name", std::string(f.bus));
    for (int m = 1; m <= 4; ++m) Set(bus + "/main/" + std::to_string(m) + "/on", int32_t{0});
  }
  Set("/io/out/LCL/3/grp", std::string("BUS"));
  Set("/io/out/LCL/3/in", int32_t{5});  // bus 3, left
  Fill();

  auto path = Draft(stage_, "Trio", (std::filesystem::path(tmp_.Dir()) / "bands").string());
  ASSERT_TRUE(path) << path.error().Message();
  stage_.SetBandFile(*path);
  auto file = stage_.Load();
  ASSERT_TRUE(file) << file.error().Message();
  ASSERT_TRUE(file->Mix);
  const std::vector<std::string>& groups = file->Mix->Groups;
  for (const char* mix : {"Ana IEM", "Ben", "Side fill"}) {
    EXPECT_EQ(std::count(groups.begin(), groups.end(), mix), 0) << mix << " is a mix to hear, not a group";
  }
  EXPECT_EQ(std::count(groups.begin(), groups.end(), "DRUMS"), 1);
  // Nor is a source in one: its groups are the buses it reaches a main by.
  std::map<std::string, std::vector<std::string>> in;
  for (const band::Musician& m : file->Musicians) {
    for (const band::Source& src : m.Sources) in[src.Name] = src.Buses;
  }
  for (const char* name : {"Ana Vox", "Ben Gtr", "Cy Keys"}) {
    EXPECT_EQ(in[name], std::vector<std::string>{}) << name;
  }
  EXPECT_EQ(in["Kick"], std::vector<std::string>{"DRUMS"});

  const auto memo = assistant::SharedModelOf(stage_.Assistant.get());
  std::map<std::string, std::vector<std::string>> found;
  for (const assistant::Finding& f : *memo->Lint()) {
    if (f.Rule != "bypassed-group" || !f.Paths) continue;
    found[f.Paths->front()].push_back(f.Message);
  }
  for (const char* ch : {"/ch/1", "/ch/2", "/ch/3"}) EXPECT_FALSE(found.contains(ch)) << ch << ": " << found[ch][0];
  ASSERT_TRUE(found.contains("/ch/4")) << "a group really skipped still is";
  EXPECT_EQ(found["/ch/4"].size(), 1u);
}

}  // namespace
}  // namespace tovanel::stage::roster
