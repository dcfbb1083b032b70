#pragma once
// The HTTP/1.1 server: one thread per connection, bounded, with header and
// idle timeouts and a graceful stop.
//
//   auto l = base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0"));
//   httpd::Server srv{.Handler = router};
//   std::jthread t([&](std::stop_token st) { srv.Serve(*l, st); });
//
// Each connection runs on its own thread, so handlers may block. A stop
// closes idle connections at once and requests every handler's stop token
// (event streams end); answers being written get up to ShutdownGrace to
// finish, then every socket operation is stopped and the threads joined.
// Connections are budgeted: a client address (other than the engine's own
// computer, 127.0.0.1 and ::1) may hold MaxPerClient of them, other
// addresses together MaxConns less LocalReserve, so the health check and the
// macOS app always get in. A connection that would pass a limit first takes
// the place of one waiting idle for its next request (the one idle longest);
// with none idle it is answered 503 and closed. At MaxConns in all the server
// accepts no more until one ends or an idle one is closed.

#include <atomic>
#include <cstddef>
#include <memory>
#include <stop_token>

#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/httpd/httpd.h"

namespace tovanel::httpd {

struct Server {
  httpd::Handler Handler;

  // The whole request header must arrive within this time from its first
  // byte (and the first request within this time of connecting).
  base::Duration HeaderTimeout = std::chrono::seconds(10);
  // The whole request, header and body together, must arrive within this
  // time from its first byte, however steadily it trickles in.
  base::Duration RequestTimeout = std::chrono::seconds(30);
  // A kept-alive connection waits this long for the next request.
  base::Duration IdleTimeout = std::chrono::seconds(5);
  // A body read or an answer write that makes no progress for this long
  // ends the connection.
  base::Duration StallTimeout = std::chrono::minutes(1);
  // How long answers being written may go on after a stop. An answer stuck
  // on a client that stopped reading (an event stream in a background tab)
  // holds the stop this long, so it is well under the engine's 2 s for its
  // whole stop.
  base::Duration ShutdownGrace = std::chrono::seconds(1);
  size_t MaxConns = 512;
  size_t MaxPerClient = 32;
  size_t LocalReserve = 8;
  size_t MaxHeaderBytes = 64 * 1024;

  std::shared_ptr<base::Logger> Log;

  // Serves connections from l until stop, then stops as above. Returns an
  // error only when accepting fails for good.
  base::Error Serve(base::TcpListener& l, std::stop_token stop);

  // Read-only: the connections open now.
  std::atomic<size_t> OpenConns{0};
};

}  // namespace tovanel::httpd
