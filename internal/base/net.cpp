/*
 * Turns address text and host names into Endpoint values and runs UDP and TCP sockets on them,
 * with failures returned as Error or Result. Text is split by SplitHostPort, checked by ParsePort,
 * then read as a literal address or handed to the C library's resolver. IPv4-mapped addresses from
 * the kernel or resolver are folded to IPv4, and SockaddrFor maps them again for IPv6 UDP sockets.
 * Receives, TCP writes and accepts try the system call first and go to WaitFor when it would
 * block, so a stop token and one deadline bound the wait. Each new descriptor goes straight into
 * an Fd, so early returns close it.
 */
#include "internal/base/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

#include "internal/base/text.h"

namespace tovanel::base {

// ---- Addresses ----

namespace {

// The mapped form is ten zero bytes, two 0xff bytes and then the IPv4 address in the last four, as
// in ::ffff:10.0.0.5.
bool IsV4Mapped(const in6_addr& a) {
  static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a.s6_addr, prefix, 12) == 0;
}

Error AddrError(std::string_view addr, std::string_view why) {
  return Errorf("address {}: {}", addr, why);
}

}  // namespace

Endpoint Endpoint::IPv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
  Endpoint e;
  e.u_.v4.sin_family = AF_INET;
  e.u_.v4.sin_port = htons(port);
  e.u_.v4.sin_addr.s_addr = htonl((uint32_t(a) << 24) | (uint32_t(b) << 16) | (uint32_t(c) << 8) | d);
  return e;
}

Endpoint Endpoint::Any6(uint16_t port) {
  Endpoint e;
  e.u_.v6.sin6_family = AF_INET6;
  e.u_.v6.sin6_port = htons(port);
  e.u_.v6.sin6_addr = in6addr_any;
  return e;
}

Result<Endpoint> Endpoint::FromAddress(std::string_view address, uint16_t port) {
  std::string_view a = address;
  // Brackets come off only as a pair. Error texts still quote the address as it was given.
  if (a.size() >= 2 && a.front() == '[' && a.back() == ']') a = a.substr(1, a.size() - 2);
  // The C parsers stop at a NUL: "10.0.0.1\0junk" must not read as 10.0.0.1.
  if (a.empty() || a.find('\0') != std::string_view::npos) {
    return std::unexpected(AddrError(address, "invalid IP address"));
  }
  std::string text(a);
  Endpoint e;
  if (text.find(':') == std::string::npos) {
    if (::inet_pton(AF_INET, text.c_str(), &e.u_.v4.sin_addr) != 1) {
      return std::unexpected(AddrError(address, "invalid IP address"));
    }
    e.u_.v4.sin_family = AF_INET;
    e.u_.v4.sin_port = htons(port);
    return e;
  }
  std::string zone;
  // inet_pton does not take a zone, so it is cut off first. A percent sign with nothing after it
  // is an error.
  if (auto pct = text.find('%'); pct != std::string::npos) {
    zone = text.substr(pct + 1);
    text.resize(pct);
    if (zone.empty()) return std::unexpected(AddrError(address, "invalid IP address"));
  }
  if (::inet_pton(AF_INET6, text.c_str(), &e.u_.v6.sin6_addr) != 1) {
    return std::unexpected(AddrError(address, "invalid IP address"));
  }
  e.u_.v6.sin6_family = AF_INET6;
  e.u_.v6.sin6_port = htons(port);
  if (!zone.empty()) {
    // The zone is tried as an interface name first and as a number second, so both "fe80::1%eth0"
    // and "fe80::1%3" work. The number must use up the whole zone: "%3x" is refused.
    unsigned idx = ::if_nametoindex(zone.c_str());
    if (idx == 0) {
      auto [p, ec] = std::from_chars(zone.data(), zone.data() + zone.size(), idx);
      if (ec != std::errc() || p != zone.data() + zone.size()) {
        return std::unexpected(AddrError(address, "unknown zone"));
      }
    }
    e.u_.v6.sin6_scope_id = idx;
  }
  return e;
}

// Takes literal addresses and does no look-up, so a host name is an error here. An empty host, as
// in ":2222", gives the Any endpoint for that port. Errors from the inner steps are replaced so
// that they quote the whole input.
Result<Endpoint> Endpoint::Parse(std::string_view hostport) {
  auto hp = SplitHostPort(hostport);
  if (!hp) return std::unexpected(hp.error());
  auto port = ParsePort(hp->port);
  if (!port) return std::unexpected(AddrError(hostport, "invalid port"));
  if (hp->host.empty()) return Any(*port);
  auto e = FromAddress(hp->host, *port);
  if (!e) return std::unexpected(AddrError(hostport, "invalid IP address"));
  return e;
}

