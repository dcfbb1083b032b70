/*
 * Starts the services in a fixed sequence, then takes one of three endings: the engine, another
 * copy that already answers, or the welcome. A hook left empty is skipped.
 */
#include "internal/appshell/start.h"

namespace tovanel::appshell {

namespace {

void Do(const std::function<void()>& fn) {
  if (fn) fn();
}

bool Is(const std::function<bool()>& fn) { return fn && fn(); }

}  // namespace

void AppStart::Run() const {
  Do(leadAlerts);
  Do(listener);
  Do(selfCheck);
  Do(updater);
  if (snapshots && runSnapshots) runSnapshots(*snapshots);
  Do(windowCheck);
  Do(menuCheck);
  if ((!splashOn || splashOn()) && !snapshots && !menuCheckAsked) Do(showSplash);
  if (Is(configExists)) return Do(startEngine);
  // The hooks are copied into the closure, so a late answer needs nothing from this AppStart.
  // Whether the splash runs is asked when the answer comes.
  auto welcome = [open = openWelcome, running = splashRunning, after = welcomeAfterSplash] {
    if (running && running() && after) return after(open);
    if (open) open();
  };
  if (!Is(hasProcess) && answering) {
    answering([other = otherCopy, welcome](bool answers) {
      if (answers) return Do(other);
      welcome();
    });
    return;
  }
  welcome();
}

void Reopen::Run() const {
  if (!Is(ownWindow)) return;
  if (!Is(engineExists)) return;
  if (Is(configExists) || Is(otherCopy)) Do(openLastUsed);
}

}  // namespace tovanel::appshell
