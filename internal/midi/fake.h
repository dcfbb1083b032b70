#pragma once
// A MIDI source for tests: what a test pushes is read in order, and a
// failure it queues is the next read's answer.
//
//   auto src = std::make_shared<midi::FakeSource>();
//   src->Push({.Kind = midi::Kind::kNoteOn, .Channel = 15, .Number = 1, .Value = 127});
//   ASSERT_TRUE(src->WaitHandled(1));   // its reader's callback has returned

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

#include "internal/base/sync.h"
#include "internal/midi/midi.h"

namespace tovanel::midi {

class FakeSource final : public Source {
 public:
  void Push(Event e) EXCLUDES(mu_);
  // The read after the events pushed so far returns err.
  void Fail(base::Error err) EXCLUDES(mu_);
  base::Error Read(std::stop_token stop, const std::function<void(const Event&)>& each) override EXCLUDES(mu_);

  // Blocks until n events in all have been handed out and their callbacks
  // have returned (false after timeout, real time).
  bool WaitHandled(size_t n, base::Duration timeout = std::chrono::seconds(30)) EXCLUDES(mu_);
  // How many times Read was called.
  size_t Reads() EXCLUDES(mu_);

 private:
  struct Item {
    Event event{};
    base::Error fail{};
    bool failing = false;
  };
  base::Mutex mu_;  // a leaf, let go while a callback runs
  base::CondVar cv_;
  std::deque<Item> queue_ GUARDED_BY(mu_);
  size_t handled_ GUARDED_BY(mu_) = 0;
  size_t reads_ GUARDED_BY(mu_) = 0;
};

}  // namespace tovanel::midi
