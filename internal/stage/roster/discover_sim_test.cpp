// A first connect of the simulated console's built-in show, read over
// loopback the way the engine reads a real console.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include <chrono>
#include <set>
#include <thread>

#include "internal/assistant/simservice_test.h"
#include "internal/meters/meters.h"
#include "internal/stage/roster/discover.h"
#include "internal/stage/roster/mics.h"
#include "internal/stage/service.h"
#include "internal/testkit/endpoints.h"

namespace tovanel::stage::roster {
namespace {

class DiscoverSim : public assistant::SimServiceTest {
 protected:
  DiscoverSim() { native_ = true; }
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    Fill();
    stage_.Assistant = std::make_shared<assistant::Service>(svc_);
  }
  Service stage_;
};

TEST_F(DiscoverSim, TheBuiltInConsoleAnswers) {
  auto d = Discover(stage_);
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_FALSE(d->Reading);
  ASSERT_FALSE(d->Mixes.empty());
  EXPECT_EQ(d->Mixes.front().Path, "/main/1");
  ASSERT_FALSE(d->Rooms.empty());
  EXPECT_TRUE(d->Rooms.front().Main);
  for (const DiscSource& s : d->Sources) {
    EXPECT_FALSE(s.Type.empty()) << s.Key;
    EXPECT_FALSE(s.TypeWhy.empty()) << s.Key;
  }
  const base::Json j = *d;
  for (const char* key : {"people", "sources", "mixes", "boxes", "ports", "rooms", "mismatches", "notes"}) {
    EXPECT_TRUE(j[key].is_array()) << key;
  }
  EXPECT_TRUE(PAMics(stage_).empty()) << "no band file in use";
}

// The first connect drafts a channel with a name, or with a signal on the
// simulator's meters; a channel with the console's default name and only
// the hiss of an unnamed input is left out, and the notes say how many were.
TEST_F(DiscoverSim, OnlyChannelsWithANameOrASignal) {
  const std::pair<const char*, osc::Value> set[] = {
      {"/ch/38/in/conn/grp", std::string("LCL")}, {"/ch/38/in/conn/in", int32_t{8}},
      {"/ch/38/name", std::string("CH 38")},      {"/io/in/LCL/8/mute", int32_t{0}},
      {"/ch/39/in/conn/grp", std::string("LCL")}, {"/ch/39/in/conn/in", int32_t{7}},
      {"/ch/39/name", std::string("")},           {"/io/in/LCL/7/name", std::string("")}};
  for (const auto& [path, v] : set) ASSERT_FALSE(sim_->Sim().Set(path, v)) << path;
  Fill();
  auto reader = std::make_shared<meters::Client>();
  reader->Host = "127.0.0.1";
  reader->Port = sim_->NativePort();
  reader->UDPPort = testkit::FreeUDPPort();
  ASSERT_NE(reader->UDPPort, 0);
  auto sub = reader->Subscribe();
  std::jthread reading([reader](std::stop_token st) { (void)reader->Serve(st); });
  ASSERT_TRUE(sub.Queue->PopFor(std::stop_token(), std::chrono::seconds(10))) << "a meter report";
  sub.Cancel();
  stage_.Meters = reader;

  auto d = Discover(stage_);
  ASSERT_TRUE(d) << d.error().Message();
  std::set<std::string> keys;
  for (const DiscSource& s : d->Sources) keys.insert(s.Key);
  EXPECT_TRUE(keys.contains("ch.38")) << "a default name, and a signal";
  EXPECT_FALSE(keys.contains("ch.39")) << "a default name and only hiss";
  ASSERT_FALSE(d->Notes.empty());
  EXPECT_TRUE(re2::RE2::FullMatch(d->Notes.back(),
                                  R"(\d+ channels? with no name and no signal (is|are) left out: name (it|them) on the )"
                                  R"(console, or play (it|them), to take (it|them) along\.)"))
      << d->Notes.back();

  // Without meters nothing is heard: only the named strips are drafted.
  stage_.Meters = nullptr;
  auto quiet = Discover(stage_);
  ASSERT_TRUE(quiet);
  for (const DiscSource& s : quiet->Sources) EXPECT_NE(s.Key, "ch.38");
  EXPECT_LT(quiet->Sources.size(), d->Sources.size());
  reading.request_stop();
}

}  // namespace
}  // namespace tovanel::stage::roster
