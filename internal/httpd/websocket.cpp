#include "internal/httpd/websocket.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <mutex>
#include <stop_token>

#include "internal/base/awake.h"
#include "internal/base/stop.h"
#include "internal/base/sync.h"
#include "internal/httpd/conn.h"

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

// The descriptor a waiting read watches beside the link's own
// (WebSocket::WatchAlongside), and what it runs when that one is ready.
struct Alongside {
  int fd = -1;
  std::function<void()> ready;

  bool On() const { return fd >= 0; }
  // After a poll that watched it: runs ready when fd had something. A
  // descriptor closed under the watch is watched no more.
  void Served(short revents) {
    if (revents == 0) return;
    if ((revents & POLLNVAL) != 0) {
      fd = -1;
      return;
    }
    ready();
  }
};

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
  std::atomic<bool> interrupted{false};  // reads end (the link is closing)
  Alongside alongside;                   // the reader's own
  base::AwakeLooks looks;                // the polls give way on a busy machine

  template <class Buffers>
  size_t read_some(const Buffers& b, boost::system::error_code& ec) {
    Await();
    if (interrupted.load()) {
      ec = boost::asio::error::operation_aborted;
      return 0;
    }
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
      for (auto last = Clock::now(); last < until && looks.Allowed(last);) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&p, 1, 0) != 0) return Came();
        const auto now = Clock::now();
        if (!looks.OnTime(last, now)) break;
        last = now;
      }
      if (!wake.IsOpen()) return;
      // Expect looks at asleep after it sets spin_ns; this looks at spin_ns
      // after it sets asleep: one of the two sees the other.
      asleep.store(true);
      if (spin_ns.load() > 0) {
        asleep.store(false);
        continue;
      }
      pollfd p[3] = {{.fd = fd, .events = POLLIN, .revents = 0},
                     {.fd = wake.fd(), .events = POLLIN, .revents = 0},
                     {.fd = alongside.fd, .events = POLLIN, .revents = 0}};
      const int n = ::poll(p, alongside.On() ? 3 : 2, -1);
      asleep.store(false);
      if (n < 0 && errno != EINTR) return;
      if (p[0].revents != 0) return Came();
      if (alongside.On()) alongside.Served(p[2].revents);
      if (p[1].revents != 0) wake.Drain();
      if (interrupted.load()) return;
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

namespace {

// A TLS connection's stream as the WebSocket reads and writes it. The
// stream stays the server's; every operation on it (and so on the TLS
// layer, which one thread at a time may use) takes mu. A read waits on the
// socket without mu, so writes go on meanwhile: it reads at once only when
// the layer holds something, else it waits for the socket first, and a
// layer that needs more from the socket than it found waits again. Any wait
// under mu would hold up a write for as long (an echo sent while the reader
// waited came a millisecond late).
class StreamRef {
 public:
  using executor_type = boost::asio::io_context::executor_type;

  StreamRef(boost::asio::io_context& io, detail::ConnStream& s) : io_(io), s_(s) {}
  executor_type get_executor() { return io_.get_executor(); }

  base::Mutex mu;              // a leaf: every operation on the stream, never a wait for the socket
  std::stop_token stop;        // reads': the server's stop, the link closing or an Interrupt
  std::stop_token write_stop;  // writes': the server's stop (a close frame goes out after an Interrupt)
  base::Duration write_limit = std::chrono::minutes(1);
  Alongside alongside;  // the reader's own

