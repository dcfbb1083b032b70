// The bank on its queue: detectors made per channel at a reset, buffers for
// channels without one skipped, and the report bodies it hands on.

#include "internal/detector/bank.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/detector/detector_test.h"

namespace tovanel::detector {
namespace {

using ::testing::ElementsAre;

struct Posted {
  std::mutex mu;
  std::vector<std::string> bodies;
  DetectorBank::Poster Poster() {
    return [this](std::string b) {
      std::lock_guard lock(mu);
      bodies.push_back(std::move(b));
    };
  }
  std::vector<std::string> Get() {
    std::lock_guard lock(mu);
    return bodies;
  }
};

TEST(DetectorBank, ResetMakesOneDetectorPerChannel) {
  Posted posted;
  DetectorBank bank(posted.Poster());
  bank.Reset({4, 2, 9}, 48000, {{2, 0.75}, {9, 0.25}, {11, 0.75}}, {{4, {1000, 2000}}, {11, {500}}});
  EXPECT_THAT(bank.Channels(), ElementsAre(2, 4, 9));
  EXPECT_EQ(bank.Sensitivities(), (SensitivityMap{{2, 0.75}, {4, 0.5}, {9, 0.25}}));
  EXPECT_THAT(bank.WatchOf(4), ElementsAre(1000, 2000));
  EXPECT_TRUE(bank.WatchOf(2).empty());
  bank.Watch({{2, {3000}}});
  EXPECT_THAT(bank.WatchOf(2), ElementsAre(3000));
  EXPECT_TRUE(bank.WatchOf(4).empty());  // a channel left out of the map watches nothing
  // A reset replaces the map.
  bank.Reset({7}, 44100, {}, {});
  EXPECT_THAT(bank.Channels(), ElementsAre(7));
}

TEST(DetectorBank, PostsWhatItFinds) {
  Posted posted;
  DetectorBank bank(posted.Poster());
  bank.Reset({1}, 48000, {}, {});
  bank.CheckIn();
  auto tone = testsignal::RisingTone(48000, 2000, -60, 10, 3.0);
  for (size_t at = 0; at + 2048 <= tone.size(); at += 2048) {
    // Channel 2 has no detector: its samples are skipped.
    bank.Feed({{1, std::vector<float>(tone.begin() + at, tone.begin() + at + 2048)},
               {2, std::vector<float>(tone.begin() + at, tone.begin() + at + 2048)}});
    bank.Drain();
  }
  auto bodies = posted.Get();
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], R"({"reports":[]})");
  for (size_t i = 1; i < bodies.size(); ++i) {
    auto j = nlohmann::json::parse(bodies[i]);
    ASSERT_EQ(j["reports"].size(), 1u) << bodies[i];
    EXPECT_EQ(j["reports"][0]["ch"], 1);
    EXPECT_NEAR(j["reports"][0]["findings"][0]["hz"].get<double>(), 2000, 2);
  }
  EXPECT_EQ(bank.DroppedBuffers(), 0u);
}

// A bank whose queue is held up keeps a bounded number of buffers and drops
// the rest, counted; check-ins and watch lists are never dropped, and once
// the queue moves again buffers are taken again.
TEST(DetectorBank, DropsBuffersPastTheBoundWhileHeldUp) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  Posted posted;
  auto record = posted.Poster();
  bool first = true;  // the bank's thread only
  DetectorBank bank([&](std::string body) {
    record(std::move(body));
    if (std::exchange(first, false)) {
      entered.set_value();
      released.wait();
    }
  });
  bank.Reset({1}, 48000, {}, {});
  bank.CheckIn();
  entered.get_future().wait();  // the bank's thread is in the poster now

  constexpr size_t kOver = 7;
  for (size_t i = 0; i < DetectorBank::kMaxWaiting + kOver; ++i) bank.Feed({{1, std::vector<float>(2048, 0.0f)}});
  EXPECT_EQ(bank.DroppedBuffers(), kOver);
  bank.CheckIn();
  bank.Watch({{1, {1500}}});
  EXPECT_EQ(bank.DroppedBuffers(), kOver);

  release.set_value();
  bank.Drain();
  EXPECT_THAT(posted.Get(), ElementsAre(R"({"reports":[]})", R"({"reports":[]})"));  // silence finds nothing
  EXPECT_THAT(bank.WatchOf(1), ElementsAre(1500));
  for (size_t i = 0; i < DetectorBank::kMaxWaiting; ++i) bank.Feed({{1, std::vector<float>(2048, 0.0f)}});
  bank.Drain();
  EXPECT_EQ(bank.DroppedBuffers(), kOver);
}

TEST(DetectorBank, ReportsBody) {
  EXPECT_EQ(ReportsBody({}), R"({"reports":[]})");
  EXPECT_EQ(ReportsBody({{3, {{2513.4, -18.2, 12.5, 0.71, std::nullopt}}},
                         {5, {{1000, -20, -90, 0.9, "approach"}, {2000.5, -3, 8, 0.6, std::nullopt}}}}),
            R"({"reports":[{"ch":3,"findings":[{"hz":2513.4,"level_db":-18.2,"growth_db_s":12.5,"confidence":0.71}]},)"
            R"({"ch":5,"findings":[{"hz":1000,"level_db":-20,"growth_db_s":-90,"confidence":0.9,"kind":"approach"},)"
            R"({"hz":2000.5,"level_db":-3,"growth_db_s":8,"confidence":0.6}]}]})");
}

}  // namespace
}  // namespace tovanel::detector
