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

#include "internal/midi/midi.h"

namespace tovanel::midi {

class FakeSource final : public Source {
 public:
  void Push(Event e);
  // The read after the events pushed so far returns err.
  void Fail(base::Error err);
  base::Error Read(std::stop_token stop, const std::function<void(const Event&)>& each) override;

  // Blocks until n events in all have been handed out and their callbacks
  // have returned (false after timeout, real time).
  bool WaitHandled(size_t n, base::Duration timeout = std::chrono::seconds(30));
  // How many times Read was called.
  size_t Reads();

 private:
  struct Item {
    Event event{};
    base::Error fail{};
    bool failing = false;
  };
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<Item> queue_;  // guarded by mu_
  size_t handled_ = 0;      // guarded by mu_
  size_t reads_ = 0;        // guarded by mu_
};

}  // namespace tovanel::midi
