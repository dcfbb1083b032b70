#pragma once
// The detector bank: one FeedbackDetector per guarded console channel, all
// used on one serial queue (a thread of the bank's own), and the findings
// each buffer gives posted to the engine. Posting never waits: bodies go to
// a sender behind a bounded queue, which drops them when it is full.
//
//   DetectorBank bank(poster);
//   bank.Reset({3, 5}, 48000, {{3, 0.75}}, {{5, {2513.0}}});   // waits until done
//   bank.Feed({{3, samples3}, {5, samples5}});                   // queued
//   bank.CheckIn();                                              // {"reports": []}
//
// Reset runs synchronously on the queue, so buffers queued before it meet
// the old detectors and later ones the new; Watch, Feed and CheckIn are
// queued. Any thread but the bank's own (a job that waited on the queue
// would wait for itself).
//
// Locks: the bank has one, mu_, over the waiting jobs; it is held only to
// queue or take a job, never while a job runs, so the poster (and the
// sender's queue lock behind it) is always called without it. The sender
// holds no lock of its own beyond its queue's.

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/queue.h"
#include "internal/base/sync.h"
#include "internal/detector/detector.h"

namespace tovanel::detector {

using Channel = int;
using Samples = std::map<Channel, std::vector<float>>;
using WatchMap = std::map<Channel, std::vector<double>>;
using SensitivityMap = std::map<Channel, double>;

// Sends report bodies to POST api/feedback/findings, one at a time on a
// thread of its own, each with 1 s to go, none waited for by its giver and
// none looked at again.
class FindingsSender {
 public:
  // adminURL: the engine's base address, read at each post.
  explicit FindingsSender(std::function<std::string()> adminURL, size_t capacity = 64);
  ~FindingsSender();  // drops what is left and joins
  // False when the body was dropped (the queue is full).
  bool Post(std::string body);
  uint64_t Dropped() const { return queue_.Dropped(); }

 private:
  std::function<std::string()> adminURL_;
  base::BoundedQueue<std::string> queue_;
  std::jthread thread_;  // last
};

class DetectorBank {
 public:
  // post: takes a report body and never waits.
  using Poster = std::function<void(std::string body)>;

  // At most this many buffers wait for the queue; more are dropped, so a
  // bank that falls behind loses audio rather than the computer's memory.
  static constexpr size_t kMaxWaiting = 256;

  explicit DetectorBank(Poster post);
  ~DetectorBank();  // what is queued is dropped; the job running ends and the thread is joined
  DetectorBank(const DetectorBank&) = delete;
  DetectorBank& operator=(const DetectorBank&) = delete;

  void Reset(const std::vector<Channel>& channels, double rate, const SensitivityMap& sensitivity,
             const WatchMap& watch) EXCLUDES(mu_);
  void Watch(WatchMap watch) EXCLUDES(mu_);
  void Feed(Samples samples) EXCLUDES(mu_);
  void CheckIn() EXCLUDES(mu_);

  // Waits until what was queued before it has run (for tests and the
  // detect command).
  void Drain() EXCLUDES(mu_);
  // The channels that have a detector now (on the queue; for tests).
  std::vector<Channel> Channels() EXCLUDES(mu_);
  // A detector's watch list now, as frequencies (on the queue; for tests).
  std::vector<double> WatchOf(Channel ch) EXCLUDES(mu_);
  // Each detector's sensitivity (on the queue; for tests).
  SensitivityMap Sensitivities() EXCLUDES(mu_);
  uint64_t DroppedBuffers() const { return droppedBuffers_; }

 private:
  using Job = std::function<void()>;
  // Queues a job; false when the queue is full (feeds only are dropped).
  bool queue(Job job, bool droppable) EXCLUDES(mu_);
  void sync(Job job) EXCLUDES(mu_);
  void run(std::stop_token stop) EXCLUDES(mu_);
  void detect(const Samples& samples);
  void post(const base::Json& body);

  Poster post_;
  std::map<Channel, std::unique_ptr<FeedbackDetector>> detectors_;  // on the queue only

  base::Mutex mu_;
  base::CondVar queued_;  // a job was queued
  std::deque<Job> jobs_ GUARDED_BY(mu_);
  size_t waitingFeeds_ GUARDED_BY(mu_) = 0;  // the buffers among jobs_
  std::atomic<uint64_t> droppedBuffers_{0};
  std::jthread thread_;  // last
};

// The report body of one buffer: {"reports": [{"ch": 3, "findings": [...]}]}.
std::string ReportsBody(const std::map<Channel, std::vector<FeedbackFinding>>& found);

}  // namespace tovanel::detector
