/*
 * Ties the status menu to the updater through callbacks that hold it weakly, and builds the feed
 * check that needs no updater. FillUpdateFacts runs the reading callbacks and stores their answers
 * in the facts a menu is built from, so a menu shows the state of that moment. The action
 * callbacks run later, when a row is chosen, and look the updater up again then.
 */
#include "cmd/tovanel-app/updatermenu.h"

#include "internal/appupdate/updater.h"
#include "internal/appupdate/updates.h"

namespace tovanel::appcmd {

appshell::UpdaterMenu UpdaterMenuOf(const std::shared_ptr<appupdate::Updater>& updater) {
  // The menu lives as long as the app; the updater too, but a row chosen
  // late in the app's end finds nothing to do.
  std::weak_ptr<appupdate::Updater> weak = updater;
  appshell::UpdaterMenu m;
  m.working = [weak] {
    auto u = weak.lock();
    return u ? u->Working() : std::nullopt;
  };
  m.available = [weak] {
    auto u = weak.lock();
    return u ? u->Available() : std::nullopt;
  };
  m.canRollBack = [weak] {
    auto u = weak.lock();
    return u && u->CanRollBack();
  };
  m.betaShow = [weak] {
    auto u = weak.lock();
    return u && u->BetaShow();
  };
  // Keeps the member function's pointer beside the weak one. The shared pointer from lock() lives
  // until the call returns, so the updater can't be destroyed halfway through its own action.
  auto call = [weak](void (appupdate::Updater::*fn)()) {
    return [weak, fn] {
      if (auto u = weak.lock()) ((*u).*fn)();
    };
  };
  m.checkNow = call(&appupdate::Updater::CheckNow);
  m.updateNow = call(&appupdate::Updater::UpdateNow);
  m.rollBack = call(&appupdate::Updater::RollBack);
  m.reportProblem = call(&appupdate::Updater::ReportProblem);
  return m;
}

std::function<void()> DirectCheck(appcore::MainLoop* loop, appcore::Workers* workers,
                                  std::function<int(const appupdate::Alert&)> alert,
                                  std::function<void(const std::string&)> open, std::string feed,
                                  std::stop_token stop, std::shared_ptr<const appcore::EngineWords> words,
                                  std::shared_ptr<const proxyenv::Proxies> proxies) {
  appupdate::Updates u{.loop = loop,
                       .workers = workers,
                       .desk = {.alert = std::move(alert), .open = std::move(open)},
                       .feed = std::move(feed),
                       .stop = std::move(stop),
                       .words = std::move(words),
                       .proxies = std::move(proxies)};
  // The lambda holds its own copy of the settings, so it can be called repeatedly after this
  // function returns. loop and workers are copied as bare pointers: when given, they must outlive
  // its last call.
  return [u] { u.Check(true); };
}

void FillUpdateFacts(const appshell::UpdaterMenu& u, appshell::MenuFacts& f) {
  // An empty std::function throws when called, so an unset callback reads as nothing under way, no
  // update, or false. A default UpdaterMenu can therefore be passed here.
  f.updateWorking = u.working ? u.working() : std::nullopt;
  f.updateAvailable = u.available ? u.available() : std::nullopt;
  f.canRollBack = u.canRollBack && u.canRollBack();
  f.betaShow = u.betaShow && u.betaShow();
}

}  // namespace tovanel::appcmd
