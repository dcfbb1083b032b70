/*
 * Checks the start-up question and the offer in previous.json against a fake clock, so deadlines
 * pass by Advance and not by real waiting. The question tests cover the fallback names, racing
 * answers, the timeout and a stop. PreviousTest uses a real Store in a temporary folder to follow
 * one note through ageing, deletion and clearing.
 */
#include "internal/virtualwing/question.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "internal/base/stop.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::virtualwing {
namespace {

using namespace std::chrono_literals;

TEST(Question, NamesAndEdition) {
  base::FakeClock clock;
  // Both names are made of spaces only, so they have to be treated as empty.
  Active a{.ID = "x", .Real = {.Name = " "}};
  Wing w{.Name = "  ", .Edition = "church"};
  auto q = NewQuestion(a, w, "", clock.Now(), 30s, &clock);
  EXPECT_EQ(q->Copy, "the virtual WING");
  EXPECT_EQ(q->Real, "the real console");
  EXPECT_EQ(q->Edition, "church");
  EXPECT_EQ(q->Deadline, clock.Now().Add(30s));
  EXPECT_EQ(q->Left(), 30s);
  EXPECT_EQ(NewQuestion(a, w, "theater", clock.Now(), 30s, &clock)->Edition, "theater");
}

TEST(Question, TheFirstOfManyAnswersWins) {
  base::FakeClock clock;
  auto q = NewQuestion({.ID = "x"}, {.Name = "Sun"}, "", clock.Now(), 30s, &clock);
  std::atomic<int> won{0};
  {
    // The inner scope ends by joining the threads, so won is final when it is read.
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        if (q->Answer(i % 2 == 0, "t" + std::to_string(i))) ++won;
      });
    }
  }
  EXPECT_EQ(won, 1);
  auto [a, answered] = q->Answered();
  ASSERT_TRUE(answered);
  // The clock hasn't moved, so this returns only because an answer is already stored.
  auto waited = q->Wait(std::stop_source().get_token());
  ASSERT_TRUE(waited);
  EXPECT_EQ(*waited, a);
}

TEST(Question, NobodyAnsweringMeansConnect) {
  base::FakeClock clock;
  auto q = NewQuestion({.ID = "x"}, {}, "", clock.Now(), 30s, &clock);
  std::optional<base::Result<Answer>> got;
  std::jthread waiter([&] { got = q->Wait(std::stop_source().get_token()); });
  // Makes sure the thread is really waiting on the clock, so that Advance tests the wake-up and
  // not a deadline that had passed beforehand.
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  clock.Advance(30s);
  waiter.join();
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(**got, (Answer{false, true, "nobody answered"}));
  EXPECT_EQ((*got)->Choice(), "connect");
  // The default took the one place there is, so a person's later answer is turned down.
  EXPECT_FALSE(q->Answer(true, "late"));
  EXPECT_EQ(q->Left(), base::Duration::zero());

  // With no time to wait, the default comes at once without the clock being moved.
  auto zero = NewQuestion({.ID = "x"}, {}, "", clock.Now(), 0s, &clock);
  EXPECT_TRUE(zero->Wait(std::stop_source().get_token())->Default);
}

TEST(Question, AStopLeavesItOpen) {
  base::FakeClock clock;
  auto q = NewQuestion({.ID = "x"}, {}, "", clock.Now(), 30s, &clock);
  std::stop_source stop;
  stop.request_stop();
  auto got = q->Wait(stop.get_token());
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), base::ErrStopped));
  // A stop stores nothing, so the question can still be answered afterwards.
  EXPECT_TRUE(q->Answer(true, "me"));
  EXPECT_EQ(q->Answered().first.Choice(), "stay");
}

class PreviousTest : public testkit::TempDirTest {
 protected:
  base::FakeClock clock;
  Store store{dir + "/virtual", &clock};
};

TEST_F(PreviousTest, OfferedForOneHour) {
  wingsim::Snapshot snap;
  auto w = store.Create({.Name = "Sun", .Snapshot = &snap});
  ASSERT_TRUE(w);
  EXPECT_FALSE(store.Previous().second);
  ASSERT_FALSE(store.SetPrevious({.ID = "sun", .Default = true}));
  auto [p, found] = store.Previous();
  ASSERT_TRUE(found);
  EXPECT_TRUE(p.Default);
  // Exactly one hour old is still offered; the extra second below ends it.
  clock.Advance(3600s);
  EXPECT_TRUE(store.Previous().second);
  clock.Advance(1s);
  EXPECT_FALSE(store.Previous().second);
  // Expiry is decided on reading and leaves the file where it is.
  EXPECT_TRUE(std::filesystem::exists(Path("virtual/previous.json")));

  Write("virtual/previous.json", R"({"id":"sun"})");  // no time: never too old
  EXPECT_TRUE(store.Previous().second);
  // Deleting the wing doesn't touch previous.json; the offer ends because its id no longer loads.
  ASSERT_FALSE(store.Delete("sun"));
  EXPECT_FALSE(store.Previous().second);
  EXPECT_FALSE(store.ClearPrevious());
  // The second call finds no file and still succeeds.
  EXPECT_FALSE(store.ClearPrevious());
}

}  // namespace
}  // namespace tovanel::virtualwing