// Copies the address out of the caller's buffer after checking that len covers the structure for
// its family. A mapped address becomes plain IPv4, so a peer seen through an IPv6 socket compares
// equal to the same peer written as IPv4.
Result<Endpoint> Endpoint::FromSockaddr(const sockaddr* sa, socklen_t len) {
  Endpoint e;
  if (sa != nullptr && sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    std::memcpy(&e.u_.v4, sa, sizeof(sockaddr_in));
    return e;
  }
  if (sa != nullptr && sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    sockaddr_in6 v6;
    std::memcpy(&v6, sa, sizeof v6);
    if (IsV4Mapped(v6.sin6_addr)) {
      e.u_.v4.sin_family = AF_INET;
      e.u_.v4.sin_port = v6.sin6_port;
      std::memcpy(&e.u_.v4.sin_addr, v6.sin6_addr.s6_addr + 12, 4);
      return e;
    }
    e.u_.v6 = v6;
    // The flow label takes no part in Compare or Hash, so it is cleared here and not carried into
    // later calls.
    e.u_.v6.sin6_flowinfo = 0;
    return e;
  }
  return std::unexpected(NewError("unsupported socket address family"));
}

// An endpoint with no family has port 0, so a caller that must tell it from a real port 0 has to
// use IsValid.
uint16_t Endpoint::Port() const {
  if (IsV4()) return ntohs(u_.v4.sin_port);
  if (IsV6()) return ntohs(u_.v6.sin6_port);
  return 0;
}

Endpoint Endpoint::WithPort(uint16_t port) const {
  Endpoint e = *this;
  if (IsV4()) e.u_.v4.sin_port = htons(port);
  if (IsV6()) e.u_.v6.sin6_port = htons(port);
  return e;
}

std::string Endpoint::Address() const {
  char buf[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
  if (IsV4()) {
    ::inet_ntop(AF_INET, &u_.v4.sin_addr, buf, sizeof buf);
    return buf;
  }
  if (IsV6()) {
    ::inet_ntop(AF_INET6, &u_.v6.sin6_addr, buf, sizeof buf);
    std::string s = buf;
    if (u_.v6.sin6_scope_id != 0) {
      char name[IF_NAMESIZE] = {};
      s += '%';
      // A zone whose interface no longer exists is written as its number. FromAddress reads both
      // forms back.
      if (::if_indextoname(u_.v6.sin6_scope_id, name) != nullptr) {
        s += name;
      } else {
        s += std::to_string(u_.v6.sin6_scope_id);
      }
    }
    return s;
  }
  return {};
}

// An IPv6 address contains colons, so JoinHostPort puts it in brackets: "[::1]:2222".
std::string Endpoint::String() const {
  if (!IsValid()) return {};
  return JoinHostPort(Address(), Port());
}

bool Endpoint::IsLoopback() const {
  if (IsV4()) return (ntohl(u_.v4.sin_addr.s_addr) >> 24) == 127;
  if (IsV6()) return IN6_IS_ADDR_LOOPBACK(&u_.v6.sin6_addr);
  return false;
}

bool IsLoopbackHost(std::string_view host) {
  if (EqualFold(host, "localhost")) return true;
  const std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

bool Endpoint::IsUnspecified() const {
  if (IsV4()) return u_.v4.sin_addr.s_addr == INADDR_ANY;
  if (IsV6()) return IN6_IS_ADDR_UNSPECIFIED(&u_.v6.sin6_addr);
  return false;
}

bool Endpoint::SameAddress(const Endpoint& o) const {
  // Setting both ports to 0 leaves the family, the address and the IPv6 zone to decide.
  return WithPort(0) == o.WithPort(0);
}

socklen_t Endpoint::SockaddrLen() const {
  if (IsV4()) return sizeof(sockaddr_in);
  if (IsV6()) return sizeof(sockaddr_in6);
  return 0;
}

int Endpoint::Compare(const Endpoint& o) const {
  if (family() != o.family()) return family() < o.family() ? -1 : 1;
  int c = 0;
  if (IsV4()) {
    c = std::memcmp(&u_.v4.sin_addr, &o.u_.v4.sin_addr, 4);
  } else if (IsV6()) {
    c = std::memcmp(&u_.v6.sin6_addr, &o.u_.v6.sin6_addr, 16);
    if (c == 0 && u_.v6.sin6_scope_id != o.u_.v6.sin6_scope_id) {
      c = u_.v6.sin6_scope_id < o.u_.v6.sin6_scope_id ? -1 : 1;
    }
  }
  if (c != 0) return c < 0 ? -1 : 1;
  if (Port() != o.Port()) return Port() < o.Port() ? -1 : 1;
  return 0;
}

// Mixes in the same fields Compare looks at, so endpoints that compare as 0 also hash alike. A
// field added to one must be added to the other.
size_t Endpoint::Hash() const {
  // FNV-1a over the family, the address, the zone and the port.
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](const void* p, size_t n) {
    auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; i++) {
      h ^= b[i];
      h *= 1099511628211ull;
    }
  };
  int fam = family();
  mix(&fam, sizeof fam);
  if (IsV4()) mix(&u_.v4.sin_addr, 4);
  if (IsV6()) {
    mix(&u_.v6.sin6_addr, 16);
    mix(&u_.v6.sin6_scope_id, sizeof u_.v6.sin6_scope_id);
  }
  uint16_t port = Port();
  mix(&port, sizeof port);
  return static_cast<size_t>(h);
}

