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
#include "internal/base/log.h"
#include "internal/golive/smlink/web/web.h"
#include "internal/handoff/store.h"
#include "internal/handoff/web/web.h"
#include "internal/httpd/httpd.h"
#include "internal/phones/phone_links.h"
#include "internal/theater/web/internal.h"

namespace tovanel::theater::web {

namespace {

// Matched against a link's Kind below; the page path spells the same word separately, so changing
// one leaves the other as it was.
constexpr std::string_view kCues = "cues";

// Must agree with the /h/{token}/cues route registered for SMPage: both the answer to the desk and
// the QR code send the phone here.
std::string pagePath(const handoff::Link& l) { return "/h/" + l.Token + "/cues"; }

// The card takes back and draws the QR code of any "cues" link, whichever
// grant.
bool anyCuesLink(const handoff::Link& l) { return l.Kind == kCues; }

// A scene as the phone shows it; null for none.
base::Json sceneOf(const std::optional<theater::Scene>& s) {
  // An explicit null keeps the key in the answer, so the phone reads "no scene" rather than a
  // missing field.
  if (!s) return nullptr;
  return {{"id", s->ID}, {"name", s->Name}, {"notes", s->Notes}};
}

}  // namespace

// One body serves both uses, and revoke wins: with {"name": "A", "revoke": "t"} the name is
// ignored and no link is made.
void Handoff(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name, revoke;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "name", name);
        base::ReadField(j, "revoke", revoke);
      })) {
    return;
  }
  // Comes before both branches because each needs the link store, which is dereferenced below. A
  // missing band isn't caught here but by HandTo, so a link can still be taken back without one.
  if (base::Error err = c.Theater->LinksReady()) return Fail(w, err);
  const std::string remote = admin::kit::Remote(r);
  if (!revoke.empty()) {
    return golive::smlink::web::TakeBack(*c.Links.Handoffs, w, revoke, anyCuesLink, c.Theater->Logger(),
                                         "admin: stage manager link taken back", remote);
  }
  auto made = c.Theater->HandTo({.Name = name, .CreatedBy = remote, .By = handoff::web::ByName(r)});
  if (!made) return Fail(w, made.error());
  // The line names the person and the desk's address, and leaves the token out.
  base::LoggerOr(c.Theater->Logger()).Info("admin: stage manager link", {{"name", made->Name}, {"remote", remote}});
  admin::kit::WriteJSON(w, base::Json{{"handoff", base::Json{{"name", made->Name},
                                                        {"token", made->Token},
                                                        {"path", pagePath(*made)},
                                                        {"expires", made->Expires}}}});
}

void HandoffQR(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (base::Error err = c.Theater->LinksReady()) return Fail(w, err);
  golive::smlink::web::PhoneLinkQR(*c.Links.Handoffs, *c.Links.Links, w, r, anyCuesLink, pagePath);
}

// The same page for every token: its first state request tells the phone
// whether the link works.
void SMPage(const Context&, httpd::ResponseWriter& w, httpd::Request&) {
  golive::smlink::web::SMFile(w, "sm.html", "text/html; charset=utf-8");
}
void SMScript(const Context&, httpd::ResponseWriter& w, httpd::Request&) {
  golive::smlink::web::SMFile(w, "sm.js", "text/javascript; charset=utf-8");
}

// An empty result means the answer is already written, so callers return at once. The test for a
// scene link is narrower than anyCuesLink, which looks at the kind alone.
std::optional<handoff::Link> SMLink(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  return golive::smlink::web::PhoneLink(c.Links, w, r, theater::IsSceneLink, c.Theater->Logger(),
                                        "admin: a link without scenes tried to call them",
                                        "this link can't call the scenes", false);
}

void SMState(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto l = SMLink(c, w, r);
  if (!l) return;
  // After the link check, so a refused token isn't counted as a phone seen.
  c.Links.Phones->PhoneSeen(l->Token, l->Name);
  auto standing = c.Theater->Phone();
  if (!standing) return Fail(w, standing.error());
  // The three scenes start as null and are always present; band, swaps and the like are added only
  // when there is something to say.
  base::Json out{
      {"name", l->Name},    {"expires", l->Expires}, {"count", standing->Count}, {"position", standing->Position},
      {"at", standing->At}, {"current", nullptr},    {"next", nullptr},          {"prev", nullptr}};
  if (standing->Band) out["band"] = *standing->Band;
  out["current"] = sceneOf(standing->Current);
  out["prev"] = sceneOf(standing->Prev);
  if (standing->Next) {
    base::Json n = sceneOf(standing->Next);
    if (!standing->Swaps.empty()) n["swaps"] = standing->Swaps;
    out["next"] = std::move(n);
  }
  admin::kit::WriteJSON(w, out);
}

void SMDo(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto l = SMLink(c, w, r);
  if (!l) return;
  // Anything but "go" and "back", and taps that come too fast, are answered in here and never
  // reach the step.
  auto tap = golive::smlink::web::StartTap(*c.Links.Handoffs, *l, w, r, c.Theater->Logger(),
                                           "admin: stage manager link refused");
  if (!tap) return;
  const std::string& how = tap->Do;
  // The phone sends no revision, so -1 goes in its place; At, the scene the phone saw, is what
  // catches a tap on a show that has moved on.
  auto done =
      c.Theater->Step(admin::kit::ChangeContext(r), {.Do = how, .Rev = -1, .At = tap->At, .To = "", .Who = tap->Who});
  if (!done) {
    const base::Error& err = done.error();
    // Only a Refused carries the standing show; other errors go to Fail, and the dereference below
    // relies on this check.
    if (!base::As<theater::Refused>(err)) return Fail(w, err);
    const theater::Refused& refused = *base::As<theater::Refused>(err);
    std::string words = err.Message();
    const bool end = base::Is(err, theater::ErrEnd);
    // Five characters are the length of "end: ", a prefix the phone shouldn't show.
    if (end && words.starts_with("end: ")) words.erase(0, 5);
    // 422 means the step was planned but couldn't be carried out; the first or last scene and a
    // show moved on are 409, even when a plan is attached.
    const bool planned = !end && refused.Plan && !base::Is(err, theater::ErrMovedOn);
    return admin::kit::WriteJSONStatus(w, planned ? 422 : 409, base::Json{{"error", words}, {"at", refused.Current.At}});
  }
  const std::string& scene = done->Plan.Scene.Name;
  base::LoggerOr(c.Theater->Logger())
      .Info("admin: stage manager " + how, {{"who", tap->Who}, {"scene", scene}, {"remote", tap->Remote}});
  // Two wordings are enough, since StartTap lets only "go" and "back" through: "GO: Woods" or
  // "Back to Woods".
  base::Json out{{"ok", true}, {"said", (how == "go" ? "GO: " : "Back to ") + scene}, {"at", done->Show.At}};
  // A step that changes nothing on the console has no journal entry, and the key is then left out.
  if (done->Entry) out["entry"] = done->Entry->ID;
  if (!done->Warning.empty()) out["warning"] = done->Warning;
  admin::kit::WriteJSON(w, out);
}

}  // namespace tovanel::theater::web
