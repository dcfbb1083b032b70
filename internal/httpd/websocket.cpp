#include "internal/httpd/websocket.h"

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stop_token>

#include "internal/base/stop.h"

namespace tovanel::httpd {

namespace beast = boost::beast;
namespace ws = boost::beast::websocket;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;

bool WantsWebSocket(const Request& r) {
  if (r.Method != "GET") return false;
  if (!EqualFold(r.Header.Get("Upgrade"), "websocket")) return false;
  for (std::string_view v : r.Header.Values("Connection")) {
    while (!v.empty()) {
      size_t comma = v.find(',');
      std::string_view part = v.substr(0, comma);
      if (EqualFold(base::TrimSpace(part), "upgrade")) return true;
      v = comma == std::string_view::npos ? std::string_view() : v.substr(comma + 1);
    }
  }
  return false;
}

namespace {

// The socket under the stream. When a message is due soon (Expect), or
// one came a moment ago (Linger), a read that would sleep polls the socket
// for a while first: on loopback, waking a sleeping thread takes longer
// than the peer takes to answer, and so does the wake-up's own call.
// Otherwise it sleeps on the socket and the wake-up that Expect signals,
// which Expect spares while the reader is awake.
class SpinSocket : public tcp::socket {
 public:
  using tcp::socket::socket;

  base::EventFd wake;
  std::atomic<int64_t> spin_ns{0};    // the next wait's poll, taken once
  std::atomic<int64_t> linger_ns{0};  // the poll after each message
  std::atomic<bool> asleep{false};    // waiting on the socket and wake

  template <class Buffers>
  size_t read_some(const Buffers& b, boost::system::error_code& ec) {
    Await();
    return tcp::socket::read_some(b, ec);
  }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    Await();
    return tcp::socket::read_some(b);
  }

 private:
  using Clock = std::chrono::steady_clock;

  // Until the socket has something to read (or has failed).
  void Await() {
    const int fd = native_handle();
    for (;;) {
      Clock::time_point until = watch_until_;
      if (const int64_t ns = spin_ns.exchange(0); ns > 0) {
        until = std::max(until, Clock::now() + std::chrono::nanoseconds(ns));
      }
      while (Clock::now() < until) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 0) != 0) return Came();
      }
      if (!wake.IsOpen()) return;
      // Expect looks at asleep after it sets spin_ns; this looks at spin_ns
      // after it sets asleep: one of the two sees the other.
      asleep.store(true);
      if (spin_ns.load() > 0) {
        asleep.store(false);
        continue;
      }
      pollfd p[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = wake.fd(), .events = POLLIN, .revents = 0}};
      const int n = ::poll(p, 2, -1);
      asleep.store(false);
      if (n < 0 && errno != EINTR) return;
      if (p[0].revents != 0) return Came();
      wake.Drain();
    }
  }
  void Came() {
    if (const int64_t ns = linger_ns.load(); ns > 0) watch_until_ = Clock::now() + std::chrono::nanoseconds(ns);
  }

  Clock::time_point watch_until_{};  // the reader's own
};

// Closing the stream closes it as the plain socket it is.
void teardown(beast::role_type role, SpinSocket& s, beast::error_code& ec) {
  ws::teardown(role, static_cast<tcp::socket&>(s), ec);
}
template <class Handler>
void async_teardown(beast::role_type role, SpinSocket& s, Handler&& h) {
  ws::async_teardown(role, static_cast<tcp::socket&>(s), std::forward<Handler>(h));
}

}  // namespace

struct WebSocket::Impl {
  boost::asio::io_context io;
  ws::stream<SpinSocket> s{io};
  base::Endpoint remote;
  int fd = -1;
  std::mutex write_mu;
  std::atomic<bool> closed{false};
  std::stop_token stop;

  void Shut() {
    if (!closed.exchange(true) && fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
};

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() {
  if (impl_) impl_->Shut();
}

base::Result<std::unique_ptr<WebSocket>> WebSocket::Accept(ResponseWriter& w, Request& r, size_t max_message) {
  if (!WantsWebSocket(r)) {
    WriteError(w, "not a WebSocket request", 400);
    return std::unexpected(base::NewError("not a WebSocket request"));
  }
  http::request<http::empty_body> req;
  req.method_string(r.Method);
  req.target(r.Target);
  req.version(r.Version);
  for (const auto& [k, v] : r.Header.Fields()) req.insert(k, v);

  base::TcpConn conn = r.TakeConn();
  if (!conn.IsOpen()) {
    WriteError(w, "not a WebSocket request", 400);
    return std::unexpected(base::NewError("the connection can't be upgraded"));
  }
  auto impl = std::make_unique<Impl>();
  impl->remote = conn.PeerEndpoint();
  impl->stop = r.Stop();
  beast::error_code ec;
  int fd = conn.Release();
  impl->s.next_layer().assign(fd < 0 || conn.PeerEndpoint().IsV6() ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return std::unexpected(base::NewError("websocket: " + ec.message()));
  }
  impl->fd = fd;
  if (auto wake = base::EventFd::Open()) impl->s.next_layer().wake = std::move(*wake);
  impl->s.read_message_max(max_message);
  impl->s.text(true);
  impl->s.accept(req, ec);
  if (ec) return std::unexpected(base::NewError("websocket: " + ec.message()));
  return std::unique_ptr<WebSocket>(new WebSocket(std::move(impl)));
}

base::Result<std::string> WebSocket::Read() {
  Impl& m = *impl_;
  std::stop_callback on_stop(m.stop, [&m] { m.Shut(); });
  beast::flat_buffer buf;
  beast::error_code ec;
  m.s.read(buf, ec);
  if (ec) {
    if (m.closed.load() || m.stop.stop_requested()) return std::unexpected(base::ErrStopped);
    if (ec == ws::error::closed || ec == boost::asio::error::eof) return std::unexpected(base::ErrEOF);
    return std::unexpected(base::NewError("websocket: " + ec.message()));
  }
  return beast::buffers_to_string(buf.data());
}

base::Error WebSocket::Write(std::string_view text) {
  Impl& m = *impl_;
  std::lock_guard lock(m.write_mu);
  if (m.closed.load()) return base::ErrStopped;
  beast::error_code ec;
  m.s.write(boost::asio::buffer(text.data(), text.size()), ec);
  if (ec) return base::NewError("websocket: " + ec.message());
  return {};
}

void WebSocket::Expect(std::chrono::microseconds spin) {
  SpinSocket& sock = impl_->s.next_layer();
  sock.spin_ns.store(std::chrono::nanoseconds(spin).count());
  if (sock.asleep.load() && sock.wake.IsOpen()) sock.wake.Signal();
}

void WebSocket::Linger(std::chrono::microseconds spin) {
  impl_->s.next_layer().linger_ns.store(std::chrono::nanoseconds(spin).count());
}

void WebSocket::Close() { impl_->Shut(); }

const base::Endpoint& WebSocket::Remote() const { return impl_->remote; }

}  // namespace tovanel::httpd
