// The update pages' routes and the Mac app's update and beta-report
// routes. The update manager is the run's one (holds::Updater): a show's
// server reaches the same one, so a planning window sees the same update as
// the console it stands beside.

#include "internal/updates/web/web.h"

#include <nlohmann/json.hpp>

#include <chrono>

#include "internal/admin/kit/answer.h"
#include "internal/base/log.h"
#include "internal/base/record_json.h"
#include "internal/betareport/report.h"
#include "internal/releases/releases.h"
#include "internal/telemetry/client.h"
#include "internal/updates/holds/holds.h"
#include "internal/updates/manager.h"

namespace tovanel::updates::web {

namespace {

namespace kit = admin::kit;

// A beta report waits no longer for the cloud service.
constexpr base::Duration kBetaReportTime = std::chrono::seconds(30);

constexpr std::string_view kOnlyTheApp = "only Tovanel for Mac asks this";
constexpr std::string_view kAutoNeedsCheck =
    "Updates install by themselves only when \"Check every day\" is on: turn it on, or turn off \"Install updates by "
    "themselves\" first";

struct ConfirmRequest {
  bool confirm = false;
};
void from_json(const base::Json& j, ConfirmRequest& r) { base::ReadField(j, "confirm", r.confirm); }

struct InstallRequest {
  bool confirm = false;
  bool allow_downgrade = false;
};
void from_json(const base::Json& j, InstallRequest& r) {
  base::ReadField(j, "confirm", r.confirm);
  base::ReadField(j, "allow_downgrade", r.allow_downgrade);
}

// The page's preferences: a key left out keeps its value. The channel is
// the feed's to say, so it isn't taken here.
struct SettingsRequest {
  std::optional<bool> auto_install, daily_check;
};
void from_json(const base::Json& j, SettingsRequest& r) {
  base::ReadField(j, "auto", r.auto_install);
  base::ReadField(j, "check", r.daily_check);
}

struct ResultRequest {
  std::string version, state, message;
};
void from_json(const base::Json& j, ResultRequest& r) {
  base::ReadField(j, "version", r.version);
  base::ReadField(j, "state", r.state);
  base::ReadField(j, "message", r.message);
}

struct NoteRequest {
  std::string note;
};
void from_json(const base::Json& j, NoteRequest& r) { base::ReadField(j, "note", r.note); }

// The edition's word for the day something runs on.
std::string_view DayWord(std::string_view edition) {
  if (edition == "church") return "service";
  if (edition == "events") return "event";
  if (edition == "festival") return "stage day";
  return "show";
}

void OnlyTheApp(httpd::ResponseWriter& w, std::string_view text = kOnlyTheApp) {
  kit::WriteJSONStatus(w, 403, base::Json{{"error", std::string(text)}});
}

}  // namespace

// ---- The routes ----

namespace {

updates::Manager* Upd(const Context& p) { return p.Updates ? p.Updates->Manager.get() : nullptr; }
std::string UpdateEdition(const Context& p) { return p.Edition ? p.Edition() : "standard"; }
bool FromTheApp(const Context& p, const httpd::Request& r) { return p.FromApp && p.FromApp(r); }

// When there is no update manager: answers 200 {enabled: false} and
// returns true.
bool UpdatesOff(const Context& p, httpd::ResponseWriter& w) {
  if (Upd(p) != nullptr) return false;
  kit::WriteJSON(w, base::Json{{"enabled", false}});
  return true;
}

void AskFirst(const Context& p, httpd::ResponseWriter& w, updates::Manager& m,
              const std::vector<updates::Block>& blocks, std::string_view verb);

// The update view as the pages read it: each note's body rendered to
// safe HTML, its version in its X.Y.Z form, and the kinds' names.
base::Json PageView(const Context& p, updates::Manager& m) {
  updates::View v = m.View(UpdateEdition(p));
  for (auto& note : v.Notes) {
    // Notes arrive with the feed: only what the renderer made of the body
    // goes into the page as HTML, never HTML the feed sent along.
    note.HTML = releases::Render(note.Body);
    if (std::string clean = releases::Clean(note.Version); !clean.empty()) note.Version = std::move(clean);
  }
  base::Json j = v;
  j["kinds"] = releases::KindNames();
  return j;
}

void UpdatesView(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (UpdatesOff(p, w)) return;
  kit::WriteJSON(w, PageView(p, *Upd(p)));
}

void UpdatesCheck(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (UpdatesOff(p, w)) return;
  updates::Manager& m = *Upd(p);
  // A failed check is kept in the view's last_error, which the answer shows.
  (void)m.Check(r.Stop());
  m.Kick();
  kit::WriteJSON(w, PageView(p, m));
}

void UpdatesSettings(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (UpdatesOff(p, w)) return;
  SettingsRequest req;
  if (!kit::DecodeFields(w, r, {"auto", "check"}, [&](const base::Json& j) { j.get_to(req); })) return;
  updates::Manager& m = *Upd(p);
  const updates::Prefs was = m.Prefs();
  updates::Prefs prefs = was;
  if (req.auto_install) prefs.Auto = *req.auto_install;
  if (req.daily_check) prefs.Check = *req.daily_check;
  // A copy updated by hand never installs by itself, and its page shows no
  // such box: the daily check turned off there takes the install by itself
  // (which did nothing) off with it, where the pair was refused naming a
  // box the person can't see.
  if (m.Mode.empty() && !req.auto_install && prefs.Auto && !prefs.Check) prefs.Auto = false;
  if (base::Error err = m.SetPrefs(prefs)) {  // wakes the loop
    if (!base::Is(err, updates::ErrAutoNeedsCheck)) return kit::Fail(w, err);
    // The field the request changed to make the pair wrong: the check
    // turned off under an install by itself, else the install turned on.
    const bool check_off = was.Check && !prefs.Check && !(prefs.Auto && !was.Auto);
    return kit::WriteJSONStatus(
        w, 422, base::Json{{"error", std::string(kAutoNeedsCheck)}, {"field", check_off ? "check" : "auto"}});
  }
  base::LoggerOr(p.Log).Info(
      "admin: update settings",
      {{"auto", prefs.Auto}, {"check", prefs.Check}, {"channel", prefs.Channel}, {"remote", r.Remote.String()}});
  kit::WriteJSON(w, PageView(p, m));
}

void UpdatesInstall(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (UpdatesOff(p, w)) return;
  InstallRequest req;
  if (!kit::Decode(w, r, req)) return;
  updates::Manager& m = *Upd(p);
  if (base::Error err = m.InstallNow(req.confirm, req.allow_downgrade)) {
    if (const auto* ask = base::As<updates::ErrConfirm>(err)) return AskFirst(p, w, m, ask->Blocks, "Update");
    return kit::Fail(w, err);
  }
  base::LoggerOr(p.Log).Info("admin: update now", {{"confirmed", req.confirm}, {"remote", r.Remote.String()}});
  m.Kick();
  kit::WriteJSON(w, PageView(p, m));
}

// The confirmation round of an install (verb "Update") or a roll-back
// (verb "Go back"): 409 with ask, blocks, drops, title and phones.
void AskFirst(const Context& p, httpd::ResponseWriter& w, updates::Manager& m,
              const std::vector<updates::Block>& blocks, std::string_view verb) {
  base::Json j = base::Json::object();
  j["ask"] = true;
  j["blocks"] = blocks;
  j["drops"] = updates::Drops(m.Mode);
  j["title"] = std::string(verb) + " during the " + std::string(DayWord(UpdateEdition(p))) + "?";
  // Whom the restart cuts off, by name, from the phones actually seen.
  const kit::CutOff cut = p.CutOffNow ? p.CutOffNow() : kit::CutOff{};
  j["phones"] = cut.Phones.size();
  j["cut_off"] = cut;
  kit::WriteJSONStatus(w, 409, j);
}

void UpdatesRollback(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (UpdatesOff(p, w)) return;
  ConfirmRequest req;
  if (!kit::Decode(w, r, req)) return;
  updates::Manager& m = *Upd(p);
  auto done = m.RollBack(r.Stop(), req.confirm);
  if (!done) {
    if (const auto* ask = base::As<updates::ErrConfirm>(done.error())) return AskFirst(p, w, m, ask->Blocks, "Go back");
    int status = base::Is(done.error(), updates::ErrNotAlpha) ? 403 : 422;
    return kit::WriteJSONStatus(w, status, base::Json{{"error", done.error().Message()}});
  }
  base::LoggerOr(p.Log).Warn(
      "admin: alpha rollback",
      {{"to", done->Version}, {"backup", done->Backup}, {"confirmed", req.confirm}, {"remote", r.Remote.String()}});
  m.Kick();
  kit::WriteJSON(w, base::Json{{"ok", true}, {"to", done->Version}, {"backup", done->Backup}});
}

void MacUpdateRollback(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!FromTheApp(p, r) || Upd(p) == nullptr) return OnlyTheApp(w);
  UpdatesRollback(p, w, r);
}

// The app's poll answer, every key present.
base::Json MacUpdateNow(const Context& p, updates::Manager& m) {
  // The poll first: it is what tells the manager the app runs.
  std::optional<updates::MacOrder> order = m.MacPoll();
  updates::View v = m.View(UpdateEdition(p));
  base::Json j = base::Json::object();
  j["install"] = order ? base::Json(*order) : base::Json(nullptr);
  j["current"] = v.Current;
  j["latest"] = v.Latest;
  j["available"] = v.Available;
  j["can_install"] = v.CanInstall;
  j["why_not"] = v.WhyNot;
  j["summary"] = v.Summary;
  j["notes"] = v.Notes;
  j["notes_url"] = v.NotesURL;
  j["download"] = v.Download;
  j["decision"] = v.Decision;
  j["drops"] = v.Drops;
  j["auto"] = v.Prefs.Auto;
  j["last_error"] = v.LastError;
  j["state"] = v.Install ? base::Json(*v.Install) : base::Json(nullptr);
  j["channel"] = v.Channel;
  j["alpha"] = v.Alpha;
  j["alpha_built"] = v.AlphaBuilt;
  j["prerelease"] = v.Prerelease;
  j["can_roll_back"] = v.CanRollBack;
  return j;
}

void MacUpdate(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!FromTheApp(p, r)) return OnlyTheApp(w);
  updates::Manager* m = Upd(p);
  if (m == nullptr) return kit::WriteJSON(w, base::Json{{"install", nullptr}});
  kit::WriteJSON(w, MacUpdateNow(p, *m));
}