// Cuts at the last colon. "[::1]:22" gives host "::1" and port "22", while "::1:22" is refused
// because a host with colons needs brackets. Host and port may both be empty, and the port is not
// checked as a number here; callers pass it to ParsePort.
Result<HostPort> SplitHostPort(std::string_view hostport) {
  auto fail = [&](std::string_view why) { return std::unexpected(AddrError(hostport, why)); };
  size_t colon = hostport.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string_view host;
  if (!hostport.empty() && hostport.front() == '[') {
    size_t end = hostport.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == hostport.size()) return fail("missing port in address");
    // The closing bracket must stand right before the last colon. "[::1]:22:33" has too many
    // colons, while "[::1]x:22" is reported as missing its port.
    if (end + 1 != colon) {
      if (hostport[end + 1] == ':') return fail("too many colons in address");
      return fail("missing port in address");
    }
    host = hostport.substr(1, end - 1);
    if (host.find('[') != std::string_view::npos) return fail("unexpected '[' in address");
  } else {
    host = hostport.substr(0, colon);
    if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
    if (host.find('[') != std::string_view::npos) return fail("unexpected '[' in address");
    if (host.find(']') != std::string_view::npos) return fail("unexpected ']' in address");
  }
  std::string_view port = hostport.substr(colon + 1);
  if (port.find(']') != std::string_view::npos) return fail("unexpected ']' in address");
  return HostPort{std::string(host), std::string(port)};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string JoinHostPort(std::string_view host, uint16_t port) {
  return JoinHostPort(host, std::to_string(port));
}

Result<uint16_t> ParsePort(std::string_view port) {
  unsigned v = 0;
  // At most five characters means at most 99999, so the number fits in v and just the check
  // against 65535 is left. Port 0 is accepted.
  if (port.empty() || port.size() > 5) return std::unexpected(Errorf("invalid port {}", Quote(port)));
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
  if (ec != std::errc() || p != port.data() + port.size() || v > 65535) {
    return std::unexpected(Errorf("invalid port {}", Quote(port)));
  }
  return static_cast<uint16_t>(v);
}

namespace {

// The look-up's text for the resolver's code, in the house's lower case.
Error LookupError(const std::string& host, int rc) {
  std::string why = rc == EAI_SYSTEM ? ErrnoText(errno) : ::gai_strerror(rc);
  // Only the first letter is changed, so "Name or service not known" follows the prefix as "name
  // or service not known".
  if (!why.empty() && why[0] >= 'A' && why[0] <= 'Z') why[0] = static_cast<char>(why[0] - 'A' + 'a');
  return Errorf("lookup {}: {}", host, why);
}

// Every address of the answer once, IPv4 first, with the port; frees it.
Result<std::vector<Endpoint>> Addresses(const std::string& host, uint16_t port, addrinfo* res) {
  // Two lists put IPv4 first while keeping the resolver's order within each family.
  std::vector<Endpoint> v4, v6;
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    auto e = Endpoint::FromSockaddr(ai->ai_addr, ai->ai_addrlen);
    if (!e) continue;
    auto& list = e->IsV4() ? v4 : v6;
    // The look-up passes no service name, so the port in the answer means nothing. It is set
    // before the search for duplicates, which compares the port too.
    Endpoint withPort = e->WithPort(port);
    if (std::find(list.begin(), list.end(), withPort) == list.end()) list.push_back(withPort);
  }
  ::freeaddrinfo(res);
  v4.insert(v4.end(), v6.begin(), v6.end());
  // Reached also when the answer held nothing but families FromSockaddr does not know. A
  // successful result is therefore never empty.
  if (v4.empty()) return std::unexpected(Errorf("lookup {}: no such host", host));
  return v4;
}

