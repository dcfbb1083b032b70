// The stage manager's Go link: made, shown, drawn as a QR code and taken
// back by the engineer; the phone's page, its polled state and its GO and
// Back taps, each checked against the link on the server.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/assets.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/routes.h"
#include "internal/base/log.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/golive/smlink/smlink.h"
#include "internal/golive/smlink/web/web.h"
#include "internal/golive/web/web.h"
#include "internal/handoff/store.h"
#include "internal/httpd/marks.h"
#include "internal/httpd/router.h"
#include "internal/pairing/pairing.h"
#include "internal/phones/phone_links.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/web/web.h"
#include "internal/stage/service.h"

namespace tovanel::golive::smlink::web {

namespace {

constexpr std::string_view kCues = "cues";
// Said by the step machine for the big pages; the phone redraws by itself.
constexpr std::string_view kLookAgain = ": here's where it is now";

// "show" in the standard edition (or none), else "service".
std::string_view PlanWord(const Context& c) {
  const std::string e = Edition(c);
  return e.empty() || e == "standard" ? "show" : "service";
}

std::string pagePath(const handoff::Link& l) { return "/h/" + l.Token + "/golive"; }

// The store read nothing, so the link works as before.
constexpr std::string_view kNotTakenBack =
    "The link isn't taken back, as handoffs.json in the data folder can't be read: check that file and its "
    "folder's permissions, then take it back again.";

// The link as the engineer's card shows it; a paired phone gets neither
// the token nor the path, with which it could call the cues.
base::Json linkView(const handoff::Link& l, bool phone) {
  base::Json v = {{"name", l.Name}};
  if (!phone) {
    v["token"] = l.Token;
    v["path"] = pagePath(l);
  }
  v["expires"] = l.Expires;
  return v;
}

bool fromPhone(const httpd::Request& r) {
  return r.Value(admin::kit::kPairedPhoneKey) != nullptr || r.Value(admin::kit::kPhoneSessionKey) != nullptr;
}

// The handoff store with the stage's change service, as every handoff
// route of the engineer's needs them.
bool handoffsOr404(const Context& c, httpd::ResponseWriter& w) {
  if (c.Links.Handoffs && c.Links.Stage && c.Links.Stage->Assistant) return true;
  admin::kit::WriteJSONStatus(w, 404,
                         base::Json{{"error", "handing off needs the assistant (assistant.journal in the config)"}});
  return false;
}

void serveEmbedded(httpd::ResponseWriter& w, const std::string& name, std::string_view content_type) {
  const admin::pack::AssetViews& table = admin::kit::UIAssets();
  auto it = table.find(name);
  if (it == table.end()) return admin::kit::PlainError(w, "not found", 404);
  w.Header().Set("Content-Type", std::string(content_type));
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  w.Write(it->second.Data);
}

// ---- The engineer's side ----

void Make(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string name, revoke;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "name", name);
        base::ReadField(j, "revoke", revoke);
      })) {
    return;
  }
  if (!handoffsOr404(c, w)) return;
  if (!golive::web::Ready(*c.Go, w)) return;
  const std::string remote = admin::kit::Remote(r);
  if (!revoke.empty()) {
    return TakeBack(*c.Links.Handoffs, w, revoke, IsGoLink, c.Go->Logger(), "admin: go live stage manager link taken back",
                    remote);
  }
  handoff::Link l{.Kind = std::string(kCues), .Name = name, .CreatedBy = remote, .By = handoff::web::ByName(r)};
  l.Grant.Timeline = true;
  auto [made, err] = c.Links.Handoffs->Create(std::move(l), "");
  if (err) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}});
  base::LoggerOr(c.Go->Logger()).Info("admin: go live stage manager link", {{"name", made.Name}, {"remote", remote}});
  admin::kit::WriteJSON(w, base::Json{{"handoff", linkView(made, false)}});
}

void View(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!handoffsOr404(c, w)) return;
  base::Json out = {{"handoff", nullptr}};
  // Making a "cues" link ends the others, so one qualifies at most; of
  // several, the oldest.
  for (const handoff::Link& l : c.Links.Handoffs->Active(kCues)) {
    if (IsGoLink(l)) out["handoff"] = linkView(l, fromPhone(r));
  }
  admin::kit::WriteJSON(w, out);
}

void QR(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!handoffsOr404(c, w)) return;
  PhoneLinkQR(*c.Links.Handoffs, *c.Links.Links, w, r, IsGoLink, pagePath);
}

// ---- The phone's side ----

// The page and its script are the same for every link: the checks are
// made when the page calls the API.
void Page(const Context&, httpd::ResponseWriter& w, httpd::Request&) {
  SMGoFile(w, "smgo.html", "text/html; charset=utf-8");
}
void Script(const Context&, httpd::ResponseWriter& w, httpd::Request&) {
  SMGoFile(w, "stagemanager/smgo.js", "text/javascript; charset=utf-8");
}

