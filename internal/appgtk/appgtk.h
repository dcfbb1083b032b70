#pragma once
// The desktop app's one window layer, on GTK 3: the main loop driven from
// GTK's, the desktop (Shell), the engine's pages in WebKitGTK windows, the
// notifications through libnotify, and the "Needs you" window. GTK's and
// WebKit's headers stay in this package's .cpp files.
//
//   appgtk::Init(&argc, &argv);                    // false: no display
//   auto attached = appgtk::Attach(loop);           // the main loop runs on GTK's thread
//   appgtk::GtkShell shell;
//   appshell::WebWindows windows(loop, workers, paths, shell, defaults,
//                                appgtk::WebViews(defaults, {.data = paths.Support() + "/web"}));
//   appgtk::Run();                                 // until shell.Terminate()

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/appcore/defaults.h"
#include "internal/appcore/mainloop.h"
#include "internal/appcore/shell.h"
#include "internal/appshell/leadalerts.h"
#include "internal/appshell/menu.h"
#include "internal/appshell/shell.h"
#include "internal/appshell/splash.h"

typedef struct _GtkWidget GtkWidget;

namespace tovanel::appshell {
class WebWindows;
}

namespace tovanel::appgtk {

// Opens the display; false when there is none.
bool Init(int* argc, char*** argv);
// Runs GTK's loop until Quit.
void Run();
void Quit();
// One turn of GTK's loop without waiting (tests); true when it ran something.
bool Iterate();

// Drives loop from GTK's loop on this thread until the result goes.
class Attached {
 public:
  virtual ~Attached() = default;
};
std::unique_ptr<Attached> Attach(appcore::MainLoop& loop);

class GtkShell : public appshell::Shell {
 public:
  GtkShell();
  ~GtkShell() override;
  void OpenExternal(const std::string& url) override;
  // Shows file selected in the desktop's file manager, or opens folder
  // where none answers; returns at once.
  void ShowFile(const std::string& file, const std::string& folder);
  void SetRegular(bool regular) override;
  bool Regular() const override { return regular_; }
  void Activate() override;
  // A GTK message dialog: the first button the default, the warning style
  // when asked, the suppression box when the alert has one.
  appcore::AlertAnswer Alert(const appcore::Alert& alert) override;
  // Takes every alert of this shell still on screen away: each Alert call
  // returns as closed without a choice. For the app's end, on GTK's thread
  // (an alert's own loop still runs the main loop's work).
  void CloseAlerts();
  void Terminate() override;

  // What Terminate does besides ending GTK's loop (the app's end).
  std::function<void()> terminated;

 private:
  bool regular_ = false;
  // The dialogs of Alert calls still running, innermost last.
  std::vector<GtkWidget*> open_;
};

// Asks the desktop's file manager to show file selected (ShowItems of
// org.freedesktop.FileManager1 on the session bus) without waiting for it:
// done runs later on GTK's thread, true once it answered, false when no
// session bus or file manager answered within 3 s.
void ShowInFileManager(const std::string& file, std::function<void(bool shown)> done);

// A text under an alert: the field the user writes in, or a text shown
// to read.
struct TextBox {
  int width = 380, height = 90;
  bool editable = true;
  bool monospace = false;  // the monospaced font at 11 points
  std::string name{};      // what a screen reader calls it
  std::string text{};      // what it holds at first
};

// The alert with the text box under it, in a scrolled frame of the box's
// size; an editable box has the keyboard focus. The button chosen, from
// 0, or -1; *text (when given) is the box's text at the end.
int AlertWithText(const appcore::Alert& alert, const TextBox& box, std::string* text = nullptr);

// A picture of the alert, as its dialog would show it, written to path
// as a PNG without anything shown on screen; false when it could not be
// written.
bool SnapshotAlert(const appcore::Alert& alert, const std::string& path);

// What the app's logic asks of its desktop (appcore::Shell) on this one:
// alerts through shell (closed by it at the end), the desktop's sound and microphone settings, the
// engine's pages in windows, work held back while splash shows, and the
// pictures of alerts.
appcore::Shell AppShell(GtkShell& shell, appshell::WebWindows& windows, appshell::SplashController& splash);

// The app's menu as each web window's Tovanel menu shows it, under the
// window's own Quit: rows the app makes, drawn again in every open window
// when Changed finds them reading otherwise. Main loop only.
class WebMenu {
 public:
  explicit WebMenu(std::function<std::vector<appshell::MenuRow>()> rows) : rows_(std::move(rows)) {}
  std::vector<appshell::MenuRow> Rows() const { return rows_ ? rows_() : std::vector<appshell::MenuRow>{}; }
  // Something the menu shows was published.
  void Changed();
  // redraw is called on each Changed while the token is held (a window's).
  std::shared_ptr<void> Watch(std::function<void()> redraw);

