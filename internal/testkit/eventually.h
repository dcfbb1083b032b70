#pragma once
// Waiting for a state that nothing signals (a handler between two of its
// steps, a file another process writes): the predicate is checked at once
// and then at a short, growing interval, up to a bound. Where a callback or a
// log line marks the moment, wait on it instead (waiters.h).
//
//   ASSERT_TRUE(testkit::Eventually([&] { return relay.Sessions().size() == 1; }));

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

namespace tovanel::testkit {

inline bool Eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  using namespace std::chrono_literals;
  const auto end = std::chrono::steady_clock::now() + timeout;
  auto step = std::chrono::microseconds(500);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(step);
    step = std::min<std::chrono::microseconds>(step * 2, 20ms);
  }
  return true;
}

}  // namespace tovanel::testkit
