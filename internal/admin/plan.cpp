// "/plan/<show id>/..." on the live server: each show being planned has a
// server of its own, without a listener; its requests come here and are
// handed to it with the prefix cut, so its pages see the usual paths.
//
// A show's server runs the same routes as the live one against its own
// simulated console, so what may only happen on the live console is
// refused in front of all of them (the planning guard of the server's
// core): the pages a phone opens from a link, making and handing out such
// links, and switching saved setups. A link made in a show would point
// phones at a console nobody plays.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "internal/admin/kit/answer.h"
#include "internal/admin/plan.h"
#include "internal/admin/server_impl.h"
#include "internal/planning/manager.h"
#include "internal/planning/store.h"

namespace tovanel::admin {

namespace {

struct Refused {
  std::string_view Prefix;
  bool PostOnly;
};

// Matched in order as plain prefixes; a row only ever refuses.
constexpr std::array<Refused, 8> kPlanningRefused = {{
    {"/m/", false},
    {"/api/me/", false},
    {"/h/", false},
    {"/api/h/", false},
    {"/api/stage/people/link", true},
    {"/api/stage/people/text", true},
    {"/api/stage/musician/invite", true},
    {"/api/handoff", true},
}};

constexpr std::string_view kLinksText =
    "This is a show being planned, not the live console. Make and share links from the live console.";
constexpr std::string_view kSetupsText = "This is a show being planned: switch saved setups from the live console.";

bool SetupSwitch(std::string_view path) { return path.starts_with("/api/profiles/") && path.ends_with("/activate"); }

bool RefusedInShow(std::string_view method, std::string_view path) {
  bool refused = SetupSwitch(path);
  for (const Refused& row : kPlanningRefused) {
    if (path.starts_with(row.Prefix) && (method == "POST" || !row.PostOnly)) refused = true;
  }
  return refused;
}

// The phone opened a page, not the API: it gets a page it can read.
void NotRightNow(httpd::ResponseWriter& w, std::string_view text) {
  w.Header().Set("Content-Type", "text/html; charset=utf-8");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(503);
  (void)w.Write(fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Tovanel</title>\n</head>\n"
      "<body style=\"font:16px system-ui,sans-serif;margin:2rem;max-width:32rem\">\n"
      "<h1 style=\"font-size:1.25rem\">Not right now</h1>\n<p>{}</p>\n</body>\n</html>\n",
      text));
}

}  // namespace

bool Server::Impl::PlanningOn() const { return srv_.Planning && srv_.Planning->Planning(); }

httpd::Handler Server::Impl::WithPlanningGuard(httpd::Handler next) {
  return [this, next = std::move(next)](httpd::ResponseWriter& w, httpd::Request& r) {
    if (!PlanningOn() || !RefusedInShow(r.Method, r.Path)) return next(w, r);
    std::string_view path = r.Path;
    std::string_view text = path.starts_with("/api/profiles/") ? kSetupsText : kLinksText;
    if (path.starts_with("/m/") || path.starts_with("/h/")) return NotRightNow(w, text);
    WriteJSONStatus(w, 409, base::Json{{"error", text}, {"planning", true}});
  };
}

namespace {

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
      j["error"] = "This show isn't open. Open it again from the Planning page.";
      j["planning_closed"] = true;
      return WriteJSONStatus(w, 409, j);
    }
    if (base::Is(h.error(), planning::ErrNotFound)) {
      j["error"] = "There's no such show. It may have been deleted.";
      return WriteJSONStatus(w, 404, j);
    }
    j["error"] = h.error().Message();
    return WriteJSONStatus(w, 422, j);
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

RouteGroup PlanSessionRoutes(PlanSessionPages pages) {
  return [pages = std::move(pages)](httpd::Router& t) {
    if (!pages.Sessions) return;
    Routes<PlanSessionPages> on(pages, t);
    for (std::string_view m : {"GET", "POST", "PUT", "DELETE"}) on(fmt::format("{} /plan/", m), PlanSession);
  };
}

}  // namespace tovanel::admin
