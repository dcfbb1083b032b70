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
  base::Result<Snapshot> snap = opts.snapshot ? base::Result<Snapshot>(std::move(*opts.snapshot)) : builtinCopy();
  if (!snap) return std::unexpected(snap.error());
  std::unique_ptr<TestConsole> c(new TestConsole());
  c->sim_ = New(std::move(*snap));
  if (!opts.identity.empty()) c->sim_->Identity = opts.identity;
  auto osc = c->sim_->Listen(c->stop_.get_token(), "127.0.0.1:0");
  if (!osc) return std::unexpected(base::Wrap(osc.error(), "test console: OSC"));
  c->osc_ = *osc;
  c->oscPort_ = portOf(*osc);
  if (opts.discovery) {
    auto d = c->sim_->ListenDiscovery(c->stop_.get_token(), "127.0.0.1:0");
    if (!d) return std::unexpected(base::Wrap(d.error(), "test console: discovery"));
    c->discovery_ = *d;
    c->discoveryPort_ = portOf(*d);
  }
  return c;
}

void TestConsole::Stop() { stop_.request_stop(); }

TestConsole::~TestConsole() {
  stop_.request_stop();
  sim_.reset();
}

}  // namespace tovanel::wingsim
