#pragma once
// Addresses for tests on loopback. Every port is chosen by the system or
// held for as long as the test needs it; no test closes a socket and hopes
// its port stays free.
//
//   testkit::IP("10.0.0.5")          // 10.0.0.5:0, an address as a peer's packets carry it
//   testkit::Host(2)                 // 127.0.0.2:0, one of the other "hosts" on loopback
//   testkit::ClosedPort closed;      // connecting to closed.Endpoint() is refused
//   auto p = testkit::OwnHostPorts();  // ports for a child process that binds them itself
//   testkit::FreeUDPPort()           // a UDP port for a peer in this process that binds it itself

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "internal/base/net.h"

namespace tovanel::testkit {

// An address from text a test writes ("10.0.0.5:9000", "[fe80::1]:51234");
// a typo ends the test program at once, naming it.
base::Endpoint EP(std::string_view hostport);
// A bare address ("10.0.0.5", "fe80::1") with port 0, ending the same way.
base::Endpoint IP(std::string_view address);

// 127.0.0.n: n = 1 is this machine as clients see it, 2 and up act as other
// hosts (Linux answers the whole of 127/8 on loopback).
base::Endpoint Host(uint8_t n, uint16_t port = 0);
// 127.0.0.1 to 127.0.0.n.
std::vector<base::Endpoint> Hosts(uint8_t n);

// A TCP port on 127.0.0.1 where nothing listens: its socket is bound and
// never listens, so connecting is refused and no one else can take the port
// while the value lives.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;

  const base::Endpoint& Endpoint() const { return ep_; }
  uint16_t Port() const { return ep_.Port(); }

 private:
  int fd_ = -1;
  base::Endpoint ep_;
};

// For a child process that binds fixed ports itself (the engine binary,
// which takes its ports from a configuration): a loopback host of this test
// process's own, 127.(100..163).x.y made from the process id, and n ports
// on it below the system's ephemeral range, each free there for TCP and UDP
// when chosen. No one else binds that host, and the system never hands out
// such a port for a :0 bind, so the ports stay free without being held.
struct OwnPorts {
  base::Endpoint Host;            // port 0
  std::vector<uint16_t> Ports{};  // n different ports; empty when none was found
};
OwnPorts OwnHostPorts(int n = 2);

// A UDP port free on every address a moment ago, for a part of this test
// process that takes its port from a setting and binds it itself (the meter
// reader, a console address where nothing answers): only where the bind
// itself can't be given :0. Chosen again until ok(port) holds; 0 when no
// socket could be opened.
uint16_t FreeUDPPort(const std::function<bool(uint16_t)>& ok = nullptr);

}  // namespace tovanel::testkit
