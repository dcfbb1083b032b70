/*
 * Checks a bounded queue through its public calls: pushes that refuse rather than wait, and pops
 * that end on an item, a timeout, a stop or a close. The first two tests run on one thread, so
 * order and counts are exact; the last two pop on a second thread and read its results only after
 * joining it.
 */
#include "internal/base/queue.h"

#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tovanel::base {
namespace {

using namespace std::chrono_literals;

TEST(BoundedQueue, FullQueueDropsAndCountsWithoutWaiting) {
  BoundedQueue<int> q(2);
  EXPECT_TRUE(q.TryPush(1));
  EXPECT_TRUE(q.TryPush(2));
  EXPECT_FALSE(q.TryPush(3));
  EXPECT_FALSE(q.TryPush(4));
  EXPECT_EQ(q.Dropped(), 2u);
  EXPECT_EQ(q.Size(), 2u);
  EXPECT_EQ(q.Capacity(), 2u);

  EXPECT_EQ(q.TryPop(), 1);  // oldest first
  EXPECT_TRUE(q.TryPush(5));
  // An empty stop token can never be stopped, so this returns only because an item is already
  // queued.
  EXPECT_EQ(q.Pop({}), 2);
  EXPECT_EQ(q.Pop({}), 5);
  EXPECT_EQ(q.TryPop(), std::nullopt);
  EXPECT_EQ(q.PopFor({}, 1ms), std::nullopt);
}

TEST(BoundedQueue, CloseRefusesPushesAndDrainsWhatIsLeft) {
  BoundedQueue<std::unique_ptr<int>> q(4);  // move-only items
  EXPECT_TRUE(q.TryPush(std::make_unique<int>(7)));
  q.Close();
  EXPECT_TRUE(q.Closed());
  EXPECT_FALSE(q.TryPush(std::make_unique<int>(8)));
  EXPECT_EQ(q.Dropped(), 0u);  // refused because closed, not because full
  auto v = q.Pop({});
  ASSERT_TRUE(v);
  EXPECT_EQ(**v, 7);
  EXPECT_EQ(q.Pop({}), std::nullopt);  // closed and drained: no waiting
}

TEST(BoundedQueue, PopEndsOnStopOrClose) {
  for (bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "close" : "stop");
    BoundedQueue<int> q(1);
    std::stop_source src;
    // Starts at 99 so that an empty result can only have come from Pop.
    std::optional<int> got = 99;
    std::jthread popper([&] { got = q.Pop(src.get_token()); });
    if (byClose) {
      q.Close();
    } else {
      src.request_stop();
    }
    popper.join();
    EXPECT_EQ(got, std::nullopt);
  }

  BoundedQueue<int> q(1);
  ASSERT_TRUE(q.TryPush(1));
  std::stop_source stopped;
  stopped.request_stop();
  EXPECT_EQ(q.Pop(stopped.get_token()), std::nullopt);  // a stop wins over a waiting item
  EXPECT_EQ(q.Size(), 1u);
}

TEST(BoundedQueue, ProducersAndConsumerAccountForEveryItem) {
  BoundedQueue<int> q(8);
  constexpr int kPerProducer = 2000;
  std::atomic<int> accepted{0};
  int received = 0;
  std::jthread consumer([&] {
    while (q.Pop({})) received++;
  });
  {
    // The end of this scope joins the producers before Close runs. A push refused by a closed
    // queue is not counted in Dropped, so closing earlier would break the sum below.
    std::vector<std::jthread> producers;
    for (int p = 0; p < 3; p++) {
      producers.emplace_back([&] {
        for (int i = 0; i < kPerProducer; i++) {
          if (q.TryPush(i)) accepted++;
        }
      });
    }
  }
  q.Close();
  consumer.join();
  EXPECT_EQ(received, accepted.load());
  // 3 producers times 2000 tries: accepted and dropped must add up to 6000.
  EXPECT_EQ(static_cast<uint64_t>(accepted.load()) + q.Dropped(), 3u * kPerProducer);
}

}  // namespace
}  // namespace tovanel::base
