#pragma once
// Thin owned sockets over POSIX for every networked part of the engine.
//
// Every socket is close-on-exec; every call retries on EINTR; every wait goes
// through stop.h, so a stop request unblocks a pending receive, read, write,
// accept or connect at once. Errors carry what failed and where:
//   "udp bind 127.0.0.1:0: address already in use"
//   "tcp connect 127.0.0.1:2222: connection refused"
// A read, receive, write or accept that runs out of time or is stopped returns
// ErrTimeout or ErrStopped as they are (no context), so a receive loop can
// check them cheaply; connect adds its context to a timeout. ECONNREFUSED is
// always reachable as ErrConnRefused with Is: on a connected UDP socket it
// only means the last datagram found no listener, and the caller keeps going.
//
// A socket is used by one thread at a time, except that one thread may send
// while another receives. Close must not race with a pending call: stop the
// call with its stop token first.
//
//   auto sock = base::UdpSocket::Dial(*base::Endpoint::Parse("127.0.0.1:2223"));
//   if (!sock) return sock.error();
//   std::array<std::byte, 2048> buf;
//   auto n = sock->Recv(buf, stop, 1s);
//   if (!n && base::Is(n.error(), base::ErrTimeout)) ...

#include <netinet/in.h>
#include <sys/socket.h>

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ranges>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/stop.h"

namespace tovanel::base {

inline const Error ErrConnRefused = NewError("connection refused");
// The peer closed the connection before any byte of a ReadFull.
inline const Error ErrEOF = NewError("EOF");
// The peer closed the connection in the middle of a ReadFull.
inline const Error ErrUnexpectedEOF = NewError("unexpected EOF");

// ---- Byte buffers ----

// Any contiguous range of one-byte elements that is not a C array of chars
// (a string literal would bring its terminating NUL): std::string,
// std::string_view, std::vector<uint8_t>, std::array<std::byte, N>, spans.
template <class R>
concept ByteRange = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
                    sizeof(std::ranges::range_value_t<R>) == 1 &&
                    !std::is_array_v<std::remove_cvref_t<R>>;

// A byte range whose elements can be written (a receive buffer); C arrays are
// fine here.
template <class R>
concept WritableByteRange =
    std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
    sizeof(std::ranges::range_value_t<R>) == 1 &&
    !std::is_const_v<std::remove_reference_t<std::ranges::range_reference_t<R>>>;

inline std::span<const std::byte> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}
template <ByteRange R>
std::span<const std::byte> AsBytes(const R& r) {
  return {reinterpret_cast<const std::byte*>(std::ranges::data(r)), std::ranges::size(r)};
}
template <WritableByteRange R>
std::span<std::byte> AsWritableBytes(R&& r) {
  return {reinterpret_cast<std::byte*>(std::ranges::data(r)), std::ranges::size(r)};
}

// ---- Addresses ----

// An IPv4 or IPv6 address with a port, or nothing (default-constructed).
class Endpoint {
 public:
  // Every byte cleared: comparing and hashing read the whole address.
  Endpoint() noexcept { std::memset(&u_, 0, sizeof u_); }

  // A numeric "address:port": "127.0.0.1:2223", "[::1]:0", "[fe80::1%eth0]:80",
  // ":8080" (every IPv4 address). Names are never looked up here; use Resolve.
  static Result<Endpoint> Parse(std::string_view hostport);
  // A numeric address ("10.0.0.2", "::1", "[::1]") with the port.
  static Result<Endpoint> FromAddress(std::string_view address, uint16_t port);
  // From what the kernel hands back. An IPv4-mapped IPv6 address becomes the
  // IPv4 address, so a peer reads the same on any socket.
  static Result<Endpoint> FromSockaddr(const sockaddr* sa, socklen_t len);

  static Endpoint IPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port);
  static Endpoint Loopback(uint16_t port = 0) { return IPv4(127, 0, 0, 1, port); }
  static Endpoint Any(uint16_t port = 0) { return IPv4(0, 0, 0, 0, port); }  // 0.0.0.0
  static Endpoint Any6(uint16_t port = 0);                                     // [::]

  bool IsValid() const { return family() != AF_UNSPEC; }
  bool IsV4() const { return family() == AF_INET; }
  bool IsV6() const { return family() == AF_INET6; }
  int Family() const { return family(); }
  uint16_t Port() const;
  Endpoint WithPort(uint16_t port) const;

  // "127.0.0.1", "::1", "fe80::1%eth0"; "" when not valid.
  std::string Address() const;
  // "127.0.0.1:2223", "[::1]:0"; "" when not valid.
  std::string String() const;

  bool IsLoopback() const;
  bool IsUnspecified() const;  // 0.0.0.0 or ::
  // Same address (and zone), any port.
  bool SameAddress(const Endpoint& o) const;

  const sockaddr* Sockaddr() const { return &u_.sa; }
  socklen_t SockaddrLen() const;

  friend bool operator==(const Endpoint& a, const Endpoint& b) { return a.Compare(b) == 0; }
  friend std::strong_ordering operator<=>(const Endpoint& a, const Endpoint& b) {
    return a.Compare(b) <=> 0;
  }
  size_t Hash() const;

 private:
  int family() const { return u_.sa.sa_family; }
  int Compare(const Endpoint& o) const;

  union U {
    sockaddr sa;
    sockaddr_in v4;
    sockaddr_in6 v6;
  } u_;
};

