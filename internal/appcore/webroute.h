#pragma once
// Where the engine's pages open in the app's own windows, as rules without
// a window: which URLs stay in the app, the page the main window comes back
// to, the own-window choice, the web windows' menu commands and the zoom
// steps, and the plan for opening a page.
//
//   WebRouter r{.port = 8089};
//   r.Route("http://127.0.0.1:8089/#power");   // WebRoute::kStay
//   r.Route("https://example.org/");           // WebRoute::kBrowser
//   r.Route("mailto:foh@example.org");         // WebRoute::kSystem
//   WindowMemory m{&defaults};
//   m.Remember("http://127.0.0.1:8089/#settings/privacy", r);
//   m.LastPage(r);                             // "http://127.0.0.1:8089/#settings/privacy"
//
// Every rule takes the admin port as a plain number; only WindowMemory
// touches a store, the user defaults.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "internal/appcore/defaults.h"

namespace tovanel::appcore {

enum class WebRoute { kStay, kBrowser, kSystem, kBlock };

struct WebRouter {
  int64_t port = 0;

  // "http://127.0.0.1:" and the port, no slash.
  std::string Origin() const;
  // The URL is one of the engine's own pages: http, host 127.0.0.1, this
  // port (80 when it names none), no user name or password.
  bool IsAdmin(std::string_view url) const;
  WebRoute Route(std::string_view url) const;
  // For a page's request of a new window: none or an empty URL stays.
  WebRoute RouteWindow(std::optional<std::string_view> url) const;
  // The host (lower case) is this computer or a link-local address.
  static bool Local(std::string_view host);
};

class WindowMemory {
 public:
  static constexpr std::string_view kPageKey = "TovanelWindowPage";
  static constexpr std::string_view kSettingKey = "OpenInOwnWindow";
  static constexpr std::string_view kSettingLabel = "Open Tovanel in its own window";

  explicit WindowMemory(SettingsStore* store) : store_(store) {}

  // True unless a false truth value is stored.
  bool OpenInWindow() const;
  void SetOpenInWindow(bool on);
  // What to remember for url: "" for the root page, "#" and the fragment
  // for one of its views, none for anything else.
  static std::optional<std::string> Page(std::string_view url, const WebRouter& r);
  void Remember(std::string_view url, const WebRouter& r);
  // The remembered view on the router's origin, else the root page.
  std::string LastPage(const WebRouter& r) const;

 private:
  SettingsStore* store_;
};

enum class WebCommand {
  kBack,
  kForward,
  kReload,
  kActualSize,
  kZoomIn,
  kZoomOut,
  kFullScreen,
  kPrint,
  kFind,
  kFindNext,
  kFindPrevious,
  kOpenInBrowser,
};

// One row of the command table; the Command key (Ctrl here) is always part
// of the shortcut.
struct WebCommandInfo {
  WebCommand command;
  std::string_view name;   // "zoomIn"
  std::string_view title;  // "Zoom In"
  std::optional<char> key;
  bool shift = false;
  bool control = false;
  std::string_view menu;  // "View"
};

// The commands in their order.
std::span<const WebCommandInfo> WebCommands();
const WebCommandInfo& Info(WebCommand c);
std::optional<WebCommand> WebCommandNamed(std::string_view name);

struct PageZoom {
  static std::span<const double> Steps();
  static double Bigger(double zoom);
  static double Smaller(double zoom);
};

struct OpenRequest {
  enum class Kind { kPage, kLastUsed };
  Kind kind = Kind::kLastUsed;
  std::string url{};
  static OpenRequest Page(std::string url) { return {Kind::kPage, std::move(url)}; }
  static OpenRequest LastUsed() { return {Kind::kLastUsed, {}}; }
  friend bool operator==(const OpenRequest&, const OpenRequest&) = default;
};

struct OpenTarget {
  enum class Kind { kWindowAt, kBrowser, kWindow };
  Kind kind = Kind::kWindow;
  std::string url{};
  friend bool operator==(const OpenTarget&, const OpenTarget&) = default;
};

struct AppWindowPlan {
  static OpenTarget Target(const OpenRequest& request, bool ownWindow, const WebRouter& r);
  static bool ShowsInDock(int openWindows) { return openWindows > 0; }
};

}  // namespace tovanel::appcore
