#pragma once
// The engine's pages in the app's own windows: a main window that comes
// back to its last view, pop-ups for pages that open windows, the task-bar
// entry and menus only while one is open, the menu commands on the window in
// front, and a question before quitting while windows are open.
//
//   WebWindows windows(loop, workers, paths, shell, defaults, factory);
//   windows.Open(appcore::OpenRequest::LastUsed());   // the main window at its last view
//   windows.OpenPage("#settings/privacy");            // a view of the engine's page
//   windows.Perform(appcore::WebCommand::kZoomIn);
//
// Each window is a WebWindowController over one WebView: while the engine
// does not answer it shows the starting page ("Tovanel is starting") and
// loads the page it wanted once a probe every 2 s finds the engine; it
// routes new windows (the engine's pages in pop-ups, other sites to the
// browser, mail, phone and text links to the desktop, the rest nowhere);
// a page's print call prints natively; downloads ask where to go.
//
// Main loop only. The probe runs on the workers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/appcore/defaults.h"
#include "internal/appcore/desktop.h"
#include "internal/appcore/mainloop.h"
#include "internal/appcore/published.h"
#include "internal/appcore/webroute.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/paths.h"
#include "internal/appshell/shell.h"

namespace tovanel::appshell {

class WebWindows;

class WebWindowController : public WebViewEvents, public std::enable_shared_from_this<WebWindowController> {
 public:
  static constexpr base::Duration kRetry = std::chrono::seconds(2);
  static constexpr base::Duration kProbeTimeout = std::chrono::milliseconds(1500);

  WebWindowController(WebWindows& owner, bool main);
  ~WebWindowController() override;

  // Makes its view; called once, right after construction.
  void Make(WebView* related);

  WebView& View() { return *view_; }
  const WebView& View() const { return *view_; }
  bool IsMain() const { return main_; }
  const std::optional<std::string>& Wanted() const { return wanted_; }
  bool Waiting() const { return retry_.has_value(); }

  void Load(const std::string& url);
  void PrintPage(const std::optional<std::string>& pdfPath);
  void Find(FindAction a);

  // The starting page for a wait on url, in the desktop's words: its link
  // carries url with '"' and '<' escaped.
  static std::string StartingPage(const std::string& url, appcore::Desktop desktop = appcore::kThisDesktop);

  // ---- WebViewEvents ----
  void TitleChanged() override;
  void URLChanged() override;
  void HistoryChanged() override;
  void LoadFinished() override;
  void LoadFailed(LoadFailure why, std::optional<std::string> failingURL) override;
  void ContentProcessEnded() override;
  WebView* CreateWindow(std::optional<std::string> url, const WindowFeatures& features) override;
  void ScriptClosed() override;
  void WillClose() override;
  void FocusChanged() override;
  void PrintAsked() override;
  void DownloadDestination(const std::string& suggestedName,
                           std::function<void(std::optional<std::string>)> answer) override;
  void DownloadFailed(const std::string& reason) override;
  void DownloadFinished() override;
  void Command(appcore::WebCommand c) override;
  void QuitAsked() override;

 private:
  void waitForEngine(const std::string& url);
  void cancelRetry();
  void probe(uint64_t generation);

  WebWindows& owner_;
  bool main_;
  std::unique_ptr<WebView> view_;
  std::optional<std::string> wanted_;
  std::optional<appcore::MainLoop::TimerID> retry_;
  uint64_t generation_ = 0;  // a probe's answer counts only for the wait that sent it
  bool closing_ = false;
};

class WebWindows {
 public:
  WebWindows(appcore::MainLoop& loop, appcore::Workers& workers, const appengine::Paths& paths, Shell& shell,
             appcore::SettingsStore& store, WebViewFactory factory);
  ~WebWindows();
  WebWindows(const WebWindows&) = delete;
  WebWindows& operator=(const WebWindows&) = delete;

  // ---- Collaborators ----
  // Answers a download's save dialog in the person's place while set (a
  // built-in check of the windows): the dialog's folder and proposed name,
  // and the answer.
  std::function<void(const std::optional<std::string>& folder, const std::string& name,
                     std::function<void(std::optional<std::string>)> answer)>
      savePanel;
  // Told when a download is done.
  std::function<void()> downloadDone;
  // Prints the page a page's print call asked for; PrintPage without a file
  // when unset.
  std::function<void(WebWindowController&)> printAsked;
  // The Downloads folder, where the save dialog starts; none when there is none.
  std::function<std::optional<std::string>()> downloads;
  // Stops the engine when the person quits (the app hands in its engine's
  // Stop); nothing when unset.
  std::function<void()> stopEngine;
  // Whose words the starting page and the question before quitting are in.
  appcore::Desktop desktop = appcore::kThisDesktop;

  // ---- Published ----
  appcore::Published<WebWindowController*> front{nullptr};
  appcore::Published<bool> canGoBack{false};
  appcore::Published<bool> canGoForward{false};

  appcore::WindowMemory& Memory() { return memory_; }
  WebWindowController* Main() { return main_.get(); }
  const std::vector<std::shared_ptr<WebWindowController>>& Popups() const { return popups_; }
  int Open() const { return (main_ ? 1 : 0) + static_cast<int>(popups_.size()); }

  void Open(const appcore::OpenRequest& request);
  // A path or fragment of the engine's page ("#settings/privacy").
  void OpenPage(const std::string& page);
  void OpenInBrowser();
  WebView* Popup(const WindowFeatures& features, WebWindowController& opener);
  void Closed(WebWindowController& c);
  WebWindowController* Controller(const WebView* view);
  void Refresh();
  void Perform(appcore::WebCommand c);
  bool Enabled(appcore::WebCommand c) const;
  void QuitAsked();

  appcore::WebRouter Router() const { return {.port = paths_.Port()}; }
  const appengine::Paths& Paths() const { return paths_; }
  appcore::MainLoop& Loop() { return loop_; }
  appcore::Workers& Workers() { return workers_; }
  Shell& Desktop() { return shell_; }

 private:
  friend class WebWindowController;
  void show(const std::optional<std::string>& url);
  void present(WebWindowController& c);
  void windowsChanged(int adding);
  void menusChanged();
  std::shared_ptr<WebWindowController> make(bool main, WebView* related);

  appcore::MainLoop& loop_;
  appcore::Workers& workers_;
  const appengine::Paths& paths_;
  Shell& shell_;
  appcore::WindowMemory memory_;
  WebViewFactory factory_;
  std::shared_ptr<WebWindowController> main_;
  std::vector<std::shared_ptr<WebWindowController>> popups_;
};

}  // namespace tovanel::appshell
