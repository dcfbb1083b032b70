/*
 * Runs feedback detectors over audio buffers on one worker thread and sends the resulting JSON
 * bodies over HTTP on another. Public calls on the bank wrap their work in a job on one first-in,
 * first-out list, and run() takes the jobs one by one, so the detectors need no lock of their own.
 * Calls that give back a value or must be finished on return go through sync(), which waits; the
 * others return once queued. A buffer travels from Feed() to detect(), then through ReportsBody()
 * to the poster.
 */
#include "internal/detector/bank.h"

#include <future>

#include <nlohmann/json.hpp>

#include "internal/appengine/http.h"

namespace tovanel::detector {

using namespace std::chrono_literals;

// ---- The sender ----

FindingsSender::FindingsSender(std::function<std::string()> adminURL, size_t capacity)
    : adminURL_(std::move(adminURL)), queue_(capacity) {
  thread_ = std::jthread([this](std::stop_token stop) {
    while (auto body = queue_.Pop(stop)) {
      // Neither the answer nor a failure is looked at: the engine marks the
      // listener as checking in by the posts that arrive.
      (void)appengine::Fetch({.method = "POST",
                              .url = adminURL_() + "api/feedback/findings",
                              .headers = {{"Content-Type", "application/json"}},
                              .body = std::move(*body),
                              .timeout = 1s});
    }
  });
}

FindingsSender::~FindingsSender() {
  thread_.request_stop();
  queue_.Close();
  // Assigning an empty jthread joins the old one here, while the queue and the address function
  // its loop uses still exist.
  thread_ = {};
}

bool FindingsSender::Post(std::string body) { return queue_.TryPush(std::move(body)); }

// ---- The bank ----

std::string ReportsBody(const std::map<Channel, std::vector<FeedbackFinding>>& found) {
  // Channels come out in ascending order, as the map holds them, and an empty map gives
  // {"reports":[]}. Text that can't be marshalled gives "", which detect() does not post.
  base::Json reports = base::Json::array();
  for (const auto& [ch, findings] : found) {
    base::Json list = base::Json::array();
    for (const auto& f : findings) list.push_back(FindingJSON(f));
    reports.push_back(base::Json{{"ch", ch}, {"findings", std::move(list)}});
  }
  auto text = base::MarshalJSON(base::Json{{"reports", std::move(reports)}});
  return text ? *text : std::string();
}

DetectorBank::DetectorBank(Poster post) : post_(std::move(post)) {
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

DetectorBank::~DetectorBank() {
  thread_.request_stop();
  thread_ = {};
}

bool DetectorBank::queue(Job job, bool droppable) {
  {
    base::MutexLock lock(mu_);
    if (droppable) {
      if (waitingFeeds_ >= kMaxWaiting) return false;
      ++waitingFeeds_;
      // The count falls as the job starts, not as it ends, so a buffer being worked on leaves its
      // place free: 256 can wait behind it. The inner lock works because run() lets go of mu_
      // before it calls a job.
      jobs_.push_back([this, job = std::move(job)] {
        {
          base::MutexLock inner(mu_);
          --waitingFeeds_;
        }
        job();
      });
    } else {
      jobs_.push_back(std::move(job));
    }
  }
  queued_.NotifyOne();
  return true;
}

// The job may refer to the caller's locals, since the caller stays in f.wait() while it runs. It
// is queued as not droppable: a dropped job would never set the promise.
void DetectorBank::sync(Job job) {
  std::promise<void> done;
  auto f = done.get_future();
  queue(
      [&] {
        job();
        done.set_value();
      },
      false);
  f.wait();
}

void DetectorBank::run(std::stop_token stop) {
  for (;;) {
    Job job;
    {
      base::MutexLock lock(mu_);
      // The wait gives true at a stop while jobs are left: they are dropped.
      if (!queued_.Wait(lock, stop, [&]() NO_THREAD_SAFETY_ANALYSIS { return !jobs_.empty(); }) ||
          stop.stop_requested()) {
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void DetectorBank::Reset(const std::vector<Channel>& channels, double rate, const SensitivityMap& sensitivity,
                         const WatchMap& watch) {
  sync([&] {
    detectors_.clear();
    for (Channel ch : channels) {
      // Only the channels asked for are walked. With channels 4, 2, 9 and sensitivities for 2, 9,
      // 11, channel 4 gets 0.5 and the entry for 11 is ignored.
      auto s = sensitivity.find(ch);
      auto d = FeedbackDetector::Make(rate, s != sensitivity.end() ? s->second : 0.5);
      if (!d) continue;  // no FFT: that channel goes unheard rather than the others
      auto w = watch.find(ch);
      (*d)->SetWatch(w != watch.end() ? w->second : std::vector<double>{});
      detectors_[ch] = std::move(*d);
    }
  });
}

void DetectorBank::Watch(WatchMap watch) {
  queue(
      [this, watch = std::move(watch)] {
        // The map replaces every detector's list: a channel missing from it ends with an empty
        // one, and entries without a detector have no effect.
        for (auto& [ch, d] : detectors_) {
          auto w = watch.find(ch);
          d->SetWatch(w != watch.end() ? w->second : std::vector<double>{});
        }
      },
      false);
}

void DetectorBank::Feed(Samples samples) {
  if (!queue([this, samples = std::move(samples)] { detect(samples); }, true)) {
    // Relaxed is enough, as the counter orders no other data.
    droppedBuffers_.fetch_add(1, std::memory_order_relaxed);
  }
}

void DetectorBank::CheckIn() {
  queue([this] { post(base::Json{{"reports", base::Json::array()}}); }, false);
}

void DetectorBank::Drain() {
  // Jobs run in order, so once this empty one has run, so has all that was queued before it.
  sync([] {});
}

std::vector<Channel> DetectorBank::Channels() {
  std::vector<Channel> out;
  sync([&] {
    for (const auto& [ch, d] : detectors_) out.push_back(ch);
  });
  return out;
}

std::vector<double> DetectorBank::WatchOf(Channel ch) {
  std::vector<double> out;
  sync([&] {
    auto d = detectors_.find(ch);
    // A channel without a detector gives the same empty list as a detector that watches nothing.
    if (d == detectors_.end()) return;
    for (const auto& w : d->second->Watches()) out.push_back(w.hz);
  });
  return out;
}

SensitivityMap DetectorBank::Sensitivities() {
  SensitivityMap out;
  sync([&] {
    for (const auto& [ch, d] : detectors_) out[ch] = d->Sensitivity();
  });
  return out;
}

void DetectorBank::detect(const Samples& samples) {
  std::map<Channel, std::vector<FeedbackFinding>> found;
  for (const auto& [ch, list] : samples) {
    auto d = detectors_.find(ch);
    if (d == detectors_.end()) continue;
    std::vector<FeedbackFinding> f;
    d->second->Feed(list, f);
    // Channels without findings are left out, and a buffer without any posts nothing at all. Empty
    // reports come from CheckIn() alone.
    if (!f.empty()) found[ch] = std::move(f);
  }
  if (found.empty()) return;
  std::string body = ReportsBody(found);
  if (!body.empty() && post_) post_(std::move(body));
}

void DetectorBank::post(const base::Json& body) {
  auto text = base::MarshalJSON(body);
  if (text && post_) post_(std::move(*text));
}

}  // namespace tovanel::detector
