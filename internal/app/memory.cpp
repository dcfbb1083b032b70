/*
 * A service loop that reads malloc's statistics between sleeps and trims the heap when enough lies
 * free, until the stop token ends a sleep.
 */
#include "internal/app/memory.h"

#include <malloc.h>

namespace tovanel::app {

Service MemoryTrimmer(std::shared_ptr<base::Logger> log, base::Clock* clock) {
  return Service{"memory", [log = std::move(log), clock](std::stop_token stop) -> base::Error {
                   base::Clock& c = base::ClockOr(clock);
                   while (c.Sleep(stop, kTrimEvery)) {
                     const struct mallinfo2 info = ::mallinfo2();
                     // Exactly 4 MiB (4194304 bytes) free already trims; one byte less waits for
                     // the next round.
                     if (info.fordblks < kTrimOver) continue;
                     ::malloc_trim(0);
                     // The figure was read before the trim, so it isn't the amount handed back.
                     base::LoggerOr(log).Debug("memory: gave free memory back",
                                               {{"free_bytes", static_cast<int64_t>(info.fordblks)}});
                   }
                   return {};
                 }};
}

}  // namespace tovanel::app
