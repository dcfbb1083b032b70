// "/plan/<show id>/..." on the live server: each show being planned has a
// server of its own, without a listener; its requests come here and are
// handed to it with the prefix cut, so its pages see the usual paths.
//
// A show's server runs the same routes as the live one against its own
// simulated console, so what may only happen on the live console is
// refused in front of all of them by the routes' marks (the guard of the
// server's core): the pages a phone opens from a link, making and handing
// out such links, switching saved setups, and changing the settings or
// restarting, which would rewrite the live console's configuration. A link
// made in a show would point phones at a console nobody plays.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "internal/admin/kit/answer.h"
#include "internal/admin/plan.h"
#include "internal/admin/server_impl.h"
#include "internal/admin/smallpage.h"
#include "internal/base/html.h"
#include "internal/planning/manager.h"
#include "internal/planning/store.h"

namespace tovanel::admin {

namespace {

constexpr std::string_view kLinksText =
    "This is a show being planned, not the live console. Make and share links from the live console.";
constexpr std::string_view kSetupsText = "This is a show being planned: switch saved setups from the live console.";
constexpr std::string_view kSettingsText =
    "This is a show being planned: its settings belong to the live console. Change them and restart from there.";

// The phone opened a page, not the API: it gets a page it can read.
void NotRightNow(httpd::ResponseWriter& w, std::string_view text) {
  const std::string body = "<p>" + base::EscapeHTML(text) + "</p>";
  WriteSmallPage(w, 503, {.Title = "Tovanel", .Heading = "Not right now", .Body = body});
}

}  // namespace

bool Server::Impl::PlanningOn() const { return srv_.Planning && srv_.Planning->Planning(); }

bool Server::Impl::RefuseInShow(httpd::ResponseWriter& w, const httpd::Request& r, httpd::Marks marks) const {
  std::string_view text;
  if (marks.Any(mark::kLiveLinks)) text = kLinksText;
  // The pages a phone opens from a link, and their API, are refused by
  // their paths too: a show's server registers none of them, and a phone
  // that reaches one gets the page that says why, not "404 page not found".
  for (std::string_view phone : {"/m/", "/h/", "/api/me/", "/api/h/"}) {
    if (r.Path.starts_with(phone)) text = kLinksText;
  }
  if (marks.Any(mark::kSettings)) text = kSettingsText;
  if (marks.Any(mark::kSetups)) text = kSetupsText;
  if (text.empty()) return false;
  if (!r.Path.starts_with("/api/")) {
    NotRightNow(w, text);
  } else {
    kit::WriteJSONStatus(w, 409, base::Json{{"error", text}, {"planning", true}});
  }
  return true;
}

namespace {

// tail: the path within the show's window; the links are relative, so they
// hold wherever the live server is reached.
void ClosedPage(httpd::ResponseWriter& w, std::string_view tail) {
  std::string up;
  for (char c : tail) {
    if (c == '/') up += "../";
  }
  const std::string body = fmt::format(
      "<p>This show isn't open. Nothing here reaches the live console.</p>"
      "<p><a href=\"{0}./\">Open it again</a> or go <a href=\"{0}../../#planning\">back to the live console</a>.</p>",
      up);
  WriteSmallPage(w, 409, {.Title = "Show closed - Tovanel", .Heading = "This show was closed", .Body = body});
}

void PlanSession(const PlanSessionPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string_view rest = std::string_view(r.Path).substr(std::string_view("/plan/").size());
  size_t slash = rest.find('/');
  std::string id(rest.substr(0, slash));
  if (id.empty()) {
    w.Header().Set("Location", "../#planning");
    w.WriteHeader(302);
    return;
  }
  if (slash == std::string_view::npos) {
    w.Header().Set("Location", id + "/");
    w.WriteHeader(302);
    return;
  }
  std::string tail(rest.substr(slash + 1));
  // Only loading a show window's start page opens a closed show again.
  bool reopen = r.Method == "GET" && tail.empty();
  // Counted before the look-up: a write refused because the show closed
  // still says someone is planning.
  if (r.Method != "GET" && r.Method != "HEAD" && p.Writes) p.Writes->Mark(base::ClockOr(p.clock).Now());

  auto h = p.Sessions(id, reopen);
  if (!h) {
    base::Json j = base::Json::object();
    if (base::Is(h.error(), ErrShowClosed)) {
      // A page of the window gets a page it can show, with the way back in:
      // its start page opens the show again.
      if (r.Method == "GET" && !tail.starts_with("api/")) return ClosedPage(w, tail);
      j["error"] = "This show isn't open. Open it again from the Planning page.";
      j["planning_closed"] = true;
      return kit::WriteJSONStatus(w, 409, j);
    }
    if (base::Is(h.error(), planning::ErrNotFound)) {
      j["error"] = "There's no such show. It may have been deleted.";
      return kit::WriteJSONStatus(w, 404, j);
    }
    j["error"] = h.error().Message();
    return kit::WriteJSONStatus(w, 422, j);
  }

  // The show's server sees "/<tail>"; the query and everything else stay.
  std::string path = r.Path, raw = r.RawPath, target = r.Target, pattern = r.Pattern;
  r.Path = "/" + tail;
  r.RawPath.clear();
  r.Target = r.RawQuery.empty() ? r.Path : r.Path + "?" + r.RawQuery;
  r.Pattern.clear();
  (*h)(w, r);
  r.Path = std::move(path);
  r.RawPath = std::move(raw);
  r.Target = std::move(target);
  r.Pattern = std::move(pattern);
}

}  // namespace

kit::RouteGroup PlanSessionRoutes(PlanSessionPages pages) {
  return [pages = std::move(pages)](httpd::Router& t) {
    if (!pages.Sessions) return;
    kit::Routes<PlanSessionPages> on(pages, t);
    for (std::string_view m : {"GET", "POST", "PUT", "DELETE"}) on(fmt::format("{} /plan/", m), mark::kNone, PlanSession);
  };
}

}  // namespace tovanel::admin
