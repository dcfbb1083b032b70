/*
 * Lets the models run with no display and no engine. FakeShell and the FakeViews a FakeFactory
 * hands out write to one Record, so a test can check the order of calls across the desktop and its
 * windows. A test plays the page through a FakeView's helpers, which store the new state and then
 * raise the event. Stub answers HTTP from a thread of its own, so its answers must guard what they
 * share with the test.
 */
#pragma once
// Recording stand-ins for the desktop and its web windows, and a loopback
// stub of the engine's routes, for the models' tests.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/appcore/mainloop.h"
#include "internal/appshell/shell.h"
#include "internal/base/net.h"
#include "internal/httpd/httpd.h"
#include "internal/httpd/server.h"

namespace tovanel::appshell::testing {

// What the fakes were asked, in order, as short lines.
struct Record {
  std::vector<std::string> lines;
  void Add(std::string s) { lines.push_back(std::move(s)); }
  // Matches a whole line: after the line "main load about:blank", Has("main load") is false.
  bool Has(const std::string& s) const { return std::find(lines.begin(), lines.end(), s) != lines.end(); }
  void Clear() { lines.clear(); }
};

class FakeShell : public Shell {
 public:
  explicit FakeShell(Record& r) : r_(r) {}
  void OpenExternal(const std::string& url) override { r_.Add("open " + url); }
  void SetRegular(bool regular) override {
    regular_ = regular;
    r_.Add(regular ? "regular" : "accessory");
  }
  bool Regular() const override { return regular_; }
  void Activate() override { r_.Add("activate"); }
  // Returns at once with answer, which stays in force for later alerts. A message "Quit?" with the
  // buttons OK and Cancel gives the line "alert Quit? [OK][Cancel]"; the text goes to lastInfo
  // only, each alert replacing the one before.
  appcore::AlertAnswer Alert(const appcore::Alert& a) override {
    std::string all;
    for (const auto& b : a.buttons) all += "[" + b + "]";
    r_.Add("alert " + a.message + " " + all);
    lastInfo = a.text;
    return {.button = answer};
  }
  void Terminate() override { r_.Add("terminate"); }

  int answer = -1;  // the button the next alert answers with
  std::string lastInfo;

 private:
  Record& r_;
  bool regular_ = false;
};

class FakeView : public WebView {
 public:
  FakeView(Record& r, std::string name, WebViewEvents& events) : r_(r), name_(std::move(name)), events(events) {}
  // Raises no event: a test that wants the load to end, fail or change the title says so itself,
  // through Show or events.
  void Load(const std::string& url) override {
    r_.Add(name_ + " load " + url);
    url_ = url;
  }
  void LoadHTML(const std::string& html) override {
    r_.Add(name_ + " html");
    html_ = html;
    url_ = "about:blank";
  }
  std::string URL() const override { return url_; }
  std::string Title() const override { return title_; }
  bool CanGoBack() const override { return back_; }
  bool CanGoForward() const override { return forward_; }
  void GoBack() override { r_.Add(name_ + " back"); }
  void GoForward() override { r_.Add(name_ + " forward"); }
  void Reload() override { r_.Add(name_ + " reload"); }
  double Zoom() const override { return zoom_; }
  void SetZoom(double z) override {
    zoom_ = z;
    // to_string gives six decimals and four characters are kept, cut and not rounded: 1.1 reads
    // "1.10", 0.999 reads "0.99".
    r_.Add(name_ + " zoom " + std::to_string(z).substr(0, 4));
  }
  void Print(const std::optional<std::string>& pdf, const std::string& title) override {
    r_.Add(name_ + " print " + pdf.value_or("(dialog)") + " " + title);
  }
  void Find(FindAction a) override { r_.Add(name_ + " find " + std::to_string(static_cast<int>(a))); }
  void SetTitle(const std::string& t) override { windowTitle = t; }
  void Present() override {
    // Sets key_ without FocusChanged; SetKey is the way to raise that event.
    key_ = true;
    r_.Add(name_ + " present");
  }
  bool IsKey() const override { return key_; }
  void ToggleFullScreen() override { r_.Add(name_ + " fullscreen"); }
  void SetContentSize(double w, double h) override {
    r_.Add(name_ + " size " + std::to_string(int(w)) + "x" + std::to_string(int(h)));
  }
  void PlaceFrom(const WebView& opener, double dx, double dy) override {
    // The cast holds only while the opener is a FakeView too.
    r_.Add(name_ + " from " + static_cast<const FakeView&>(opener).name_ + " +" + std::to_string(int(dx)) + "+" +
           std::to_string(int(dy)));
  }
  void Close() override {
    r_.Add(name_ + " close");
    // Runs the controller's closing code before Close returns. It comes last because the
    // controller may destroy this view there.
    events.WillClose();
  }
  void Detach() override { r_.Add(name_ + " detach"); }
  void AskSavePath(const std::string& name, const std::optional<std::string>& folder,
                   std::function<void(std::optional<std::string>)> answer) override {
    r_.Add(name_ + " ask " + folder.value_or("-") + " " + name);
    // Nothing is answered until the test calls saveAnswer; a second ask replaces an answer not yet
    // used.
    saveAnswer = std::move(answer);
  }
  void ShowAlert(const std::string& m, const std::string& info) override { r_.Add(name_ + " alert " + m + ": " + info); }
  void UpdateMenus(const std::function<bool(appcore::WebCommand)>& enabled) override {
    // A snapshot: enabled is asked now for each command, so menus shows a later change only after
    // another UpdateMenus.
    menus.clear();
    for (const auto& c : appcore::WebCommands()) menus[std::string(c.name)] = enabled(c.command);
  }

