#pragma once
// The status item and the app's own small windows on GTK: the status
// window that stands for the status item (its light, its spoken label, the
// menu it opens), the self-check window, the welcome window, and pictures
// of a window or a menu drawn off screen. GTK's headers stay in the .cpp.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/appcore/checks.h"
#include "internal/appcore/desktop.h"
#include "internal/appcore/splash.h"
#include "internal/appshell/menu.h"
#include "internal/appshell/statusplace.h"
#include "internal/appshell/welcome.h"

namespace tovanel::appgtk {

// The small "Tovanel" window that stands for the status item: its picture
// and label follow Update; a click opens the menu built at that moment.
class StatusWindow {
 public:
  explicit StatusWindow(std::function<std::vector<appshell::MenuRow>()> menu);
  ~StatusWindow();
  void Update(appshell::LEDColor light, bool alpha, bool test, const std::string& label);
  // Opens the menu under the window.
  void Popup();
  void SetVisible(bool on);
  // Where the item is on the desktop, for the splash to shrink into.
  std::optional<appcore::Rect> Frame() const;
  std::string Label() const;
  // The width of its picture in points.
  int PictureWidth() const;

  // For a check that drives the menu as a person would: the widget a
  // click opens it from (a GtkWidget*), the menu on screen (a GtkMenu*,
  // null while none is), told of each menu it pops up, and told when
  // the model's rows read differently while one is open.
  void* Button() const;
  void* OpenMenu() const;
  std::function<void(void* menu)> menuShown;
  std::function<void()> rowsChanged;
  // Told when the person closes the window, which then stays until
  // SetVisible; unset, closing hides it.
  std::function<void()> closed;
  // The model was published again: rowsChanged when the open menu's rows
  // no longer read as the model's.
  void MenuChanged();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The status item: an indicator in the desktop's panel while a
// status-notifier host is on the session bus (its menu drawn by the
// desktop from the GTK menu the model's rows make), else the status
// window. It follows the host: it comes, the window goes; it goes, the
// window is back. Without a session bus at all it is the window, and no
// bus is started for it. The window closed, the main web window's Tovanel
// menu carries the menu (appshell::StatusPlace).
class StatusItem {
 public:
  // iconDir: where the indicator's pictures are written (the panel reads
  // them from files).
  StatusItem(std::function<std::vector<appshell::MenuRow>()> menu, std::string iconDir);
  ~StatusItem();
  void Update(appshell::LEDColor light, bool alpha, bool test, const std::string& label);
  // Something the menu shows was published: the indicator's menu is made
  // again from the model when its rows read differently.
  void MenuChanged();
  // The indicator stands for the item now (a host shows it).
  bool Indicator() const;
  // The window's menu under it (nothing while the indicator shows).
  void Popup();
  // The window's place; none while the indicator shows.
  std::optional<appcore::Rect> Frame() const;
  std::string Label() const;
  int PictureWidth() const;
  // The picture the indicator shows now, and the menu it hands the
  // desktop (tests).
  std::string IconPath() const;
  void* IndicatorMenu() const;
  // Called when the item changes between indicator and window.
  std::function<void()> switched;
  // Brings the main web window forward as the status window closes; false
  // when the pages open in the browser, and the window stays.
  std::function<bool()> openWebWindow;
  // The status window is back unless the indicator shows (a second launch).
  void ShowWindow();
  // The person closed the window and no indicator shows.
  bool WindowClosed() const;
  // Called when WindowClosed changes.
  std::function<void()> closedChanged;
  // The rows of the web windows' Tovanel menu over the app's menu.
  std::vector<appshell::MenuRow> WebMenu(std::vector<appshell::MenuRow> app) const;
  // The status window, whether it shows or the indicator does.
  StatusWindow& Window();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // the bus callbacks hold it weakly
};

// Writes a picture of the menu's rows, as the menu shows them, to path
// (PNG) without showing anything; false when it could not.
bool SnapshotMenu(const std::vector<appshell::MenuRow>& rows, const std::string& path);

struct SelfCheckContent {
  std::vector<appcore::Check> checks{};
  std::optional<std::string> undoName{};  // where the sound was moved
  bool warnings = true;
  bool houseFromMac = false;
  std::string checkedAt{};  // "Checked at 14:05", or empty before the first run
  // Whose words the texts around the rows are in.
  appcore::Desktop desktop = appcore::kThisDesktop;
};

struct SelfCheckActions {
  std::function<void()> checkAgain;
  std::function<void(appcore::FixAction)> perform;
  std::function<void()> undo;
  std::function<void(bool)> setWarnings;
  std::function<void(bool)> setHouse;
};

// The "Self check" window, 560 wide.
class SelfCheckWindow {
 public:
  explicit SelfCheckWindow(SelfCheckActions actions);
  ~SelfCheckWindow();
  void Update(const SelfCheckContent& content);
  void Show();
  bool Showing() const;
  // The texts it shows, top to bottom (tests).
  std::vector<std::string> Texts() const;
  // A picture of its content, drawn off screen in the light style.
  bool Snapshot(const std::string& path) const;
  int Width() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The "Welcome to Tovanel" window over the welcome's steps, 520 wide.
class WelcomeWindow {
 public:
  explicit WelcomeWindow(appshell::Welcome& welcome);
  ~WelcomeWindow();
  void Show();
  void Close();
  bool Showing() const;
  std::vector<std::string> Texts() const;
  // Presses the button titled title (tests); false when there is none.
  bool Press(const std::string& title);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Puts text on the desktop's clipboard.
void CopyText(const std::string& text);

}  // namespace tovanel::appgtk
