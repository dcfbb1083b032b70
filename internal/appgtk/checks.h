#pragma once
// The app's two built-in checks, for a tester or CI that starts the app
// with a folder in a variable. Neither judges anything: each records what
// it saw into its folder, writes its report.json (pretty-printed, keys in
// sorted order) and ends the app.
//
//   MenuCheck (TOVANEL_MENU_CHECK): waits for the engine, clicks the status
//   window, walks its menu with synthesised arrow keys to "Open Tovanel",
//   opens the submenu, keeps the pointer moving over its first rows and
//   holds it open for TOVANEL_MENU_CHECK_SECONDS (20), with a picture of
//   the open menus every 5 s ("submenu-00s.png", ...); meanwhile it counts
//   the app's published changes and the menu's own.
//
//   AppWindowCheck (TOVANEL_WINDOW_SHOTS): drives the app's web windows
//   through a fixed run (pages, page scripts, clipboard, printing, a
//   download, a pop-up, a confirm, navigation) with pictures, files and a
//   log.
//
// Both run on the main loop (GTK's thread) from the app's start.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovanel::appcore {
class MainLoop;
class Workers;
class SettingsStore;
}  // namespace tovanel::appcore

namespace tovanel::appshell {
class Shell;
class WebWindows;
}  // namespace tovanel::appshell

namespace tovanel::appgtk {

class StatusItem;

// A watched object: its name and how to hear each change it announces.
struct Watched {
  std::string name{};
  std::function<void(std::function<void()> announced)> subscribe{};
};

struct MenuCheckHost {
  appcore::MainLoop* loop = nullptr;
  appcore::Workers* workers = nullptr;
  int port = 0;                 // the engine's admin port
  StatusItem* item = nullptr;   // its window's button opens the menu
  std::function<void()> quit;   // ends the app
};

class MenuCheck {
 public:
  // TOVANEL_MENU_CHECK is set and not empty; read once.
  static bool Asked();
  // TOVANEL_MENU_CHECK_SECONDS as a whole decimal number with an optional
  // sign; 20 when unset, empty or anything else.
  static int SecondsFrom(std::optional<std::string_view> text);
  // Starts the check when asked for (its run begins on the loop and ends
  // by quitting the app); nothing otherwise. The check runs while the app
  // keeps what this returns (nothing when not asked).
  static std::shared_ptr<void> StartIfAsked(const std::vector<Watched>& watched, MenuCheckHost host);
};

struct WindowCheckHost {
  appcore::MainLoop* loop = nullptr;
  appcore::Workers* workers = nullptr;
  int port = 0;
  appshell::WebWindows* windows = nullptr;
  appshell::Shell* shell = nullptr;          // whether the app shows in the task bar
  appcore::SettingsStore* store = nullptr;   // what the web windows remember
  std::function<void()> terminate;           // ends the app as its quit does
};

// One item of a menu under the main menu's titles, as described.
struct MenuEntry {
  std::string title{};
  std::string key{};  // the shortcut's key as typed; empty: none
  bool shift = false, option = false;
  bool enabled = true, separator = false, hidden = false;
};
struct MenuTitle {
  std::string title{};
  std::vector<MenuEntry> items{};  // none: no submenu
};

class AppWindowCheck {
 public:
  // Starts the check when TOVANEL_WINDOW_SHOTS names a folder: the web
  // windows' save dialogs and finished downloads go to it from then on,
  // and its run begins on the loop. The check runs while the app keeps
  // what this returns (nothing when not asked).
  static std::shared_ptr<void> StartIfAsked(WindowCheckHost host);

  // "1 page(s), 20 characters: Monitor cards check" (characters as a
  // reader counts them), or "no PDF written".
  static std::string PdfSummary(const std::string& path);
  // One text per title: "File: Print… ⌘p | Open in Browser", "⇧" for
  // Shift, "⌥" for Option, " (off)" for an item that can't be chosen.
  static std::vector<std::string> DescribeMenu(const std::vector<MenuTitle>& menu);
};

}  // namespace tovanel::appgtk