  template <class Buffers>
  size_t read_some(const Buffers& b, boost::system::error_code& ec) {
    // Only what the layer holds is read before the wait: otherwise the read
    // would find the socket empty (the peer's next frame is not there yet)
    // and cost a system call for nothing. No write takes in bytes of the
    // peer's (renegotiation is off), so what the layer holds can't change
    // while this waits.
    bool held = false;
    {
      base::MutexLock lock(mu);
      held = s_.Holds();
    }
    for (;;) {
      if (!held && !AwaitReadable()) {
        ec = boost::asio::error::operation_aborted;
        return 0;
      }
      held = false;
      size_t n = 0;
      {
        base::MutexLock lock(mu);
        s_.SetStop(stop);
        s_.SetDeadline(base::Duration::zero());
        n = s_.read_some(b, ec);
        s_.ClearDeadline();
      }
      if (ec != boost::asio::error::timed_out) return n;
    }
  }
  template <class Buffers>
  size_t read_some(const Buffers& b) {
    boost::system::error_code ec;
    size_t n = read_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class Buffers>
  size_t write_some(const Buffers& b, boost::system::error_code& ec) {
    base::MutexLock lock(mu);
    s_.SetStop(write_stop);
    s_.SetStall(write_limit);
    return s_.write_some(b, ec);
  }
  template <class Buffers>
  size_t write_some(const Buffers& b) {
    boost::system::error_code ec;
    size_t n = write_some(b, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  int fd() const { return s_.fd(); }

 private:
  enum : uint32_t { kSocket, kAlongside, kWake };

  // Until the socket has something to read (false: stopped), serving the
  // descriptor alongside meanwhile. The descriptors are registered with
  // the system once (epoll), as the OSC relay's reader has its own, and not
  // at every wait (poll): a wait that ends costs a look at what is ready,
  // not a registration and a look at every descriptor twice.
  bool AwaitReadable() {
    if (!waits_tried_) {
      waits_tried_ = true;
      OpenWaits();
    }
    if (epoll_.get() < 0) return PollReadable();
    std::stop_callback on_stop(stop, [this] { wake_.Signal(); });
    for (;;) {
      if (stop.stop_requested()) return false;
      std::array<epoll_event, 3> ev{};
      const int n = ::epoll_wait(epoll_.get(), ev.data(), static_cast<int>(ev.size()), -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return PollReadable();
      }
      bool socket = false, side = false;
      for (int i = 0; i < n; ++i) {
        const uint32_t tag = ev[static_cast<size_t>(i)].data.u32;
        if (tag == kSocket) socket = true;
        if (tag == kAlongside) side = true;
        if (tag == kWake) (void)wake_.Drain();
      }
      if (stop.stop_requested()) return false;
      if (side) alongside.ready();
      if (socket) return true;
    }
  }
  // The registration, once; none when the system refuses (the waits poll).
  void OpenWaits() {
    auto wake = base::EventFd::Open();
    if (!wake) return;
    base::detail::Fd ep(::epoll_create1(EPOLL_CLOEXEC));
    if (ep.get() < 0) return;
    auto add = [&](int fd, uint32_t tag) {
      epoll_event e{.events = EPOLLIN, .data = {.u32 = tag}};
      return ::epoll_ctl(ep.get(), EPOLL_CTL_ADD, fd, &e) == 0;
    };
    if (!add(s_.fd(), kSocket) || !add(wake->fd(), kWake)) return;
    if (alongside.On() && !add(alongside.fd, kAlongside)) return;
    wake_ = std::move(*wake);
    epoll_ = std::move(ep);
  }
  bool PollReadable() {
    for (;;) {
      pollfd p[2] = {{.fd = s_.fd(), .events = POLLIN, .revents = 0},
                     {.fd = alongside.fd, .events = POLLIN, .revents = 0}};
      auto w = base::PollWithStop(std::span<pollfd>(p, alongside.On() ? 2 : 1), stop, base::kNoTimeout);
      if (!w || *w == base::WaitStatus::kStopped) return false;
      if (alongside.On()) alongside.Served(p[1].revents);
      if (p[0].revents != 0) return true;
    }
  }

  boost::asio::io_context& io_;
  detail::ConnStream& s_;
  // The reader's own: its registered descriptors and the stop's wake-up.
  bool waits_tried_ = false;
  base::detail::Fd epoll_;
  base::EventFd wake_;
};

void teardown(beast::role_type, StreamRef& s, beast::error_code& ec) {
  ::shutdown(s.fd(), SHUT_RDWR);
  ec = {};
}
template <class Handler>
void async_teardown(beast::role_type, StreamRef&, Handler&&) {
  static_assert(sizeof(Handler) == 0, "the browser side is read and written synchronously");
}

// The most room a link's read buffer keeps between messages.
constexpr size_t kKeptReadBuffer = 64 * 1024;

// How long Close waits for a write in progress before it shuts the link.
constexpr auto kCloseWait = std::chrono::milliseconds(100);

// A close frame as a server sends it (unmasked): the code and at most 123
// bytes of reason.
std::string CloseFrame(int code, std::string_view reason) {
  reason = reason.substr(0, 123);
  std::string f;
  f += static_cast<char>(0x88);
  f += static_cast<char>(2 + reason.size());
  f += static_cast<char>((code >> 8) & 0xff);
  f += static_cast<char>(code & 0xff);
  f += reason;
  return f;
}

}  // namespace

struct WebSocket::Impl {
  base::Endpoint remote;
  int fd = -1;
  base::TimedMutex write_mu;  // a leaf: one message written at a time; a close gives up on it after a while
  std::atomic<bool> closed{false};
  std::atomic<bool> sent_close{false};
  std::stop_token stop;
  // What Read reads a message into; kept from one message to the next
  // (reads belong to one thread), so a message costs no buffer of its own.
  beast::flat_buffer read_buf;

  virtual ~Impl() = default;
  virtual void ReadMessage(beast::flat_buffer& buf, beast::error_code& ec) = 0;
  virtual void WriteMessage(std::string_view text, beast::error_code& ec) = 0;
  // Bytes straight onto the link, past the WebSocket's framing.
  virtual void WriteBytes(std::string_view bytes, beast::error_code& ec) = 0;
  virtual void SetWriteLimit(base::Duration d) = 0;
  virtual SpinSocket* Spin() { return nullptr; }
  virtual Alongside& Watch() = 0;
  // Ends a read that waits, leaving the socket's reading side open.
  virtual void Interrupt() = 0;

  void Shut() {
    if (!closed.exchange(true) && fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
};

namespace {

struct PlainImpl final : WebSocket::Impl {
  boost::asio::io_context io;
  ws::stream<SpinSocket> s{io};

  void ReadMessage(beast::flat_buffer& buf, beast::error_code& ec) override { s.read(buf, ec); }
  void WriteMessage(std::string_view text, beast::error_code& ec) override {
    s.write(boost::asio::buffer(text.data(), text.size()), ec);
  }
  void WriteBytes(std::string_view bytes, beast::error_code& ec) override {
    boost::asio::write(static_cast<tcp::socket&>(s.next_layer()), boost::asio::buffer(bytes.data(), bytes.size()), ec);
  }
  void SetWriteLimit(base::Duration d) override {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    timeval tv{.tv_sec = static_cast<time_t>(us / 1000000), .tv_usec = static_cast<suseconds_t>(us % 1000000)};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  SpinSocket* Spin() override { return &s.next_layer(); }
  Alongside& Watch() override { return s.next_layer().alongside; }
  void Interrupt() override {
    s.next_layer().interrupted.store(true);
    if (s.next_layer().wake.IsOpen()) s.next_layer().wake.Signal();
  }
};

struct TLSImpl final : WebSocket::Impl {
  boost::asio::io_context io;
  ws::stream<StreamRef> s;

  std::stop_source reads;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;

  explicit TLSImpl(detail::ConnStream& cs) : s(io, cs) {}
  Alongside& Watch() override { return s.next_layer().alongside; }
  void Interrupt() override { reads.request_stop(); }
  void ReadMessage(beast::flat_buffer& buf, beast::error_code& ec) override { s.read(buf, ec); }
  void WriteMessage(std::string_view text, beast::error_code& ec) override {
    s.write(boost::asio::buffer(text.data(), text.size()), ec);
  }
  void WriteBytes(std::string_view bytes, beast::error_code& ec) override {
    boost::asio::write(s.next_layer(), boost::asio::buffer(bytes.data(), bytes.size()), ec);
  }
  void SetWriteLimit(base::Duration d) override {
    base::MutexLock lock(s.next_layer().mu);
    s.next_layer().write_limit = d;
  }
};

}  // namespace

WebSocket::WebSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocket::~WebSocket() {
  if (!impl_) return;
  if (impl_->sent_close.load()) {
    // The peer answers a close frame with its own: read and dropped, so
    // that closing the socket doesn't reset the link before the peer has
    // read ours. Bounded, and cut short by the server stopping.
    const base::Deadline until(std::chrono::seconds(1));
    std::array<char, 4096> sink;
    while (until.Remaining() > base::Duration::zero()) {
      auto w = base::WaitReadable(impl_->fd, impl_->stop, until.Remaining());
      if (!w || *w != base::WaitStatus::kReady) break;
      if (::recv(impl_->fd, sink.data(), sink.size(), MSG_DONTWAIT) <= 0) break;
    }
  }
  impl_->Shut();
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

  beast::error_code ec;
  if (detail::ConnStream* cs = r.TakeStream()) {
    auto impl = std::make_unique<TLSImpl>(*cs);
    impl->remote = r.Remote;
    impl->stop = r.Stop();
    impl->fd = cs->fd();
    impl->s.next_layer().stop = impl->reads.get_token();
    impl->s.next_layer().write_stop = r.Stop();
    impl->on_stop.emplace(r.Stop(), [src = impl->reads] mutable { src.request_stop(); });
    impl->s.read_message_max(max_message);
    impl->s.text(true);
    impl->s.accept(req, ec);
    if (ec) return std::unexpected(base::NewError("websocket: " + ec.message()));
    return std::unique_ptr<WebSocket>(new WebSocket(std::move(impl)));
  }

  base::TcpConn conn = r.TakeConn();
  if (!conn.IsOpen()) {
    WriteError(w, "not a WebSocket request", 400);
    return std::unexpected(base::NewError("the connection can't be upgraded"));
  }
  auto impl = std::make_unique<PlainImpl>();
  impl->remote = conn.PeerEndpoint();
  impl->stop = r.Stop();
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
  beast::flat_buffer& buf = m.read_buf;
  buf.clear();
  beast::error_code ec;
  m.ReadMessage(buf, ec);
  if (ec) {
    if (m.closed.load() || m.stop.stop_requested()) return std::unexpected(base::ErrStopped);
    if (ec == ws::error::closed || ec == boost::asio::error::eof) return std::unexpected(base::ErrEOF);
    return std::unexpected(base::NewError("websocket: " + ec.message()));
  }
  std::string text = beast::buffers_to_string(buf.data());
  // A rare large message doesn't keep its room for the link's life.
  if (buf.capacity() > kKeptReadBuffer) {
    buf.clear();
    buf.shrink_to_fit();
  }
  return text;
}

base::Error WebSocket::Write(std::string_view text) {
  Impl& m = *impl_;
  base::TimedLock lock(m.write_mu);
  if (m.closed.load()) return base::ErrStopped;
  beast::error_code ec;
  m.WriteMessage(text, ec);
  if (ec) return base::NewError("websocket: " + ec.message());
  return {};
}

void WebSocket::SetWriteLimit(base::Duration d) { impl_->SetWriteLimit(d); }

void WebSocket::Close(int code, std::string_view reason) {
  Impl& m = *impl_;
  // A write still going after this is stuck on a peer that stopped reading
  // and would not read the close frame either: the link is shut without it,
  // so a close (the server stopping, say) never waits out the write limit.
  if (!m.write_mu.TryLockFor(kCloseWait)) {
    m.Shut();
    m.Interrupt();
    return;
  }
  base::TimedLock lock(m.write_mu, std::adopt_lock);
  if (m.closed.exchange(true)) return;
  beast::error_code ec;
  m.WriteBytes(CloseFrame(code, reason), ec);
  if (ec || m.fd < 0) {
    if (m.fd >= 0) ::shutdown(m.fd, SHUT_RDWR);
    m.Interrupt();
    return;
  }
  m.sent_close.store(true);
  ::shutdown(m.fd, SHUT_WR);
  m.Interrupt();
}

void WebSocket::Expect(std::chrono::microseconds spin) {
  SpinSocket* sock = impl_->Spin();
  if (sock == nullptr) return;
  // While the polls rest (the machine is busy) a reader woken early would
  // only sleep again: the message wakes it.
  if (!sock->looks.Allowed(std::chrono::steady_clock::now())) return;
  sock->spin_ns.store(std::chrono::nanoseconds(spin).count());
  if (sock->asleep.load() && sock->wake.IsOpen()) sock->wake.Signal();
}

void WebSocket::Linger(std::chrono::microseconds spin) {
  if (SpinSocket* sock = impl_->Spin()) sock->linger_ns.store(std::chrono::nanoseconds(spin).count());
}

void WebSocket::WatchAlongside(int fd, std::function<void()> ready) {
  Alongside& a = impl_->Watch();
  a.ready = std::move(ready);
  a.fd = a.ready ? fd : -1;
}

void WebSocket::Close() { impl_->Shut(); }

void WebSocket::Interrupt() { impl_->Interrupt(); }

const base::Endpoint& WebSocket::Remote() const { return impl_->remote; }

}  // namespace tovanel::httpd
