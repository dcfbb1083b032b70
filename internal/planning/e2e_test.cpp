// A planned show end to end on loopback: an OSC app moves a fader on the
// show's simulated console, and one tick of the saver later the show's
// console on disk has it.

#include <gtest/gtest.h>

#include <thread>

#include "internal/base/clock.h"
#include "internal/base/net.h"
#include "internal/osc/osc.h"
#include "internal/planning/session.h"
#include "internal/planning/session_test.h"
#include "internal/testkit/eventually.h"
#include "internal/wingsim/sim.h"

namespace tovanel::planning {
namespace {

using sessiontest::builtin;
using sessiontest::SessionTest;

// A planned show on loopback: an OSC app moves a fader, and one tick of the
// saver later the show's console on disk has it.
TEST_F(SessionTest, AFaderMovedOverOSCIsSavedOnTheNextTick) {
  makeShow(builtin());
  auto s = start();
  ASSERT_TRUE(s);
  std::jthread serve([&](std::stop_token st) { s->Serve(st); });
  ASSERT_TRUE(clock.BlockUntilWaiters(1));

  auto sock = base::UdpSocket::Dial(*base::Endpoint::Parse(s->OSC));
  ASSERT_TRUE(sock);
  auto bytes = osc::New("/ch/1/fdr", 0.25f)->Encode();
  ASSERT_TRUE(bytes);
  const uint64_t before = s->Sim->Changes();
  ASSERT_FALSE(sock->Send(*bytes));
  ASSERT_TRUE(testkit::Eventually([&] { return s->Sim->Changes() != before; }));

  clock.Advance(wingsim::Saver::kEvery);
  ASSERT_TRUE(clock.BlockUntilWaiters(1));  // saved and asleep again
  EXPECT_FALSE(s->Saved().Unsaved);
  auto back = wingsim::Load(Path("planning/shows/gala/console.json.gz"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Leaves.at("/ch/1/fdr"), *s->Sim->Leaf("/ch/1/fdr"));
  EXPECT_NE(back->Leaves.at("/ch/1/fdr"), builtin().Leaves.at("/ch/1/fdr"));
  EXPECT_EQ(store.Show("gala")->Saved, clock.Now());
}

}  // namespace
}  // namespace tovanel::planning