void MacUpdateResult(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!FromTheApp(p, r)) return OnlyTheApp(w, "only Tovanel for Mac reports this");
  updates::Manager* m = Upd(p);
  if (m == nullptr) {
    // Nothing to record it in: the report is dropped.
    w.WriteHeader(200);
    return;
  }
  ResultRequest req;
  if (!kit::Decode(w, r, req)) return;
  if (base::Error err = m->MacResult(req.version, req.state, req.message)) return kit::Fail(w, err);
  kit::WriteJSON(w, base::Json{{"ok", true}});
}

void MacUpdateCheck(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  updates::Manager* m = Upd(p);
  if (!FromTheApp(p, r) || m == nullptr) return OnlyTheApp(w);
  // A failed check is kept in the view's last_error, which the answer shows.
  (void)m->Check(r.Stop());
  m->Kick();
  kit::WriteJSON(w, MacUpdateNow(p, *m));
}

void MacUpdateInstall(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!FromTheApp(p, r)) return OnlyTheApp(w);
  UpdatesInstall(p, w, r);
}

void MacBeta(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!FromTheApp(p, r)) return OnlyTheApp(w);
  updates::View v;
  v.Channel = "stable";
  if (updates::Manager* m = Upd(p)) v = m->View(UpdateEdition(p));
  bool registered = p.Updates && p.Updates->Registered();
  kit::WriteJSON(w, base::Json{{"show", v.Prerelease || v.Channel == "beta" || v.Channel == "alpha"},
                          {"registered", registered},
                          {"channel", v.Channel},
                          {"version", v.Current},
                          {"alpha", v.Alpha},
                          {"alpha_built", v.AlphaBuilt}});
}

