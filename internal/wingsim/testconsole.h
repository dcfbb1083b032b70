#pragma once
// A simulated console on loopback for end-to-end tests of any package.
//
//   auto console = wingsim::TestConsole::Start();      // the built-in tree
//   ASSERT_TRUE(console) << console.error().Message();
//   client.Addr = (*console)->OSCAddr();                // "127.0.0.1:40123"
//   (*console)->Sim().Set("/ch/1/name", std::string("Kick"));
//
// OSC listens on 127.0.0.1 with a port the system chose; discovery ("WING?")
// answers on a second port. Everything stops when the TestConsole is
// destroyed.

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "internal/base/error.h"
#include "internal/wingsim/sim.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::wingsim {

class TestConsole {
 public:
  struct Options {
    // The tree to serve; the built-in console when empty.
    std::optional<wingsim::Snapshot> snapshot;
    // Replaces the tree's identity text when not empty.
    std::string identity;
    // Also answer discovery requests.
    bool discovery = true;
  };

  static base::Result<std::unique_ptr<TestConsole>> Start() { return Start(Options{}); }
  static base::Result<std::unique_ptr<TestConsole>> Start(Options opts);

  ~TestConsole();
  TestConsole(const TestConsole&) = delete;
  TestConsole& operator=(const TestConsole&) = delete;

  // The OSC endpoint: "127.0.0.1:<port>" and its port.
  const std::string& OSCAddr() const { return osc_; }
  uint16_t OSCPort() const { return oscPort_; }
  // The discovery endpoint (empty and 0 without discovery).
  const std::string& DiscoveryAddr() const { return discovery_; }
  uint16_t DiscoveryPort() const { return discoveryPort_; }

  // The simulated console itself, to set values or read them directly.
  wingsim::Sim& Sim() { return *sim_; }
  const std::shared_ptr<wingsim::Sim>& SimPtr() const { return sim_; }

  // Stops the listeners (the destructor does it too).
  void Stop();

 private:
  TestConsole() = default;

  std::stop_source stop_;
  std::shared_ptr<wingsim::Sim> sim_;
  std::string osc_, discovery_;
  uint16_t oscPort_ = 0, discoveryPort_ = 0;
};

}  // namespace tovanel::wingsim