// The request's link when it steps the run; none once the refusal is
// written.
std::optional<handoff::Link> linkOK(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  return PhoneLink(c.Links, w, r, IsGoLink, c.Go->Logger(), "admin: a link without the timeline tried to call it",
                   "this link can't call the cues", true);
}

base::Json smStep(const std::optional<StepView>& s) {
  if (!s) return nullptr;
  base::Json j = {{"name", s->Name}};
  if (!s->Notes.empty()) j["notes"] = s->Notes;
  return j;
}

void State(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto l = linkOK(c, w, r);
  if (!l) return;
  if (!golive::web::Ready(*c.Go, w)) return;
  c.Links.Phones->PhoneSeen(l->Token, l->Name);
  auto showing = c.Go->Phone();
  if (!showing) return serviceplan::web::ServiceFail(w, showing.error());
  base::Json out = {{"name", l->Name},
                    {"expires", l->Expires},
                    {"now", showing->Now},
                    {"edition", Edition(c)},
                    {"console", c.Links.Console->PhoneConsoleNow()},
                    {"count", 0},
                    {"position", 0},
                    {"at", ""},
                    {"section", ""},
                    {"current", nullptr},
                    {"next", nullptr},
                    {"prev", nullptr},
                    {"anchor", nullptr}};
  if (!showing->Service) return admin::kit::WriteJSON(w, out);
  const RunView& run = showing->Run;
  out["service"] = showing->Service->Title;
  out["count"] = run.Count;
  out["position"] = run.Position;
  out["at"] = run.At;
  out["current"] = smStep(run.Current);
  out["next"] = smStep(run.Next);
  out["prev"] = smStep(run.Prev);
  if (run.Section) out["section"] = run.Section->Name;
  if (run.Anchor) out["anchor"] = *run.Anchor;
  admin::kit::WriteJSON(w, out);
}

void Tap(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  auto l = linkOK(c, w, r);
  if (!l) return;
  auto tap = StartTap(*c.Links.Handoffs, *l, w, r, c.Go->Logger(), "admin: go live stage manager link refused");
  if (!tap) return;
  const std::string& how = tap->Do;
  const std::string& who = tap->Who;
  if (!golive::web::Ready(*c.Go, w)) return;
  if (c.Links.Console->MixerAway(w)) return;

  // The Which built whole, as the page's step builds it: GCC 12 at -O3
  // reads the nested braces' unwinding as destroying an ID never set.
  auto tapped =
      c.Go->Step(admin::kit::ChangeContext(r),
                 {.Which = golive::Which{.ID = "", .Panel = true}, .How = how, .To = "", .At = tap->At, .Who = who});
  if (!tapped) {
    const MoveErr* refused = base::As<MoveErr>(tapped.error());
    if (!refused) {
      return admin::kit::WriteJSONStatus(w, 404,
                                    base::Json{{"error", "there's no " + std::string(PlanWord(c)) + " planned"}});
    }
    base::Json body = golive::web::RefusalJSON(*refused);
    if (std::string e = body.value("error", std::string()); e.ends_with(kLookAgain)) {
      body["error"] = e.substr(0, e.size() - kLookAgain.size());
    }
    return admin::kit::WriteJSONStatus(w, golive::web::StatusOf(*refused), body);
  }
  const Moved& s = *tapped;
  const RunView& run = s.Run;
  const std::string name = run.Current ? run.Current->Name : "";
  base::LoggerOr(c.Go->Logger()).Info("admin: go live stage manager " + how,
                                 {{"who", who}, {"step", run.At}, {"remote", tap->Remote}});
  admin::kit::WriteJSON(
      w, base::Json{{"ok", true}, {"said", (how == "go" ? "GO: " : "Back to ") + name}, {"warning", s.Warning}});
}

}  // namespace

std::string Edition(const Context& c) {
  if (std::string e = c.Go->Edition(); !e.empty()) return e;
  return c.Links.Settings ? c.Links.Settings->CurrentEdition() : std::string();
}

std::optional<handoff::Link> PhoneLink(const handoff::web::Context& links, httpd::ResponseWriter& w, httpd::Request& r,
                                       bool (*fits)(const handoff::Link&), const std::shared_ptr<base::Logger>& log,
                                       std::string_view warning, std::string_view refusal, bool gone) {
  auto l = handoff::web::Resolve(links, w, r);
  if (!l) return std::nullopt;
  if (fits(*l)) return l;
  base::LoggerOr(log).Warn(warning, {{"who", l->Actor()}, {"remote", admin::kit::Remote(r)}});
  base::Json body = {{"error", refusal}};
  if (gone) body["gone"] = true;
  admin::kit::WriteJSONStatus(w, 403, body);
  return std::nullopt;
}

