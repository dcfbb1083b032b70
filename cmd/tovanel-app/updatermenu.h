#pragma once
// The status menu's update rows over the app's updater: what they show is
// read from it when the menu is built, and their actions are its own.
//
//   actions.updater = UpdaterMenuOf(updater);

#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include "internal/appshell/menu.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::appcore {
class EngineWords;
class MainLoop;
class Workers;
}  // namespace tovanel::appcore

namespace tovanel::appupdate {
class Updater;
struct Alert;
}  // namespace tovanel::appupdate

namespace tovanel::appcmd {

appshell::UpdaterMenu UpdaterMenuOf(const std::shared_ptr<appupdate::Updater>& updater);

// The app's own look at the update feed, in its interactive form, for
// when the engine isn't this app's to ask: its alerts through alert (the
// button chosen), its links through open. feed empty: the service's. Without
// a loop and workers it blocks its caller. stop: the app's quit, which
// ends a read in flight. words: the engine's, as the self check heard them.
// proxies: the app's proxy choice; none: the environment's.
std::function<void()> DirectCheck(appcore::MainLoop* loop, appcore::Workers* workers,
                                  std::function<int(const appupdate::Alert&)> alert,
                                  std::function<void(const std::string&)> open, std::string feed = "",
                                  std::stop_token stop = {},
                                  std::shared_ptr<const appcore::EngineWords> words = nullptr,
                                  std::shared_ptr<const proxyenv::Proxies> proxies = {});

// The menu's facts with the updater's rows filled in.
void FillUpdateFacts(const appshell::UpdaterMenu& updater, appshell::MenuFacts& facts);

}  // namespace tovanel::appcmd