addrinfo LookupHints() {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address
  return hints;
}

// One look-up handed to the C library's own resolver threads
// (getaddrinfo_a). The record must outlive the library's use of it, which a
// give-up can't end, so the library's completion call-back holds it too.
struct PendingLookup {
  // The control block points into host and hints while the library works, so neither may change or
  // move. That is why the record lives on the heap behind a shared_ptr.
  std::string host;
  addrinfo hints = LookupHints();
  gaicb cb{};
  std::mutex mu;
  std::condition_variable_any cv;
  bool done = false;  // guarded by mu

  ~PendingLookup() {
    // Frees an answer that came after the waiter had given up. A waiter that uses the answer takes
    // the pointer out first, so it isn't freed twice.
    if (cb.ar_result != nullptr) ::freeaddrinfo(cb.ar_result);
  }
};

// Runs on a thread the library starts when the look-up ends; the hold it
// gets is the one handed to getaddrinfo_a.
void LookupEnded(sigval v) {
  auto* hold = static_cast<std::shared_ptr<PendingLookup>*>(v.sival_ptr);
  {
    // Setting done under the lock keeps the waiter from missing the wake-up between testing done
    // and going to sleep.
    std::lock_guard lock((*hold)->mu);
    (*hold)->done = true;
  }
  (*hold)->cv.notify_all();
  // If the waiter has given up, this destroys the record along with its mutex and condition
  // variable. It has to be the last step, after the lock is released and the notify is over.
  delete hold;
}

}  // namespace

