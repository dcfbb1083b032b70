#pragma once
// Where the app's menu is in reach. A status-notifier host shows the status
// item in the desktop's panel with the menu; without one the small status
// window stands for it, and a person may close that window. The menu is
// never lost: closed, the window gives way to the main web window, whose
// own Tovanel menu carries the app's menu with a row that brings the window
// back; launching the app again brings it back too, and so does a host
// coming or going. Where the pages open in the browser, which has no
// Tovanel menu, closing the window leaves it where it is.
//
//   StatusPlace place;
//   place.showWindow = [&](bool on) { window.SetVisible(on); };
//   place.openWebWindow = [&] { return windows.OpenOwn(); };
//   place.Host(false);   // no host: the window shows
//   place.Closed();      // the web window opens, the window hides
//   place.WebMenu(BuildMenu(facts, actions), show);   // "Show the status window", then the app's rows
//
// Main loop only.

#include <functional>
#include <vector>

#include "internal/appshell/menu.h"

namespace tovanel::appshell {

class StatusPlace {
 public:
  static constexpr const char* kShowWindow = "Show the status window";

  // ---- Collaborators ----
  // Shows or hides the status window.
  std::function<void(bool on)> showWindow;
  // Brings the main web window forward; false when the pages open in the
  // browser instead.
  std::function<bool()> openWebWindow;

  // Whether a host shows the indicator, each time the bus says; until the
  // first word the window waits hidden.
  void Host(bool indicator);
  // The person closed the status window.
  void Closed();
  // The web menu's row, or a second launch: the window is back unless the
  // indicator stands for the item.
  void ShowWindow();

  bool Indicator() const { return decided_ && indicator_; }
  bool WindowShown() const { return decided_ && !indicator_ && !closed_; }
  // The person closed the window and no indicator shows: the web menu is
  // where the app's menu is now.
  bool WindowClosed() const { return decided_ && !indicator_ && closed_; }

  // A web window's Tovanel menu: while the window is closed, the row that
  // brings it back (calling show) over a separator; then the app's rows
  // without their Quit, since the web window's own Quit, which asks first,
  // heads the menu.
  std::vector<MenuRow> WebMenu(std::vector<MenuRow> app, std::function<void()> show) const;

 private:
  void apply();

  bool decided_ = false;
  bool indicator_ = false;
  bool closed_ = false;
};

}  // namespace tovanel::appshell
