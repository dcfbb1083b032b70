/*
 * Covers a session from its start through saving to the end of Serve, and the search for a port
 * pair that the native protocol and discovery can share. The session tests work on one show,
 * "gala", in a temporary store with a fake clock. They check both what the session reports and
 * what reached the disk. The port tests pass their own listen functions to NativePair::Pair, so no
 * real port is needed.
 */
#include "internal/planning/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <optional>
#include <thread>

#include "internal/base/clock.h"
#include "internal/base/net.h"
#include "internal/osc/osc.h"
#include "internal/planning/session_test.h"
#include "internal/testkit/eventually.h"
#include "internal/wingsim/sim.h"

namespace tovanel::planning {
namespace {

using ::testing::HasSubstr;

using sessiontest::builtin;
using sessiontest::SessionTest;

// An identity without model or firmware gets the defaults, and so does a blank firmware. One that
// is not blank is taken over with its spaces, as in " 3.2 ". Address, name and serial are replaced
// each time.
TEST_F(SessionTest, IdentityOfTheSimulatedConsole) {
  struct Case {
    std::string identity, want;
  } cases[] = {
      {"WING,10.0.0.2,FOH", "WING,127.0.0.1,Virtual WING,wing-rack,VIRTUAL,3.1-0"},
      {"WING,10.0.0.2,FOH,wing,S1,   ", "WING,127.0.0.1,Virtual WING,wing,VIRTUAL,3.1-0"},
      {"WING,10.0.0.2,FOH,wing-compact,S1, 3.2 ", "WING,127.0.0.1,Virtual WING,wing-compact,VIRTUAL, 3.2 "},
  };
  for (const auto& c : cases) {
    wingsim::Snapshot snap;
    snap.Identity = c.identity;
    makeShow(snap);
    auto s = start();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Sim->Identity, c.want);
    EXPECT_TRUE(std::filesystem::exists(s->DataDir()));
    auto [osc, native] = s->Ports();
    EXPECT_NE(osc, 0);
    EXPECT_NE(native, 0);
    // Discovery answers on the native port's number.
    auto sock = base::UdpSocket::Dial(*base::Endpoint::Parse(s->Native));
    ASSERT_TRUE(sock);
    ASSERT_FALSE(sock->Send(std::string_view("WING?")));
    std::vector<std::byte> buf(1024);
    auto n = sock->Recv(std::span<std::byte>(buf), stop.get_token(), std::chrono::seconds(5));
    ASSERT_TRUE(n) << n.error().Message();
    // Only as many characters as expected are compared, so extra bytes at the end of the answer
    // don't matter.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), *n).substr(0, c.want.size()), c.want);
  }
}

TEST_F(SessionTest, FailuresToStart) {
  // With no record at all the error is ErrNotFound. Once show.json exists the start gets further
  // and fails on the missing console file, with a prefix saying so.
  EXPECT_TRUE(base::Is(StartSession(stop.get_token(), store, "gala", nullptr).error(), ErrNotFound));
  Write("planning/shows/gala/show.json", R"({"id":"gala","name":"Gala"})");
  auto s = StartSession(stop.get_token(), store, "gala", nullptr);
  ASSERT_FALSE(s);
  EXPECT_THAT(s.error().Message(), HasSubstr("the show's console: open "));
}

TEST_F(SessionTest, SavesOnlyWhatChangedUnlessForced) {
  makeShow(builtin());
  auto s = start();
  ASSERT_TRUE(s);
  const std::string console = Path("planning/shows/gala/console.json.gz");
  ASSERT_FALSE(s->Save(false));
  // Nothing changed, so the save succeeds without writing and both save times stay zero.
  EXPECT_TRUE(s->Saved().At.IsZero());
  EXPECT_TRUE(store.Show("gala")->Saved.IsZero());

  ASSERT_FALSE(s->Save(true));
  EXPECT_EQ(s->Saved().At, clock.Now());
  EXPECT_EQ(store.Show("gala")->Saved, clock.Now());

  ASSERT_FALSE(s->Sim->Set("/ch/1/name", std::string("Kick")));
  EXPECT_TRUE(s->Saved().Unsaved);
  // The show's folder is gone: the save fails and says so until one works.
  std::filesystem::rename(Path("planning/shows/gala"), Path("aside"));
  // The change is still pending, so even an unforced save tries to write, and fails.
  ASSERT_TRUE(s->Save(false));
  Session::SaveState st = s->Saved();
  EXPECT_TRUE(st.Unsaved);
  // The error names a temporary file: the console is not written straight to its final name.
  EXPECT_THAT(st.Error, HasSubstr("console.json.gz.tmp.gz"));
  std::filesystem::rename(Path("aside"), Path("planning/shows/gala"));
  // Moves time on so that the save time checked below can't be mistaken for that of the forced
  // save.
  clock.Advance(std::chrono::seconds(5));
  ASSERT_FALSE(s->Save(false));
  st = s->Saved();
  EXPECT_FALSE(st.Unsaved);
  EXPECT_EQ(st.Error, "");
  EXPECT_EQ(st.At, clock.Now());
  auto back = wingsim::Load(console);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Leaves.at("/ch/1/name").Args.at(0), wingsim::Arg(std::string("Kick")));
}