// Blocks for as long as the resolver takes; the overload with a Context can be stopped. Literal
// addresses and an empty host skip the resolver. On success the list has at least one entry.
Result<std::vector<Endpoint>> ResolveAll(std::string_view hostport) {
  auto hp = SplitHostPort(hostport);
  if (!hp) return std::unexpected(hp.error());
  auto port = ParsePort(hp->port);
  if (!port) return std::unexpected(AddrError(hostport, "invalid port"));
  if (hp->host.empty()) return std::vector<Endpoint>{Endpoint::Any(*port)};
  if (auto e = Endpoint::FromAddress(hp->host, *port)) return std::vector<Endpoint>{*e};

  addrinfo hints = LookupHints();
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(hp->host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return std::unexpected(LookupError(hp->host, rc));
  return Addresses(hp->host, *port, res);
}

Result<std::vector<Endpoint>> ResolveAll(const Context& ctx, std::string_view hostport) {
  auto hp = SplitHostPort(hostport);
  if (!hp) return std::unexpected(hp.error());
  auto port = ParsePort(hp->port);
  if (!port) return std::unexpected(AddrError(hostport, "invalid port"));
  if (hp->host.empty()) return std::vector<Endpoint>{Endpoint::Any(*port)};
  if (auto e = Endpoint::FromAddress(hp->host, *port)) return std::vector<Endpoint>{*e};
  // Checked after the literal cases, so an address that needs no look-up resolves even under a
  // context that has already ended.
  if (auto err = ctx.Err()) return std::unexpected(Wrap(err, fmt::format("lookup {}", hp->host)));

  const Context limited = ctx.WithTimeout(kLookupTime);
  // Remembers whose deadline is in force. If it is the caller's, running out is reported as the
  // context's error; otherwise the text names kLookupTime.
  const bool callers_deadline = ctx.Deadline && limited.Deadline == ctx.Deadline;
  auto p = std::make_shared<PendingLookup>();
  p->host = hp->host;
  p->cb.ar_name = p->host.c_str();
  p->cb.ar_request = &p->hints;
  // The call-back receives just a raw pointer, so a second shared_ptr on the heap carries its
  // share of the record. It must be deleted exactly once: by LookupEnded, after a failed start, or
  // after a successful cancel.
  auto* hold = new std::shared_ptr<PendingLookup>(p);
  sigevent ended{};
  ended.sigev_notify = SIGEV_THREAD;
  ended.sigev_notify_function = LookupEnded;
  ended.sigev_value.sival_ptr = hold;
  gaicb* list[] = {&p->cb};
  // When the request can't be started no call-back will come, so the hold is deleted here.
  if (int rc = ::getaddrinfo_a(GAI_NOWAIT, list, 1, &ended); rc != 0) {
    delete hold;
    return std::unexpected(LookupError(hp->host, rc));
  }
  bool done = false;
  {
    std::unique_lock lock(p->mu);
    // The result is the predicate's value at the end of the wait, so an answer that arrives just
    // as the deadline passes still counts. False means stopped or out of time.
    done = p->cv.wait_until(lock, limited.Stop, *limited.Deadline, [&] { return p->done; });
  }
  if (!done) {
    // Not started yet: the library forgets it and never calls back, so its
    // hold is let go here. Running or ended: the call-back lets go.
    if (::gai_cancel(&p->cb) == EAI_CANCELED) delete hold;
    if (ctx.Stop.stop_requested() || callers_deadline) {
      // The wait can end right at the deadline while ctx.Err() is still empty, hence the fallback.
      return std::unexpected(Wrap(ctx.Err() ? ctx.Err() : ErrDeadlineExceeded, fmt::format("lookup {}", hp->host)));
    }
    return std::unexpected(WrapMessage(
        fmt::format("lookup {}: no answer within {}", hp->host, FormatDuration(kLookupTime)), ErrDeadlineExceeded));
  }
  if (int rc = ::gai_error(&p->cb); rc != 0) return std::unexpected(LookupError(hp->host, rc));
  // Takes the answer away from the record, because Addresses frees it and the destructor must then
  // find null.
  addrinfo* res = std::exchange(p->cb.ar_result, nullptr);
  return Addresses(hp->host, *port, res);
}

// Returns the first IPv4 address of the answer. An IPv6 literal needs no look-up but still ends in
// the "no IPv4 address" error.
Result<Endpoint> ResolveV4(const Context& ctx, std::string_view hostport) {
  auto all = ResolveAll(ctx, hostport);
  if (!all) return std::unexpected(all.error());
  for (const auto& e : *all) {
    if (e.IsV4()) return e;
  }
  auto hp = SplitHostPort(hostport);
  return std::unexpected(Errorf("lookup {}: no IPv4 address", hp ? hp->host : std::string(hostport)));
}

Result<Endpoint> Resolve(std::string_view hostport) {
  auto all = ResolveAll(hostport);
  if (!all) return std::unexpected(all.error());
  // front() relies on ResolveAll never succeeding with an empty list.
  return all->front();
}

// ---- Sockets ----

namespace detail {

Fd& Fd::operator=(Fd&& o) noexcept {
  // Without this test, assigning an Fd to itself would close the descriptor it is meant to keep.
  if (this != &o) {
    Close();
    fd_ = o.Release();
  }
  return *this;
}

// Leaves fd_ at -1 even when close reports an error, so a second call does nothing and can't hit a
// descriptor number the system has since reused. An interrupted close counts as success.
Error Fd::Close() {
  if (fd_ < 0) return {};
  // Not retried on EINTR: the descriptor is gone either way on Linux.
  const int rc = ::close(fd_);
  const int code = errno;
  fd_ = -1;
  if (rc != 0 && code != EINTR) return MakeError(SysError{code, "close", true});
  return {};
}

}  // namespace detail

namespace {

// The error of a socket call that failed, told apart from file errors.
Error SocketErrno(std::string_view context, int code) {
  return MakeError(SysError{code, std::string(context), true});
}

// The error for a failed socket call; a refused connection Is ErrConnRefused.
Error NetError(std::string_view context, int code) {
  // A connected UDP socket can get this as well: an ICMP port-unreachable for an earlier datagram
  // shows up at a later send or receive.
  if (code == ECONNREFUSED) return Wrap(ErrConnRefused, context);
  return SocketErrno(context, code);
}

// The destination as the socket's family wants it: an IPv4 address on an IPv6
// socket becomes IPv4-mapped.
socklen_t SockaddrFor(const Endpoint& ep, int family, sockaddr_in6& out) {
  if (family == AF_INET6 && ep.IsV4()) {
    out = sockaddr_in6{};
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(ep.Port());
    out.sin6_addr.s6_addr[10] = 0xff;
    out.sin6_addr.s6_addr[11] = 0xff;
    std::memcpy(out.sin6_addr.s6_addr + 12,
                &reinterpret_cast<const sockaddr_in*>(ep.Sockaddr())->sin_addr, 4);
    return sizeof out;
  }
  std::memcpy(&out, ep.Sockaddr(), ep.SockaddrLen());
  return ep.SockaddrLen();
}

// Asks the kernel, which is how a bind to port 0 learns the port it was given. A closed descriptor
// or a failed call gives an empty Endpoint, not an error.
Endpoint SockName(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  auto e = Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  return e ? *e : Endpoint();
}

Endpoint PeerName(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  auto e = Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len);
  return e ? *e : Endpoint();
}

Error SetIntOption(int fd, int level, int name, int value, std::string_view context) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0) return SocketErrno(context, errno);
  return {};
}

