#pragma once
// A simulated console on loopback for end-to-end tests of any package.
//
//   auto console = wingsim::TestConsole::Start();      // the built-in tree
//   ASSERT_TRUE(console) << console.error().Message();
//   client.Addr = (*console)->OSCAddr();                // "127.0.0.1:40123"
//   (*console)->Sim().Set("/ch/1/name", std::string("Kick"));
//
// OSC listens on 127.0.0.1 with a port the system chose; discovery ("WING?")
// answers on a second port, and with Options::Native the native protocol
// listens on that same port over TCP. Everything stops when the TestConsole is
// destroyed.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/wingsim/loopback.h"
#include "internal/wingsim/sim.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::wingsim {

class TestConsole {
 public:
  struct Options {
    // The tree to serve; the built-in console when empty.
    std::optional<wingsim::Snapshot> Snapshot;
    // Replaces the tree's identity text when not empty.
    std::string Identity;
    // Also answer discovery requests.
    bool Discovery = true;
    // Also serve the native protocol (TCP: meters and the control channel),
    // on the discovery port when discovery is on, as a console does.
    bool Native = false;
    // The ports to listen on, as a console restarted where another was;
    // 0: ports the system chooses. The native protocol shares the
    // discovery port.
    uint16_t OSCPort = 0;
    uint16_t DiscoveryPort = 0;
  };

  static base::Result<std::unique_ptr<TestConsole>> Start() { return Start(Options{}); }
  static base::Result<std::unique_ptr<TestConsole>> Start(Options opts);

  ~TestConsole();
  TestConsole(const TestConsole&) = delete;
  TestConsole& operator=(const TestConsole&) = delete;

  // The OSC endpoint: "127.0.0.1:<port>" and its port.
  const std::string& OSCAddr() const { return osc_addr_; }
  uint16_t OSCPort() const { return osc_port_; }
  // The discovery endpoint (empty and 0 without discovery).
  const std::string& DiscoveryAddr() const { return discovery_addr_; }
  uint16_t DiscoveryPort() const { return discovery_port_; }
  // The native-protocol endpoint (empty and 0 without it).
  const std::string& NativeAddr() const { return native_addr_; }
  uint16_t NativePort() const { return native_port_; }

  // The simulated console itself, to set values or read them directly.
  wingsim::Sim& Sim() { return *sim_; }
  const std::shared_ptr<wingsim::Sim>& SimPtr() const { return sim_; }

  // Stops the listeners (the destructor does it too).
  void Stop();

 private:
  TestConsole() = default;

  std::stop_source stop_;
  NativePair pair_;  // the native listener that shares the discovery port
  std::shared_ptr<wingsim::Sim> sim_;
  std::string osc_addr_, discovery_addr_, native_addr_;
  uint16_t osc_port_ = 0, discovery_port_ = 0, native_port_ = 0;
};

}  // namespace tovanel::wingsim
