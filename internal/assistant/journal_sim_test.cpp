// A GO on the simulated console while the journal's disk stops answering:
// the change is made on the console and said with the disk's warning, not
// held until the disk comes back, and its entry reaches the file after.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/base/files.h"
#include "internal/assistant/simservice_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::assistant {
namespace {

class StalledDiskSim : public SimServiceTest {
 public:
  // The disk the journal's writer writes to: once it stalls, the next
  // batch of lines hangs there until it answers.
  std::mutex mu_;
  std::condition_variable cv_;
  bool stalls_ = false;
  bool hanging_ = false;
  bool answers_ = false;
  void Hang() {
    std::unique_lock lock(mu_);
    if (!stalls_) return;
    hanging_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return answers_; });
  }
  void Answer() {
    std::lock_guard lock(mu_);
    answers_ = true;
    cv_.notify_all();
  }

 protected:
  testkit::TempDir tmp_{"journal-sim"};
};

TEST_F(StalledDiskSim, AGoIsMadeWithTheDisksWarningAndItsEntryLandsAfter) {
  Fill();
  const std::string path = tmp_.Path("journal.jsonl");
  auto opened = OpenJournal(path, &clock_);
  ASSERT_TRUE(opened) << opened.error().Message();
  std::shared_ptr<FileJournal> j = std::move(*opened);
  j->BeforeDisk = [this] { Hang(); };
  svc_.Journal = j;
  std::optional<base::Result<Recorded>> first;
  {
    std::jthread go;
    // Whatever fails, the disk answers before the GO is joined.
    struct Answers {
      StalledDiskSim& t;
      ~Answers() { t.Answer(); }
    } answers{*this};
    // A change before: the file is there and space is held ahead.
    auto before = svc_.Set(ctx_, "soundcheck", {{"/ch/3/fdr", -8.0}});
    ASSERT_TRUE(before && !before->Unsure) << (before ? WarningOf(*before) : before.error().Message());
    {
      std::lock_guard lock(mu_);
      stalls_ = true;
    }
    go = std::jthread([&] { first = svc_.Set(ctx_, "GO", {{"/ch/1/fdr", -5.0}}); });
    {
      std::unique_lock lock(mu_);
      ASSERT_TRUE(cv_.wait_for(lock, std::chrono::seconds(30), [this] { return hanging_; }));
    }
    ASSERT_TRUE(clock_.BlockUntilDeadlineWithin(kSaveWait)) << "the GO waits for its line, with a deadline";
    clock_.Advance(kSaveWait);
    go.join();
    ASSERT_TRUE(first && *first) << (first ? (*first).error().Message() : "no answer");

    // Still stalled: the next GO is made at once, and said so too.
    auto second = svc_.Set(ctx_, "GO", {{"/ch/2/fdr", -7.0}});
    ASSERT_TRUE(second) << second.error().Message();
    for (const Recorded* r : {&**first, &*second}) {
      SCOPED_TRACE(r->Entry.Reason + " " + std::to_string(r->Entry.ID));
      EXPECT_EQ(WarningOf(*r),
                "the change was made, but the history couldn't be written, so it isn't in it yet: it is written as "
                "soon as it can be");
      const std::optional<Entry> kept = j->Get(r->Entry.ID);
      ASSERT_TRUE(kept);
      ASSERT_EQ(kept->Changes.size(), 1u);
      EXPECT_FALSE(kept->Changes[0].Unconfirmed) << "read back, in memory";
    }
    EXPECT_EQ(second->Entry.ID, (*first)->Entry.ID + 1);
    auto level = client_->Get(console::Context(), "/ch/1/fdr");
    ASSERT_TRUE(level);
    EXPECT_NEAR(state::Number(level->Raw).value_or(0), -5, 0.05) << "the console took the GO";
  }
  const int64_t id = (*first)->Entry.ID;
  // The disk answered; the journal closed writes what is left.
  svc_.Journal.reset();
  j.reset();
  auto again = OpenJournal(path, &clock_);
  ASSERT_TRUE(again) << again.error().Message();
  ASSERT_EQ((*again)->Size(), 3u) << base::ReadFile(path).value_or("");
  for (const auto& [entry, leaf] : {std::pair{id, "/ch/1/fdr"}, std::pair{id + 1, "/ch/2/fdr"}}) {
    SCOPED_TRACE(leaf);
    const std::optional<Entry> e = (*again)->Get(entry);
    ASSERT_TRUE(e);
    ASSERT_EQ(e->Changes.size(), 1u);
    EXPECT_EQ(e->Changes[0].Path, leaf);
    auto now = client_->Get(console::Context(), leaf);
    ASSERT_TRUE(now);
    EXPECT_EQ(e->Changes[0].AfterDisplay, now->Display) << "the file holds the read-back, as the console has it";
  }
}

}  // namespace
}  // namespace tovanel::assistant
