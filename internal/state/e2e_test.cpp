// The refresher, reader and cache against the simulated console on loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "internal/base/log.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"
#include "internal/state/reader.h"
#include "internal/state/refresher.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::state {
namespace {

using namespace std::chrono_literals;
using std::string;

// Counts the refresher's finished reads from its log lines.
class Reads {
 public:
  base::LogOutput Output() {
    return [this](std::string_view line) -> base::Error {
      if (line.find("state: read complete") != std::string_view::npos) {
        std::lock_guard lock(mu_);
        ++n_;
        cv_.notify_all();
      }
      return {};
    };
  }
  // Waits until n reads have finished (the limit only ends a broken test).
  bool Wait(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 120s, [&] { return n_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int n_ = 0;
};

TEST(StateE2E, FullReadFillsTheCacheAndARefreshLogsWhatChanged) {
  auto console = wingsim::TestConsole::Start();
  ASSERT_TRUE(console) << console.error().Message();
  auto& sim = (*console)->Sim();

  auto cache = std::make_shared<Cache>();
  auto reader = std::make_shared<Reader>();
  reader->Upstream = (*console)->OSCAddr();
  reader->Timeout = 1s;
  reader->MinInterval = 100us;  // as against the engine's own simulated console
  cache->ExpectFullRead();
  EXPECT_FALSE(cache->Readiness().Complete);

  Reads reads;
  auto r = std::make_shared<Refresher>();
  r->Cache = cache;
  r->Reader = reader;
  r->Log = base::NewLogger("info", "text", reads.Output());
  std::jthread serve([r](std::stop_token st) { EXPECT_FALSE(r->Serve(st)); });

  ASSERT_TRUE(reads.Wait(1));
  EXPECT_TRUE(cache->Readiness().Complete);
  auto first = cache->Stats();
  EXPECT_EQ(first.ReadErrors, 0) << first.LastError;
  EXPECT_GT(first.Values, 1000);
  EXPECT_EQ(cache->Seq(), 0);  // a first read logs nothing

  // Every leaf of the simulated console is in the cache, from the dump;
  // status leaves such as /ch/1/$fdr are left to the dumps of their nodes,
  // which carry them without the "$". A "$" sub-node deeper than the root's
  // children (the recorder card's /cards/wlive/1/$stat) is in no node dump,
  // and the reader takes the dumped node above it as read whole.
  auto underStatusNode = [](const string& path) {
    size_t step = 0;
    for (size_t at = path.find('/'); at != string::npos; at = path.find('/', at + 1), ++step) {
      bool last = path.find('/', at + 1) == string::npos;
      if (step >= 2 && !last && path.compare(at + 1, 1, "$") == 0) return true;
    }
    return false;
  };
  auto snap = sim.Snapshot();
  int missing = 0;
  for (const auto& [path, reply] : snap.Leaves) {
    if (path.compare(path.rfind('/') + 1, 1, "$") == 0 || underStatusNode(path)) continue;
    auto v = cache->Get(path);
    if (!v) {
      if (++missing <= 10) ADD_FAILURE() << path << " was not read";
      continue;
    }
    EXPECT_EQ(v->Source, "dump") << path;
  }
  EXPECT_EQ(missing, 0);

  // A change made at the console shows in the next read, once, as a dump.
  ASSERT_FALSE(sim.Set("/ch/1/name", string("Kick In")));
  ASSERT_TRUE(r->Refresh());
  ASSERT_TRUE(reads.Wait(2));
  EXPECT_EQ(cache->Get("/ch/1/name")->Value, Any(string("Kick In")));
  auto changes = cache->Changes(0, "/ch/1", 0);
  ASSERT_EQ(changes.Changes.size(), 1u);
  EXPECT_EQ(changes.Changes[0].Path, "/ch/1/name");
  EXPECT_EQ(changes.Changes[0].Source, "dump");
  EXPECT_EQ(changes.Changes[0].After, Any(string("Kick In")));
  EXPECT_EQ(cache->Stats().ReadErrors, 0) << cache->Stats().LastError;
}

}  // namespace
}  // namespace tovanel::state
