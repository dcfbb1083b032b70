#pragma once
// tovanel-app on a desktop: one instance per user; every service started in
// its order, the status item with its menu, the app's windows, the engine
// stopped whenever the app ends.

namespace tovanel::appcmd {

// Runs the app until it quits; -1 when there is no display to run on.
int RunDesktop();

}  // namespace tovanel::appcmd