// A host name or address of this machine's loopback: "localhost" in any
// case, 127.0.0.0/8, ::1 and the IPv4-mapped 127 block. Names are not
// resolved.
bool IsLoopbackHost(std::string_view host);

// Splits "host:port", "[v6]:port" into host and port, without checking either
// further. Errors: address X: missing port in address / too many colons in
// address / missing ']' in address / unexpected '[' in address.
struct HostPort {
  std::string host;
  std::string port;
};
Result<HostPort> SplitHostPort(std::string_view hostport);
// "host:port", with brackets when the host holds a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);
std::string JoinHostPort(std::string_view host, uint16_t port);
// A decimal port 0..65535.
Result<uint16_t> ParsePort(std::string_view port);

// Name resolution: "console.local:2223" through getaddrinfo (numeric texts
// without any lookup). It may block for seconds: never call it under a lock.
// ResolveAll gives every address, IPv4 first; Resolve gives the first.
Result<std::vector<Endpoint>> ResolveAll(std::string_view hostport);
Result<Endpoint> Resolve(std::string_view hostport);

// The same look-up, given up when ctx ends or after kLookupTime, whichever
// comes first, so a stop never waits on the system's resolver. A name that
// doesn't answer in time: "lookup console.local: no answer within 5s"
// (ErrDeadlineExceeded is reachable with Is); a stop: ErrStopped in
// "lookup console.local: ...".
inline constexpr Duration kLookupTime = std::chrono::seconds(5);
Result<std::vector<Endpoint>> ResolveAll(const Context& ctx, std::string_view hostport);
// The first IPv4 address of that look-up; "lookup console.local: no IPv4
// address" when it gives only IPv6 ones.
Result<Endpoint> ResolveV4(const Context& ctx, std::string_view hostport);

// ---- Sockets ----

namespace detail {
// An owned descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { Close(); }
  Fd(Fd&& o) noexcept : fd_(o.Release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int Release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  // The system's close error, if any; the descriptor is gone either way.
  Error Close();

 private:
  int fd_ = -1;
};
}  // namespace detail

struct UdpOptions {
  bool reuseAddr = false;  // SO_REUSEADDR before binding
  bool broadcast = false;   // SO_BROADCAST
};

// One received datagram.
struct Datagram {
  size_t size = 0;         // bytes placed in the buffer
  Endpoint from;           // the sender
  bool truncated = false;  // the datagram was longer than the buffer
};

class UdpSocket {
 public:
  UdpSocket() = default;

  // An unbound socket of this family (AF_INET or AF_INET6).
  static Result<UdpSocket> Open(int family);
  // Open, options, bind. Port 0 lets the system choose (see LocalEndpoint).
  static Result<UdpSocket> Listen(const Endpoint& local, UdpOptions opts = {});
  // Open, options, connect: Send and Recv then talk to remote only.
  static Result<UdpSocket> Dial(const Endpoint& remote, UdpOptions opts = {});

  Error SetReuseAddr(bool on);
  Error SetBroadcast(bool on);
  Error Bind(const Endpoint& local);
  Error Connect(const Endpoint& remote);

  // Sends one datagram to the connected peer / to `to`. An IPv4 destination
  // works on an IPv6 socket too.
  Error Send(std::span<const std::byte> data);
  Error SendTo(std::span<const std::byte> data, const Endpoint& to);
  Error Send(std::string_view data) { return Send(AsBytes(data)); }
  Error SendTo(std::string_view data, const Endpoint& to) { return SendTo(AsBytes(data), to); }
  template <ByteRange R>
    requires(!std::is_convertible_v<const R&, std::span<const std::byte>>)
  Error Send(const R& data) {
    return Send(AsBytes(data));
  }
  template <ByteRange R>
    requires(!std::is_convertible_v<const R&, std::span<const std::byte>>)
  Error SendTo(const R& data, const Endpoint& to) {
    return SendTo(AsBytes(data), to);
  }

  // Receives one datagram into buf: its size (a longer datagram is cut to
  // the buffer; LastTruncated tells), or ErrTimeout, ErrStopped, an error
  // that Is ErrConnRefused (connected socket, nobody listened), or another
  // error. A stop already requested wins over a waiting datagram.
  Result<size_t> Recv(std::span<std::byte> buf, std::stop_token stop,
                      Duration timeout = kNoTimeout);
  // The same with the sender and the truncation flag.
  Result<Datagram> RecvFrom(std::span<std::byte> buf, std::stop_token stop,
                            Duration timeout = kNoTimeout);
  template <WritableByteRange R>
    requires(!std::is_convertible_v<R &&, std::span<std::byte>>)
  Result<size_t> Recv(R&& buf, std::stop_token stop, Duration timeout = kNoTimeout) {
    return Recv(AsWritableBytes(buf), std::move(stop), timeout);
  }
  template <WritableByteRange R>
    requires(!std::is_convertible_v<R &&, std::span<std::byte>>)
  Result<Datagram> RecvFrom(R&& buf, std::stop_token stop, Duration timeout = kNoTimeout) {
    return RecvFrom(AsWritableBytes(buf), std::move(stop), timeout);
  }
  // Whether the datagram of the last successful Recv or RecvFrom was longer
  // than the buffer (MSG_TRUNC).
  bool LastTruncated() const { return truncated_; }

