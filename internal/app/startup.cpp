/*
 * Asks at start whether to stay on the virtual console that the store marks as active, and
 * remembers the decision for later runs in the same process. Ask shares one question between a
 * temporary admin server on its own thread and the calling thread, which blocks until an answer,
 * the timeout or a stop. The outcome goes to the store's marker and to the chosen id, which the
 * next Ask checks first. mu_ guards the small fields and isn't held during the wait.
 */
#include "internal/app/startup.h"

#include <cstdlib>
#include <thread>

#include "internal/admin/server.h"
#include "internal/app/runner.h"
#include "internal/base/clock.h"
#include "internal/virtualwing/question.h"
#include "internal/virtualwing/store.h"

namespace tovanel::app {

void Startup::Choose(const std::string& id) {
  base::MutexLock lock(mu_);
  chosen_ = id;
}

std::string Startup::ChosenID() const {
  base::MutexLock lock(mu_);
  return chosen_;
}

std::optional<virtualwing::Answer> Startup::AskedAnswer() const {
  base::MutexLock lock(mu_);
  return asked_;
}

base::Duration Startup::Wait() const {
  base::MutexLock lock(mu_);
  return wait_;
}

void Startup::SetWait(base::Duration d) {
  base::MutexLock lock(mu_);
  wait_ = d;
}

base::Error Startup::Ask(std::stop_token stop, const config::Config& cfg, virtualwing::Store& store,
                         std::shared_ptr<base::Logger> log) {
  if (!log) log = base::DiscardLogger();
  auto [active, marked] = store.Active();
  if (!marked) return {};
  if (ChosenID() == active.ID) return {};

  virtualwing::Wing wing = store.Get(active.ID).value_or(virtualwing::Wing{});
  std::shared_ptr<virtualwing::Question> q =
      virtualwing::NewQuestion(active, wing, wing.Edition, base::SystemClock().Now(), Wait());
  // A wing missing from the store has an empty edition, and a stored one may no longer be valid;
  // both fall back to the configured edition.
  if (q->Edition.empty() || !config::ValidEdition(q->Edition)) q->Edition = cfg.UI.Edition;

  log->Warn("virtual WING: Tovanel started switched to one; connecting to nothing until someone chooses",
            {{"id", q->ID}, {"name", q->Copy}, {"real", q->Real}, {"wait", Wait()}});

  // The short-lived listener's own stop; it ends before the run's admin
  // listener opens the same port.
  ChildStop asking(stop);
  std::jthread page;
  if (!cfg.Admin.Enabled()) {
    // Answered before the wait starts, so the wait below ends at once with "connect", and Default
    // stays false because no time ran out.
    q->Answer(false, "no admin page to ask on");
  } else {
    auto srv = std::make_shared<admin::Server>();
    srv->Listen = cfg.Admin.Listen;
    srv->Login.Password = cfg.Admin.Password;
    srv->Login.Policy = cfg.Policy();
    srv->Log = log;
    // getenv gives null for an unset variable, and a std::string can't be assigned from null.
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
  // The server runs on this token, not on the jthread's own, so without this request the join
  // would block while the server keeps serving.
  asking.RequestStop();
  if (page.joinable()) page.join();
  // A stop returns before the marker is touched, so the next start asks again.
  if (!answer) return answer.error();
  {
    base::MutexLock lock(mu_);
    asked_ = *answer;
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
  // The marker goes first: if that fails, nothing is recorded as previous. Once it is gone the
  // choice holds, so a failure to record it is only logged.
  if (base::Error err = store.ClearActive()) return err;
  if (base::Error err = store.SetPrevious({.ID = q->ID, .At = {}, .Default = answer->Default})) {
    log->Warn("virtual WING: not kept as the previous one", {{"error", err}});
  }
  return {};
}

}  // namespace tovanel::app
