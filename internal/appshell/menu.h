#pragma once
// The status menu: what the status item opens. The menu is a value, built
// again from a snapshot of the app's state (MenuFacts) each time something
// it shows is published, with the actions it calls as function fields
// (MenuActions); the window layer only draws the rows and calls them.
//
//   auto rows = BuildMenu(facts, actions);   // the rows, top to bottom
//   StatusLine(facts.engine)                 // "FOH: connected"
//   Light(facts.engine)                      // the colour of the status light
//
// Also the start-at-login item (an autostart entry of the desktop) and the
// removal of all of the app's data.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/appcore/checks.h"
#include "internal/appcore/leadalerts.h"
#include "internal/appcore/shell.h"
#include "internal/appcore/soundoutput.h"
#include "internal/appcore/startup.h"
#include "internal/appcore/webroute.h"
#include "internal/appengine/engine.h"
#include "internal/appshell/privacy.h"
#include "internal/base/error.h"

namespace tovanel::appshell {

// One row of a menu: an inert text, a button, a switch, a separator or a
// submenu.
struct MenuRow {
  enum class Kind { kText, kButton, kToggle, kSeparator, kSubmenu };
  Kind kind = Kind::kText;
  std::string title{};
  bool enabled = true;
  bool checked = false;          // a switch's state
  std::string shortcut{};        // "Ctrl+Q"
  std::function<void()> action;  // a switch's action flips it
  std::vector<MenuRow> rows{};   // a submenu's

  static MenuRow Make(Kind k, std::string t, bool enabled = true, bool checked = false,
                       std::function<void()> a = {}) {
    MenuRow r;
    r.kind = k;
    r.title = std::move(t);
    r.enabled = enabled;
    r.checked = checked;
    r.action = std::move(a);
    return r;
  }
  static MenuRow Text(std::string t) { return Make(Kind::kText, std::move(t), false); }
  static MenuRow Button(std::string t, std::function<void()> a, bool enabled = true) {
    return Make(Kind::kButton, std::move(t), enabled, false, std::move(a));
  }
  static MenuRow Toggle(std::string t, bool on, std::function<void()> a) {
    return Make(Kind::kToggle, std::move(t), true, on, std::move(a));
  }
  static MenuRow Separator() { return Make(Kind::kSeparator, {}, false); }
  static MenuRow Submenu(std::string t, std::vector<MenuRow> rows) {
    MenuRow r = Make(Kind::kSubmenu, std::move(t));
    r.rows = std::move(rows);
    return r;
  }
};

// The editions the "Open Tovanel" submenu offers.
struct Edition {
  std::string id;
  std::string name;
  bool coming = false;
  static const std::vector<Edition>& All();
  // The admin root with "?edition=" and the id.
  std::string URL(const std::string& adminURL) const;
};

// What the menu and the status light read of the engine.
struct EngineFacts {
  appengine::EngineState state{};
  std::optional<appcore::StartupQuestion> question{};
  std::optional<std::string> virtualName{};
  std::string realName{};
  std::string consoleName{};
  std::string consoleHost{};
  std::optional<bool> consoleUp{};
  std::optional<std::string> runningVersion{};
  std::optional<std::string> bundledVersion{};
  bool hasProcess = false;  // this app's child exists and runs
  bool gaveUp = false;      // this app stopped starting its engine after failed starts
  bool restarting = false;  // this app starts its engine again soon

  static EngineFacts Of(const appengine::Engine& e);
};

// The engine's state in one line.
std::string StatusLine(const EngineFacts& e);
// "Engine 1.4.0 (this app has 1.3.9)", "Engine 1.4.0 (another copy)",
// "Engine restarting…", "Engine: can't start", ...
std::string EngineLine(const EngineFacts& e);

enum class LEDColor { kGreen, kAmber, kRed, kOff };
LEDColor Light(const EngineFacts& e);

// The updater's side of the menu, filled by the updater.
struct UpdaterMenu {
  std::function<std::optional<std::string>()> working;    // a line on the work under way
  std::function<std::optional<std::string>()> available;  // the version an update installs now
  std::function<bool()> canRollBack;
  std::function<bool()> betaShow;
  std::function<void()> checkNow, updateNow, rollBack, reportProblem;
};

struct MenuFacts {
  std::vector<appcore::LeadAlert> alerts{};
  std::optional<std::string> alphaLine{};
  std::string buildLine{};
  EngineFacts engine{};
  bool listenerOn = false;
  std::string listenerStatus{};
  // The self check's section.
  std::vector<appcore::Check> checks{};
  std::optional<appcore::SoundOutputStatus::Case> soundWarning{};
  std::string selfCheckTitle = "Self check";
  bool warnings = true;
  bool configExists = false;
  bool atLogin = false;
  bool showSplash = true;
  bool ownWindow = true;
  std::string adminURL{};
  // The updater's published lines, read when the menu is built.
  std::optional<std::string> updateWorking{}, updateAvailable{};
  bool canRollBack = false, betaShow = false;
  std::vector<MenuItem> privacy{};
  // The desktop whose words name the computer and its file manager.
  appcore::Desktop desktop = appcore::kThisDesktop;
};

struct MenuActions {
  std::function<void(const appcore::LeadAlert&)> ack;
  std::function<void(const appcore::OpenRequest&)> open;
  std::function<void()> openInBrowser;
  // Activates the app and opens one of its windows: "welcome", "selfcheck".
  std::function<void(const std::string&)> openWindow;
  std::function<void(bool)> setAtLogin, setShowSplash, setOwnWindow, setListener, setWarnings;
  std::function<void(appcore::FixAction)> perform;
  // The warning line: reads the sound status again and pops its case up
  // when still there.
  std::function<void()> soundWarning;
  std::function<void()> checkAgain;
  std::function<void()> restartEngine, showLog, removeData, quit;
  UpdaterMenu updater;
};

// The status menu, top to bottom.
std::vector<MenuRow> BuildMenu(const MenuFacts& f, const MenuActions& a);
// The self check's section: the optional warning line and its submenu.
std::vector<MenuRow> SelfCheckSection(const MenuFacts& f, const MenuActions& a);
// "✓", "ⓘ", "⚠︎" or "❌" on a Mac; "✓", "ℹ", "⚠︎" or "✖" on Linux, whose
// fonts have those.
std::string_view CheckMark(appcore::CheckState s, appcore::Desktop d);

// ---- Start at login: the desktop's autostart entry ----
struct LoginItem {
  // The entry's path: $XDG_CONFIG_HOME/autostart/tovanel.desktop, or
  // ~/.config/autostart/tovanel.desktop.
  std::string path;
  // The program the entry starts.
  std::string exec;
  static LoginItem Default();
  bool Enabled() const;
  // Writes or removes the entry; the error says why it failed.
  base::Error Change(bool on) const;
  // Change, with the failure's alert on shell in the desktop's words;
  // whether it is on afterwards.
  bool Set(bool on, appcore::Shell& shell, appcore::Desktop desktop = appcore::kThisDesktop) const;
};

// ---- Removing all data ----
// Why a support folder may not be removed whole: "/", the home folder or a
// folder above it. Empty when it may.
std::string RefuseRemoval(const std::string& folder, const std::string& home);

// Asks, then stops the engine, turns the login item off, removes the
// support folder and quits.
struct RemoveData {
  std::string support;
  std::string home;
  std::function<void()> stopEngine;
  std::function<void()> loginOff;
  std::function<void()> terminate;
  void Confirm(appcore::Shell& shell, appcore::Desktop desktop = appcore::kThisDesktop) const;
};

}  // namespace tovanel::appshell
