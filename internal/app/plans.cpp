/*
 * Opens, runs and closes planning shows next to the live console. OpenSession builds a session
 * through Start, records it in the store's state, publishes it in open_ and hands its services to
 * a thread in RunSession, which takes the show out of open_ again when they end. CloseSession
 * saves, requests the stop and waits for that thread. Openings queue on opening_mu_, while
 * look-ups take mu_ briefly and then work on shared pointers they copied out. The state lists what
 * Reopen brings back, so a show leaves it by CloseSession or by failing to reopen, not by the run
 * ending.
 */
#include "internal/app/plans.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "internal/admin/kit/banners.h"
#include "internal/admin/kit/reach.h"
#include "internal/admin/plan.h"
#include "internal/admin/server.h"
#include "internal/alerts/alerts.h"
#include "internal/app/adapters.h"
#include "internal/app/core.h"
#include "internal/app/planning.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/console/client.h"
#include "internal/monitor/monitor.h"
#include "internal/stage/service.h"

namespace tovanel::app {

namespace {

// The sentinel stays wrapped inside, so callers match it with base::Is while the text names the
// quoted id, as in: show "../../etc": not found.
base::Error NotFound(const std::string& id) {
  return base::WrapMessage(fmt::format("show {}: {}", base::Quote(id), planning::ErrNotFound.Message()),
                           planning::ErrNotFound);
}

base::Error NotOpen(const std::string& id) {
  return base::WrapMessage(fmt::format("show {} isn't open: {}", base::Quote(id), planning::ErrNotFound.Message()),
                           planning::ErrNotFound);
}

}  // namespace

// ---- One open show ----

PlanSession::PlanSession() = default;
PlanSession::~PlanSession() = default;

void PlanSession::SetListenErr(const base::Error& err) {
  base::MutexLock lock(listen_mu_);
  listen_err_ = err.Message();
}

std::string PlanSession::ListenErr() const {
  base::MutexLock lock(listen_mu_);
  return listen_err_;
}

// The flag never goes back to false, so a WaitDone that starts after this returns at once, and
// several waiters may share one session.
void PlanSession::MarkDone() {
  {
    base::MutexLock lock(done_mu_);
    done_ = true;
  }
  done_cv_.NotifyAll();
}

void PlanSession::WaitDone() {
  base::MutexLock lock(done_mu_);
  done_cv_.Wait(lock, [this]() NO_THREAD_SAFETY_ANALYSIS { return done_; });
}

bool PlanSession::Done() const {
  base::MutexLock lock(done_mu_);
  return done_;
}

config::Config PlanningConfig(const config::Config& live, const planning::Session& s) {
  config::Config c = live;
  auto [osc, native] = s.Ports();
  c.Console.Host = "127.0.0.1";
  c.Console.OSCPort = osc;
  c.Console.NativePort = native;
  // Start puts back one planning listener, if one is free; kept here, the live listeners would be
  // set up a second time.
  c.Listeners.clear();
  c.Proxy.AnswerDiscovery = false;
  c.Web.Listen = "off";
  c.Subscriptions.clear();
  c.ConnectionLog.clear();
  c.AuditLog.clear();
  c.Assistant.Journal = s.DataDir() + "/journal.jsonl";
  c.Band.File = s.BandFile();
  c.Planning.Listeners.clear();
  return c;
}

// ---- The host ----

std::shared_ptr<Plans> Plans::New(std::stop_token run, const config::Config& live, std::string home,
                                  std::function<void()> restart, std::shared_ptr<base::Logger> log) {
  // The constructor is private, so make_shared can't reach it; a shared pointer must own the
  // object before shared_from_this can be used.
  std::shared_ptr<Plans> p(new Plans());
  p->run_ = std::move(run);
  p->live_ = live;
  p->home_ = std::move(home);
  p->restart_ = std::move(restart);
  p->log_ = log ? std::move(log) : base::DiscardLogger();
  p->live_osc_ = base::JoinHostPort(live.Console.Host, static_cast<uint16_t>(live.Console.OSCPort));
  p->web_ = NewWeb(live, p->home_, p->log_, p->restart_);
  // A null store_ is what marks planning as off: LiveManager then sets no Host, OpenSession
  // refuses and Reopen does nothing.
  if (!live.Assistant.On() || !live.State.On()) {
    p->unavailable_ = std::string(kPlanningUnavailable);
  } else {
    p->store_ = std::make_shared<planning::Store>(p->home_ + "/planning");
  }
  return p;
}

// Session threads hold a plain this, so the members must outlive them.
Plans::~Plans() { Wait(); }

std::shared_ptr<planning::Manager> Plans::LiveManager() {
  auto m = std::make_shared<planning::Manager>();
  m->Store = store_;
  m->Upstream = live_osc_;
  m->DataDir = home_;
  m->Log = log_;
  m->Unavailable = unavailable_;
  if (store_) m->Host = shared_from_this();
  return m;
}

int64_t Plans::Listeners() { return static_cast<int64_t>(live_.Planning.Listeners.size()); }

std::shared_ptr<PlanSession> Plans::Find(const std::string& id) {
  base::MutexLock lock(mu_);
  auto it = open_.find(id);
  return it == open_.end() ? nullptr : it->second;
}

// Sessions without a listener put -1 in the set, which matches no index. With indexes 0 and 1
// configured and 1 in use, the result is 0; with both in use it is -1.
int Plans::FreeListener() {
  std::set<int> used;
  {
    base::MutexLock lock(mu_);
    for (const auto& [id, ps] : open_) used.insert(ps->Listener);
  }
  for (int i = 0; i < static_cast<int>(live_.Planning.Listeners.size()); ++i) {
    if (!used.contains(i)) return i;
  }
  return -1;
}

std::string Plans::PlanningName(std::string_view show) const {
  std::string identity;
  if (live_monitor_) {
    if (auto [id, known] = live_monitor_->ConsoleIdentity(); known) identity = id.Name;
  }
  // Qualified, because the member of the same name hides the free function here. An identity not
  // known yet stays empty, which selects the proxy name.
  return app::PlanningName(identity, live_.Proxy.Name, show);
}

std::string Plans::ListenerAddress(int index) const {
  if (index < 0 || index >= static_cast<int>(live_.Planning.Listeners.size())) return "";
  return live_.Planning.Listeners[static_cast<size_t>(index)].Address;
}

// Builds the whole session, but the core's services are run later, by RunSession, once OpenSession
// has published the result. It must be called with opening_mu_ held, and on an error the
// half-built session is dropped with ps.
base::Result<std::shared_ptr<PlanSession>> Plans::Start(std::stop_token stop, const std::string& id) {
  auto started = planning::StartSession(stop, *store_, id, log_);
  if (!started) return std::unexpected(started.error());
  auto ps = std::make_shared<PlanSession>();
  ps->Sess = std::move(*started);
  // Openings are one at a time, so no other opening takes the same index.
  ps->Listener = FreeListener();

  config::Config cfg = PlanningConfig(live_, *ps->Sess);
  if (ps->Listener >= 0) {
    config::Listener l = live_.Planning.Listeners[static_cast<size_t>(ps->Listener)];
    l.VirtualName = PlanningName(ps->Sess->Show.Name);
    cfg.Listeners = {l};
  }
  auto built = BuildCoreWith(stop, cfg, home_, log_, true, "");
  if (!built)
    return std::unexpected(base::WrapMessage("the show's services: " + built.error().Message(), built.error()));
  std::shared_ptr<Core> core = std::move(*built);

  // A listener whose port is taken costs the session its apps, not its life.
  std::set<std::string> relays;
  for (const auto& r : core->NativeRelays) relays.insert(r->Name);
  for (const auto& r : core->OSCRelays) relays.insert(r->Name);
  // The callback ends up inside core->Services, which the session owns; a strong pointer would
  // make the session keep itself alive.
  std::weak_ptr<PlanSession> weak = ps;
  for (Service& s : core->Services) {
    // Other services stay as they are, so an error from one of them still reaches RunAll.
    if (!relays.contains(s.Name)) continue;
    s = Soft(
        std::move(s),
        [weak](const base::Error& err) {
          if (auto p = weak.lock()) p->SetListenErr(err);
        },
        log_);
  }

  auto m = std::make_shared<planning::Manager>();
  m->Store = store_;
  m->Session = ps->Sess;
  m->Host = shared_from_this();
  m->Upstream = ps->Sess->OSC;
  // A second, read-only path to the real console, while Upstream points at the show's simulator;
  // the closer below shuts it with the core.
  auto live = std::make_shared<console::Client>();
  live->Addr = live_osc_;
  live->ReadOnly = true;
  m->Live = live;
  m->DataDir = ps->Sess->DataDir();
  m->Log = log_;
  core->Closers.push_back([live] { (void)live->Close(); });
  ps->Manager = m;
  // A band put on stage in the show's window is the show's, kept in its
  // folder; the live configuration stays as it is.
  if (core->StagePages) {
    // Held weakly, so the pages don't keep the manager alive, and a call after it is gone gets an
    // error.
    core->StagePages->BandFor = [weak_m = std::weak_ptr<planning::Manager>(m)](const std::string& path) {
      auto held = weak_m.lock();
      if (!held) return base::Result<std::string>(std::unexpected(base::NewError("the show is closed")));
      return held->BandFor(path);
    };
  }

  auto web = std::make_shared<admin::Server>();
  web->Monitor = core->Monitor;
  web->Log = log_;
  web->MCP = core->MCPHandler;
  web->State = core->Cache;
  if (core->Journal) {
    web->NewestEntry = [j = core->Journal] { return j->Newest(); };
    web->JournalReading = [j = core->Journal] { return j->Reading(); };
  }
  web->Planning = m;
  // The live server's lead alerts and banners, which the show follows.
  web->Alerts = web_.Alerts;
  web->Banners = web_.Banners;
  // The run's outbox, library and source types; the phones and links are
  // the live web side's already.
  UseShared(shared_, *core, nullptr);
  // The show's Go Live speaks the live pages' edition, as the live one does.
  core->GoLiveWeb->Set(web_.Settings, nullptr);
  // The show's own console, plans and band; the AI reader over the live
  // settings' key and model.
  web->Routes = WebFeatures(web_, {.Console = core.get(),
                                   .Show = true,
                                   .Planning = m,
                                   .Watch = ConsoleWatchOf(*core, log_, false),
                                   .RundownReader = NewRundownReader(live_, web_.Proxies),
                                   .Log = log_});
  // The handler keeps the show's server and its core alive while a request
  // is in it, also when the show closes meanwhile: the recent changes'
  // routes reach the core by a plain pointer, as the live server's do.
  ps->Handler = [web, core, h = web->SessionHandler()](httpd::ResponseWriter& w, httpd::Request& r) { h(w, r); };
  ps->Web = std::move(web);
  ps->Core = std::move(core);
  return ps;
}

std::shared_ptr<admin::Server> Plans::SessionServer(const std::string& id) {
  auto ps = Find(id);
  return ps ? ps->Web : nullptr;
}

std::shared_ptr<Core> Plans::SessionCore(const std::string& id) {
  auto ps = Find(id);
  return ps ? ps->Core : nullptr;
}

base::Error Plans::OpenSession(const std::string& id) {
  if (!store_) return base::NewError(unavailable_);
  if (run_.stop_requested()) return base::NewError("Tovanel is stopping");
  // The id becomes a folder name: nothing but a bare id goes further.
  if (!planning::IsID(id)) return NotFound(id);

  // Two requests for one show can both get here; the second waits, then finds the show open and
  // returns without starting another.
  base::MutexLock opening(opening_mu_);
  if (Find(id)) return {};

  // Moved out under mu_ but joined after it is released. A thread marks its session done before it
  // takes mu_ a last time to lower running_, so joining with mu_ held could block forever.
  std::vector<std::jthread> finished;
  {
    base::MutexLock lock(mu_);
    auto done = std::stable_partition(threads_.begin(), threads_.end(), [](const auto& t) { return !t.first->Done(); });
    for (auto it = done; it != threads_.end(); ++it) finished.push_back(std::move(it->second));
    threads_.erase(done, threads_.end());
  }
  finished.clear();  // joins them: they have ended

  if (Opening) Opening(id);
  // A child of the run's stop: it ends this show alone or together with the whole run.
  auto stop = std::make_unique<ChildStop>(run_);
  auto started = Start(stop->Token(), id);
  if (!started) {
    stop->RequestStop();
    return started.error();
  }
  std::shared_ptr<PlanSession> ps = std::move(*started);
  ps->Stop = std::move(stop);

  // A show keeps the time it was first opened, across restarts too.
  base::Time since = ps->Sess->Since;
  // An entry left from an earlier run wins over the new session's time: listed at 10:00 and
  // reopened at 12:00, the show keeps 10:00. Erasing before adding leaves one entry for this id.
  base::Error err = store_->ChangeState([&](planning::State& st) {
    for (const auto& e : st.Sessions) {
      if (e.ID == id && !e.Since.IsZero()) since = e.Since;
    }
    std::erase_if(st.Sessions, [&](const planning::OpenSession& e) { return e.ID == id; });
    st.Sessions.push_back({.ID = id, .Since = since});
    st.Error.clear();
  });
  ps->Sess->Since = since;
  // A state that can't be written costs only the record; the show opens anyway.
  if (err) log_->Warn("planning: recording the open show", {{"show", id}, {"error", err}});

  std::vector<Service> services{ServiceOf("planning session " + id, ps->Sess)};
  services.insert(services.end(), ps->Core->Services.begin(), ps->Core->Services.end());
  {
    // The map entry, the count and the thread appear under one lock, so Wait can't see a thread
    // that isn't counted, and a session that ends at once blocks in RunSession until it is listed.
    base::MutexLock lock(mu_);
    open_[id] = ps;
    ++running_;
    threads_.emplace_back(ps, std::jthread([this, id, ps, services] { RunSession(id, ps, services); }));
  }

  log_->Warn("planning: a show is open next to the live console", {{"show", id},
                                                                   {"console", ps->Sess->OSC},
                                                                   {"native", ps->Sess->Native},
                                                                   {"data", ps->Sess->DataDir()},
                                                                   {"url", planning::URL(id)},
                                                                   {"listener", ListenerAddress(ps->Listener)}});
  return {};
}

// Runs on the session's own thread until its services end, by a stop or a failure. The show leaves
// open_ before MarkDone, so once WaitDone returns, the id and the listener index are free again.
void Plans::RunSession(const std::string& id, const std::shared_ptr<PlanSession>& ps,
                       const std::vector<Service>& services) {
  if (base::Error err = RunAll(ps->Stop->Token(), services)) {
    log_->Error("planning: a show's session stopped", {{"show", id}, {"error", err}});
  }
  // When the services ended by themselves, the stop may not have been requested yet.
  ps->Stop->RequestStop();
  ps->Core->Close();
  {
    base::MutexLock lock(mu_);
    if (auto it = open_.find(id); it != open_.end() && it->second == ps) open_.erase(it);
  }
  ps->MarkDone();
  {
    base::MutexLock lock(mu_);
    --running_;
  }
  // Wait may already have seen a zero count here, but it still joins this thread, so idle_ is
  // valid.
  idle_.NotifyAll();
}

base::Error Plans::CloseSession(const std::string& id) {
  auto ps = Find(id);
  if (!ps) return NotOpen(id);
  // Saved while the session is still up, and a failed save leaves the show open with its stop not
  // requested.
  if (base::Error err = ps->Sess->Save(false)) {
    return base::WrapMessage("saving the show first: " + err.Message(), err);
  }
  ps->Stop->RequestStop();
  ps->WaitDone();
  if (base::Error err = store_->ChangeState([&](planning::State& st) {
        std::erase_if(st.Sessions, [&](const planning::OpenSession& e) { return e.ID == id; });
        st.Closed = id;
      })) {
    return err;
  }
  log_->Warn("planning: a show is closed", {{"show", id}});
  return {};
}

base::Error Plans::SaveSession(const std::string& id) {
  auto ps = Find(id);
  if (!ps) return NotOpen(id);
  return ps->Sess->Save(false);
}

std::vector<planning::SessionView> Plans::Sessions() {
  std::map<std::string, std::shared_ptr<PlanSession>> open;
  {
    base::MutexLock lock(mu_);
    open = open_;
  }
  std::vector<planning::SessionView> out;
  for (const auto& [id, ps] : open) {
    planning::SessionView v;
    v.ID = id;
    // The store is asked first, because the title may have changed since the session took its
    // copy; a failed read falls back to that copy.
    auto show = store_ ? store_->Show(id) : base::Result<planning::Show>(std::unexpected(planning::ErrNotFound));
    v.Title = show ? show->Title() : ps->Sess->Show.Title();
    v.Since = ps->Sess->Since;
    v.URL = planning::URL(id);
    if (ps->Listener >= 0 && !ps->Core->Config.Listeners.empty()) {
      const config::Listener& l = ps->Core->Config.Listeners.front();
      v.Listener = planning::ListenerView{.Address = l.Addr().Address(),
                                          .OSCPort = l.OSCPort,
                                          .NativePort = l.NativePort,
                                          .Name = l.VirtualName,
                                          .Error = ps->ListenErr()};
    }
    out.push_back(std::move(v));
  }
  std::sort(out.begin(), out.end(), [](const planning::SessionView& a, const planning::SessionView& b) {
    if (a.Since != b.Since) return a.Since.Before(b.Since);
    return a.ID < b.ID;
  });
  return out;
}

std::vector<discovery::Target> Plans::Targets() {
  std::vector<std::shared_ptr<PlanSession>> open;
  {
    base::MutexLock lock(mu_);
    for (const auto& [id, ps] : open_) open.push_back(ps);
  }
  std::vector<discovery::Target> out;
  for (const auto& ps : open) {
    // An app sent to a listener that failed to start would find nothing there.
    if (!ps->ListenErr().empty()) continue;
    out.insert(out.end(), ps->Core->Targets.begin(), ps->Core->Targets.end());
  }
  return out;
}

base::Result<httpd::Handler> Plans::Handler(const std::string& id, bool open_if_needed) {
  if (!planning::IsID(id)) return std::unexpected(NotFound(id));
  if (auto ps = Find(id)) return ps->Handler;
  if (!open_if_needed) return std::unexpected(admin::ErrShowClosed);
  if (base::Error err = OpenSession(id)) return std::unexpected(err);
  // Looked up again, since OpenSession returns no session and a new one may already have ended.
  if (auto ps = Find(id)) return ps->Handler;
  return std::unexpected(admin::ErrShowClosed);
}

void Plans::Reopen() {
  if (!store_) return;
  for (const planning::OpenSession& e : store_->State().Sessions) {
    base::Error err = OpenSession(e.ID);
    if (!err) continue;
    log_->Error("planning: an open show wouldn't open again", {{"show", e.ID}, {"error", err}});
    (void)store_->ChangeState([&](planning::State& st) {
      // Dropped from the list, so the next run doesn't try it again. The message holds one
      // failure, the latest.
      std::erase_if(st.Sessions, [&](const planning::OpenSession& s) { return s.ID == e.ID; });
      st.Error = fmt::format("The show {} wouldn't open: {}", e.ID, err.Message());
    });
  }
}

void Plans::Wait() {
  std::vector<std::pair<std::shared_ptr<PlanSession>, std::jthread>> threads;
  {
    base::MutexLock lock(mu_);
    idle_.Wait(lock, [this]() NO_THREAD_SAFETY_ANALYSIS { return running_ == 0; });
    // The list is emptied here, so a second Wait, such as the destructor's, finds nothing to join.
    threads.swap(threads_);
  }
  // Every thread has ended: joining takes no time.
  for (auto& [ps, t] : threads) {
    if (t.joinable()) t.join();
  }
}

}  // namespace tovanel::app
