// The stage manager's link of the theater: made, drawn as a QR code and
// taken back at the desk; the phone's page, the state it polls and its GO
// and Back taps, every phone request checked against the link first.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/phone_links.h"
#include "internal/base/log.h"
#include "internal/handoff/store.h"
#include "internal/handoff/web/web.h"
#include "internal/httpd/httpd.h"
#include "internal/golive/smlink/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"
#include "internal/theater/micplan.h"
#include "internal/theater/web/internal.h"

namespace tovanel::theater::web {

namespace {

constexpr std::string_view kCues = "cues";

std::string pagePath(const handoff::Link& l) { return "/h/" + l.Token + "/cues"; }

// The card takes back and draws the QR code of any "cues" link, whichever
// grant.
bool anyCuesLink(const handoff::Link& l) { return l.Kind == kCues; }

bool handoffsOr404(const Context& c, httpd::ResponseWriter& w) {
  base::Error err = theater::LinksReady(c.Theater);
  if (!err) return true;
  admin::WriteJSONStatus(w, 404, base::Json{{"error", err.Message()}});
  return false;
}

base::Json sceneOf(const theater::Scene& s) { return {{"id", s.ID}, {"name", s.Name}, {"notes", s.Notes}}; }

}  // namespace

void Handoff(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name, revoke;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "name", name);
        base::ReadField(j, "revoke", revoke);
      })) {
    return;
  }
  if (!handoffsOr404(c, w)) return;
  const std::string remote = stage::web::Remote(r);
  if (!revoke.empty()) {
    return golive::smlink::web::TakeBack(*c.Theater.Handoffs, w, revoke, anyCuesLink, c.Theater.Log,
                                                "admin: stage manager link taken back", remote);
  }
  // A link only for a show that can run.
  if (!ReadyOr(c, w)) return;
  handoff::Link l{.Kind = std::string(kCues), .Name = name, .CreatedBy = remote, .By = handoff::web::ByName(r)};
  l.Grant.Scenes = true;
  auto [made, err] = c.Theater.Handoffs->Create(std::move(l), "");
  if (err) return admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  base::LoggerOr(c.Theater.Log).Info("admin: stage manager link", {{"name", made.Name}, {"remote", remote}});
  admin::WriteJSON(w, base::Json{{"handoff", base::Json{{"name", made.Name},
                                                        {"token", made.Token},
                                                        {"path", pagePath(made)},
                                                        {"expires", made.Expires}}}});
}

void HandoffQR(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!handoffsOr404(c, w)) return;
  golive::smlink::web::PhoneLinkQR(*c.Theater.Handoffs, *c.Links.Links, w, r, anyCuesLink, pagePath);
}

// The same page for every token: its first state request tells the phone
// whether the link works.
void SMPage(const Context&, httpd::ResponseWriter& w, httpd::Request&) {
  golive::smlink::web::SMFile(w, "sm.html", "text/html; charset=utf-8");
}
void SMScript(const Context&, httpd::ResponseWriter& w, httpd::Request&) {
  golive::smlink::web::SMFile(w, "sm.js", "text/javascript; charset=utf-8");
}

std::optional<handoff::Link> SMLink(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  return golive::smlink::web::PhoneLink(c.Links, w, r, theater::IsSceneLink, c.Theater.Log,
                                               "admin: a link without scenes tried to call them",
                                               "this link can't call the scenes", false);
}

void SMState(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto l = SMLink(c, w, r);
  if (!l) return;
  c.Links.Phones->PhoneSeen(l->Token, l->Name);
  auto ready = ReadyOr(c, w);
  if (!ready) return;
  Follow(c.Theater, *ready->Store, ready->Key);
  auto [show, err] = ready->Store->Get(ready->Key);
  if (err) return Fail(w, err, nullptr);

  const int at = show.Index(show.At);
  const int count = static_cast<int>(show.Scenes.size());
  base::Json out{{"name", l->Name}, {"expires", l->Expires}, {"count", count},  {"position", at + 1},
                 {"at", show.At},   {"current", nullptr},    {"next", nullptr}, {"prev", nullptr}};
  // The band file's own name; a band file that doesn't load has none.
  CastOf cast = CastFor(c.Theater, show);
  if (!cast.Err) out["band"] = cast.Band;
  if (at >= 0) out["current"] = sceneOf(show.Scenes[static_cast<size_t>(at)]);
  if (at >= 1) out["prev"] = sceneOf(show.Scenes[static_cast<size_t>(at - 1)]);
  if (at + 1 < count) {
    const theater::Scene& next = show.Scenes[static_cast<size_t>(at + 1)];
    base::Json n = sceneOf(next);
    // Ids are unique once cleaned, but a hand-edited file may repeat one:
    // the first scene with the id is the one GO reaches.
    const int before = show.Index(next.ID);
    std::vector<std::string> swaps;
    for (const theater::Swap& s : theater::PlanMics(show.Scenes, cast.Cast).Swaps) {
      if (s.Before == before) swaps.push_back(s.Words);
    }
    if (!swaps.empty()) n["swaps"] = swaps;
    out["next"] = std::move(n);
  }
  admin::WriteJSON(w, out);
}

void SMDo(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto l = SMLink(c, w, r);
  if (!l) return;
  auto tap = golive::smlink::web::StartTap(*c.Links.Handoffs, *l, w, r, c.Theater.Log,
                                                  "admin: stage manager link refused");
  if (!tap) return;
  const std::string& how = tap->Do;
  auto ready = ReadyOr(c, w);
  if (!ready) return;
  Stepped done = StepScene(c.Theater, admin::ChangeContext(r), *ready->Store, ready->Key,
                           {.Do = how, .Rev = -1, .At = tap->At, .To = "", .Who = tap->Who});
  if (done.Err) {
    std::string words = done.Err.Message();
    const bool end = base::Is(done.Err, theater::ErrEnd);
    if (end && words.starts_with("end: ")) words.erase(0, 5);
    const bool refused = !end && !done.Entry && done.Plan && !base::Is(done.Err, theater::ErrMovedOn);
    return admin::WriteJSONStatus(w, refused ? 422 : 409, base::Json{{"error", words}, {"at", done.Show.At}});
  }
  const std::string scene = done.Plan ? done.Plan->Scene.Name : "";
  base::LoggerOr(c.Theater.Log)
      .Info("admin: stage manager " + how, {{"who", tap->Who}, {"scene", scene}, {"remote", tap->Remote}});
  base::Json out{{"ok", true}, {"said", (how == "go" ? "GO: " : "Back to ") + scene}, {"at", done.Show.At}};
  if (done.Entry) out["entry"] = done.Entry->ID;
  if (!done.Warning.empty()) out["warning"] = done.Warning;
  admin::WriteJSON(w, out);
}

}  // namespace tovanel::theater::web
