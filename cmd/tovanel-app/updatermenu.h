#pragma once
// The status menu's update rows over the app's updater: what they show is
// read from it when the menu is built, and their actions are its own.
//
//   actions.updater = UpdaterMenuOf(updater);

#include <memory>

#include "internal/appshell/menu.h"

namespace tovanel::appupdate {
class Updater;
}  // namespace tovanel::appupdate

namespace tovanel::appcmd {

appshell::UpdaterMenu UpdaterMenuOf(const std::shared_ptr<appupdate::Updater>& updater);

// The menu's facts with the updater's rows filled in.
void FillUpdateFacts(const appshell::UpdaterMenu& updater, appshell::MenuFacts& facts);

}  // namespace tovanel::appcmd
