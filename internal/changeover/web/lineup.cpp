// The line-up page's routes: an act added, changed, removed or moved, the
// night's date and place, the acts the venue has played before, a visiting
// act's band file checked and kept (by upload, saved act or share code), and
// an act's band file put on stage. Every edit answers the night as the
// changeover page reads it. The acts' list is saved with the version the
// page read it at; a list changed since is refused, not overwritten.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/versions.h"
#include "internal/base/log.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/mapping.h"
#include "internal/changeover/night.h"
#include "internal/changeover/web/internal.h"
#include "internal/changeover/web/web.h"
#include "internal/config/config.h"
#include "internal/httpd/router.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::changeover::web {

namespace {

using Ptr = std::shared_ptr<const Context>;

base::Json StateOf(const Ptr& c, httpd::Request& r) { return ChangeoverState(c, admin::ChangeContext(r), ""); }

void Answered(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r, const base::Error& err) {
  if (err) return admin::Fail(w, err);
  admin::WriteJSON(w, base::Json{{"ok", true}, {"state", StateOf(c, r)}});
}

void PutActRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  changeover::Act act;
  std::optional<std::string> version;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", act.ID);
        base::ReadField(j, "name", act.Name);
        base::ReadField(j, "band", act.Band);
        base::ReadField(j, "kind", act.Kind);
        base::ReadField(j, "start", act.Start);
        base::ReadField(j, "minutes", act.Minutes);
        base::ReadField(j, "changeover", act.Changeover);
        base::ReadField(j, "backup", act.Backup);
        base::ReadField(j, "notes", act.Notes);
        version = admin::SentVersion(j);
      })) {
    return;
  }
  if (!act.Band.empty()) {
    if (base::Error err = CheckActFile(*c, act.Band)) return admin::Fail(w, err);
  }
  base::Error err = PutActAt(*c->Lineup, std::move(act), version);
  // The night as it is now comes with the refusal: the sheet shows what the
  // other screen saved beside what was typed.
  if (admin::AnswerStale(w, err, [&](base::Json& out) { out["state"] = StateOf(c, r); })) return;
  Answered(c, w, r, err);
}

void RemoveActRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::string id;
  std::optional<std::string> version;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        version = admin::SentVersion(j);
      })) {
    return;
  }
  base::Error err = RemoveActAt(*c->Lineup, id, version);
  if (admin::AnswerStale(w, err, [&](base::Json& out) { out["state"] = StateOf(c, r); })) return;
  Answered(c, w, r, err);
}

void MoveActRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::string id;
  int64_t by = 0;
  std::optional<std::string> version;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "by", by);
        version = admin::SentVersion(j);
      })) {
    return;
  }
  base::Error err = MoveActAt(*c->Lineup, id, by, version);
  if (admin::AnswerStale(w, err, [&](base::Json& out) { out["state"] = StateOf(c, r); })) return;
  Answered(c, w, r, err);
}

// A field left out keeps its value; an empty one clears it.
void DayRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::optional<std::string> date, place, version;
  if (!admin::DecodeFields(w, r, {"date", "place"}, [&](const base::Json& j) {
        base::ReadField(j, "date", date);
        base::ReadField(j, "place", place);
        version = admin::SentVersion(j);
      })) {
    return;
  }
  auto [lineup, err] = SetDayAt(*c->Lineup, date, place, version);
  if (admin::AnswerStale(w, err, [&](base::Json& out) { out["state"] = StateOf(c, r); })) return;
  Answered(c, w, r, err);
}

std::string NoShareLink(std::string_view then) {
  return "Importing by code needs Tovanel connected to " + std::string(config::kCloudHost) + std::string(then);
}

void SavedRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request&) {
  if (!stage::web::StageOr404(c->Stage, w)) return;
  base::Json acts = base::Json::array();
  for (const SavedAct& a : SavedActs(*c)) {
    base::Json j{{"name", a.Name}, {"file", a.File}};
    if (a.Musicians) j["musicians"] = a.Musicians;
    if (!a.Setup.empty()) j["setup"] = a.Setup;
    acts.push_back(std::move(j));
  }
  base::Json out{{"acts", std::move(acts)}, {"share", ShareClient(*c) != nullptr}};
  if (!out["share"].get<bool>()) {
    out["share_note"] = NoShareLink(" (the Back Panel's Settings): upload the band file, or pick a saved act.");
  }
  admin::WriteJSON(w, out);
}