TEST_F(SessionTest, BandFileFollowsTheShowRecord) {
  // Even an empty snapshot is enough to start a session.
  makeShow(wingsim::Snapshot{});
  auto s = start();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->BandFile(), "");
  // Changes the record in the store and not through the session, which must notice without being
  // restarted.
  store.UpdateShow("gala", [](Show& sh) { sh.Band = "bands/rock.yaml"; });
  EXPECT_EQ(s->BandFile(), Path("planning/shows/gala/data/bands/rock.yaml"));
  // Ports reads only the two address texts, so a session that was never started will do.
  Session bare;
  bare.OSC = "127.0.0.1";
  bare.Native = "nonsense";
  EXPECT_EQ(bare.Ports(), std::make_pair(uint16_t{0}, uint16_t{0}));
}

TEST_F(SessionTest, ServeWithAnEndedStopSavesOnceWhenChanged) {
  makeShow(builtin());
  auto s = start();
  ASSERT_TRUE(s);
  ASSERT_FALSE(s->Sim->Set("/ch/2/name", std::string("Snare")));
  std::stop_source ended;
  // Stopped before Serve begins, so the call returns instead of blocking this thread. The one save
  // it still makes must pick up the change.
  ended.request_stop();
  EXPECT_FALSE(s->Serve(ended.get_token()));
  EXPECT_FALSE(s->Saved().Unsaved);
  EXPECT_FALSE(store.Show("gala")->Saved.IsZero());
}

}  // namespace
}  // namespace tovanel::planning

namespace tovanel::planning {
namespace {

// The native port and the discovery port are one number: when the UDP side
// of every port tried is taken, the search gives up after 20 listeners, each
// closed again.
TEST(NativePair, GivesUpAfterTwentyTakenPorts) {
  std::stop_source stop;
  int opened = 0, closed = 0;
  // A list, because a stop_callback can be neither moved nor copied and needs an element that
  // stays in place.
  std::list<std::stop_callback<std::function<void()>>> watch;
  auto pair = wingsim::NativePair::Pair(
      stop.get_token(),
      [&](std::stop_token own) -> base::Result<std::string> {
        // Each try gets its own stop token, so a listener whose UDP side is taken can be closed
        // without ending the search.
        watch.emplace_back(own, [&] { ++closed; });
        // Gives a new number on each try, 40000 up to 40019.
        return "127.0.0.1:" + std::to_string(40000 + opened++);
      },
      [](const std::string&) -> base::Result<std::string> { return std::unexpected(base::NewError("in use")); });
  ASSERT_FALSE(pair);
  EXPECT_TRUE(base::Is(pair.error(), wingsim::ErrNoFreePort));
  EXPECT_EQ(base::Wrap(pair.error(), "the show's console").Message(),
            "the show's console: no free port for its meters");
  EXPECT_EQ(opened, 20);
  EXPECT_EQ(closed, 20);
}

TEST(NativePair, TheListenerClosesWithTheOuterStop) {
  std::stop_source stop;
  bool closed = false;
  // An optional, because a stop_callback can't be assigned; each try destroys the old one and
  // builds a new one in place.
  std::optional<std::stop_callback<std::function<void()>>> watch;
  int tries = 0;
  auto pair = wingsim::NativePair::Pair(
      stop.get_token(),
      [&](std::stop_token own) -> base::Result<std::string> {
        // Dropping the old callback first means a late stop of an earlier try can't set the flag
        // after it is cleared.
        watch.reset();
        closed = false;  // the tries before were closed; this one counts
        watch.emplace(own, [&] { closed = true; });
        return std::string("127.0.0.1:4000");
      },
      [&](const std::string& addr) -> base::Result<std::string> {
        // The first two tries fail and the third is kept.
        if (++tries < 3) return std::unexpected(base::NewError("in use"));
        return addr;
      });
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->Port(), 4000);
  EXPECT_FALSE(closed);
  // Callbacks run inside request_stop, so the flag can be checked right after it without waiting.
  stop.request_stop();
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace tovanel::planning
