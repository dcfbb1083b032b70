/*
 * Makes loopback addresses for tests and finds ports by binding real sockets. ClosedPort keeps its
 * socket for as long as it lives, while OwnHostPorts and FreeUDPPort release theirs before they
 * return. For OwnHostPorts it is the choice of host and port range that keeps others away in the
 * meantime.
 */
#include "internal/testkit/endpoints.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>
#include <fstream>
#include <random>

namespace tovanel::testkit {

base::Endpoint EP(std::string_view hostport) {
  auto ep = base::Endpoint::Parse(hostport);
  if (!ep) {
    std::fprintf(stderr, "testkit::EP: %s\n", ep.error().Message().c_str());
    std::abort();
  }
  return *ep;
}

base::Endpoint IP(std::string_view address) {
  auto ep = base::Endpoint::FromAddress(address, 0);
  if (!ep) {
    std::fprintf(stderr, "testkit::IP: %s\n", ep.error().Message().c_str());
    std::abort();
  }
  return *ep;
}

base::Endpoint Host(uint8_t n, uint16_t port) { return base::Endpoint::IPv4(127, 0, 0, n, port); }

std::vector<base::Endpoint> Hosts(uint8_t n) {
  std::vector<base::Endpoint> out;
  for (uint8_t i = 1; i <= n; ++i) out.push_back(Host(i));
  return out;
}

ClosedPort::ClosedPort() {
  // No SO_REUSEADDR: a second bind of the port fails while this one lives.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // On this and the later failures ep_ stays as default-constructed; the destructor still closes a
  // socket that was opened.
  if (fd_ < 0) return;
  base::Endpoint at = Host(1);
  if (::bind(fd_, at.Sockaddr(), at.SockaddrLen()) != 0) return;
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  // The bind asked for port 0, so only the socket knows which port the system chose.
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return;
  if (auto ep = base::Endpoint::FromSockaddr(reinterpret_cast<sockaddr*>(&ss), len)) ep_ = *ep;
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The lowest port the system hands out for :0 binds and outgoing connections.
uint16_t EphemeralLow() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int lo = 0, hi = 0;
  // An unreadable file or an implausible low end falls back to 32768, the usual Linux default.
  if (in >> lo >> hi && lo > 2048 && lo <= 65535) return static_cast<uint16_t>(lo);
  return 32768;
}

bool FreeOn(const base::Endpoint& at) {
  // The TCP listener stays open while UDP is tried, and both close on return.
  auto tcp = base::TcpListener::Listen(at);
  if (!tcp) return false;
  return base::UdpSocket::Listen(at).has_value();
}

}  // namespace

OwnPorts OwnHostPorts(int n) {
  auto pid = static_cast<uint32_t>(::getpid());
  // The 22 low bits of the process id go into the address, enough for Linux's largest pid. For
  // example pid 70000 (0x11170) gives 127.101.17.112.
  OwnPorts out{base::Endpoint::IPv4(127, static_cast<uint8_t>(100 + ((pid >> 16) & 0x3F)),
                                    static_cast<uint8_t>((pid >> 8) & 0xFF), static_cast<uint8_t>(pid & 0xFF), 0)};
  // Above the well-known and registered ports most services use, below the
  // ephemeral range.
  const int lo = 10000, hi = std::max<int>(lo + 1000, EphemeralLow());
  std::mt19937 rng(pid);
  // Both ends are included, hence hi - 1: hi may be the first ephemeral port.
  std::uniform_int_distribution<int> pick(lo, hi - 1);
  for (int tries = 0; tries < 200 && static_cast<int>(out.Ports.size()) < n; ++tries) {
    auto port = static_cast<uint16_t>(pick(rng));
    // A port already chosen is no longer held and would pass FreeOn again.
    if (std::find(out.Ports.begin(), out.Ports.end(), port) != out.Ports.end()) continue;
    if (FreeOn(out.Host.WithPort(port))) out.Ports.push_back(port);
  }
  // All or nothing: a caller never gets fewer ports than it asked for.
  if (static_cast<int>(out.Ports.size()) < n) out.Ports.clear();
  return out;
}

uint16_t FreeUDPPort(const std::function<bool(uint16_t)>& ok) {
  for (int tries = 0; tries < 1000; ++tries) {
    // The socket closes at the end of each turn, so the returned port is free for the caller to
    // bind. After 1000 ports that ok turns down the result is 0 as well.
    auto s = base::UdpSocket::Listen(base::Endpoint::Any(0));
    if (!s) return 0;
    const uint16_t port = s->LocalEndpoint().Port();
    if (!ok || ok(port)) return port;
  }
  return 0;
}

}  // namespace tovanel::testkit
