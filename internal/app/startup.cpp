#include "internal/app/startup.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "internal/admin/server.h"
#include "internal/app/runner.h"
#include "internal/base/clock.h"
#include "internal/virtualwing/question.h"
#include "internal/virtualwing/store.h"

namespace tovanel::app {

namespace {

std::mutex chosen_mu;
std::string chosen;  // guarded by chosen_mu
std::optional<virtualwing::Answer> asked;  // guarded by chosen_mu

std::atomic<int64_t> wait_ns{std::chrono::nanoseconds(std::chrono::seconds(30)).count()};

}  // namespace

void Choose(const std::string& id) {
  std::lock_guard lock(chosen_mu);
  chosen = id;
}

std::string ChosenID() {
  std::lock_guard lock(chosen_mu);
  return chosen;
}

std::optional<virtualwing::Answer> AskedAnswer() {
  std::lock_guard lock(chosen_mu);
  return asked;
}

base::Duration StartupWait() {
  return std::chrono::duration_cast<base::Duration>(std::chrono::nanoseconds(wait_ns.load()));
}

void SetStartupWait(base::Duration d) {
  wait_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

base::Error AskAtStartup(std::stop_token stop, const config::Config& cfg, virtualwing::Store& store,
                         std::shared_ptr<base::Logger> log) {
  if (!log) log = base::DiscardLogger();
  auto [active, marked] = store.Active();
  if (!marked) return {};
  if (ChosenID() == active.ID) return {};

  virtualwing::Wing wing = store.Get(active.ID).value_or(virtualwing::Wing{});
  std::shared_ptr<virtualwing::Question> q =
      virtualwing::NewQuestion(active, wing, wing.Edition, base::SystemClock().Now(), StartupWait());
  if (q->Edition.empty() || !config::ValidEdition(q->Edition)) q->Edition = cfg.UI.Edition;

  log->Warn("virtual WING: Tovanel started switched to one; connecting to nothing until someone chooses",
            {{"id", q->ID}, {"name", q->Copy}, {"real", q->Real}, {"wait", StartupWait()}});

  // The short-lived listener's own stop; it ends before the run's admin
  // listener opens the same port.
  ChildStop asking(stop);
  std::jthread page;
  if (!cfg.Admin.Enabled()) {
    q->Answer(false, "no admin page to ask on");
  } else {
    auto srv = std::make_shared<admin::Server>();
    srv->Listen = cfg.Admin.Listen;
    srv->Login.Password = cfg.Admin.Password;
    srv->Login.Policy = cfg.Policy();
    srv->Log = log;
    const char* key = std::getenv("TOVANEL_APP_KEY");
    srv->AppKey = key != nullptr ? key : "";
    srv->Startup = q;
    page = std::jthread([srv, log, st = asking.Token()] {
      if (base::Error err = srv->Serve(st)) {
        log->Error("virtual WING: the question can't be shown; connecting to the real console when the wait is over",
                   {{"error", err}});
      }
    });
  }

  auto answer = q->Wait(stop);
  asking.RequestStop();
  if (page.joinable()) page.join();
  if (!answer) return answer.error();
  {
    std::lock_guard lock(chosen_mu);
    asked = *answer;
  }

  log->Warn("virtual WING: startup choice", {{"choice", answer->Choice()},
                                             {"default", answer->Default},
                                             {"by", answer->Who},
                                             {"id", q->ID},
                                             {"name", q->Copy},
                                             {"real", q->Real}});
  if (answer->Stay) {
    Choose(q->ID);
    (void)store.ClearPrevious();
    return {};
  }
  if (base::Error err = store.ClearActive()) return err;
  if (base::Error err = store.SetPrevious({.ID = q->ID, .At = {}, .Default = answer->Default})) {
    log->Warn("virtual WING: not kept as the previous one", {{"error", err}});
  }
  return {};
}

}  // namespace tovanel::app