Error SetNonBlocking(int fd, bool on) {
  // The current flags are read first so that the others survive, and the second call is skipped
  // when nothing would change.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return SocketErrno("fcntl", errno);
  int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (want != flags && ::fcntl(fd, F_SETFL, want) != 0) return SocketErrno("fcntl", errno);
  return {};
}

// Waits for events on fd; the Error is empty when ready.
Error WaitFor(int fd, short events, const std::stop_token& stop, const Deadline& dl) {
  // Uses what remains of the deadline, so a caller that loops back here after a false wake-up does
  // not get its full timeout again.
  auto w = WaitFd(fd, events, stop, dl.Remaining());
  if (!w) return w.error();
  switch (*w) {
    case WaitStatus::kReady:
      return {};
    case WaitStatus::kTimeout:
      return ErrTimeout;
    case WaitStatus::kStopped:
      return ErrStopped;
  }
  return {};
}

bool WouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

// ---- UDP ----

Result<UdpSocket> UdpSocket::Open(int family) {
  // The socket stays in blocking mode. Receives ask for non-blocking behaviour per call, while
  // Send and SendTo may wait for buffer space.
  int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(SocketErrno("udp socket", errno));
  UdpSocket s;
  s.fd_ = detail::Fd(fd);
  s.family_ = family;
  return s;
}

Result<UdpSocket> UdpSocket::Listen(const Endpoint& local, UdpOptions opts) {
  if (!local.IsValid()) return std::unexpected(NewError("udp bind: no address"));
  auto s = Open(local.Family());
  if (!s) return s;
  // Set before Bind, because SO_REUSEADDR matters at the moment of binding.
  if (opts.reuseAddr) {
    if (auto err = s->SetReuseAddr(true)) return std::unexpected(err);
  }
  if (opts.broadcast) {
    if (auto err = s->SetBroadcast(true)) return std::unexpected(err);
  }
  if (auto err = s->Bind(local)) return std::unexpected(err);
  return s;
}

Result<UdpSocket> UdpSocket::Dial(const Endpoint& remote, UdpOptions opts) {
  if (!remote.IsValid()) return std::unexpected(NewError("udp connect: no address"));
  auto s = Open(remote.Family());
  if (!s) return s;
  if (opts.reuseAddr) {
    if (auto err = s->SetReuseAddr(true)) return std::unexpected(err);
  }
  if (opts.broadcast) {
    if (auto err = s->SetBroadcast(true)) return std::unexpected(err);
  }
  // Fixes the peer in the kernel: Send then needs no address, and datagrams from other senders are
  // no longer delivered to this socket.
  if (auto err = s->Connect(remote)) return std::unexpected(err);
  return s;
}

Error UdpSocket::SetReuseAddr(bool on) {
  return SetIntOption(fd(), SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0, "udp set SO_REUSEADDR");
}

Error UdpSocket::SetBroadcast(bool on) {
  return SetIntOption(fd(), SOL_SOCKET, SO_BROADCAST, on ? 1 : 0, "udp set SO_BROADCAST");
}

Error UdpSocket::Bind(const Endpoint& local) {
  sockaddr_in6 sa;
  socklen_t len = SockaddrFor(local, family_, sa);
  if (::bind(fd(), reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    return NetError("udp bind " + local.String(), errno);
  }
  return {};
}

Error UdpSocket::Connect(const Endpoint& remote) {
  sockaddr_in6 sa;
  socklen_t len = SockaddrFor(remote, family_, sa);
  for (;;) {
    if (::connect(fd(), reinterpret_cast<sockaddr*>(&sa), len) == 0) break;
    if (errno == EINTR) continue;
    return NetError("udp connect " + remote.String(), errno);
  }
  // Set after success only, because Name uses it to tell a connected socket from an unconnected
  // one.
  remote_ = remote;
  return {};
}

std::string UdpSocket::Name() const {
  if (remote_.IsValid()) return remote_.String();
  return LocalEndpoint().String();
}

Error UdpSocket::Send(std::span<const std::byte> data) {
  for (;;) {
    // A datagram is sent whole or not at all, so any result from 0 up is success and no remainder
    // has to be sent. MSG_NOSIGNAL turns a SIGPIPE into an error code.
    if (::send(fd(), data.data(), data.size(), MSG_NOSIGNAL) >= 0) return {};
    if (errno == EINTR) continue;
    return NetError("udp send " + Name(), errno);
  }
}

Error UdpSocket::SendTo(std::span<const std::byte> data, const Endpoint& to) {
  sockaddr_in6 sa;
  socklen_t len = SockaddrFor(to, family_, sa);
  for (;;) {
    if (::sendto(fd(), data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa),
                 len) >= 0) {
      return {};
    }
    if (errno == EINTR) continue;
    return NetError("udp send to " + to.String(), errno);
  }
}

