#pragma once
// The live event stream's fan-out (GET /api/events), for this package's
// .cpp files only.
//
// One producer turns what happened into frames once for every open stream:
// each monitor event, each batch of OSC messages (every 250 ms), the status
// at every tick and the console and alert records when they change. The
// same bytes go to every page; a page joins with the full picture (status,
// the recent events, console, alerts) and then shares the batches.
//
//   auto place = streams.Reserve(r.Remote);    // or the sentence that refuses it
//   streams.AddSocket(std::move(*place), std::move(conn), osc);  // a connection taken from the admin listener
//   streams.Follow(w, r, osc);                // a stream written by its request's thread
//
// A connection taken from the admin listener is written by the fan-out over
// a non-blocking socket: the producer writes what each socket takes at
// once, one writer thread the rest once the socket has room, and it notices
// a page that went away; threads do not grow with pages. A stream that
// can't be taken (a phone's, a relayed one) is written by its own request's
// thread, woken once a batch. A page that falls behind by more than
// kMaxBacklog is dropped (its page reconnects and gets the full picture);
// it never holds up the others. The taken streams are bounded, in all and
// per computer other than this one: a page past a bound is refused before
// its stream starts, in a sentence, and the pages already in keep theirs
// (a crowd past the bound that took the place of the oldest would have
// every page of it reconnect in turn, for good).
//
// Wake-ups: a monitor event wakes the producer alone, which gathers what
// comes in the next moments (longer with more pages, at most kMaxGather)
// into one batch; ticks and OSC batches run on the injected clock.
//
// Locks: mu_ (the readers) before a reader's own lock (its queue and
// socket); the producer's wake-up has a leaf lock of its own. The sources
// (the monitor's views, the console and alert records) are called with
// none held.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/stop.h"
#include "internal/base/sync.h"
#include "internal/httpd/httpd.h"

namespace tovanel::monitor {
class Monitor;
}

namespace tovanel::admin {

// Streams handed to the fan-out when the start-up code sets no number.
inline constexpr size_t kDefaultStreams = 256;
// What one page may have waiting before it is dropped.
inline constexpr size_t kMaxBacklog = 1 << 20;
// The longest a batch gathers the events that follow its first, and what
// each open stream adds to the gathering.
inline constexpr base::Duration kMaxGather = std::chrono::milliseconds(20);
inline constexpr base::Duration kGatherPerStream = std::chrono::microseconds(20);

struct StreamSources {
  std::shared_ptr<monitor::Monitor> Monitor;  // may be absent
  // The console record; none without a state cache.
  std::function<std::optional<base::Json>()> Console;
  // The lead alerts as the stream sends them, and their revision.
  std::function<std::pair<base::Json, int64_t>()> Alerts;
  base::Duration Every{};  // the status tick; 1 s when zero
  base::Duration Batch{};  // the OSC messages' batch: 250 ms, or Every when that is shorter
  size_t MaxSockets = 0;   // streams taken over; kDefaultStreams when zero
  // Those of one computer other than this one (a quarter of MaxSockets
  // when zero).
  size_t MaxPerClient = 0;
  std::shared_ptr<base::Logger> Log;
  base::Clock* clock = nullptr;
};

class Streams {
 public:
  explicit Streams(StreamSources src);
  ~Streams();
  Streams(const Streams&) = delete;
  Streams& operator=(const Streams&) = delete;

  // A taken stream's place, held from Reserve until AddSocket takes it
  // over; given back when dropped unused.
  class Place {
   public:
    Place() = default;
    Place(Place&& o) noexcept;
    Place& operator=(Place&& o) noexcept;
    ~Place();

   private:
    friend class Streams;
    Place(Streams* s, std::string client) : s_(s), client_(std::move(client)) {}
    Streams* s_ = nullptr;
    std::string client_;  // empty for this computer
  };

  // A place for one more taken stream of the computer at peer, or the
  // sentence that refuses it: the fan-out holds as many as it may, or that
  // computer (other than this one) its share.
  base::Result<Place> Reserve(const base::Endpoint& peer) EXCLUDES(mu_);
  // Takes over a connection whose answer header went out, chunked, in the
  // place reserved for it: the fan-out writes its frames until the page
  // goes, falls behind or Close. osc: whether the page gets the OSC
  // messages.
  void AddSocket(Place place, base::TcpConn conn, bool osc) EXCLUDES(mu_);
  // Writes the stream through w on the calling thread until r's stop, the
  // page going away or a write failing.
  void Follow(httpd::ResponseWriter& w, httpd::Request& r, bool osc) EXCLUDES(mu_);
  // Ends every stream, each taken one with the end of its answer; later
  // connections are closed as they come.
  void Close() EXCLUDES(mu_);

  // Streams open now, taken or followed.
  size_t Open() const EXCLUDES(mu_);

 private:
  struct Reader;
  struct Chunk;
  class Wake;
  using ChunkPtr = std::shared_ptr<const Chunk>;

  void produce(std::stop_token stop) EXCLUDES(mu_);
  void writeOut(std::stop_token stop) EXCLUDES(mu_);
  // Adds r to the readers and to those the producer starts.
  void join(const std::shared_ptr<Reader>& r) EXCLUDES(mu_);
  void drop(const std::shared_ptr<Reader>& r, bool graceful) EXCLUDES(mu_);
  // Gives a taken stream's place back.
  void release(const std::string& client) EXCLUDES(mu_);
  void releaseLocked(const std::string& client) REQUIRES(mu_);
  std::vector<std::shared_ptr<Reader>> all() const EXCLUDES(mu_);

  base::Clock& clk() const { return base::ClockOr(src_.clock); }

  const StreamSources src_;
  const std::shared_ptr<Wake> wake_;
  mutable base::Mutex mu_;
  std::map<uint64_t, std::shared_ptr<Reader>> readers_ GUARDED_BY(mu_);
  uint64_t next_id_ GUARDED_BY(mu_) = 0;
  size_t sockets_ GUARDED_BY(mu_) = 0;  // places held, taken or reserved
  std::map<std::string, size_t> per_client_ GUARDED_BY(mu_);
  bool refusing_ GUARDED_BY(mu_) = false;  // since the last place given: logged once
  bool closed_ GUARDED_BY(mu_) = false;
  base::detail::Fd epoll_;
  base::EventFd stop_fd_;  // ends the writer's wait
  uint64_t watch_ = 0;     // the monitor's wake-up registration
  std::jthread producer_;
  std::jthread writer_;
};

}  // namespace tovanel::admin
