#pragma once
// For tests of the change service against the simulated console: a settle
// wait that passes at once on the fake clock, and a simulator value stored
// in the state cache as a full read of the console stores it.

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

#include "internal/base/clock.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::assistant {

inline constexpr base::Duration kTestSettle = std::chrono::milliseconds(150);

// Lets every settle wait pass at once: whenever a wait on the fake clock is
// armed within the settle time, the clock moves on by it.
class Settler {
 public:
  explicit Settler(base::FakeClock& clock)
      : t_([&clock](std::stop_token st) {
          while (!st.stop_requested()) {
            if (clock.BlockUntilDeadlineWithin(kTestSettle, std::chrono::milliseconds(20))) clock.Advance(kTestSettle);
          }
        }) {}

 private:
  std::jthread t_;
};

// The leaf's value and display text, as a full read stores them.
inline void CacheDump(state::Cache& cache, const std::string& path, const wingsim::Reply& reply) {
  osc::Message m = reply.Message(path);
  if (m.Args.empty()) return;
  std::string display;
  if (m.Args.size() >= 2 && std::holds_alternative<std::string>(m.Args[0])) display = std::get<std::string>(m.Args[0]);
  cache.Set(path, m.Args.back(), display, std::string(state::kSourceDump));
}

}  // namespace tovanel::assistant