  // The bound address (after Listen, Bind, Dial or a first send); empty when
  // not bound or closed.
  Endpoint LocalEndpoint() const;
  // The connected peer; empty when not connected.
  const Endpoint& RemoteEndpoint() const { return remote_; }

  bool IsOpen() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }
  int family() const { return family_; }
  Error Close() { return fd_.Close(); }

 private:
  Result<Datagram> Receive(std::span<std::byte> buf, const std::stop_token& stop, Duration timeout,
                           bool want_from);
  std::string Name() const;

  detail::Fd fd_;
  int family_ = AF_UNSPEC;
  Endpoint remote_;
  bool truncated_ = false;
};

class TcpConn {
 public:
  TcpConn() = default;

  // Connects within timeout. Errors: ErrStopped; "tcp connect X: i/o timeout"
  // (Is ErrTimeout); "tcp connect X: connection refused" (Is ErrConnRefused);
  // other causes.
  static Result<TcpConn> Connect(const Endpoint& remote, Duration timeout, std::stop_token stop);
  // Adopts a connected socket.
  static TcpConn FromFd(int fd);

  // Reads what is there (at least one byte), waiting up to timeout for it.
  // 0 means the peer closed its side (or buf is empty). ErrTimeout, ErrStopped
  // or an error otherwise.
  Result<size_t> ReadSome(std::span<std::byte> buf, std::stop_token stop,
                          Duration timeout = kNoTimeout);
  template <WritableByteRange R>
    requires(!std::is_convertible_v<R &&, std::span<std::byte>>)
  Result<size_t> ReadSome(R&& buf, std::stop_token stop, Duration timeout = kNoTimeout) {
    return ReadSome(AsWritableBytes(buf), std::move(stop), timeout);
  }
  // Fills buf completely within timeout (for the whole). ErrEOF when the peer
  // closed before the first byte, ErrUnexpectedEOF after some.
  Error ReadFull(std::span<std::byte> buf, std::stop_token stop, Duration timeout = kNoTimeout);

  // Writes all of data within timeout (for the whole). ErrTimeout, ErrStopped
  // or an error ("tcp write X: broken pipe"); some bytes may have gone.
  Error WriteAll(std::span<const std::byte> data, std::stop_token stop,
                 Duration timeout = kNoTimeout);
  Error WriteAll(std::string_view data, std::stop_token stop, Duration timeout = kNoTimeout) {
    return WriteAll(AsBytes(data), std::move(stop), timeout);
  }
  template <ByteRange R>
    requires(!std::is_convertible_v<const R&, std::span<const std::byte>>)
  Error WriteAll(const R& data, std::stop_token stop, Duration timeout = kNoTimeout) {
    return WriteAll(AsBytes(data), std::move(stop), timeout);
  }

  // Half-close: the peer reads the end; reading here goes on.
  Error ShutdownWrite();
  Error SetNoDelay(bool on);
  void Close() { fd_.Close(); }

  const Endpoint& PeerEndpoint() const { return peer_; }
  const Endpoint& LocalEndpoint() const { return local_; }
  bool IsOpen() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }
  // Gives up ownership of the descriptor.
  int Release() { return fd_.Release(); }

 private:
  detail::Fd fd_;
  Endpoint peer_;
  Endpoint local_;
};

// The backlog of a listener that a crowd reaches at once (every page of a
// room opening together), where a connection past a small queue waits a
// second or more for the system's next try: more than any system allows,
// so that listen() cuts it to the system's own bound (net.core.somaxconn on
// Linux, kern.ipc.somaxconn on macOS) as it listens. Passed rather than
// read from /proc: the system applies its bound itself, and no file read
// here can be missing or out of date by the time of the listening.
inline constexpr int kSystemBacklog = std::numeric_limits<int>::max();

class TcpListener {
 public:
  TcpListener() = default;

  // Binds (with SO_REUSEADDR, so a restart finds its port free) and listens.
  static Result<TcpListener> Listen(const Endpoint& local, int backlog = 128);

  // The next connection, or ErrTimeout, ErrStopped or an error (such as
  // running out of descriptors, which the caller may wait out).
  Result<TcpConn> Accept(std::stop_token stop, Duration timeout = kNoTimeout);

  const Endpoint& LocalEndpoint() const { return local_; }
  bool IsOpen() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }
  void Close() { fd_.Close(); }

 private:
  detail::Fd fd_;
  Endpoint local_;
};

}  // namespace tovanel::base

template <>
struct std::hash<tovanel::base::Endpoint> {
  size_t operator()(const tovanel::base::Endpoint& e) const noexcept { return e.Hash(); }
};