 private:
  std::function<std::vector<appshell::MenuRow>()> rows_;
  std::vector<std::weak_ptr<std::function<void()>>> watchers_;
};

struct WebOptions {
  // Where the web views keep their cookies, storage and cache.
  std::string data;
  // The app's short version, for the user agent "TovanelMac/<version>".
  std::string version = "dev";
  // WebKit's inspector may attach: on in a run with a home of its own
  // (TOVANEL_HOME, a developer's or a test's), never for a user.
  bool inspectable = std::getenv("TOVANEL_HOME") != nullptr;
  // The app's menu in the windows' Tovanel menu; only Quit without it.
  std::shared_ptr<WebMenu> menu{};
};

// Makes the app's web windows; they share one web context, so cookies and
// storage are the same in all of them and kept between runs. The main
// window's frame is kept in store under "NSWindow Frame Tovanel".
appshell::WebViewFactory WebViews(appcore::SettingsStore& store, const WebOptions& options);

// Notifications through the desktop's notification service.
class LibNotifier : public appshell::Notifier {
 public:
  explicit LibNotifier(std::string appName = "Tovanel");
  ~LibNotifier() override;
  bool Notify(const std::string& id, const std::string& title, const std::string& body) override;
};

// The "Needs you" window over the lead-alert watch: a row per waiting
// alert with its "Got it", closing by itself when the list empties.
class NeedsYou {
 public:
  explicit NeedsYou(std::shared_ptr<appshell::LeadAlertWatch> watch);
  ~NeedsYou();
  // Opens it, or brings it forward.
  void Show();
  bool Showing() const;
  // The texts it shows now, top to bottom (tests).
  std::vector<std::string> Texts() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;  // the watch's observer holds it weakly
};

// The start-up splash's desktop on GTK: its panel an undecorated window
// above the others that takes keys only while it asks or shows a failure,
// the screens from GDK's monitors, the status item from the status window
// when one shows it, and the status item's amber flash.
class GtkSplashDesktop : public appshell::SplashDesktop {
 public:
  GtkSplashDesktop();
  ~GtkSplashDesktop() override;

  // The status item's rectangle on the desktop (GDK's coordinates: y
  // downwards from the top left of the whole screen), when it shows one;
  // without it the splash fades in place.
  std::function<std::optional<appcore::Rect>()> statusItem;

  std::unique_ptr<appshell::SplashPanel> MakePanel(const appcore::Rect& frame,
                                                   appshell::SplashController& controller) override;
  std::optional<std::pair<appcore::Rect, appcore::Rect>> MainScreen() override;
  std::vector<appcore::Rect> Screens() override;
  std::optional<appcore::Rect> StatusItem() override;
  bool ReduceMotion() override;
  void Pulse(const appcore::Rect& rect) override;
  void Activate() override;

  // Flashes on screen now (tests).
  int Pulses() const;

 private:
  struct Flash;
  std::vector<std::unique_ptr<Flash>> flashes_;
};

// Captures area of the screen (y downwards from the main screen's top
// left) every 0.03 s into folder as "frame-%05d.png", the milliseconds since
// it began, on an X connection of its own on its own thread (GDK's is not
// for other threads); the pictures are encoded and written on a second
// thread, so a slow disk does not slow the captures. Made on GTK's thread.
std::unique_ptr<appshell::FrameRecorder> RecordFrames(const std::string& folder, const appcore::Rect& area);

}  // namespace tovanel::appgtk
