#include "internal/state/writecheck.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/state/cache.h"
#include "internal/testkit/messages.h"

namespace tovanel::state {
namespace {

using namespace std::chrono_literals;
using std::string;
using testkit::Float;
using testkit::Msg;

// A console that answers the reads it has an answer for, and no other.
struct Answers {
  std::mutex mu;
  std::map<string, Reading> holds;
  std::vector<string> asked;

  base::Result<Reading> Read(const string& path) {
    std::lock_guard lock(mu);
    asked.push_back(path);
    auto it = holds.find(path);
    if (it == holds.end()) return std::unexpected(base::NewError("no reply"));
    return it->second;
  }
  std::vector<string> Asked() {
    std::lock_guard lock(mu);
    return asked;
  }
};

class WriteCheckTest : public ::testing::Test {
 protected:
  WriteCheckTest() {
    cache->clock = &clock;
    check.Cache = cache;
    check.clock = &clock;
    check.Read = [this](std::stop_token, const string& path) { return console.Read(path); };
  }
  ~WriteCheckTest() override {
    serving.request_stop();
    if (serving.joinable()) serving.join();
  }
  void Start() {
    serving = std::jthread([this](std::stop_token st) { (void)check.Serve(st); });
    ASSERT_TRUE(clock.BlockUntilWaiters(1));
  }
  // A write sent through the cache, as the relay's hook does it.
  void Wrote(const osc::Message& m) {
    cache->Write(m, "tablet");
    check.Wrote(m.Address);
  }
  // The wait for echoes ends; the check reads and waits again.
  void Due() {
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(300ms));
    clock.Advance(300ms);
    ASSERT_TRUE(clock.BlockUntilWaiters(1));
  }

  base::FakeClock clock;
  std::shared_ptr<Cache> cache = std::make_shared<Cache>();
  Answers console;
  WriteCheck check;
  std::jthread serving;
};

// What the console echoed is not read again; what it didn't is, after the
// wait, and the cache takes its answer: the value it holds, what it held
// before when it doesn't answer, or nothing for a path it never had.
TEST_F(WriteCheckTest, ReadsBackWhatTheConsoleDidNotEcho) {
  for (const string p : {"/ch/1/fdr", "/ch/9/fdr", "/ch/13/name"}) cache->Set(p, -10.0, "", "dump");
  console.holds["/ch/9/fdr"] = Reading{-10.0f, "-10.0"};
  Start();

  Wrote(Float("/ch/1/fdr", -20));
  Wrote(Msg("/ch/9/fdr", "ff", {-20.0f, -10.0f}));
  Wrote(Msg("/ch/13/name", "s", {string(70, 'x')}));
  Wrote(Float("/ch/8/in/set/g", 3));
  cache->Event(Float("/ch/1/fdr", -20));  // echoed
  EXPECT_TRUE(console.Asked().empty()) << "nothing read before the wait";
  Due();

  EXPECT_EQ(console.Asked(), (std::vector<string>{"/ch/13/name", "/ch/8/in/set/g", "/ch/9/fdr"}));
  EXPECT_EQ(cache->Get("/ch/1/fdr")->Value, Any(-20.0));
  EXPECT_EQ(cache->Get("/ch/9/fdr")->Value, Any(-10.0)) << "the console kept what it held";
  EXPECT_EQ(cache->Get("/ch/13/name")->Value, Any(-10.0)) << "no answer: what it held before";
  EXPECT_FALSE(cache->Get("/ch/8/in/set/g")) << "no answer, never held: nothing";
  auto log = cache->Changes(0, "", 0).Changes;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].Path, "/ch/1/fdr");
  for (const string p : {"/ch/1/fdr", "/ch/9/fdr", "/ch/13/name"}) EXPECT_FALSE(cache->Unanswered(p)) << p;

  // A path written again waits again, from its newest write.
  Wrote(Float("/ch/9/fdr", -30));
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(300ms));
  clock.Advance(200ms);
  Wrote(Float("/ch/9/fdr", -40));
  clock.Advance(200ms);
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(100ms));
  EXPECT_EQ(console.Asked().size(), 3u) << "not yet";
  clock.Advance(100ms);
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  EXPECT_EQ(console.Asked().size(), 4u);
  EXPECT_EQ(cache->Get("/ch/9/fdr")->Value, Any(-10.0));
}

}  // namespace
}  // namespace tovanel::state
