/*
 * Decides from a URL's text where a page may open, and keeps the last view of the engine's root
 * page in the settings store. IsAdmin is the shared gate: Route, WindowMemory and
 * AppWindowPlan::Target ask it before they treat a URL as the engine's own. Remember stores only
 * what Page returns, and LastPage joins that to the origin of the router it is given, so a view
 * outlives a change of port. The menu commands and zoom steps are constant tables whose order the
 * lookups depend on.
 */
#include "internal/appcore/webroute.h"

#include <array>

#include "internal/appcore/url.h"
#include "internal/base/text.h"

namespace tovanel::appcore {

std::string WebRouter::Origin() const { return "http://127.0.0.1:" + std::to_string(port); }

bool WebRouter::IsAdmin(std::string_view url) const {
  auto u = URL::Parse(url);
  if (!u || u->scheme != "http") return false;
  if (!u->host || *u->host != "127.0.0.1") return false;
  if (u->port.value_or(80) != port) return false;
  return !u->user && !u->password;
}

bool WebRouter::Local(std::string_view host) {
  // Both spellings of the IPv6 loopback count, since URL::Parse gives the host without its
  // brackets.
  return host == "localhost" || host.ends_with(".localhost") || host.starts_with("127.") || host == "::1" ||
         host == "[::1]" || host == "0.0.0.0" || host.starts_with("169.254.");
}

WebRoute WebRouter::Route(std::string_view url) const {
  auto u = URL::Parse(url);
  // A URL that doesn't parse gets an empty scheme, matches no branch and ends at the final kBlock.
  std::string scheme = u ? u->scheme : "";
  if (scheme == "http" || scheme == "https") {
    if (IsAdmin(url)) return WebRoute::kStay;
    bool hasHost = u->host && !u->host->empty();
    if (hasHost && Local(*u->host)) return WebRoute::kBlock;
    return hasHost ? WebRoute::kBrowser : WebRoute::kBlock;
  }
  if (scheme == "about") {
    // The whole text must match, so "about:blank#x" is blocked while "ABOUT:Blank" stays.
    std::string all = base::ToLower(url);
    return all == "about:blank" || all == "about:srcdoc" ? WebRoute::kStay : WebRoute::kBlock;
  }
  if (scheme == "blob") {
    // A blob made by one of the engine's pages carries that page's origin.
    return IsAdmin(url.substr(5)) ? WebRoute::kStay : WebRoute::kBlock;
  }
  if (scheme == "mailto" || scheme == "tel" || scheme == "sms") return WebRoute::kSystem;
  return WebRoute::kBlock;
}

WebRoute WebRouter::RouteWindow(std::optional<std::string_view> url) const {
  if (!url || url->empty()) return WebRoute::kStay;
  return Route(*url);
}

bool WindowMemory::OpenInWindow() const { return store_->Bool(kSettingKey).value_or(true); }

void WindowMemory::SetOpenInWindow(bool on) { (void)store_->SetBool(kSettingKey, on); }

std::optional<std::string> WindowMemory::Page(std::string_view url, const WebRouter& r) {
  if (!r.IsAdmin(url)) return std::nullopt;
  // IsAdmin holds only for a URL that parses, so u is set here and needs no check.
  auto u = URL::Parse(url);
  if (!u->path.empty() && u->path != "/") return std::nullopt;
  if (!u->fragment || u->fragment->empty()) return std::string();
  return "#" + *u->fragment;
}

void WindowMemory::Remember(std::string_view url, const WebRouter& r) {
  // A failed write keeps the page in memory; the next visit writes again.
  if (auto page = Page(url, r)) (void)store_->SetString(kPageKey, *page);
}

std::string WindowMemory::LastPage(const WebRouter& r) const {
  std::string base = r.Origin() + "/";
  auto stored = store_->String(kPageKey);
  // A stored "" means the root page and falls through to base, as does a text without "#".
  if (stored && stored->starts_with("#")) {
    std::string joined = base + *stored;
    if (URL::Parse(joined) && r.IsAdmin(joined)) return joined;
  }
  return base;
}

namespace {

using enum WebCommand;
// Rows must stand in the order of the WebCommand values, because Info uses the value as the index.
constexpr std::array<WebCommandInfo, 12> kWebCommands{{
    {kBack, "back", "Back", '[', false, false, "History"},
    {kForward, "forward", "Forward", ']', false, false, "History"},
    {kReload, "reload", "Reload Page", 'r', false, false, "View"},
    {kActualSize, "actualSize", "Actual Size", '0', false, false, "View"},
    {kZoomIn, "zoomIn", "Zoom In", '+', false, false, "View"},
    {kZoomOut, "zoomOut", "Zoom Out", '-', false, false, "View"},
    {kFullScreen, "fullScreen", "Toggle Full Screen", 'f', false, true, "View"},
    {kPrint, "print", "Print\u2026", 'p', false, false, "File"},
    {kFind, "find", "Find\u2026", 'f', false, false, "Edit"},
    {kFindNext, "findNext", "Find Next", 'g', false, false, "Edit"},
    {kFindPrevious, "findPrevious", "Find Previous", 'g', true, false, "Edit"},
    {kOpenInBrowser, "openInBrowser", "Open in Browser", std::nullopt, false, false, "File"},
}};

// Must stay ascending: Bigger takes the first step above the zoom, Smaller the first below it from
// the end.
constexpr std::array<double, 13> kZoomSteps{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};

}  // namespace

std::span<const WebCommandInfo> WebCommands() { return kWebCommands; }

const WebCommandInfo& Info(WebCommand c) { return kWebCommands[static_cast<size_t>(c)]; }

std::optional<WebCommand> WebCommandNamed(std::string_view name) {
  for (const auto& c : kWebCommands) {
    if (c.name == name) return c.command;
  }
  return std::nullopt;
}

std::span<const double> PageZoom::Steps() { return kZoomSteps; }

double PageZoom::Bigger(double zoom) {
  for (double s : kZoomSteps) {
    // The margin lets a zoom a hair off a step count as that step: from 0.9995 the next is 1.1,
    // not 1.0.
    if (s > zoom + 0.001) return s;
  }
  return kZoomSteps.back();
}

double PageZoom::Smaller(double zoom) {
  for (auto it = kZoomSteps.rbegin(); it != kZoomSteps.rend(); ++it) {
    if (*it < zoom - 0.001) return *it;
  }
  // At or below the lowest step the answer is that step, so 0.1 goes up to 0.5.
  return kZoomSteps.front();
}

OpenTarget AppWindowPlan::Target(const OpenRequest& request, bool ownWindow, const WebRouter& r) {
  if (request.kind == OpenRequest::Kind::kLastUsed) {
    if (!ownWindow) return {OpenTarget::Kind::kBrowser, r.Origin() + "/"};
    // The URL stays empty: the window is left to pick its page.
    return {OpenTarget::Kind::kWindow, {}};
  }
  if (ownWindow && r.IsAdmin(request.url)) return {OpenTarget::Kind::kWindowAt, request.url};
  return {OpenTarget::Kind::kBrowser, request.url};
}

}  // namespace tovanel::appcore
