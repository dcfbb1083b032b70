/*
 * Puts a run on a virtual console and switches between that and the real one. The store's active
 * marker carries the decision: VirtualHost writes or clears it and asks for a restart, and
 * StartVirtual reads it in the next run. When the simulator starts, VirtualConfig derives a config
 * that points at it; otherwise the caller gets its config unchanged and no runner. VirtualManager
 * and UseVirtualBands then connect the pages to the store, the host and the core.
 */
#include "internal/app/virtual.h"

#include <fmt/format.h>

#include "internal/app/app.h"
#include "internal/app/core.h"
#include "internal/app/stagepages.h"
#include "internal/app/startup.h"
#include "internal/base/text.h"
#include "internal/monitor/monitor.h"
#include "internal/settings/current.h"
#include "internal/stage/service.h"

namespace tovanel::app {

Virtual StartVirtual(std::stop_token stop, const config::Config& cfg, virtualwing::Store& store,
                     std::shared_ptr<base::Logger> log) {
  if (!log) log = base::DiscardLogger();
  auto [active, marked] = store.Active();
  if (!marked) return {cfg, nullptr};
  // Both failure paths clear the marker, so a virtual console that can't run isn't tried again at
  // the next start. The null runner tells the caller that the real console is in use.
  if (!cfg.Assistant.On() || !cfg.State.On()) {
    log->Error("virtual WING: needs the assistant and the settings cache; back on the real console",
               {{"id", active.ID}});
    (void)store.ClearActive();
    return {cfg, nullptr};
  }
  auto started = virtualwing::Start(stop, store, active.ID, log);
  if (!started) {
    log->Error("virtual WING: it wouldn't start; back on the real console",
               {{"id", active.ID}, {"error", started.error()}});
    (void)store.ClearActive();
    return {cfg, nullptr};
  }
  std::shared_ptr<virtualwing::Runner> r = std::move(*started);
  log->Warn(
      "virtual WING: Tovanel is on a virtual WING; the real console isn't connected",
      {{"id", r->Wing.ID}, {"name", r->Wing.Name}, {"console", r->OSC}, {"native", r->Native}, {"data", r->DataDir()}});
  return {VirtualConfig(cfg, *r), r};
}

config::Config VirtualConfig(const config::Config& cfg, const virtualwing::Runner& r) {
  config::Config out = cfg;
  auto [osc, native] = r.Ports();
  out.Console.Host = "127.0.0.1";
  out.Console.OSCPort = osc;
  out.Console.NativePort = native;
  // Apps keep reaching the listeners where they always did: the ports they
  // default to are the configured console's, not the simulator's.
  out.Listeners.clear();
  // Taken by value: the defaults are filled into a copy that is then moved, and cfg stays as it
  // was.
  for (config::Listener l : cfg.Listeners) {
    // With a configured console port of 9000 and a simulator on 41000, a listener at 0 becomes
    // 9000 and one set to 9100 keeps 9100.
    if (l.OSCPort == 0) l.OSCPort = cfg.Console.OSCPort;
    if (l.NativePort == 0) l.NativePort = cfg.Console.NativePort;
    l.VirtualName = virtualwing::VirtualName(r.Wing.Name);
    out.Listeners.push_back(std::move(l));
  }
  out.Subscriptions.clear();
  if (r.Store != nullptr) {
    if (auto data = r.Store->DataDir(r.Wing.ID)) out.Assistant.Journal = *data + "/journal.jsonl";
    out.Band.File = r.Store->BandFile(r.Wing.ID);
  }
  // An empty or unknown edition in the record leaves the configured one in place.
  if (!r.Wing.Edition.empty() && config::ValidEdition(r.Wing.Edition)) out.UI.Edition = r.Wing.Edition;
  return out;
}

base::Error VirtualHost::SwitchTo(const std::string& id, const virtualwing::RealConsole& real) {
  // The id names a folder of the store: only a bare id gets that far.
  if (!virtualwing::IsID(id)) {
    return base::WrapMessage(fmt::format("{}: {}", virtualwing::ErrNoSuchWing.Message(), base::Quote(id)),
                             virtualwing::ErrNoSuchWing);
  }
  // The order matters. If the marker can't be written, neither the remembered choice nor the run
  // changes. The choice is recorded before the restart, so the new run's Ask finds this id already
  // chosen and doesn't ask about it.
  if (base::Error err = store_->SetActive({.ID = id, .Since = {}, .Real = real})) return err;
  startup_->Choose(id);
  if (restart_) restart_();
  return {};
}

// The id remembered in startup_ can stay: with no marker, Ask returns before comparing it. A
// failed clear returns without restarting, since the run would only come back to the virtual
// console.
base::Error VirtualHost::SwitchBack() {
  if (base::Error err = store_->ClearActive()) return err;
  if (restart_) restart_();
  return {};
}

// No monitor, or one that hasn't learned the console's identity, gives an empty result with Known
// unset. Otherwise Label joins name and serial: "FOH" and "S1" give "FOH S1".
virtualwing::LiveConsole ConsoleNames(const monitor::Monitor* m) {
  if (m == nullptr) return {};
  auto [id, known] = m->ConsoleIdentity();
  if (!known) return {};
  return {.Name = id.Name, .Model = id.Model, .Label = id.Name + " " + id.Serial, .Known = true};
}

std::shared_ptr<Lasting> NewLasting() { return std::make_shared<Lasting>(); }

// The callbacks copy the members they need and don't capture core, which is only a reference for
// this call. They look things up when called, so a changed band file, edition or console identity
// is seen.
std::shared_ptr<virtualwing::Manager> VirtualManager(std::shared_ptr<virtualwing::Store> store,
                                                     std::shared_ptr<VirtualHost> host,
                                                     std::shared_ptr<virtualwing::Runner> active, const Core& core,
                                                     const std::string& data_dir,
                                                     std::shared_ptr<const settings::Current> settings,
                                                     std::shared_ptr<base::Logger> log) {
  auto m = std::make_shared<virtualwing::Manager>();
  m->Store = std::move(store);
  m->Host = std::move(host);
  // Has to come before the move below, which empties active and would make this test true on a
  // virtual console as well.
  if (!active) m->Upstream = core.Upstreams().second;
  m->Active = std::move(active);
  m->LiveData = data_dir;
  if (core.Stage) m->BandFile = [s = core.Stage] { return s->File(); };
  if (settings) m->Edition = [settings] { return settings->CurrentEdition(); };
  m->Console = [mon = core.Monitor] { return ConsoleNames(mon.get()); };
  m->Backups = data_dir + "/backups";
  if (core.Backups) {
    m->LoadBackup = [b = core.Backups](const std::string& name) { return b->Load(name); };
  }
  m->Log = std::move(log);
  return m;
}

void UseVirtualBands(Core& core, const std::shared_ptr<virtualwing::Manager>& m, bool on_virtual) {
  if (!on_virtual || !m || !core.StagePages) return;
  // The weak pointer keeps the stage pages from holding the manager alive. lock() then keeps it
  // for the length of one call, and after it is gone callers get an error.
  core.StagePages->BandFor = [weak = std::weak_ptr<virtualwing::Manager>(m)](const std::string& path) {
    auto held = weak.lock();
    if (!held) return base::Result<std::string>(std::unexpected(base::NewError("the virtual WING is closed")));
    return held->BandFor(path);
  };
}

}  // namespace tovanel::app
