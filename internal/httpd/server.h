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
// Connections are budgeted, the engine's own computer (127.0.0.1, ::1)
// included: MaxConns in all, of which ShortReserve are kept for short
// requests (the health check, a page's next call), so event streams and
// slow uploads never take the last of them. A connection that finds the
// others taken gets one of those: one request whose whole must arrive within
// ShortRequestTimeout, then it is closed; should its answer turn into an
// event stream, that takes the place of the oldest stream, or ends. A client
// address other than the engine's own computer (where the macOS app and a
// reverse proxy in front connect from, for many people) may hold
// MaxPerClient. A connection that would pass a limit first takes the place
// of one waiting idle for its next request after an answer (the one idle
// longest), then that of the oldest event stream (its page reconnects by
// itself); a client at its own limit with neither is answered 503 in a
// sentence and closed. At MaxConns in all the server accepts no more until
// one ends or is closed so; with someone waiting and none of those, the
// connection waiting longest for its first request makes room, answered 503
// in a sentence. A connection never ends unanswered to make room: one whose
// request came meanwhile is answered, then closed. One whose thread can't
// start (the system short of threads or memory) is answered 503 in a
// sentence (over TLS only closed) and the server goes on, saying so in the
// log once for the burst.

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

class TLSConfig;  // tls.h

struct Server {
  httpd::Handler Handler;
  // When set, every connection speaks TLS (tls.h): the handshake must end
  // within HeaderTimeout, and a connection can't be taken (TakeConn gives
  // none).
  std::shared_ptr<const TLSConfig> TLS;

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
  size_t ShortReserve = 8;
  // The whole of a request in a slot kept for short ones, header and body.
  base::Duration ShortRequestTimeout = std::chrono::seconds(2);
  size_t MaxHeaderBytes = 64 * 1024;

  std::shared_ptr<base::Logger> Log;

  // Serves connections from l until stop, then stops as above. Returns an
  // error only when accepting fails for good.
  base::Error Serve(base::TcpListener& l, std::stop_token stop);

  // Read-only: the connections open now.
  std::atomic<size_t> OpenConns{0};
};

}  // namespace tovanel::httpd
