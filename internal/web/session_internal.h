#pragma once
// One browser console session, for the package's .cpp files and tests.

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/queue.h"
#include "internal/base/stop.h"
#include "internal/base/sync.h"
#include "internal/httpd/websocket.h"
#include "internal/policy/policy.h"
#include "internal/ratelimit/ratelimit.h"
#include "internal/relay/records.h"
#include "internal/relay/tasks.h"
#include "internal/web/message_internal.h"
#include "internal/web/web.h"

namespace tovanel::web {

// The messages a session holds for a browser that reads slowly; more are
// dropped.
//
// A session's locks never nest: writing_ (one write at a time to the
// browser, the writer's or the console reader's direct one) and pendingMu_
// (the reads waiting for their answer) are each a leaf.
inline constexpr size_t kQueue = 256;

struct Conn {
  relay::Session info;
  std::string token;
  policy::Subject subject;
  std::unique_ptr<httpd::WebSocket> ws;
  base::UdpSocket upstream;
  std::atomic<int64_t> up{0};
  std::atomic<int64_t> down{0};
  base::BoundedQueue<std::string> out{kQueue};
  // Messages queued and not written yet: the writer counts one off once it
  // has written it, so a direct write never overtakes one.
  std::atomic<int64_t> backlog{0};
  std::atomic<int64_t> dropped{0};
  std::shared_ptr<ratelimit::Limiter> limiter;
  std::atomic<int64_t> limited{0};
  std::atomic<int64_t> cached{0};
  // The console's datagrams are read into this, several at a time, by the
  // browser's reader alone (fromConsole).
  std::optional<relay::detail::BatchReceiver> answers;
  std::once_flag once;
  std::string reason;  // set once, in close
  int code = 1000;     // the close's code, set once with the reason
  std::stop_source cancel;    // the session's: ends the writer
  std::stop_source upstreamStop;  // ends a wait held back for the rate limit
  base::Time expires;
  // When a message last went either way (steady clock nanoseconds): the
  // session idle longest makes room for a newcomer.
  std::atomic<int64_t> active{0};
  // The close frame is out (or the link shut): the session's reader sent it.
  base::Notifier closed;

  // Asks the session to close with the code and reason, from any thread,
  // without waiting for the browser: the first to ask sets them, and the
  // session's reader, woken, sends the close itself. A logout or a block
  // of many sessions answers at once however slowly their browsers read.
  void close(int c, std::string_view why) {
    std::call_once(once, [&] {
      reason = std::string(why);
      code = c;
      if (ws) ws->Interrupt();
      upstreamStop.request_stop();
    });
  }
  bool closing() const { return upstreamStop.stop_requested(); }
  void touch() {
    active.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                     std::chrono::steady_clock::now().time_since_epoch())
                     .count(),
                 std::memory_order_relaxed);
  }

  relay::Session snapshot() const {
    relay::Session s = info;
    s.BytesUp = up.load();
    s.BytesDown = down.load();
    s.Limited = limited.load();
    s.Cached = cached.load();
    return s;
  }

  // Writes one frame to the browser, one write at a time (the writer's and
  // a direct one). With onlyFirst, nothing is written while messages wait
  // in the queue (backlog), so a direct write never overtakes one: false,
  // and the caller queues it.
  bool write(std::string_view text, bool onlyFirst, base::Error& failed) EXCLUDES(writing_);
  // A read asked of the console at now, kept until its answer; at most
  // most reads are kept, and one already kept keeps its time.
  void asked(const std::string& address, std::chrono::steady_clock::time_point now, size_t most) EXCLUDES(pendingMu_);
  // How long ago the read of address was asked, taken off the reads kept;
  // none when it was not kept.
  std::optional<std::chrono::steady_clock::duration> answered(const std::string& address,
                                                              std::chrono::steady_clock::time_point now)
      EXCLUDES(pendingMu_);

 private:
  base::Mutex writing_;
  base::Mutex pendingMu_;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> pending_ GUARDED_BY(pendingMu_);
};

// Queues one message for the browser without waiting: a full queue drops
// it (the session's first drop is logged once).
void send(const Server& s, Conn& c, base::Logger& log, const Outbound& o);
// Writes one frame to the browser on the caller's thread when nothing
// waits in the queue before it (sparing the writer's wake-up), else queues
// it as send does. For the session's reader only, as it takes the console's
// answers: a browser slow to read holds it up for up to the write limit.
void sendNow(Conn& c, base::Logger& log, std::string text);

}  // namespace tovanel::web