void Problems(httpd::ResponseWriter& w, const base::Error& err) {
  base::Json problems = base::Json::array();
  for (std::string& p : stage::Problems(err)) problems.push_back(std::move(p));
  admin::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}, {"problems", std::move(problems)}});
}

void ImportRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  stage::Service* svc = stage::web::StageOr404(c->Stage, w);
  if (!svc) return;
  ImportSource src;
  std::string name, act_id;
  bool save = false;
  if (!admin::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "source", src.Source);
            base::ReadField(j, "yaml", src.YAML);
            base::ReadField(j, "file", src.File);
            base::ReadField(j, "code", src.Code);
            base::ReadField(j, "name", name);
            base::ReadField(j, "act", act_id);
            base::ReadField(j, "save", save);
          },
          admin::kMaxLargeBody)) {
    return;
  }
  auto in = Fetch(*c, r.Stop(), src);
  if (!in) {
    if (base::Is(in.error(), ErrNoShareLink)) {
      return admin::WriteJSONStatus(w, 503, base::Json{{"error", NoShareLink(": upload the band file instead.")}});
    }
    return Problems(w, in.error());
  }

  auto console = ConsoleOf(c);
  const ImportPlan plan = PlanImport(*in, name, *console);
  base::Json out{{"name", plan.Name}};
  changeover::to_json(out["mapping"], plan.Mapping);
  out["musicians"] = in->File.Musicians.size();
  if (in->Shared) {
    out["code"] = in->Code;
    out["expires"] = in->Expires.UTC().FormatRFC3339();
    if (plan.Strips) out["strips"] = plan.Strips->Channels.size();
  }
  if (!save) return admin::WriteJSON(w, out);

  if (stage::web::ShowMode(svc, w)) return;
  auto [written, write_err] = WriteImport(*c, std::move(*in), plan);
  if (write_err) return written.Problems ? Problems(w, write_err) : admin::Fail(w, write_err);
  auto [lineup, act, err] = KeepAct(*c, act_id, plan.Name, written.File);
  if (err) return admin::Fail(w, err);
  base::LoggerOr(c->Log).Info("admin: visiting act imported", {{"act", plan.Name},
                                                               {"file", written.File},
                                                               {"moved", plan.Mapping.Moves.size()},
                                                               {"misfits", plan.Mapping.Misfits.size()},
                                                               {"remote", stage::web::Remote(r)}});
  out["ok"] = true;
  out["file"] = written.File;
  changeover::to_json(out["act"], act);
  out["state"] = StateOf(c, r);
  admin::WriteJSON(w, out);
}

void StageRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c->Stage.get(), w)) return;
  if (!stage::web::StageOr404(c->Stage, w)) return;
  std::string id;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
  auto on = PutOnStage(*c, *ConsoleOf(c), id);
  if (!on) return admin::Fail(w, on.error());
  base::LoggerOr(c->Log).Info("admin: act put on stage", {{"act", on->Act.Name},
                                                          {"file", on->Act.Band},
                                                          {"moved", on->Fitting.Moves.size()},
                                                          {"misfits", on->Fitting.Misfits.size()},
                                                          {"remote", stage::web::Remote(r)}});
  admin::WriteJSON(w, base::Json{{"ok", true},
                                 {"file", on->Act.Band},
                                 {"moves", on->Fitting.Moves},
                                 {"misfits", on->Fitting.Misfits}});
}

using Handler = void (*)(const Ptr&, httpd::ResponseWriter&, httpd::Request&);

}  // namespace

void RouteLineup(const Ptr& c, httpd::Router& t) {
  auto on = [&](std::string_view pattern, httpd::Marks marks, Handler h) {
    (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(c, w, r); });
  };
  // Only the line-up and the band folder: nothing of the console but its
  // locks, which the import fits the act around.
  on("POST /api/lineup/act", mark::kNone, PutActRoute);
  on("POST /api/lineup/remove", mark::kNone, RemoveActRoute);
  on("POST /api/lineup/move", mark::kNone, MoveActRoute);
  on("POST /api/lineup/day", mark::kNone, DayRoute);
  on("GET /api/lineup/saved", mark::kNone, SavedRoute);
  on("POST /api/lineup/import", mark::kNone, ImportRoute);
  on("POST /api/lineup/stage", mark::kNone, StageRoute);
}

}  // namespace tovanel::changeover::web
