/*
 * Keeps the app's web windows, one main window and its popups, and steers what happens in them.
 * Requests to open a page go to the main window or the browser, and a window's controller takes
 * its view's callbacks. An admin page that fails to load gives way to a starting page while the
 * controller probes the engine, then loads again. Refresh finds the window in front and what it
 * can do; the menus and Perform read that shared state. A closing window passes through WillClose
 * to Closed, which drops it from the owner.
 */
#include "internal/appshell/webwindows.h"

#include <algorithm>
#include <filesystem>

#include "internal/appcore/url.h"
#include "internal/appengine/http.h"

namespace tovanel::appshell {

using appcore::WebCommand;

namespace {

// The link stands between double quotes in the starting page's HTML, where a quote would end the
// attribute early: x"y becomes x%22y.
std::string webEscapeLink(const std::string& url) {
  std::string out;
  for (char c : url) {
    if (c == '"') {
      out += "%22";
    } else if (c == '<') {
      out += "%3C";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

WebWindowController::WebWindowController(WebWindows& owner, bool main) : owner_(owner), main_(main) {}

WebWindowController::~WebWindowController() { cancelRetry(); }

// Called by make once a shared_ptr owns the controller, so weak_from_this already works if the
// view calls back. The other methods need view_, so this comes before them.
void WebWindowController::Make(WebView* related) {
  view_ = owner_.factory_(main_, related, *this);
  view_->SetTitle("Tovanel");
}

void WebWindowController::Load(const std::string& url) {
  // Kept for the retry: LoadFailed falls back on it when the view names no failing address, and a
  // probe that succeeds loads it again.
  wanted_ = url;
  view_->Load(url);
}

void WebWindowController::PrintPage(const std::optional<std::string>& pdfPath) {
  std::string title = view_->Title();
  view_->Print(pdfPath, title.empty() ? "Tovanel" : title);
}

void WebWindowController::Find(FindAction a) { view_->Find(a); }

std::string WebWindowController::StartingPage(const std::string& url, appcore::Desktop desktop) {
  // On Linux the menu is in the panel where a status-notifier host shows
  // it, else in each window's own Tovanel menu.
  const std::string where =
      desktop == appcore::Desktop::kMac
          ? "check the menu bar icon: its menu says what's going on."
          : "open the Tovanel menu, in the panel or at the top of this window: it says what's going on.";
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Tovanel</title><style>\n"
         ":root { color-scheme: light dark; font: 15px -apple-system, system-ui, sans-serif; }\n"
         "body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: Canvas; color: "
         "CanvasText; }\n"
         "main { max-width: 26rem; padding: 2rem; text-align: center; }\n"
         "h1 { font-size: 1.3rem; margin: 0 0 .5rem; }\n"
         "p { opacity: .75; line-height: 1.45; }\n"
         "a { display: inline-block; margin-top: 1rem; padding: .5rem 1rem; border-radius: 6px; background: #2563eb; "
         "color: white; text-decoration: none; }\n"
         "</style></head><body><main><h1>Tovanel is starting</h1><p>This window opens Tovanel as soon as it answers. "
         "If it takes more than a minute, " + where + "</p><a href=\"" +
         webEscapeLink(url) + "\">Try again</a></main></body></html>\n";
}

void WebWindowController::TitleChanged() {
  std::string t = view_->Title();
  view_->SetTitle(t.empty() ? "Tovanel" : t);
}

void WebWindowController::URLChanged() {
  // Only the main window's address is remembered, because show opens a new main window at the last
  // page; a popup's address would take its place.
  if (!main_) return;
  std::string url = view_->URL();
  if (!url.empty()) owner_.memory_.Remember(url, owner_.Router());
}

void WebWindowController::HistoryChanged() { owner_.Refresh(); }

void WebWindowController::LoadFinished() {
  // Only a loaded admin page ends the wait for the engine; when another page finishes, the retry
  // goes on.
  if (owner_.Router().IsAdmin(view_->URL())) cancelRetry();
}

void WebWindowController::LoadFailed(LoadFailure why, std::optional<std::string> failingURL) {
  if (why == LoadFailure::kOther) return;
  std::optional<std::string> url = failingURL ? failingURL : wanted_;
  if (url && owner_.Router().IsAdmin(*url)) waitForEngine(*url);
}

void WebWindowController::waitForEngine(const std::string& url) {
  wanted_ = url;
  view_->LoadHTML(StartingPage(url, owner_.desktop));
  cancelRetry();
  // Read after cancelRetry has raised it. From 4 it becomes 5 and the timer carries 5; a later
  // cancelRetry makes it 6, and the probe that carries 5 stops at its first check.
  uint64_t gen = generation_;
  // Weak, so that a waiting timer doesn't keep a closed window's controller alive.
  std::weak_ptr<WebWindowController> self = weak_from_this();
  retry_ = owner_.loop_.After(kRetry, [self, gen] {
    if (auto c = self.lock()) c->probe(gen);
  });
}

void WebWindowController::cancelRetry() {
  // Cancel reaches only a timer. A probe already handed to a worker is dropped by the new
  // generation when its result comes back. A retry_ of 0 marks such a probe, with no timer to
  // cancel.
  ++generation_;
  if (retry_ && *retry_ != 0) owner_.loop_.Cancel(*retry_);
  retry_.reset();
}

// One round of the wait: the fetch runs on a worker and its result is posted back, so the
// controller is touched on the main loop alone. A failure sets the next timer, a success loads the
// wanted page.
void WebWindowController::probe(uint64_t gen) {
  if (gen != generation_ || closing_) return;
  retry_ = 0;  // a probe under way
  std::string url = "http://127.0.0.1:" + std::to_string(owner_.paths_.Port()) + "/";
  std::weak_ptr<WebWindowController> self = weak_from_this();
  // Taken here because the worker can't go through the controller to reach the loop: the
  // controller may be gone by then.
  appcore::MainLoop* loop = &owner_.loop_;
  owner_.workers_.Run([self, gen, url, loop](std::stop_token) {
    bool up = appengine::Fetch({.url = url, .timeout = kProbeTimeout}).has_value();
    loop->Post([self, gen, up] {
      auto c = self.lock();
      // Checked anew, since during the fetch the window may have closed or another failed load may
      // have begun its own wait.
      if (!c || gen != c->generation_ || c->closing_) return;
      if (up) {
        c->retry_.reset();
        // Ends this wait before the load begins; should the load fail, LoadFailed starts a new
        // wait under a new generation.
        ++c->generation_;
        if (c->wanted_) c->Load(*c->wanted_);
        return;
      }
      std::weak_ptr<WebWindowController> again = c;
      // The generation stays the same from probe to probe, so a single cancelRetry ends the whole
      // chain.
      c->retry_ = c->owner_.loop_.After(kRetry, [again, gen] {
        if (auto cc = again.lock()) cc->probe(gen);
      });
    });
  });
}

void WebWindowController::ContentProcessEnded() { view_->Reload(); }

// Returns the popup's view for a page that stays in the app, else null. An address for the browser
// or the system goes to the shell, and nothing opens there when no address was given.
WebView* WebWindowController::CreateWindow(std::optional<std::string> url, const WindowFeatures& features) {
  appcore::WebRoute route =
      owner_.Router().RouteWindow(url ? std::optional<std::string_view>(*url) : std::nullopt);
  switch (route) {
    case appcore::WebRoute::kBrowser:
    case appcore::WebRoute::kSystem:
      if (url) owner_.shell_.OpenExternal(*url);
      return nullptr;
    case appcore::WebRoute::kStay:
      return owner_.Popup(features, *this);
    case appcore::WebRoute::kBlock:
      return nullptr;
  }
  return nullptr;
}

void WebWindowController::ScriptClosed() {
  // A page's script can close a popup, but the main window ignores the request.
  if (!main_) view_->Close();
}

void WebWindowController::WillClose() {
  if (closing_) return;
  // Set before Detach and Closed, so a second WillClose returns at once and a late probe result is
  // dropped. Closed comes last because it takes this controller out of the owner's windows.
  closing_ = true;
  cancelRetry();
  view_->Detach();
  owner_.Closed(*this);
}

void WebWindowController::FocusChanged() { owner_.Refresh(); }

void WebWindowController::PrintAsked() {
  if (owner_.printAsked) {
    owner_.printAsked(*this);
  } else {
    PrintPage(std::nullopt);
  }
}

void WebWindowController::DownloadDestination(const std::string& suggestedName,
                                              std::function<void(std::optional<std::string>)> answer) {
  // Shared, because once can be copied as it is passed on, and the copies must agree on whether an
  // answer was given.
  auto answered = std::make_shared<bool>(false);
  // Only the first answer counts; a file already at the chosen place is
  // replaced.
  auto once = [answered, answer = std::move(answer)](std::optional<std::string> path) {
    if (*answered) return;
    *answered = true;
    if (path) {
      // With ec, a failed deletion is reported there instead of thrown, and the answer is given
      // either way. A cancelled choice has no path and removes nothing.
      std::error_code ec;
      std::filesystem::remove(*path, ec);
    }
    answer(std::move(path));
  };
  std::optional<std::string> folder = owner_.downloads ? owner_.downloads() : std::nullopt;
  if (owner_.savePanel) {
    owner_.savePanel(folder, suggestedName, once);
    return;
  }
  view_->AskSavePath(suggestedName, folder, once);
}

void WebWindowController::DownloadFailed(const std::string& reason) {
  view_->ShowAlert("Couldn't save the file", reason);
}

void WebWindowController::DownloadFinished() {
  if (owner_.downloadDone) owner_.downloadDone();
}

void WebWindowController::Command(WebCommand c) {
  // Brings front and the back and forward states up to date before Perform acts on them.
  owner_.Refresh();
  // Each window has its menu bar: the one used belongs to the window in
  // front, also while its menu holds the focus.
  if (owner_.front.Get() == nullptr && !closing_) owner_.front.Update(this);
  owner_.Perform(c);
}

void WebWindowController::QuitAsked() { owner_.QuitAsked(); }

WebWindows::WebWindows(appcore::MainLoop& loop, appcore::Workers& workers, const appengine::Paths& paths,
                       Shell& shell, appcore::SettingsStore& store, WebViewFactory factory)
    : loop_(loop), workers_(workers), paths_(paths), shell_(shell), memory_(&store), factory_(std::move(factory)) {}

WebWindows::~WebWindows() = default;

void WebWindows::Open(const appcore::OpenRequest& request) {
  auto target = appcore::AppWindowPlan::Target(request, memory_.OpenInWindow(), Router());
  switch (target.kind) {
    case appcore::OpenTarget::Kind::kWindowAt:
      show(target.url);
      break;
    case appcore::OpenTarget::Kind::kWindow:
      // No address: an open main window keeps its page, and a new one starts at the last page
      // remembered.
      show(std::nullopt);
      break;
    case appcore::OpenTarget::Kind::kBrowser:
      shell_.OpenExternal(target.url);
      break;
  }
}

void WebWindows::OpenPage(const std::string& page) {
  // Every caller passes one of the app's own paths; one that forms no URL
  // is refused quietly.
  if (auto url = appcore::URL::Resolve(paths_.AdminURL(), page)) Open(appcore::OpenRequest::Page(*url));
}

std::shared_ptr<WebWindowController> WebWindows::make(bool main, WebView* related) {
  auto c = std::make_shared<WebWindowController>(*this, main);
  c->Make(related);
  return c;
}

void WebWindows::show(const std::optional<std::string>& url) {
  if (main_) {
    if (url) main_->Load(*url);
  } else {
    main_ = make(true, nullptr);
    main_->Load(url.value_or(memory_.LastPage(Router())));
  }
  present(*main_);
}

void WebWindows::present(WebWindowController& c) {
  windowsChanged(1);
  c.View().Present();
  // The app is seldom the one in use when a page opens: bring it forward
  // once the window is shown.
  Shell* shell = &shell_;
  loop_.Post([shell] { shell->Activate(); });
  menusChanged();
}

void WebWindows::windowsChanged(int adding) {
  int count = Open() + adding;
  bool regular = appcore::AppWindowPlan::ShowsInDock(count);
  // The shell is called only on a change, so a second window doesn't set the same state again.
  if (shell_.Regular() != regular) shell_.SetRegular(regular);
}

WebView* WebWindows::Popup(const WindowFeatures& features, WebWindowController& opener) {
  auto c = make(false, &opener.View());
  if (features.width && features.height) {
    // The size counts only when both numbers are given, and has a floor of 400 by 300: a wish for
    // 200 by 500 gives 400 by 500.
    c->View().SetContentSize(std::max(*features.width, 400.0), std::max(*features.height, 300.0));
  }
  c->View().PlaceFrom(opener.View(), 28, 28);
  // Listed before present, whose menu update walks popups_ and so reaches the new window too.
  popups_.push_back(c);
  present(*c);
  return &c->View();
}

void WebWindows::Closed(WebWindowController& c) {
  // The closing window's object lives until the loop's next turn: this is
  // called from inside its own callbacks.
  std::shared_ptr<WebWindowController> gone;
  // The move leaves main_ empty, so the next show makes a new main window.
  if (main_.get() == &c) gone = std::move(main_);
  for (auto it = popups_.begin(); it != popups_.end(); ++it) {
    if (it->get() == &c) {
      gone = std::move(*it);
      popups_.erase(it);
      break;
    }
  }
  // front holds a plain pointer, which must not outlive the controller.
  if (front.Get() == &c) front.Update(nullptr);
  windowsChanged(0);
  Refresh();
  if (gone) loop_.Post([gone] {});
}

WebWindowController* WebWindows::Controller(const WebView* view) {
  if (main_ && &main_->View() == view) return main_.get();
  for (auto& p : popups_) {
    if (&p->View() == view) return p.get();
  }
  return nullptr;
}

void WebWindows::Refresh() {
  WebWindowController* key = nullptr;
  if (main_ && main_->View().IsKey()) key = main_.get();
  for (auto& p : popups_) {
    if (key == nullptr && p->View().IsKey()) key = p.get();
  }
  // The main window is asked first, then the popups in the order they opened. When none is key,
  // front becomes null and back and forward go off.
  front.Update(key);
  canGoBack.Update(key != nullptr && key->View().CanGoBack());
  canGoForward.Update(key != nullptr && key->View().CanGoForward());
  menusChanged();
}

void WebWindows::menusChanged() {
  auto enabled = [this](WebCommand c) { return Enabled(c); };
  if (main_) main_->View().UpdateMenus(enabled);
  for (auto& p : popups_) p->View().UpdateMenus(enabled);
}

bool WebWindows::Enabled(WebCommand c) const {
  switch (c) {
    case WebCommand::kOpenInBrowser:
      // Needs no window: OpenInBrowser falls back on the admin address.
      return true;
    case WebCommand::kBack:
      return canGoBack.Get();
    case WebCommand::kForward:
      return canGoForward.Get();
    default:
      return front.Get() != nullptr;
  }
}

void WebWindows::Perform(WebCommand c) {
  if (c == WebCommand::kOpenInBrowser) {
    OpenInBrowser();
    return;
  }
  WebWindowController* f = front.Get();
  if (f == nullptr) return;
  WebView& v = f->View();
  switch (c) {
    case WebCommand::kBack:
      v.GoBack();
      break;
    case WebCommand::kForward:
      v.GoForward();
      break;
    case WebCommand::kReload:
      v.Reload();
      break;
    case WebCommand::kActualSize:
      v.SetZoom(1.0);
      break;
    case WebCommand::kZoomIn:
      v.SetZoom(appcore::PageZoom::Bigger(v.Zoom()));
      break;
    case WebCommand::kZoomOut:
      v.SetZoom(appcore::PageZoom::Smaller(v.Zoom()));
      break;
    case WebCommand::kFullScreen:
      v.ToggleFullScreen();
      break;
    case WebCommand::kPrint:
      f->PrintPage(std::nullopt);
      break;
    case WebCommand::kFind:
      f->Find(FindAction::kShow);
      break;
    case WebCommand::kFindNext:
      f->Find(FindAction::kNext);
      break;
    case WebCommand::kFindPrevious:
      f->Find(FindAction::kPrevious);
      break;
    case WebCommand::kOpenInBrowser:
      break;
  }
}

void WebWindows::OpenInBrowser() {
  // With no window in front, the main window's page is used. A page that the router doesn't count
  // as admin gives way to the admin address.
  WebWindowController* c = front.Get() != nullptr ? front.Get() : main_.get();
  std::string url = c != nullptr ? c->View().URL() : "";
  shell_.OpenExternal(Router().IsAdmin(url) ? url : paths_.AdminURL());
}

void WebWindows::QuitAsked() {
  // With no window open, "Close Window" would have nothing to do, so the app ends without asking.
  if (Open() == 0) {
    shell_.Terminate();
    return;
  }
  int choice = shell_
                   .Alert({.message = "Quit Tovanel?",
                           .text = std::string("Phones, WING Edit and the iPad lose Tovanel until it starts again. "
                                               "To keep it running, close the window instead: ") +
                                   (desktop == appcore::Desktop::kMac
                                        ? "Tovanel stays in the menu bar."
                                        : "Tovanel stays in the panel, or in its small status window."),
                           .buttons = {"Close Window", "Quit", "Cancel"}})
                   .button;
  // The number is the place in buttons: 0 is "Close Window", 1 is "Quit". "Cancel", at 2, matches
  // neither branch and changes nothing.
  if (choice == 1) {
    if (stopEngine) stopEngine();
    shell_.Terminate();
  } else if (choice == 0) {
    // A separate list, because a Close that leads to Closed empties main_ and erases from popups_,
    // which would upset a loop running over popups_ itself.
    std::vector<WebWindowController*> all;
    if (main_) all.push_back(main_.get());
    for (auto& p : popups_) all.push_back(p.get());
    for (auto* w : all) w->View().Close();
  }
}

}  // namespace tovanel::appshell
