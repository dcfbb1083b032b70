#include "internal/relay/tasks.h"

#include <chrono>

namespace tovanel::relay::detail {

void SetBuffers(int fd, int bytes) {
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

// ---- SharedSocket ----

base::Error SharedSocket::Send(std::span<const std::byte> data) {
  std::shared_lock lock(mu_);
  if (closed_) return ErrClosed;
  return sock_.Send(data);
}

base::Error SharedSocket::SendTo(std::span<const std::byte> data, const base::Endpoint& to) {
  std::shared_lock lock(mu_);
  if (closed_) return ErrClosed;
  return sock_.SendTo(data, to);
}

void SharedSocket::Close() {
  std::unique_lock lock(mu_);
  if (closed_) return;
  closed_ = true;
  sock_.Close();
}

bool SharedSocket::Closed() const {
  std::shared_lock lock(mu_);
  return closed_;
}

base::Endpoint SharedSocket::LocalEndpoint() const {
  std::shared_lock lock(mu_);
  if (closed_) return {};
  return sock_.LocalEndpoint();
}

// ---- Timers ----

void Timers::Start(base::Clock& clock) {
  clock_ = &clock;
  thread_ = std::jthread([this](std::stop_token st) { Run(st); });
}

void Timers::After(base::Duration d, std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (clock_ == nullptr || thread_.get_stop_token().stop_requested()) return;
    base::MonoTime due = clock_->Mono() + (d > base::Duration::zero() ? d : base::Duration::zero());
    bool earliest = items_.empty() || due < items_.top().due;
    items_.push(Item{due, seq_++, std::move(fn)});
    if (!earliest) return;
    changed_++;
  }
  cv_.notify_all();
}

void Timers::Stop() {
  if (thread_.joinable()) {
    {
      // Under the lock, so After sees the stop and a waiting Run wakes.
      std::lock_guard lock(mu_);
      thread_.request_stop();
    }
    cv_.notify_all();
    thread_.join();
  }
  std::priority_queue<Item, std::vector<Item>, Later> dropped;
  {
    std::lock_guard lock(mu_);
    std::swap(dropped, items_);
  }
  // The dropped callbacks (and what they hold) go here, outside the lock.
}

void Timers::Run(std::stop_token stop) {
  using namespace std::chrono_literals;
  base::Clock& c = *clock_;
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (items_.empty()) {
      uint64_t seen = changed_;
      // An idle wait has a far but finite end, so no deadline overflows.
      c.WaitUntil(lock, cv_, stop, c.Mono() + 1h, [&] { return changed_ != seen; });
      continue;
    }
    base::MonoTime due = items_.top().due;
    if (c.Mono() >= due) {
      std::function<void()> fn = std::move(const_cast<Item&>(items_.top()).fn);
      items_.pop();
      lock.unlock();
      fn();
      fn = nullptr;
      lock.lock();
      continue;
    }
    uint64_t seen = changed_;
    c.WaitUntil(lock, cv_, stop, due, [&] { return changed_ != seen; });
  }
}

// ---- Pool ----

void Pool::Start(int workers, size_t backlog) {
  queue_ = std::make_unique<base::BoundedQueue<std::function<void()>>>(backlog);
  for (int i = 0; i < workers; i++) {
    workers_.emplace_back([q = queue_.get()](std::stop_token st) {
      while (auto job = q->Pop(st)) (*job)();
    });
  }
}

bool Pool::TrySubmit(std::function<void()> job) {
  if (!queue_) return false;
  return queue_->TryPush(std::move(job));
}

void Pool::Stop() {
  if (!queue_) return;
  queue_->Close();
  for (auto& w : workers_) w.request_stop();
  workers_.clear();  // joins
  while (queue_->TryPop()) {
  }
  queue_.reset();
}

}  // namespace tovanel::relay::detail
