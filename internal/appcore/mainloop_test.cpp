// The main loop runs posted tasks in order and timers by its clock; a
// published value announces only real changes.

#include "internal/appcore/mainloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "internal/appcore/published.h"
#include "internal/base/clock.h"

namespace tovanel::appcore {
namespace {

using namespace std::chrono_literals;

class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop.clock = &clock;
    main = std::jthread([this](std::stop_token st) { loop.Serve(st); });
  }
  void TearDown() override {
    main.request_stop();
    main.join();
  }
  // What the loop has recorded, read on the loop.
  std::vector<std::string> Seen() {
    std::vector<std::string> out;
    loop.Call([&] { out = seen; });
    return out;
  }
  // Advances the clock once the loop sleeps toward its next timer.
  void Advance(base::Duration d) {
    ASSERT_TRUE(clock.BlockUntilDeadlineWithin(d));
    clock.Advance(d);
  }

  base::FakeClock clock;
  MainLoop loop;
  std::vector<std::string> seen;  // written on the loop only
  std::jthread main;
};

TEST_F(LoopTest, RunsTasksInOrderOnItsOwnThread) {
  std::thread::id where;
  for (int i = 0; i < 3; ++i) loop.Post([this, i] { seen.push_back("task " + std::to_string(i)); });
  loop.Call([&] { where = std::this_thread::get_id(); });
  EXPECT_EQ(Seen(), (std::vector<std::string>{"task 0", "task 1", "task 2"}));
  EXPECT_NE(where, std::this_thread::get_id());
  EXPECT_FALSE(loop.OnLoop());
}

TEST_F(LoopTest, TimersFollowTheClock) {
  loop.After(2s, [this] { seen.push_back("once"); });
  auto every = loop.Every(1s, 3s, [this] { seen.push_back("tick"); });
  auto cancelled = loop.After(1500ms, [this] { seen.push_back("cancelled"); });
  loop.Cancel(cancelled);
  EXPECT_TRUE(Seen().empty());
  Advance(1s);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"tick"}));
  Advance(1s);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"tick", "once"}));
  Advance(2s);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"tick", "once", "tick"}));
  loop.Cancel(every);
  loop.After(10s, [this] { seen.push_back("later"); });
  Advance(10s);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"tick", "once", "tick", "later"}));
}

TEST(Loop, CallAfterTheEndAnswersFalse) {
  MainLoop loop;
  {
    std::jthread main([&](std::stop_token st) { loop.Serve(st); });
    EXPECT_TRUE(loop.Call([] {}));
  }
  bool ran = false;
  EXPECT_FALSE(loop.Call([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(Published, AnnouncesOnlyChanges) {
  Published<std::string> name;
  std::vector<std::string> heard;
  name.Observe([&](const std::string& v) { heard.push_back(v); });
  EXPECT_TRUE(name.Update("FOH"));
  EXPECT_FALSE(name.Update("FOH"));
  name.Set("FOH");  // a reset that must be seen
  EXPECT_TRUE(name.Update(""));
  EXPECT_EQ(name.Get(), "");
  EXPECT_EQ(name.Announcements(), 3u);
  EXPECT_EQ(heard, (std::vector<std::string>{"FOH", "FOH", ""}));
}

}  // namespace
}  // namespace tovanel::appcore

namespace tovanel::appcore {
namespace {

// A window system's loop drives the main loop instead of Serve: it is woken
// for each task and timer, runs what is due, and learns the next due time.
TEST(LoopPump, RunsWhatIsDueAndTellsTheNextTimer) {
  base::FakeClock clock;
  MainLoop loop;
  loop.clock = &clock;
  std::atomic<int> wakes{0};
  loop.SetWaker([&] {
    ++wakes;
    wakes.notify_all();
  });
  std::vector<std::string> seen;
  EXPECT_EQ(loop.RunReady(), std::nullopt);
  loop.Post([&] { seen.push_back("task"); });
  auto start = clock.Mono();
  loop.After(2s, [&] { seen.push_back("timer"); });
  EXPECT_EQ(wakes.load(), 2);
  EXPECT_EQ(loop.RunReady(), start + 2s);
  EXPECT_EQ(seen, std::vector<std::string>{"task"});
  EXPECT_TRUE(loop.OnLoop());
  clock.Advance(2s);
  EXPECT_EQ(loop.RunReady(), std::nullopt);
  EXPECT_EQ(seen, (std::vector<std::string>{"task", "timer"}));
  // A call from another thread waits for the pump's next turn.
  std::jthread other([&] { loop.Call([&] { seen.push_back("call"); }); });
  wakes.wait(2);
  loop.RunReady();
  other.join();
  EXPECT_EQ(seen.back(), "call");
  loop.End();
  loop.Post([&] { seen.push_back("late"); });
  EXPECT_EQ(loop.RunReady(), std::nullopt);
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace tovanel::appcore
