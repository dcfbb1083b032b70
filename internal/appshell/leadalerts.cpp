/*
 * Asks the engine for its alerts over HTTP and turns each usable answer into a published list, a
 * newest id and notifications. Control starts on the loop, goes to a worker for the blocking
 * request and returns by Post to take, so what was seen is read and changed on the loop alone and
 * needs no lock. The queued tasks hold weak pointers, so a request under way doesn't keep a
 * dropped watch alive.
 */
#include "internal/appshell/leadalerts.h"

#include <nlohmann/json.hpp>

#include "internal/appengine/engine.h"
#include "internal/appengine/http.h"

namespace tovanel::appshell {

std::shared_ptr<LeadAlertWatch> LeadAlertWatch::Make(appcore::MainLoop& loop, appcore::Workers& workers,
                                                     const appengine::Paths& paths) {
  return std::shared_ptr<LeadAlertWatch>(new LeadAlertWatch(loop, workers, paths));
}

std::string LeadAlertWatch::key() const { return appKey ? appKey() : appengine::Engine::AppKey(); }

void LeadAlertWatch::Start() {
  if (timer_) return;
  std::weak_ptr<LeadAlertWatch> self = weak_from_this();
  timer_ = loop_.Every(kPeriod, kPeriod, [self] {
    if (auto w = self.lock()) w->Poll();
  });
}

void LeadAlertWatch::Poll() {
  std::optional<pid_t> from = child ? child() : std::nullopt;
  if (!from) return;
  appengine::Request req{.url = paths_.AdminURL() + "api/mac/alerts",
                         .headers = {{"X-Tovanel-App", key()}},
                         .timeout = kTimeout};
  std::weak_ptr<LeadAlertWatch> self = weak_from_this();
  // The worker posts through this pointer without locking self, since the last reference could
  // otherwise be dropped on a worker.
  appcore::MainLoop* loop = &loop_;
  pid_t pid = *from;
  workers_.Run([self, req, loop, pid](std::stop_token) {
    auto answer = appengine::Fetch(req);
    // A failed, non-200 or undecodable answer changes nothing: waiting keeps its list and first_
    // stays as it was.
    if (!answer || answer->status != 200) return;
    auto alerts = appcore::LeadAlerts::Decode(answer->body);
    if (!alerts) return;
    loop->Post([self, pid, list = std::move(*alerts)] {
      if (auto w = self.lock()) w->take(pid, list);
    });
  });
}

void LeadAlertWatch::take(pid_t from, const std::vector<appcore::LeadAlert>& alerts) {
  if (seenFrom_ != from) {
    seen_.clear();
    seenFrom_ = from;
  }
  auto fresh = appcore::LeadAlerts::Fresh(alerts, seen_);
  for (const auto& a : fresh) seen_.insert(a.id);
  waiting.Update(alerts);
  if (!fresh.empty()) {
    // With 1 and 2 seen, an answer of 1, 2, 3 notifies 3 alone. first_ isn't set again for a new
    // child, so that child's first alerts do notify.
    if (!first_) {
      for (const auto& a : fresh) notify(a);
    }
    newest.Set(fresh.back().id);
  }
  first_ = false;
}

void LeadAlertWatch::notify(const appcore::LeadAlert& a) {
  if (notifier == nullptr) return;
  if (!notifier->Notify("alert-" + std::to_string(a.id), a.Headline(), a.what) && log) {
    log->Info("alerts: no notification service answered", {{"id", a.id}});
  }
}

void LeadAlertWatch::Ack(const std::optional<appcore::LeadAlert>& alert) {
  // Ids start at 1, which leaves 0 free to mean every alert.
  nlohmann::json body = {{"id", alert ? alert->id : 0}};
  appengine::Request req{.method = "POST",
                         .url = paths_.AdminURL() + "api/mac/alerts/ack",
                         .headers = {{"X-Tovanel-App", key()}, {"Content-Type", "application/json"}},
                         .body = body.dump(),
                         .timeout = kTimeout};
  std::weak_ptr<LeadAlertWatch> self = weak_from_this();
  appcore::MainLoop* loop = &loop_;
  workers_.Run([self, req, loop](std::stop_token) {
    (void)appengine::Fetch(req);
    // Posted once the request has ended, so the poll can't overtake the acknowledgement.
    loop->Post([self] {
      if (auto w = self.lock()) w->Poll();
    });
  });
}

}  // namespace tovanel::appshell
