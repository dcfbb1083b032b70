/*
 * Opens a simulator's loopback ports and saves its tree while it runs. The pairing gives each
 * native listener a stop source of its own, so one try, or one finished pair, can be closed
 * without firing the caller's stop. The saver compares the simulator's change counter with the
 * count at its last good save, and its periodic loop goes through the same locked save as callers
 * on demand.
 */
#include "internal/wingsim/loopback.h"

#include <optional>
#include <utility>

#include "internal/base/net.h"
#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

// The listener's own stop source, fired by the outer stop while this lives
// and by the destructor of its NativePair.
struct NativePair::Link {
  struct Fire {
    std::stop_source To;
    void operator()() noexcept { To.request_stop(); }
  };
  std::stop_source Own;
  // A stop_callback can be neither copied nor moved, so it sits in a heap-held Link; moving a
  // NativePair then moves just the pointer.
  std::optional<std::stop_callback<Fire>> Outer;
};

NativePair::~NativePair() {
  if (link_) {
    // Resetting the callback first waits for a Fire running on another thread, so none is under
    // way when Own is stopped.
    link_->Outer.reset();
    link_->Own.request_stop();
  }
}

NativePair::NativePair() = default;
NativePair::NativePair(NativePair&&) noexcept = default;

NativePair& NativePair::operator=(NativePair&& other) noexcept {
  if (this != &other) {
    if (link_) {
      link_->Outer.reset();
      link_->Own.request_stop();
    }
    link_ = std::move(other.link_);
    addr_ = std::move(other.addr_);
  }
  return *this;
}

uint16_t NativePair::Port() const { return PortOf(addr_); }

base::Result<NativePair> NativePair::Pair(std::stop_token stop, const NativeFn& native, const DiscoveryFn& discovery) {
  for (int attempt = 0; attempt < kPairTries; ++attempt) {
    auto link = std::make_unique<Link>();
    auto n = native(link->Own.get_token());
    if (!n) return std::unexpected(n.error());
    auto d = discovery(*n);
    if (!d) {
      // That UDP port is someone else's: this listener is of no use.
      link->Own.request_stop();
      continue;
    }
    // If stop has already fired, emplace runs Fire at once and the pair is returned with its
    // listener told to close.
    link->Outer.emplace(stop, Link::Fire{link->Own});
    NativePair p;
    p.link_ = std::move(link);
    p.addr_ = std::move(*n);
    return p;
  }
  return std::unexpected(ErrNoFreePort);
}

base::Result<NativePair> NativePair::Listen(std::stop_token stop, Sim& sim) {
  return Pair(
      stop, [&](std::stop_token own) { return sim.ListenNative(std::move(own), "127.0.0.1:0"); },
      [&](const std::string& addr) { return sim.ListenDiscovery(stop, addr); });
}

base::Result<Loopback> ListenLoopback(std::stop_token stop, Sim& sim) {
  Loopback lb;
  auto osc = sim.Listen(stop, "127.0.0.1:0");
  if (!osc) return std::unexpected(osc.error());
  lb.OSC = std::move(*osc);
  auto pair = NativePair::Listen(stop, sim);
  if (!pair) return std::unexpected(pair.error());
  lb.Native = std::move(*pair);
  return lb;
}

uint16_t PortOf(const std::string& addr) {
  auto ep = base::Endpoint::Parse(addr);
  return ep ? ep->Port() : 0;
}

Saver::Saver(std::shared_ptr<Sim> sim, WriteFn write, base::Time saved_at, base::Clock* clock)
    : sim_(std::move(sim)), write_(std::move(write)), clock_(clock) {
  base::MutexLock lock(mu_);
  saved_ = sim_->Changes();
  saved_at_ = saved_at;
}

base::Error Saver::Save(bool force) {
  base::MutexLock lock(mu_);
  // Read before the tree is copied: a change that lands in between is saved
  // again next time rather than taken for saved.
  uint64_t count = sim_->Changes();
  if (!force && count == saved_) return {};
  // A failed write leaves saved_ as it was, so the next periodic save tries again even without a
  // new change.
  if (base::Error err = write_(sim_->Snapshot())) {
    error_ = err.Message();
    return err;
  }
  // With count read as 5 and a change making it 6 before the snapshot, 5 is stored and the next
  // save sees 6 and writes.
  saved_ = count;
  saved_at_ = base::ClockOr(clock_).Now().UTC();
  error_.clear();
  return {};
}

Saver::State Saver::Saved() const {
  base::MutexLock lock(mu_);
  return State{saved_at_, sim_->Changes() != saved_, error_};
}

void Saver::Serve(std::stop_token stop, const FailFn& failed) {
  base::Clock& clock = base::ClockOr(clock_);
  while (clock.Sleep(stop, kEvery)) {
    if (base::Error err = Save(false); err && failed) failed(err, false);
  }
  // The stop ends the sleep early, so this catches changes made since the last round.
  if (base::Error err = Save(false); err && failed) failed(err, true);
}

}  // namespace tovanel::wingsim