Result<Datagram> UdpSocket::Receive(std::span<std::byte> buf, const std::stop_token& stop,
                                    Duration timeout, bool want_from) {
  if (stop.stop_requested()) return std::unexpected(ErrStopped);
  // Started once, outside the loop, so interrupted calls and false wake-ups all count against the
  // same timeout.
  Deadline dl(timeout);
  for (;;) {
    // Built anew in each round, because recvmsg writes its results into msg and from.
    sockaddr_storage from{};
    iovec iov{buf.data(), buf.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    if (want_from) {
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
    }
    // Poll can report a datagram that is gone or dropped by the time it is read. A blocking read
    // would then hang and ignore the stop token; this one comes back and waits again.
    ssize_t n = ::recvmsg(fd(), &msg, MSG_DONTWAIT);
    if (n >= 0) {
      Datagram d;
      d.size = static_cast<size_t>(n);
      // A datagram longer than buf loses its tail for good. size counts the bytes that were kept.
      d.truncated = (msg.msg_flags & MSG_TRUNC) != 0;
      // Also kept on the socket, because Recv returns just the size.
      truncated_ = d.truncated;
      if (want_from) {
        auto e = Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&from), msg.msg_namelen);
        if (e) d.from = *e;
      }
      return d;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (!WouldBlock(e)) return std::unexpected(NetError("udp recv " + Name(), e));
    // A zero timeout asks only for what is there now: no poll to learn it.
    if (timeout == Duration::zero()) return std::unexpected(ErrTimeout);
    if (auto err = WaitFor(fd(), POLLIN, stop, dl)) return std::unexpected(err);
  }
}

Result<size_t> UdpSocket::Recv(std::span<std::byte> buf, std::stop_token stop, Duration timeout) {
  auto d = Receive(buf, stop, timeout, false);
  if (!d) return std::unexpected(d.error());
  return d->size;
}

Result<Datagram> UdpSocket::RecvFrom(std::span<std::byte> buf, std::stop_token stop,
                                     Duration timeout) {
  return Receive(buf, stop, timeout, true);
}

Endpoint UdpSocket::LocalEndpoint() const { return SockName(fd()); }

// ---- TCP ----

Result<TcpConn> TcpConn::Connect(const Endpoint& remote, Duration timeout, std::stop_token stop) {
  std::string ctx = "tcp connect " + remote.String();
  if (!remote.IsValid()) return std::unexpected(NewError("tcp connect: no address"));
  if (stop.stop_requested()) return std::unexpected(ErrStopped);
  Deadline dl(timeout);
  // Non-blocking, so that connect returns at once and the wait for the handshake can be stopped or
  // time out.
  int fd = ::socket(remote.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(SocketErrno(ctx, errno));
  TcpConn c;
  c.fd_ = detail::Fd(fd);
  int rc = ::connect(fd, remote.Sockaddr(), remote.SockaddrLen());
  if (rc != 0 && errno != EINPROGRESS && errno != EINTR) {
    return std::unexpected(NetError(ctx, errno));
  }
  if (rc != 0) {
    // In progress (an interrupted connect also goes on in the background).
    if (auto err = WaitFor(fd, POLLOUT, stop, dl)) {
      // A timeout gets the address added to its text, while ErrStopped is passed on as it is.
      if (err == ErrTimeout) return std::unexpected(Wrap(err, ctx));
      return std::unexpected(err);
    }
    // Becoming writable means that the attempt has ended, not that it succeeded. SO_ERROR holds
    // the outcome, 0 for a connection.
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0) soerr = errno;
    if (soerr != 0) return std::unexpected(NetError(ctx, soerr));
  }
  if (auto err = SetNonBlocking(fd, false)) return std::unexpected(Wrap(err, ctx));
  c.peer_ = remote;
  // Read after connecting, when the kernel has picked the local address and port.
  c.local_ = SockName(fd);
  return c;
}

// Takes ownership of fd. Both names are read now, because getpeername fails once the connection is
// gone and later error texts still use peer_.
TcpConn TcpConn::FromFd(int fd) {
  TcpConn c;
  c.fd_ = detail::Fd(fd);
  c.peer_ = PeerName(fd);
  c.local_ = SockName(fd);
  return c;
}