void MacBetaPreview(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!FromTheApp(p, r)) return OnlyTheApp(w);
  NoteRequest req;
  if (!kit::Decode(w, r, req)) return;
  const base::RecentLog none(0);
  kit::WriteJSON(w, betareport::BuildFrom(req.note, p.Recent ? *p.Recent : none));
}

void MacBetaReport(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!FromTheApp(p, r)) return OnlyTheApp(w);
  betareport::Report rep;
  // The app sends back the previewed report, its whole log with it.
  if (!kit::DecodeWith(
          w, r, [&](const base::Json& j) { j.get_to(rep); }, kit::kMaxLargeBody))
    return;
  // The outbound proxy settings apply to every request the client makes.
  telemetry::HTTPClient http;
  http.Timeout = kBetaReportTime;
  http.Proxies = p.Proxies;
  std::string origin = p.Updates ? p.Updates->BetaOrigin : std::string();
  if (origin.empty()) origin = updates::kCloudBase;
  if (base::Error err = betareport::Send(r.Stop(), http, origin, p.Updates ? p.Updates->BetaToken(r.Stop()) : std::string(), rep)) return kit::Fail(w, err);
  base::LoggerOr(p.Log).Info("admin: beta report sent");
  kit::WriteJSON(w, base::Json{{"ok", true}});
}

}  // namespace

kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    kit::Routes<Context> on(c, t);
    on("GET /api/updates", mark::kAnyPhone, UpdatesView);
    on("POST /api/updates/check", mark::kNone, UpdatesCheck);
    on("POST /api/updates/settings", mark::kSettings, UpdatesSettings);
    on("POST /api/updates/install", mark::kSettings, UpdatesInstall);
    on("POST /api/updates/rollback", mark::kSettings, UpdatesRollback);
    on("GET /api/mac/update", mark::kAnyPhone, MacUpdate);
    on("POST /api/mac/update/result", mark::kOperator, MacUpdateResult);
    on("POST /api/mac/update/check", mark::kOperator, MacUpdateCheck);
    on("POST /api/mac/update/install", mark::kSettings, MacUpdateInstall);
    on("POST /api/mac/update/rollback", mark::kSettings, MacUpdateRollback);
    on("GET /api/mac/beta", mark::kAnyPhone, MacBeta);
    on("POST /api/mac/beta/preview", mark::kOperator, MacBetaPreview);
    on("POST /api/mac/beta/report", mark::kOperator, MacBetaReport);
  };
}

}  // namespace tovanel::updates::web
