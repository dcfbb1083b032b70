/*
 * Turns a stored wing into a running simulator on loopback. Start reads the record and the tree,
 * gives the simulator its identity, ties a Saver to the store and then opens the sockets, so a
 * wing that can't be read fails before a port is taken. Serve then runs the saver until stop, and
 * Save and Saved go to that same saver.
 */
#include "internal/virtualwing/runner.h"

#include "internal/base/files.h"
#include "internal/wingsim/sim.h"

namespace tovanel::virtualwing {

std::pair<uint16_t, uint16_t> Runner::Ports() const { return {wingsim::PortOf(OSC), wingsim::PortOf(Native)}; }

// Empty when the wing's id isn't a valid one.
std::string Runner::DataDir() const {
  auto dir = Store->DataDir(Wing.ID);
  return dir ? *dir : "";
}

base::Error Runner::Save(bool force) { return saver_->Save(force); }

wingsim::Saver::State Runner::Saved() const { return saver_->Saved(); }

// Failed saves are logged and not returned, so they don't end the run. The final one is logged as
// an error because no later save follows to make up for it.
base::Error Runner::Serve(std::stop_token stop) {
  saver_->Serve(stop, [this](const base::Error& err, bool final) {
    base::Logger& log = base::LoggerOr(Log);
    if (final) {
      log.Error("virtual WING: saving its console", {{"id", Wing.ID}, {"error", err}});
    } else {
      log.Warn("virtual WING: saving its console", {{"id", Wing.ID}, {"error", err}});
    }
  });
  return {};
}

base::Result<std::unique_ptr<Runner>> Start(std::stop_token stop, Store& store, std::string_view id,
                                            std::shared_ptr<base::Logger> log, base::Clock* clock) {
  auto w = store.Get(id);
  if (!w) return std::unexpected(w.error());
  auto snap = store.Snapshot(id);
  if (!snap) return std::unexpected(base::Wrap(snap.error(), "the virtual WING's console"));
  if (auto data = store.DataDir(id); data) {
    if (base::Error err = base::EnsureDir(*data, 0750)) return std::unexpected(err);
  }
  auto r = std::make_unique<Runner>();
  r->Sim = wingsim::New(std::move(*snap));
  r->Sim->Log = log;
  // Rebuilt from the record, replacing the identity that came with the saved tree. VirtualName
  // turns commas into spaces, so a name can't shift the fields after it.
  r->Sim->Identity = fmt::format("WING,127.0.0.1,{},{},{},{}", VirtualName(w->Name), w->Model, w->Serial, w->Firmware);
  r->Store = &store;
  r->Wing = *w;
  r->Log = log;
  // An owned copy, since id is only a view and the save callback lives as long as the runner. The
  // store is captured by reference and has to outlive the runner.
  const std::string wing_id = w->ID;
  r->saver_ = std::make_unique<wingsim::Saver>(
      r->Sim, [&store, wing_id](const wingsim::Snapshot& s) { return store.SaveSnapshot(wing_id, s); }, w->Modified,
      clock);
  // Port 0 lets the system choose a free port; the address actually bound is kept in OSC for Ports
  // to read.
  auto osc = r->Sim->Listen(stop, "127.0.0.1:0");
  if (!osc) return std::unexpected(base::Wrap(osc.error(), "the virtual WING's console"));
  r->OSC = *osc;
  auto pair = wingsim::NativePair::Listen(stop, *r->Sim);
  if (!pair) return std::unexpected(base::Wrap(pair.error(), "the virtual WING's console"));
  r->Native = pair->Addr();
  r->native_ = std::move(*pair);
  return r;
}

}  // namespace tovanel::virtualwing