// Returns as soon as some bytes are there, often fewer than asked for. A result of 0 means the
// peer has finished sending, except when buf is empty, which also gives 0.
Result<size_t> TcpConn::ReadSome(std::span<std::byte> buf, std::stop_token stop, Duration timeout) {
  if (stop.stop_requested()) return std::unexpected(ErrStopped);
  if (buf.empty()) return 0;
  Deadline dl(timeout);
  for (;;) {
    ssize_t n = ::recv(fd(), buf.data(), buf.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    int e = errno;
    if (e == EINTR) continue;
    if (!WouldBlock(e)) return std::unexpected(NetError("tcp read " + peer_.String(), e));
    // A zero timeout asks only for what is there now: no poll to learn it.
    if (timeout == Duration::zero()) return std::unexpected(ErrTimeout);
    if (auto err = WaitFor(fd(), POLLIN, stop, dl)) return std::unexpected(err);
  }
}

Error TcpConn::ReadFull(std::span<std::byte> buf, std::stop_token stop, Duration timeout) {
  Deadline dl(timeout);
  size_t got = 0;
  while (got < buf.size()) {
    auto n = ReadSome(buf.subspan(got), stop, dl.Remaining());
    if (!n) return n.error();
    // An end before the first byte is ErrEOF, a clean end between messages. An end after 3 of 8
    // bytes is ErrUnexpectedEOF.
    if (*n == 0) return got == 0 ? ErrEOF : ErrUnexpectedEOF;
    got += *n;
  }
  return {};
}

// send may take just part of the data, so sent moves on until the rest is gone. The timeout covers
// the whole write. After an error some bytes may already be out and their number is not reported,
// so a message can't be resumed on this connection.
Error TcpConn::WriteAll(std::span<const std::byte> data, std::stop_token stop, Duration timeout) {
  if (stop.stop_requested()) return ErrStopped;
  Deadline dl(timeout);
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(fd(), data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    int e = errno;
    if (e == EINTR) continue;
    if (!WouldBlock(e)) return NetError("tcp write " + peer_.String(), e);
    if (auto err = WaitFor(fd(), POLLOUT, stop, dl)) return err;
  }
  return {};
}

// The peer reads an end of stream, while data can still be received here.
Error TcpConn::ShutdownWrite() {
  if (::shutdown(fd(), SHUT_WR) != 0) return SocketErrno("tcp shutdown " + peer_.String(), errno);
  return {};
}

Error TcpConn::SetNoDelay(bool on) {
  return SetIntOption(fd(), IPPROTO_TCP, TCP_NODELAY, on ? 1 : 0, "tcp set TCP_NODELAY");
}

Result<TcpListener> TcpListener::Listen(const Endpoint& local, int backlog) {
  std::string ctx = "tcp listen " + local.String();
  if (!local.IsValid()) return std::unexpected(NewError("tcp listen: no address"));
  int fd = ::socket(local.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(SocketErrno(ctx, errno));
  TcpListener l;
  l.fd_ = detail::Fd(fd);
  // Lets a restarted program bind its port while old connections still sit in TIME_WAIT. It has to
  // come before bind.
  if (auto err = SetIntOption(fd, SOL_SOCKET, SO_REUSEADDR, 1, ctx)) return std::unexpected(err);
  if (::bind(fd, local.Sockaddr(), local.SockaddrLen()) != 0) {
    return std::unexpected(NetError(ctx, errno));
  }
  if (::listen(fd, backlog) != 0) return std::unexpected(NetError(ctx, errno));
  // For a listener on port 0 this holds the port the kernel chose.
  l.local_ = SockName(fd);
  return l;
}

Result<TcpConn> TcpListener::Accept(std::stop_token stop, Duration timeout) {
  if (stop.stop_requested()) return std::unexpected(ErrStopped);
  Deadline dl(timeout);
  // A waiting connection can vanish between poll and accept. The listener is non-blocking, so
  // accept4 then reports that it would block, and the loop waits for the time that is left.
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // The listener does not block; the connection it hands out does.
    int c = ::accept4(fd(), reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (c >= 0) {
      TcpConn conn = TcpConn::FromFd(c);
      return conn;
    }
    int e = errno;
    // A connection that died in the queue is not the listener's problem.
    if (e == EINTR || e == ECONNABORTED || e == EPROTO) continue;
    // Other failures, such as running out of descriptors, go back to the caller. The listener
    // stays open, so Accept can be called again.
    if (!WouldBlock(e)) return std::unexpected(SocketErrno("tcp accept " + local_.String(), e));
    if (auto err = WaitFor(fd(), POLLIN, stop, dl)) return std::unexpected(err);
  }
}

}  // namespace tovanel::base