std::optional<PhoneTap> StartTap(handoff::Store& handoffs, const handoff::Link& l, httpd::ResponseWriter& w,
                                 httpd::Request& r, const std::shared_ptr<base::Logger>& log,
                                 std::string_view refused) {
  PhoneTap tap;
  if (!admin::kit::DecodePhone(w, r, [&](const base::Json& j) {
        base::ReadField(j, "do", tap.Do);
        base::ReadField(j, "at", tap.At);
      })) {
    return std::nullopt;
  }
  tap.Remote = admin::kit::Remote(r);
  tap.Who = l.Actor();
  // Before the allowance: a refused kind of tap costs no turn.
  if (tap.Do != "go" && tap.Do != "back") {
    base::LoggerOr(log).Warn(refused, {{"who", tap.Who}, {"do", tap.Do}, {"remote", tap.Remote}});
    admin::kit::WriteJSONStatus(w, 403, base::Json{{"error", "this link can only GO and go Back"}});
    return std::nullopt;
  }
  if (auto [ok, wait] = handoffs.Allow(l.Token); !ok) {
    w.Header().Set("Retry-After", "2");
    admin::kit::WriteJSONStatus(w, 429, base::Json{{"error", "one moment: wait a second between taps"}});
    return std::nullopt;
  }
  return tap;
}

void TakeBack(handoff::Store& handoffs, httpd::ResponseWriter& w, const std::string& token,
              bool (*fits)(const handoff::Link&), const std::shared_ptr<base::Logger>& log, std::string_view taken,
              const std::string& remote) {
  auto [link, found] = handoffs.Get(token);
  if (!found || !fits(link)) return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", "no such link"}});
  auto [gone, err] = handoffs.Revoke(token);
  // The store shuts the phone out in memory even when its save fails:
  // called a failure, the engineer would think the link still works. Only
  // a link the store didn't touch is refused.
  if (err && gone.Token.empty()) {
    base::LoggerOr(log).Warn("admin: stage manager link not taken back", {{"name", link.Name}, {"error", err}});
    if (base::Is(err, handoff::ErrEnded)) {
      return admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", "no such link"}});
    }
    return admin::kit::WriteJSONStatus(w, 500, base::Json{{"error", std::string(kNotTakenBack)}});
  }
  base::LoggerOr(log).Info(taken, {{"name", link.Name}, {"remote", remote}});
  base::Json out{{"ok", true}};
  if (err) {
    base::LoggerOr(log).Warn("admin: stage manager link taken back but not saved",
                             {{"name", link.Name}, {"error", err}});
    out["warning"] = handoff::TakeBackNotSaved(err, gone, handoff::TakenBackBy::kOther);
  }
  admin::kit::WriteJSON(w, out);
}

void PhoneLinkQR(handoff::Store& handoffs, phones::PhoneLinks& links, httpd::ResponseWriter& w, httpd::Request& r,
                 bool (*fits)(const handoff::Link&), std::string (*path)(const handoff::Link&)) {
  const std::string token = r.Query("token");
  auto [l, found] = token.empty() ? std::pair<handoff::Link, bool>{} : handoffs.Get(token);
  if (!found || !fits(l)) return admin::kit::PlainError(w, "no such link", 404);
  auto base = links.LinkBaseLocal(r.Query("base"));
  if (!base) {
    phones::Refusal no = phones::NoPhoneLink(base.error());
    return admin::kit::WriteJSONStatus(w, no.Status, no);
  }
  auto png = phones::PhoneQR(*base + path(l), 8);
  if (!png) return admin::kit::PlainError(w, png.error().Message(), 500);
  w.Header().Set("Content-Type", "image/png");
  w.Header().Set("Cache-Control", "no-store");
  w.WriteHeader(200);
  w.Write(*png);
}

void SMGoFile(httpd::ResponseWriter& w, std::string_view name, std::string_view content_type) {
  serveEmbedded(w, std::string(name), content_type);
}

void SMFile(httpd::ResponseWriter& w, std::string_view name, std::string_view content_type) {
  serveEmbedded(w, "editions/theater/" + std::string(name), content_type);
}

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    // Making or taking back the link, and its QR code, hand out its token:
    // the engineer's, on no phone.
    on("POST /api/golive/handoff", mark::kLiveLinks | mark::kSecret, Make);
    // Any phone sees whether a stage manager has GO, without the token.
    on("GET /api/golive/handoff", mark::kLiveLinks | mark::kAnyPhone, View);
    on("GET /api/golive/handoff/qr", mark::kLiveLinks | mark::kSecret, QR);
    on("GET /h/{token}/golive", mark::kLiveLinks, Page);
    on("GET /h/{token}/golive.js", mark::kLiveLinks, Script);
    on("GET /api/h/{token}/timeline", mark::kLiveLinks | mark::kAnyPhone, State);
    on("POST /api/h/{token}/timeline", mark::kConsole | mark::kLiveLinks | mark::kOperator, Tap);
  };
}

}  // namespace tovanel::golive::smlink::web