  // The page's side.
  void Show(std::string url, std::string title = "") {
    // Both values are stored before either event, as a handler may read URL() and Title() back.
    // Leaving title out clears the old one.
    url_ = std::move(url);
    title_ = std::move(title);
    events.URLChanged();
    events.TitleChanged();
  }
  void SetHistory(bool back, bool forward) {
    back_ = back;
    forward_ = forward;
    events.HistoryChanged();
  }
  void SetKey(bool key) {
    key_ = key;
    events.FocusChanged();
  }

  const std::string& Name() const { return name_; }
  const std::string& HTML() const { return html_; }
  std::string windowTitle;
  std::map<std::string, bool> menus;
  std::function<void(std::optional<std::string>)> saveAnswer;

 private:
  Record& r_;
  std::string name_;
  std::string url_;
  std::string title_;
  std::string html_;
  bool back_ = false;
  bool forward_ = false;
  bool key_ = false;
  double zoom_ = 1.0;

 public:
  // Public so that a test can raise the events without a helper here, such as LoadFailed or
  // DownloadFinished.
  WebViewEvents& events;
};

// Makes FakeViews named "main", "popup1", "popup2"..., keeping a pointer to
// each (the windows own them).
struct FakeFactory {
  Record& r;
  // A pointer dangles once its window has destroyed the view; the entry stays, so later indexes do
  // not shift.
  std::vector<FakeView*> made{};
  int popups = 0;
  WebViewFactory Make() {
    // Captures this, so the factory must outlive the returned function and stay where it is.
    return [this](bool main, WebView*, WebViewEvents& events) {
      auto v = std::make_unique<FakeView>(r, main ? "main" : "popup" + std::to_string(++popups), events);
      made.push_back(v.get());
      return v;
    };
  }
};

// The engine's routes as a test answers them, on 127.0.0.1 at a port of the
// OS's choosing; each request is kept. Inline, so the window layer's tests
// answer for the engine the same way.
class Stub {
 public:
  struct Seen {
    std::string method, path, key, body;
  };
  using Answer = std::function<std::pair<int, std::string>(const Seen&)>;

  Stub() {
    auto l = base::TcpListener::Listen(*base::Endpoint::Parse("127.0.0.1:0"));
    if (!l) {
      ADD_FAILURE() << "stub: " << l.error().Message();
      return;
    }
    listener_ = std::move(*l);
    port_ = listener_.LocalEndpoint().Port();
    server_.Handler = [this](httpd::ResponseWriter& w, httpd::Request& r) {
      Seen s{r.Method, r.Path, std::string(r.Header.Get("X-Tovanel-App")), r.ReadBody(1 << 16).value_or("")};
      // Copied out under the lock and called after it, so an answer may itself use On or Count,
      // and replacing a route does not disturb a call under way.
      Answer a;
      {
        std::lock_guard lock(mu_);
        seen_.push_back(s);
        auto it = answers_.find(s.method + " " + s.path);
        if (it != answers_.end()) a = it->second;
      }
      auto [status, body] = a ? a(s) : std::pair{404, std::string("404 page not found\n")};
      w.Header().Set("Content-Type", "application/json");
      w.WriteHeader(status);
      (void)w.Write(body);
    };
    // Started last, once the handler and listener are in place. After a failed Listen it never
    // starts, and Stop returns at once.
    thread_ = std::jthread([this](std::stop_token st) { (void)server_.Serve(listener_, st); });
  }
  ~Stub() { Stop(); }
  // Stops answering and waits for the answers under way: none runs after,
  // so a fixture stops its stub before the state its answers read is gone.
  void Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
  }
  int Port() const { return port_; }
  // The answer for method and path from now on ("GET /api/mac/alerts").
  void On(const std::string& route, Answer a) {
    std::lock_guard lock(mu_);
    answers_[route] = std::move(a);
  }
  void On(const std::string& route, int status, std::string body) {
    On(route, [status, body](const Seen&) { return std::pair{status, body}; });
  }
  std::vector<Seen> Requests() {
    std::lock_guard lock(mu_);
    return seen_;
  }
  size_t Count(const std::string& route) {
    std::lock_guard lock(mu_);
    size_t n = 0;
    for (const auto& s : seen_) n += (s.method + " " + s.path) == route ? 1 : 0;
    return n;
  }

 private:
  std::mutex mu_;
  std::map<std::string, Answer> answers_;
  std::vector<Seen> seen_;
  httpd::Server server_;
  base::TcpListener listener_;
  int port_ = 0;
  std::jthread thread_;
};

}  // namespace tovanel::appshell::testing
