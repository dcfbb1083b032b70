/*
 * Brings up a simulated console on loopback: chooses the tree, opens the OSC listener, then adds
 * discovery and the native protocol as the options ask, recording each address and port. All
 * listeners take their token from one stop source, so a single request reaches them all. If one
 * fails, Start returns a prefixed error and the partly started console is destroyed.
 */
#include "internal/wingsim/testconsole.h"

namespace tovanel::wingsim {

namespace {

// The built-in tree, generated once per process: every test console starts
// from a copy.
base::Result<Snapshot> builtinCopy() {
  // A failed result is kept as well, so later calls return the same error without another attempt.
  static const base::Result<Snapshot> tree = Builtin();
  return tree;
}

}  // namespace

base::Result<std::unique_ptr<TestConsole>> TestConsole::Start(Options opts) {
  base::Result<Snapshot> snap = opts.Snapshot ? base::Result<Snapshot>(std::move(*opts.Snapshot)) : builtinCopy();
  if (!snap) return std::unexpected(snap.error());
  // The constructor is private, which rules out std::make_unique.
  std::unique_ptr<TestConsole> c(new TestConsole());
  c->sim_ = New(std::move(*snap));
  if (!opts.Identity.empty()) c->sim_->Identity = opts.Identity;
  auto osc = c->sim_->Listen(c->stop_.get_token(), "127.0.0.1:" + std::to_string(opts.OSCPort));
  if (!osc) return std::unexpected(base::Wrap(osc.error(), "test console: OSC"));
  c->osc_addr_ = *osc;
  c->osc_port_ = PortOf(*osc);
  if (opts.Discovery && opts.DiscoveryPort != 0) {
    const std::string at = "127.0.0.1:" + std::to_string(opts.DiscoveryPort);
    auto d = c->sim_->ListenDiscovery(c->stop_.get_token(), at);
    if (!d) return std::unexpected(base::Wrap(d.error(), "test console: discovery"));
    c->discovery_addr_ = *d;
    c->discovery_port_ = opts.DiscoveryPort;
    if (opts.Native) {
      auto n = c->sim_->ListenNative(c->stop_.get_token(), at);
      if (!n) return std::unexpected(base::Wrap(n.error(), "test console: native protocol"));
      c->native_addr_ = *n;
      c->native_port_ = opts.DiscoveryPort;
    }
    return c;
  }
  // Two separate listeners on port 0 could be given different ports, so the pair is opened
  // together.
  if (opts.Native && opts.Discovery) {
    // The discovery answer and the native protocol share one port, as on a
    // console.
    auto pair = NativePair::Listen(c->stop_.get_token(), *c->sim_);
    if (!pair) return std::unexpected(base::Wrap(pair.error(), "test console: native protocol"));
    // The address is read before the pair is moved from.
    c->native_addr_ = c->discovery_addr_ = pair->Addr();
    c->pair_ = std::move(*pair);
    c->native_port_ = c->discovery_port_ = PortOf(c->native_addr_);
    return c;
  }
  if (opts.Discovery) {
    auto d = c->sim_->ListenDiscovery(c->stop_.get_token(), "127.0.0.1:0");
    if (!d) return std::unexpected(base::Wrap(d.error(), "test console: discovery"));
    c->discovery_addr_ = *d;
    c->discovery_port_ = PortOf(*d);
  }
  // With a system-chosen port, this is reached only when discovery is off.
  if (opts.Native) {
    auto n = c->sim_->ListenNative(c->stop_.get_token(), "127.0.0.1:0");
    if (!n) return std::unexpected(base::Wrap(n.error(), "test console: native protocol"));
    c->native_addr_ = *n;
    c->native_port_ = PortOf(*n);
  }
  return c;
}

void TestConsole::Stop() { stop_.request_stop(); }

TestConsole::~TestConsole() {
  // Stopping comes first because reset drops only this reference; a caller holding SimPtr can keep
  // the simulator alive.
  Stop();
  sim_.reset();
}

}  // namespace tovanel::wingsim
