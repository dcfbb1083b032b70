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

using Ptr = std::shared_ptr<const Night>;

// Reads the night at the time of the call, so it has to come after the edit for the answer to show
// it.
base::Json StateOf(const Ptr& c, httpd::Request& r) { return c->State(admin::kit::ChangeContext(r), ""); }

// The last step of the edits. A stale save must be answered by AnswerStale before this, because
// Fail sends the error without the state.
void Answered(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r, const base::Error& err) {
  if (err) return admin::kit::Fail(w, err);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"state", StateOf(c, r)}});
}

// Without an id the act is added; with one, that act is changed, and an id that isn't on the
// line-up is refused by PutAct.
void PutActRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  changeover::Act act;
  // An edit keeps what it leaves out; null clears its own field.
  changeover::ActKept kept;
  // Stays empty when the body sends no version; such an edit goes through without being held
  // against what the page read.
  std::optional<std::string> version;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", act.ID);
        // Presence decides, not the value: for {"minutes": null} the key is there, so keep is
        // false and Minutes stays at 0, which clears the stored one. With no key, keep is true and
        // the stored minutes remain.
        auto field = [&](const char* name, auto& out, bool& keep) {
          keep = !j.contains(name);
          base::ReadField(j, name, out);
        };
        field("name", act.Name, kept.Name);
        field("band", act.Band, kept.Band);
        field("kind", act.Kind, kept.Kind);
        field("start", act.Start, kept.Start);
        field("minutes", act.Minutes, kept.Minutes);
        field("changeover", act.Changeover, kept.Changeover);
        field("backup", act.Backup, kept.Backup);
        field("notes", act.Notes, kept.Notes);
        version = admin::kit::SentVersion(j);
      })) {
    return;
  }
  // Asked just for an act that exists: a new act without fields goes on to PutAct, which asks for
  // a name. A field added to the list above has to be added to this condition and to the sentence
  // below, or an edit of it alone would be refused as no change.
  if (!act.ID.empty() && kept.Name && kept.Band && kept.Kind && kept.Start && kept.Minutes && kept.Changeover &&
      kept.Backup && kept.Notes) {
    return admin::kit::WriteJSONStatus(
        w, 422,
        base::Json{{"error",
                    "nothing to change for the act: send name, band, kind, start, minutes, changeover, backup or "
                    "notes with what they should hold"}});
  }
  // The act is moved away here, so nothing after this line may read it.
  base::Error err = c->PutAct(std::move(act), version, kept);
  // The night as it is now comes with the refusal: the sheet shows what the
  // other screen saved beside what was typed.
  if (admin::kit::AnswerStale(w, err, [&](base::Json& out) { out["state"] = StateOf(c, r); })) return;
  Answered(c, w, r, err);
}

void RemoveActRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  std::string id;
  std::optional<std::string> version;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        version = admin::kit::SentVersion(j);
      })) {
    return;
  }
  // The removal and the check of the version are one call, so the handler doesn't compare versions
  // itself.
  base::Error err = c->RemoveAct(id, version);
  if (admin::kit::AnswerStale(w, err, [&](base::Json& out) { out["state"] = StateOf(c, r); })) return;
  Answered(c, w, r, err);
}

// Here by is a step: -1 is one place earlier, 1 one place later. MoveAct refuses 0 and anything
// longer, such as 2, while moving the first act earlier succeeds and leaves the order as it is.
void MoveActRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  std::string id;
  int64_t by = 0;
  std::optional<std::string> version;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        base::ReadField(j, "by", by);
        version = admin::kit::SentVersion(j);
      })) {
    return;
  }
  base::Error err = c->MoveAct(id, by, version);
  if (admin::kit::AnswerStale(w, err, [&](base::Json& out) { out["state"] = StateOf(c, r); })) return;
  Answered(c, w, r, err);
}

// A field left out keeps its value; an empty one clears it.
void DayRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  // Optionals tell a field that was left out from one sent empty: {"place": "Tent"} leaves date
  // unset and so kept, while {"date": ""} holds an empty text and clears it.
  std::optional<std::string> date, place, version;
  // DecodeFields wants at least one of the two named fields. A body with nothing but a version, or
  // with a misspelt field, gets 400 and doesn't pass for a save that changed nothing.
  if (!admin::kit::DecodeFields(w, r, {"date", "place"}, [&](const base::Json& j) {
        base::ReadField(j, "date", date);
        base::ReadField(j, "place", place);
        version = admin::kit::SentVersion(j);
      })) {
    return;
  }
  // Held against the night's own version (day_version in the state), not the acts' one, so a page
  // must send back the one that belongs to what it edits.
  base::Error err = c->SetDay(date, place, version);
  if (admin::kit::AnswerStale(w, err, [&](base::Json& out) { out["state"] = StateOf(c, r); })) return;
  Answered(c, w, r, err);
}

// The ending brings its own punctuation, since one caller goes on with a bracket and the other
// with a colon.
std::string NoShareLink(std::string_view then) {
  return "Importing by code needs Tovanel connected to " + std::string(config::kCloudHost) + std::string(then);
}

void SavedRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request&) {
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  const Saved saved = c->SavedActs();
  base::Json acts = base::Json::array();
  for (const SavedAct& a : saved.Acts) {
    base::Json j{{"name", a.Name}, {"file", a.File}};
    // Left out at 0, so the page can tell a file without a count of musicians from one that has
    // it; setup is likewise left out when empty.
    if (a.Musicians) j["musicians"] = a.Musicians;
    if (!a.Setup.empty()) j["setup"] = a.Setup;
    acts.push_back(std::move(j));
  }
  base::Json out{{"acts", std::move(acts)}, {"share", saved.Share}};
  // The note is there just when codes can't be used, so its presence agrees with share being
  // false.
  if (!out["share"].get<bool>()) {
    out["share_note"] = NoShareLink(" (the Back Panel's Settings): upload the band file, or pick a saved act.");
  }
  admin::kit::WriteJSON(w, out);
}

// Sends the failure twice over: the whole message as error, and the same split into single
// problems for the page to list.
void Problems(httpd::ResponseWriter& w, const base::Error& err) {
  base::Json problems = base::Json::array();
  for (std::string& p : stage::roster::Problems(err)) problems.push_back(std::move(p));
  admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", err.Message()}, {"problems", std::move(problems)}});
}

// One route for checking and for keeping. Each call plans the import anew from its body, so a save
// doesn't depend on an earlier check and may place channels differently if the locks changed in
// between.
void ImportRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  // Kept as a pointer because the show mode check further down needs the service again.
  stage::Service* svc = stage::web::StageOr404(c->Stage(), w);
  if (!svc) return;
  ImportSource src;
  std::string name, act_id;
  bool save = false;
  if (!admin::kit::DecodeWith(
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
          admin::kit::kMaxLargeBody)) {
    return;
  }
  auto plan = c->PlanImport(r.Stop(), src, name);
  if (!plan) {
    // A missing link to the cloud service isn't a fault of the band file, so it gets 503 and a way
    // round it, not the list of problems.
    if (base::Is(plan.error(), ErrNoShareLink)) {
      return admin::kit::WriteJSONStatus(w, 503, base::Json{{"error", NoShareLink(": upload the band file instead.")}});
    }
    return Problems(w, plan.error());
  }

  // Filled in from the plan while it is still whole; KeepImport takes the plan over further down.
  base::Json out{{"name", plan->Name}};
  changeover::to_json(out["mapping"], plan->Mapping);
  out["musicians"] = plan->In.File.Musicians.size();
  // The code and its expiry are sent just for a share, and the count of strips just when the share
  // brought any.
  if (plan->In.Shared) {
    out["code"] = plan->In.Code;
    out["expires"] = plan->In.Expires.UTC().FormatRFC3339();
    if (plan->Strips) out["strips"] = plan->Strips->Channels.size();
  }
  // A check ends here with nothing written, which is why it is answered even on a locked rack. The
  // show mode check has to stay below this line.
  if (!save) return admin::kit::WriteJSON(w, out);

  if (stage::web::ShowMode(svc, w)) return;
  // The name and the two counts are copied for the log line, because the plan is moved into
  // KeepImport before it is written.
  const std::string act_name = plan->Name;
  const size_t moved = plan->Mapping.Moves.size(), misfits = plan->Mapping.Misfits.size();
  auto kept = c->KeepImport(std::move(*plan), act_id);
  if (!kept) {
    // Problems found while keeping the file are answered in the same form as those found while
    // planning, so the page needs one way to show both.
    if (const auto* bad = base::As<ProblemsErr>(kept.error())) return Problems(w, bad->Err);
    return admin::kit::Fail(w, kept.error());
  }
  base::LoggerOr(c->Logger())
      .Info("admin: visiting act imported", {{"act", act_name},
                                             {"file", kept->File},
                                             {"moved", moved},
                                             {"misfits", misfits},
                                             {"remote", admin::kit::Remote(r)}});
  // Set just after a save: a page can tell a kept import from a checked one by ok, file, act and
  // state.
  out["ok"] = true;
  out["file"] = kept->File;
  changeover::to_json(out["act"], kept->Act);
  out["state"] = StateOf(c, r);
  admin::kit::WriteJSON(w, out);
}

// Changes which band file the stage uses, so a locked rack refuses it before the body is read.
void StageRoute(const Ptr& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (stage::web::ShowMode(c->Stage().get(), w)) return;
  if (!stage::web::StageOr404(c->Stage(), w)) return;
  std::string id;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); })) return;
  // An act without a band file can't be put on: the error comes back through Fail as 422 and the
  // stage keeps the file it has.
  auto on = c->PutOnStage(id);
  if (!on) return admin::kit::Fail(w, on.error());
  base::LoggerOr(c->Logger())
      .Info("admin: act put on stage", {{"act", on->Act.Name},
                                        {"file", on->Act.Band},
                                        {"moved", on->Fitting.Moves.size()},
                                        {"misfits", on->Fitting.Misfits.size()},
                                        {"remote", admin::kit::Remote(r)}});
  // Moves and misfits come from fitting the act now, and can differ from those shown when it was
  // imported.
  admin::kit::WriteJSON(w, base::Json{{"ok", true},
                                 {"file", on->Act.Band},
                                 {"moves", on->Fitting.Moves},
                                 {"misfits", on->Fitting.Misfits}});
}

using Handler = void (*)(const Ptr&, httpd::ResponseWriter&, httpd::Request&);

}  // namespace

void RouteLineup(const Ptr& c, httpd::Router& t) {
  // Takes plain function pointers, so a handler can hold no state of its own: everything it needs
  // comes through c, which each route copies.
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
