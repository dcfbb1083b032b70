#pragma once
// The app's start: every service in a fixed order, then the engine, or the
// first run (another engine already answering, or the welcome); and what a
// second launch of the app does while it runs.
//
//   AppStart s;  s.leadAlerts = [&] { alerts->Start(); };  ...
//   s.Run();     // on the main loop, once
//
// Main loop only; the one wait (is another engine answering?) answers
// through its callback on the loop.

#include <functional>
#include <optional>
#include <string>

namespace tovanel::appshell {

struct AppStart {
  std::function<void()> leadAlerts, listener, selfCheck, updater;
  // The folder of TOVANEL_SNAPSHOT, and the run that writes its pictures.
  std::optional<std::string> snapshots;
  std::function<void(const std::string&)> runSnapshots;
  std::function<void()> windowCheck, menuCheck;  // each starts only when its variable asks
  bool menuCheckAsked = false;
  std::function<bool()> splashOn;  // the "showSplash" setting
  std::function<void()> showSplash;
  std::function<bool()> splashRunning;
  std::function<bool()> configExists;
  std::function<bool()> hasProcess;
  std::function<void(std::function<void(bool)>)> answering;
  std::function<void()> startEngine;
  // Another engine answers: the state becomes otherCopy and the health
  // watch runs.
  std::function<void()> otherCopy;
  // The splash is to open the welcome when it ends (and knows this is a
  // first run).
  std::function<void(std::function<void()> then)> welcomeAfterSplash;
  // Activates the app and opens the welcome.
  std::function<void()> openWelcome;

  void Run() const;
};

// A second launch while the app runs: the web window at its last page,
// when the own-window choice is on and there is an engine to show.
struct Reopen {
  std::function<bool()> ownWindow;
  std::function<bool()> engineExists;
  std::function<bool()> configExists;
  std::function<bool()> otherCopy;
  std::function<void()> openLastUsed;
  void Run() const;
};

}  // namespace tovanel::appshell
