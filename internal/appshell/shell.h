#pragma once
// What the app's models ask of the desktop, so that their rules are tested
// without a display: the desktop itself (Shell), one web window (WebView)
// and the notifications (Notifier). internal/appgtk gives the GTK forms;
// tests give recording fakes.
//
// Every call is made on the main loop, and the window layer calls back on
// it too (its own loop drives the main loop, see appgtk/loop.h).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/appcore/shell.h"
#include "internal/appcore/webroute.h"

namespace tovanel::appshell {

class Shell {
 public:
  virtual ~Shell() = default;
  // Hands url to the desktop's handler for it: the browser, mail, a phone.
  virtual void OpenExternal(const std::string& url) = 0;
  // The app's entry in the task bar and its menus: shown while a web window
  // is open.
  virtual void SetRegular(bool regular) = 0;
  virtual bool Regular() const = 0;
  // Brings the app in front of the one in use.
  virtual void Activate() = 0;
  // A modal alert, the app brought to the front first; the one alert of the
  // app's logic (appcore::Shell's alert is this one, filled by the window
  // layer).
  virtual appcore::AlertAnswer Alert(const appcore::Alert& alert) = 0;
  // Ends the app (its end stops the engine).
  virtual void Terminate() = 0;
};

// Why a page did not begin to load, in the words the windows' rules need.
enum class LoadFailure {
  kCannotConnect,
  kConnectionLost,
  kTimedOut,
  kCannotFindHost,
  kNotConnected,
  kOther,
};

enum class FindAction { kShow = 1, kNext = 2, kPrevious = 3 };

// The size a page asked for its new window; none for what it left out.
struct WindowFeatures {
  std::optional<double> width{};
  std::optional<double> height{};
};

class WebView;

// What one web window tells its controller.
class WebViewEvents {
 public:
  virtual ~WebViewEvents() = default;
  virtual void TitleChanged() = 0;
  virtual void URLChanged() = 0;
  virtual void HistoryChanged() = 0;
  virtual void LoadFinished() = 0;
  // A page failed before it began to load; failingURL when the view knows it.
  virtual void LoadFailed(LoadFailure why, std::optional<std::string> failingURL) = 0;
  virtual void ContentProcessEnded() = 0;
  // A page asks for a new window: the view to show it in, or null for none.
  virtual WebView* CreateWindow(std::optional<std::string> url, const WindowFeatures& features) = 0;
  // A page's script closed its window.
  virtual void ScriptClosed() = 0;
  // The window is closing (its close button, or Close).
  virtual void WillClose() = 0;
  // The window became key or stopped being key.
  virtual void FocusChanged() = 0;
  // A page called window.print().
  virtual void PrintAsked() = 0;
  // A download asks where to go: answer with a path, or none to cancel.
  virtual void DownloadDestination(const std::string& suggestedName, std::function<void(std::optional<std::string>)> answer) = 0;
  virtual void DownloadFailed(const std::string& reason) = 0;
  virtual void DownloadFinished() = 0;
  // A menu command of this window's menu bar, and its quit item.
  virtual void Command(appcore::WebCommand c) = 0;
  virtual void QuitAsked() = 0;
};

// One web window: a window holding one web view of the engine's pages.
class WebView {
 public:
  virtual ~WebView() = default;

  // ---- The page ----
  // Loads url (a 60 s time-out, no extra headers).
  virtual void Load(const std::string& url) = 0;
  // Shows html as a page without a base address.
  virtual void LoadHTML(const std::string& html) = 0;
  virtual std::string URL() const = 0;
  virtual std::string Title() const = 0;
  virtual bool CanGoBack() const = 0;
  virtual bool CanGoForward() const = 0;
  virtual void GoBack() = 0;
  virtual void GoForward() = 0;
  virtual void Reload() = 0;
  virtual double Zoom() const = 0;
  virtual void SetZoom(double zoom) = 0;
  // With a path, writes a PDF there without any dialog.
  virtual void Print(const std::optional<std::string>& pdfPath, const std::string& jobTitle) = 0;
  virtual void Find(FindAction a) = 0;

  // ---- The window ----
  virtual void SetTitle(const std::string& title) = 0;
  // Shows it, de-iconified, in front and key.
  virtual void Present() = 0;
  virtual bool IsKey() const = 0;
  virtual void ToggleFullScreen() = 0;
  virtual void SetContentSize(double width, double height) = 0;
  // Places its top-left corner dx right of and dy below the opener's.
  virtual void PlaceFrom(const WebView& opener, double dx, double dy) = 0;
  // Closes it as its close button does (WillClose follows).
  virtual void Close() = 0;
  // The window is going: stop loading and tell nothing more.
  virtual void Detach() = 0;
  // Asks where to save a download, starting in folder; answer once.
  virtual void AskSavePath(const std::string& suggestedName, const std::optional<std::string>& folder,
                           std::function<void(std::optional<std::string>)> answer) = 0;
  // An alert on this window.
  virtual void ShowAlert(const std::string& message, const std::string& info) = 0;
  // Its menu bar's items follow enabled.
  virtual void UpdateMenus(const std::function<bool(appcore::WebCommand)>& enabled) = 0;
};

// Makes a web window: main or a pop-up; a pop-up is made beside related,
// the view that asked for it, as the web engine needs.
using WebViewFactory = std::function<std::unique_ptr<WebView>(bool main, WebView* related, WebViewEvents& events)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a notification at once; false when no notification service took it.
  virtual bool Notify(const std::string& id, const std::string& title, const std::string& body) = 0;
};

}  // namespace tovanel::appshell
