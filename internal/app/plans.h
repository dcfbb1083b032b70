#pragma once
// The planning host: the shows opened next to the live console in this run,
// each on its own simulated console with an engine core and a web server of
// its own, reached through the live web server under "/plan/<id>/".
//
//   auto plans = app::Plans::New(stop, run_cfg, data_dir, restart, log);
//   live.PlanSessions = [plans](auto& id, bool reopen) { return plans->Handler(id, reopen); };
//   responder->Extra = [plans] { return plans->Targets(); };
//   plans->SetLiveWeb(web, core->Monitor);
//   plans->Reopen();                     // the shows open when the engine stopped
//   ... RunAll(...);  request the run's stop; plans->Wait(); core->Close();
//
// Which shows are open survives a restart in the planning store's state
// file; a show keeps the time it was first opened.
//
// Locks, in this order: opening_mu_ (one opening at a time, held while a
// simulator starts and a core is built), mu_ (the open shows; only ever
// held for a look-up or a copy, so the live discovery responder and the
// pages never wait on an opening), then a session's listen_mu_.

#include <cstdint>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "internal/app/runner.h"
#include "internal/app/shared.h"
#include "internal/app/web.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/config/config.h"
#include "internal/discovery/responder.h"
#include "internal/httpd/httpd.h"
#include "internal/planning/manager.h"
#include "internal/planning/session.h"
#include "internal/planning/store.h"

namespace tovanel::admin {
class Server;
}
namespace tovanel::monitor {
class Monitor;
}

namespace tovanel::app {

struct Core;

inline constexpr std::string_view kPlanningUnavailable =
    "Planning needs the assistant and the console's settings cache (assistant and state in the config) turned on";

// One open show.
struct PlanSession {
  std::shared_ptr<planning::Session> Sess;
  std::shared_ptr<app::Core> Core;
  std::shared_ptr<admin::Server> Web;          // its web server, without a listener
  std::shared_ptr<planning::Manager> Manager;  // its own planning manager
  httpd::Handler Handler;
  std::unique_ptr<ChildStop> Stop;
  int Listener = -1;  // index into planning.listeners; -1 for none

  PlanSession();
  ~PlanSession();

  void SetListenErr(const base::Error& err) EXCLUDES(listen_mu_);
  std::string ListenErr() const EXCLUDES(listen_mu_);
  // Given once the session's thread has finished.
  void MarkDone() EXCLUDES(done_mu_);
  void WaitDone() EXCLUDES(done_mu_);
  bool Done() const EXCLUDES(done_mu_);

 private:
  mutable base::Mutex listen_mu_;
  std::string listen_err_ GUARDED_BY(listen_mu_);
  mutable base::Mutex done_mu_;
  base::CondVar done_cv_;
  bool done_ GUARDED_BY(done_mu_) = false;
};

// The configuration of a session's core: the live one pointed at the show's
// simulator, with no listeners, subscriptions, connection or audit log, no
// discovery answers or web console, and the journal and band file in the
// show's data folder.
config::Config PlanningConfig(const config::Config& live, const planning::Session& s);

class Plans final : public planning::Host, public std::enable_shared_from_this<Plans> {
 public:
  static std::shared_ptr<Plans> New(std::stop_token run, const config::Config& live, std::string home,
                                    std::function<void()> restart, std::shared_ptr<base::Logger> log);
  ~Plans() override;

  // The live web side's capabilities, which the sessions' web servers share,
  // and the live console's monitor, which names the sessions' consoles. Set
  // once, before Reopen; without it the sessions' servers have capabilities
  // of their own.
  void SetLiveWeb(Web web, std::shared_ptr<monitor::Monitor> live_monitor) {
    web_ = std::move(web);
    live_monitor_ = std::move(live_monitor);
  }
  // The run's shared stores, which every show's core and server use. Set
  // once, before Reopen.
  void SetShared(Shared shared) { shared_ = std::move(shared); }
  // The web server of an open show; none when it isn't open.
  std::shared_ptr<admin::Server> SessionServer(const std::string& id) EXCLUDES(mu_);
  // The services of an open show; none when it isn't open.
  std::shared_ptr<Core> SessionCore(const std::string& id) EXCLUDES(mu_);
  // The planning manager of the live web server.
  std::shared_ptr<planning::Manager> LiveManager();
  // Opens the shows the state file lists; failures are logged and recorded.
  void Reopen();

  base::Error OpenSession(const std::string& id) override EXCLUDES(opening_mu_, mu_);
  base::Error CloseSession(const std::string& id) override EXCLUDES(mu_);
  base::Error SaveSession(const std::string& id) override EXCLUDES(mu_);
  std::vector<planning::SessionView> Sessions() override EXCLUDES(mu_);
  int64_t Listeners() override;

  // The discovery targets of the open sessions whose listener works.
  std::vector<discovery::Target> Targets() EXCLUDES(mu_);
  // The web handler of a show's session, opened first when open_if_needed.
  base::Result<httpd::Handler> Handler(const std::string& id, bool open_if_needed) EXCLUDES(opening_mu_, mu_);
  // Blocks until every session's thread has finished.
  void Wait() EXCLUDES(mu_);

  // Called while a show opens, with the opening lock held (tests).
  std::function<void(const std::string& id)> Opening;

  const std::shared_ptr<planning::Store>& Store() const { return store_; }
  const std::string& Unavailable() const { return unavailable_; }

  // The lowest planning listener index no open session uses; -1 for none.
  int FreeListener() EXCLUDES(mu_);
  // The console name of a session of the show called show.
  std::string PlanningName(std::string_view show) const;

 private:
  Plans() = default;
  std::shared_ptr<PlanSession> Find(const std::string& id) EXCLUDES(mu_);
  base::Result<std::shared_ptr<PlanSession>> Start(std::stop_token stop, const std::string& id) REQUIRES(opening_mu_);
  void RunSession(const std::string& id, const std::shared_ptr<PlanSession>& ps, const std::vector<Service>& services)
      EXCLUDES(mu_);
  std::string ListenerAddress(int index) const;

  std::stop_token run_;
  Shared shared_;
  config::Config live_;
  std::string home_;
  std::function<void()> restart_;
  std::shared_ptr<base::Logger> log_;
  std::shared_ptr<planning::Store> store_;  // none when unavailable
  std::string unavailable_;
  std::string live_osc_;
  Web web_;
  std::shared_ptr<monitor::Monitor> live_monitor_;

  base::Mutex opening_mu_ ACQUIRED_BEFORE(mu_);
  base::Mutex mu_;
  std::map<std::string, std::shared_ptr<PlanSession>> open_ GUARDED_BY(mu_);
  // Every session thread started, with its session; finished ones are
  // joined at the next opening and all of them by Wait.
  std::vector<std::pair<std::shared_ptr<PlanSession>, std::jthread>> threads_ GUARDED_BY(mu_);
  int64_t running_ GUARDED_BY(mu_) = 0;
  base::CondVar idle_;
};

}  // namespace tovanel::app
