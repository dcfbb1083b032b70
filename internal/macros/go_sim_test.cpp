// GOs pressed together against the simulated console on loopback: the cue at
// the pointer plays once, never once per press, and the next GO plays the
// next cue.

#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/assistant/simservice_test.h"
#include "internal/macros/macros.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::macros {
namespace {

// The console, but the first write is held until every other GO has either
// answered or written too: the first GO is still playing while the others
// come, however the threads are scheduled.
class HoldsTheFirstWrite final : public assistant::ForwardingConsole {
 public:
  HoldsTheFirstWrite(std::shared_ptr<assistant::Console> inner, int others)
      : ForwardingConsole(std::move(inner)), others_(others) {}

  base::Result<osc::Message> Set(std::string_view path, const osc::Value& value,
                                 const console::Value& current) override {
    hold();
    return inner_->Set(path, value, current);
  }
  base::Result<std::vector<osc::Message>> SetMany(std::span<const console::Client::Write> writes) override {
    hold();
    return inner_->SetMany(writes);
  }
  // A GO other than the one writing has answered.
  void Answered() {
    std::lock_guard lock(mu_);
    ++answered_;
    cv_.notify_all();
  }

 private:
  void hold() {
    std::unique_lock lock(mu_);
    const int me = writers_++;
    cv_.notify_all();
    if (me > 0) return;
    // A bound only so that a broken manager fails the test instead of
    // hanging it; the wait ends on the others' signal.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return answered_ + writers_ - 1 >= others_; });
  }

  const int others_;
  std::mutex mu_;
  std::condition_variable cv_;
  int writers_ = 0;
  int answered_ = 0;
};

class GoTogether : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    Fill();
    gate_ = std::make_shared<HoldsTheFirstWrite>(svc_.Console, kGOs - 1);
    auto change = std::make_shared<assistant::Service>(svc_);
    change->Console = gate_;
    auto opened = Open(change, tmp_.Path("macros.json"));
    ASSERT_TRUE(opened) << opened.error().Message();
    m_ = *opened;
    for (const auto& [name, path] : kCues) {
      auto put = m_->Put(name, "snap", 0, "", {{path, -10.0, 0}});
      ASSERT_TRUE(put) << put.error().Message();
    }
  }
  void TearDown() override {
    if (m_) m_->Finish();
  }

  // The journal's entries of a macro's runs.
  int Runs(const std::string& name) {
    int n = 0;
    for (const assistant::Entry& e : journal_->Entries(0)) n += e.Reason == "macro: " + name ? 1 : 0;
    return n;
  }

  // A fader as the console holds it, in dB (its steps are not whole dB).
  double SimDB(const std::string& path) { return std::stod(SimText(path)); }

  static constexpr int kGOs = 3;
  const std::vector<std::pair<std::string, std::string>> kCues = {
      {"A", "/ch/1/fdr"}, {"B", "/ch/2/fdr"}, {"C", "/ch/3/fdr"}};
  testkit::TempDir tmp_;
  std::shared_ptr<HoldsTheFirstWrite> gate_;
  std::shared_ptr<Manager> m_;
};

TEST_F(GoTogether, ThreeGOsAtOncePlayTheCueOnceAndTheNextGOPlaysTheNext) {
  const std::string before = SimText("/ch/2/fdr");
  std::latch start(kGOs);
  std::vector<std::string> said(kGOs);  // "" for a GO that played
  {
    std::vector<std::jthread> gos;
    for (int i = 0; i < kGOs; ++i) {
      gos.emplace_back([&, i] {
        start.arrive_and_wait();
        auto went = m_->Go(assistant::Context(), {});
        if (went) return;
        said[i] = went.error().Message();
        gate_->Answered();
      });
    }
  }

  int played = 0;
  for (const std::string& words : said) {
    if (words.empty()) {
      ++played;
      continue;
    }
    EXPECT_EQ(words, "GO is still playing \"A\": press GO again once it has played");
  }
  EXPECT_EQ(played, 1) << "one GO plays the cue, the others are told why";
  EXPECT_EQ(Runs("A"), 1) << "the cue at the pointer played once";
  EXPECT_EQ(Runs("B"), 0);
  EXPECT_NEAR(SimDB("/ch/1/fdr"), -10.0, 0.05);
  EXPECT_EQ(SimText("/ch/2/fdr"), before) << "the next cue waits for its own GO";
  EXPECT_EQ(m_->Status().Next, 1);

  auto next = m_->Go(assistant::Context(), {});
  ASSERT_TRUE(next) << next.error().Message();
  EXPECT_EQ(m_->Name(next->ID), "B");
  EXPECT_EQ(Runs("B"), 1);
  EXPECT_NEAR(SimDB("/ch/2/fdr"), -10.0, 0.05);
  EXPECT_EQ(m_->Status().Next, 2);
}

}  // namespace
}  // namespace tovanel::macros
