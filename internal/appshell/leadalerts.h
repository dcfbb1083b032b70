#pragma once
// Lead alerts for the person mixing: the engine's waiting alerts, asked for
// every 2 s while this app's own engine child runs, a notification for each
// new one, the list the status menu and the "Needs you" window show, and
// "Got it".
//
//   auto watch = LeadAlertWatch::Make(loop, workers, paths);
//   watch->child = [&] { return engine->HasProcess() ? std::optional(engine->ProcessID()) : std::nullopt; };
//   watch->notifier = &notifier;
//   watch->newest.Observe([&](int64_t) { openNeedsYou(); });
//   watch->Start();
//   watch->Ack(alert);   // the engine drops it; the list follows at once
//
// The alerts already waiting at the first answer make no notification. An
// id once taken in never notifies again while the same engine child runs:
// the engine numbers its alerts from 1 again at each start, so a new child
// starts a new memory of what was seen.
//
// Main loop only; requests run on the workers.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "internal/appcore/leadalerts.h"
#include "internal/appcore/mainloop.h"
#include "internal/appcore/published.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/paths.h"
#include "internal/appshell/shell.h"
#include "internal/base/log.h"

namespace tovanel::appshell {

class LeadAlertWatch : public std::enable_shared_from_this<LeadAlertWatch> {
 public:
  static constexpr base::Duration kPeriod = std::chrono::seconds(2);
  static constexpr base::Duration kTimeout = std::chrono::seconds(2);

  static std::shared_ptr<LeadAlertWatch> Make(appcore::MainLoop& loop, appcore::Workers& workers,
                                              const appengine::Paths& paths);

  // ---- Collaborators ----
  // The process id of this app's engine child while it runs; none otherwise
  // (an engine started elsewhere is never polled).
  std::function<std::optional<pid_t>()> child;
  // The key for X-Tovanel-App; the Engine's when unset.
  std::function<std::string()> appKey;
  Notifier* notifier = nullptr;
  std::shared_ptr<base::Logger> log;

  // ---- Published ----
  appcore::Published<std::vector<appcore::LeadAlert>> waiting;
  // The id of the newest alert that arrived; announced for every batch of
  // new alerts, also when an engine started again reuses the number.
  appcore::Published<int64_t> newest{0};

  // Starts polling every 2 s (once).
  void Start();
  // Acknowledges the alert at the engine (none: every waiting alert), then
  // polls at once, whatever the answer.
  void Ack(const std::optional<appcore::LeadAlert>& alert);
  // One poll now.
  void Poll();

 private:
  LeadAlertWatch(appcore::MainLoop& loop, appcore::Workers& workers, const appengine::Paths& paths)
      : loop_(loop), workers_(workers), paths_(paths) {}
  void take(pid_t from, const std::vector<appcore::LeadAlert>& alerts);
  void notify(const appcore::LeadAlert& a);
  std::string key() const;

  appcore::MainLoop& loop_;
  appcore::Workers& workers_;
  const appengine::Paths& paths_;
  std::set<int64_t> seen_;
  std::optional<pid_t> seenFrom_;  // the child whose alerts seen_ holds
  bool first_ = true;
  std::optional<appcore::MainLoop::TimerID> timer_;
};

}  // namespace tovanel::appshell
