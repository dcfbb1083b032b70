#include "internal/wingsim/testconsole.h"

#include "internal/base/net.h"

namespace tovanel::wingsim {

namespace {

// The built-in tree, generated once per process: every test console starts
// from a copy.
base::Result<Snapshot> builtinCopy() {
  static const base::Result<Snapshot> tree = Builtin();
  return tree;
}

uint16_t portOf(const std::string& addr) {
  auto ep = base::Endpoint::Parse(addr);
  return ep ? ep->Port() : 0;
}

}  // namespace

base::Result<std::unique_ptr<TestConsole>> TestConsole::Start(Options opts) {
  base::Result<Snapshot> snap = opts.Snapshot ? base::Result<Snapshot>(std::move(*opts.Snapshot)) : builtinCopy();
  if (!snap) return std::unexpected(snap.error());
  std::unique_ptr<TestConsole> c(new TestConsole());
  c->sim_ = New(std::move(*snap));
  if (!opts.Identity.empty()) c->sim_->Identity = opts.Identity;
  auto osc = c->sim_->Listen(c->stop_.get_token(), "127.0.0.1:0");
  if (!osc) return std::unexpected(base::Wrap(osc.error(), "test console: OSC"));
  c->osc_addr_ = *osc;
  c->osc_port_ = portOf(*osc);
  if (opts.Native && opts.Discovery) {
    // The discovery answer and the native protocol share one port: a TCP
    // port the system chose whose UDP side is free.
    base::Error last;
    for (int attempt = 0; attempt < 20 && c->native_addr_.empty(); ++attempt) {
      std::stop_source one;  // stopped with the console (Stop)
      auto n = c->sim_->ListenNative(one.get_token(), "127.0.0.1:0");
      if (!n) return std::unexpected(base::Wrap(n.error(), "test console: native protocol"));
      auto d = c->sim_->ListenDiscovery(c->stop_.get_token(), *n);
      if (!d) {
        one.request_stop();  // closes this native listener; try another port
        last = d.error();
        continue;
      }
      c->keep_.push_back(std::move(one));
      c->native_addr_ = *n;
      c->discovery_addr_ = *d;
    }
    if (c->native_addr_.empty()) return std::unexpected(base::Wrap(last, "test console: discovery"));
    c->native_port_ = c->discovery_port_ = portOf(c->native_addr_);
    return c;
  }
  if (opts.Discovery) {
    auto d = c->sim_->ListenDiscovery(c->stop_.get_token(), "127.0.0.1:0");
    if (!d) return std::unexpected(base::Wrap(d.error(), "test console: discovery"));
    c->discovery_addr_ = *d;
    c->discovery_port_ = portOf(*d);
  }
  if (opts.Native) {
    auto n = c->sim_->ListenNative(c->stop_.get_token(), "127.0.0.1:0");
    if (!n) return std::unexpected(base::Wrap(n.error(), "test console: native protocol"));
    c->native_addr_ = *n;
    c->native_port_ = portOf(*n);
  }
  return c;
}

void TestConsole::Stop() {
  stop_.request_stop();
  for (auto& s : keep_) s.request_stop();
}

TestConsole::~TestConsole() {
  Stop();
  sim_.reset();
}

}  // namespace tovanel::wingsim
