#pragma once
// Giving memory back after a crowd has gone.
//
// A burst of pages, sessions or apps leaves the allocator holding what
// they used; it gives free pages back to the system only at the top of its
// heaps. The trimmer looks every kTrimEvery and hands back what lies free
// once there is more than kTrimOver of it, so the engine returns to its
// idle size within a minute of a crowd leaving.
//
//   services.push_back(app::MemoryTrimmer(log));

#include <cstddef>
#include <memory>

#include "internal/app/runner.h"
#include "internal/base/clock.h"
#include "internal/base/log.h"

namespace tovanel::app {

inline constexpr base::Duration kTrimEvery = std::chrono::seconds(20);
inline constexpr size_t kTrimOver = 4 << 20;

// The service; clock nullptr for the system's.
Service MemoryTrimmer(std::shared_ptr<base::Logger> log, base::Clock* clock = nullptr);

}  // namespace tovanel::app
