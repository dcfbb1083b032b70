#pragma once
// A simulator that stands in for a console on this machine: its OSC port and
// its native-protocol port on loopback, with the discovery answer on the
// native port's number over UDP as a console has it, and the saver that
// writes its tree back while people work on it. Planning sessions, virtual
// consoles and the test console start their simulators this way.
//
//   auto ports = wingsim::ListenLoopback(stop, *sim);        // OSC, then native + discovery
//   if (!ports) return base::Wrap(ports.error(), "the show's console");
//   wingsim::Saver saver(sim, [&](const wingsim::Snapshot& s) { return Write(s); });
//   saver.Serve(stop, report);                               // every 20 s, when changed

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::wingsim {

class Sim;

// No try found a TCP port whose UDP twin was free.
inline const base::Error ErrNoFreePort = base::NewError("no free port for its meters");

// How many ports the pairing tries before it gives up.
inline constexpr int kPairTries = 20;

// A native-protocol listener and the discovery answer on one port number.
// The listener closes when the stop it was opened with fires or when this
// goes, whichever comes first.
class NativePair {
 public:
  NativePair();
  ~NativePair();
  NativePair(NativePair&&) noexcept;
  NativePair& operator=(NativePair&&) noexcept;

  // "127.0.0.1:<port>": TCP for the native protocol, UDP for discovery.
  const std::string& Addr() const { return addr_; }
  uint16_t Port() const;

  // Opens a native listener on 127.0.0.1 with a port the system chooses, then
  // the discovery answer on that same address; when that UDP port is taken,
  // closes the listener and tries again, kPairTries times in all. Errors: the
  // native listener's unchanged, ErrNoFreePort.
  static base::Result<NativePair> Listen(std::stop_token stop, Sim& sim);

  // The same search over any two listeners, for tests: native opens a TCP
  // listener that closes when its token fires and gives its address;
  // discovery opens the UDP answer on exactly that address.
  using NativeFn = std::function<base::Result<std::string>(std::stop_token)>;
  using DiscoveryFn = std::function<base::Result<std::string>(const std::string& addr)>;
  static base::Result<NativePair> Pair(std::stop_token stop, const NativeFn& native, const DiscoveryFn& discovery);

 private:
  struct Link;  // the listener's own stop, fired by the outer one
  std::unique_ptr<Link> link_;
  std::string addr_;
};

// Where a simulator answers on loopback.
struct Loopback {
  std::string OSC;    // "127.0.0.1:<port>"
  NativePair Native;  // the native protocol and discovery
};

// Opens the OSC listener on "127.0.0.1:0", then the native pair. Errors: the
// OSC listener's and the native listener's unchanged, ErrNoFreePort. The
// listeners close when stop fires.
base::Result<Loopback> ListenLoopback(std::stop_token stop, Sim& sim);

// The port of a "host:port" address; 0 when it has none that reads.
uint16_t PortOf(const std::string& addr);

// Writes a simulator's tree back while it runs: every 20 s when its change
// counter moved since the last save, once more when it stops, and on demand.
// One lock serialises the saves and guards the save state; it is taken
// before the simulator's lock.
class Saver {
 public:
  static constexpr base::Duration kEvery = std::chrono::seconds(20);

  using WriteFn = std::function<base::Error(const Snapshot&)>;
  // Called after a failed periodic save (final false) or the last one (true),
  // with no lock held.
  using FailFn = std::function<void(const base::Error&, bool final)>;

  // saved_at: when the tree was last saved before (zero for never). The
  // change counter as it stands now counts as saved. clock nullptr: the
  // system's.
  Saver(std::shared_ptr<Sim> sim, WriteFn write, base::Time saved_at = {}, base::Clock* clock = nullptr);

  // Writes the tree when it changed since the last save, or always with
  // force. A failure keeps the previous save state and is remembered until
  // the next save that succeeds.
  base::Error Save(bool force) EXCLUDES(mu_);

  struct State {
    base::Time At;  // the last successful save (UTC)
    bool Unsaved = false;
    std::string Error;  // the last failed save's message, empty after a success
  };
  State Saved() const EXCLUDES(mu_);

  // Saves every kEvery on the clock until stop fires, then once more. Failed
  // saves go to failed when it is set.
  void Serve(std::stop_token stop, const FailFn& failed) EXCLUDES(mu_);

 private:
  std::shared_ptr<Sim> sim_;
  WriteFn write_;
  base::Clock* clock_;
  mutable base::Mutex mu_;
  uint64_t saved_ GUARDED_BY(mu_) = 0;
  base::Time saved_at_ GUARDED_BY(mu_);
  std::string error_ GUARDED_BY(mu_);
};

}  // namespace tovanel::wingsim
