// The cue library's pages: the editor's data, the drawer's search, saving
// and deleting cues and groups, a song's cues in one go, and the preview
// that plans a cue against the console as it is now without changing
// anything. The library lives in the service plans, which check, order and
// lock everything; these routes add the rack lock, the answers and the
// planning context Go Live would use.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/kit/versions.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/cues/cue.h"
#include "internal/cues/library.h"
#include "internal/cues/web/internal.h"
#include "internal/cues/web/web.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/web/web.h"
#include "internal/stage/errors.h"
#include "internal/stage/goplan/goplan.h"
#include "internal/stage/service.h"

namespace tovanel::cues::web {

namespace {

serviceplan::Store* PlansOr404(const Context& c, httpd::ResponseWriter& w) {
  if (!c.Services) admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", serviceplan::web::kNoServicePlan}});
  return c.Services.get();
}

// Each cue's version, by id, as a save of the cue sends it back: a cue
// saved whole replaces every step of it.
base::Json CueVersions(const cues::Library& lib) {
  base::Json out = base::Json::object();
  for (const cues::Cue& cue : lib.Cues) out[cue.ID] = serviceplan::CueVersion(cue);
  return out;
}

// A failed library change: the status by the library's own error values,
// never by their words.
void CueFail(httpd::ResponseWriter& w, const base::Error& err, const cues::Library* lib) {
  int status = 422;
  if (base::Is(err, cues::ErrNoCue) || base::Is(err, cues::ErrNoGroup)) status = 404;
  if (base::Is(err, cues::ErrCueNameTaken) || base::Is(err, cues::ErrGroupNameTaken)) status = 409;
  base::Json body{{"error", err.Message()}};
  if (lib) {
    body["library"] = *lib;
    body["cue_versions"] = CueVersions(*lib);
  }
  admin::kit::WriteJSONStatus(w, status, body);
}

bool Locked(const Context& p) { return p.Stage && p.Stage->RackLocked && p.Stage->RackLocked(); }

base::Json MacroList(const Context& p) {
  base::Json out = base::Json::array();
  if (!p.Macros || !p.Macros->List) return out;
  for (const MacroBrief& m : p.Macros->List()) out.push_back(base::Json{{"id", m.ID}, {"name", m.Name}});
  return out;
}

void CuesView(const Context& c, httpd::ResponseWriter& w, httpd::Request&) {
  serviceplan::Store* plans = PlansOr404(c, w);
  if (!plans) return;
  auto view = plans->View();
  if (!view) return serviceplan::web::ServiceFail(w, view.error());
  base::Json out{{"library", view->Library},
                 {"cue_versions", CueVersions(view->Library)},
                 {"names", view->Names},
                 {"macros", MacroList(c)},
                 {"backups", c.Backups},
                 {"locked", Locked(c)},
                 {"reader", serviceplan::web::ReaderName(c.Reader.get())},
                 {"targets", base::Json::array()},
                 {"groups", base::Json::array()}};
  if (c.Stage) {
    stage::goplan::CueTargetList t = stage::goplan::CueTargets(*c.Stage);
    out["targets"] = t.Targets;
    out["groups"] = t.Groups;
    out["house"] = t.House;
    out["card"] = t.Card;
  }
  admin::kit::WriteJSON(w, out);
}

void CuesSearch(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  serviceplan::Store* plans = PlansOr404(c, w);
  if (!plans) return;
  auto [lib, err] = plans->Library();
  if (err) return serviceplan::web::ServiceFail(w, err);
  const cues::Found found = lib.Search(r.Query("q"), kMostFound);
  // A cue found is deleted with the version it was found at.
  base::Json versions = base::Json::object();
  for (const cues::Cue& cue : found.Cues) versions[cue.ID] = serviceplan::CueVersion(cue);
  base::Json out = found;
  out["cue_versions"] = std::move(versions);
  admin::kit::WriteJSON(w, out);
}

void CueSave(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  serviceplan::Store* plans = serviceplan::web::ServiceChange(c.Stage.get(), c.Services.get(), w);
  if (!plans) return;
  cues::Cue cue;
  std::optional<std::string> version;
  base::Error unknown;
  base::Json sent;
  if (!admin::kit::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            if (auto it = j.find("cue"); it != j.end()) {
              unknown = cues::CheckCueKeys(*it);
              if (it->is_object()) sent = *it;
            }
            base::ReadField(j, "cue", cue);
            version = admin::kit::SentVersion(j);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  if (unknown) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", unknown.Message()}});
  // A cue the library has keeps what the body leaves out; null clears only
  // its own field. One of only its id would store nothing but the time.
  if (!cue.ID.empty()) {
    if (auto stored = plans->LibraryCue(cue.ID); stored && *stored) {
      if (sent.size() <= 1) {
        return admin::kit::WriteJSONStatus(
            w, 422,
            base::Json{{"error",
                        "nothing to change for the cue: send name, notes, levels, mute, unmute, macros, house, lead, "
                        "leads, track, backup or do with what they should hold"}});
      }
      base::Json merged = **stored;
      for (const auto& [key, value] : sent.items()) {
        if (value.is_null()) {
          merged.erase(key);
        } else {
          merged[key] = value;
        }
      }
      try {
        cue = merged.get<cues::Cue>();
      } catch (const base::JSONError& e) {
        return admin::kit::WriteJSONStatus(w, 400, base::Json{{"error", e.what()}});
      }
    }
  }
  auto [saved, lib, err] = plans->SaveCueAt(std::move(cue), version);
  if (admin::kit::AnswerStale(w, err)) return;
  if (err) return CueFail(w, err, &lib);
  base::LoggerOr(c.Log).Info("admin: cue saved",
                               {{"cue", saved.ID}, {"name", saved.Name}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"cue", saved}, {"library", lib}, {"cue_versions", CueVersions(lib)}});
}

// Reads the id of a delete.
bool ReadID(httpd::ResponseWriter& w, httpd::Request& r, std::string& id) {
  return admin::kit::DecodeWith(w, r, [&](const base::Json& j) { base::ReadField(j, "id", id); });
}

void CueDelete(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  serviceplan::Store* plans = serviceplan::web::ServiceChange(c.Stage.get(), c.Services.get(), w);
  if (!plans) return;
  std::string id;
  std::optional<std::string> version;
  if (!admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "id", id);
        version = admin::kit::SentVersion(j);
      })) {
    return;
  }
  // A cue changed since the page read it is not deleted: the other edit
  // stands and is shown.
  auto [lib, err] = plans->DeleteCueAt(id, version);
  if (admin::kit::AnswerStale(w, err, [&](base::Json& out) {
        out["library"] = lib;
        out["cue_versions"] = CueVersions(lib);
      })) {
    return;
  }
  if (err) return CueFail(w, err, nullptr);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"library", lib}, {"cue_versions", CueVersions(lib)}});
}

void CueGroupSave(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  serviceplan::Store* plans = serviceplan::web::ServiceChange(c.Stage.get(), c.Services.get(), w);
  if (!plans) return;
  cues::Group group;
  std::string song;
  std::vector<std::string> parts;
  if (!admin::kit::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            base::ReadField(j, "group", group);
            base::ReadField(j, "song", song);
            base::ReadField(j, "parts", parts);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  // The library trims and checks the title itself; only a blank one makes
  // this a plain group.
  auto [saved, lib, err] = base::TrimSpaceUnicode(song).empty() ? plans->SaveGroup(std::move(group))
                                                         : plans->SaveSong(song, parts);
  if (err) return CueFail(w, err, &lib);
  admin::kit::WriteJSON(w, base::Json{{"group", saved}, {"library", lib}, {"cue_versions", CueVersions(lib)}});
}

void CueGroupDelete(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  serviceplan::Store* plans = serviceplan::web::ServiceChange(c.Stage.get(), c.Services.get(), w);
  std::string id;
  if (!plans || !ReadID(w, r, id)) return;
  auto [lib, err] = plans->DeleteGroup(id);
  if (err) return CueFail(w, err, nullptr);
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"library", lib}, {"cue_versions", CueVersions(lib)}});
}

void CuePreview(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!GoLiveReady(c.Services.get(), c.Stage.get(), w)) return;
  cues::Changes changes;
  std::string kind;
  if (!admin::kit::DecodeWith(
          w, r,
          [&](const base::Json& j) {
            cues::ReadChanges(j, changes);
            base::ReadField(j, "kind", kind);
          },
          admin::kit::kMaxLargeBody)) {
    return;
  }
  auto clean = changes.Clean("This cue");
  if (!clean) return admin::kit::WriteJSONStatus(w, 422, base::Json{{"error", clean.error().Message()}});
  stage::goplan::CueOptions opts{.Kind = kind, .MacroName = [&c](std::string_view id) { return CueName(c, id); },
                         .NoHouseCard = !stage::goplan::HasHouseCard(c.Stage.get())};
  golive::live::ServiceState state;
  // A panel that can't be read previews the cue without one.
  if (auto service = PanelService(*c.Services); service && *service) {
    opts.Panel = (*service)->Panel;
    state = c.Services->State((*service)->ID).value_or(golive::live::ServiceState{});
  }
  // A refused plan still carries its words and the monitors it would move,
  // which the editor shows above the refusal.
  auto planned = stage::goplan::PlanCue(*c.Stage, *clean, opts, state);
  base::Json out{{"plan", nullptr}};
  if (planned) {
    out["plan"] = *planned;
  } else {
    if (const stage::goplan::GoPlan* plan = stage::goplan::RefusedPlan(planned.error())) out["plan"] = *plan;
    out["error"] = planned.error().Message();
  }
  admin::kit::WriteJSON(w, out);
}

}  // namespace

base::Result<std::optional<serviceplan::Service>> PanelService(serviceplan::Store& plans, std::string_view id) {
  return stage::goplan::PanelService(plans, id);
}

bool HasHouseCard(const stage::Service* svc) { return stage::goplan::HasHouseCard(svc); }

bool GoLiveReady(const serviceplan::Store* plans, const stage::Service* stage, httpd::ResponseWriter& w) {
  const base::Error needs = stage::goplan::GoLiveNeeds(plans, stage);
  if (needs) admin::kit::WriteJSONStatus(w, 404, base::Json{{"error", needs.Message()}});
  return !needs;
}

std::function<std::string(std::string_view)> CueNamer(const Context& pages) {
  return stage::goplan::CueNamer(pages.Stage.get(), pages.Macros ? pages.Macros->Name : stage::goplan::MacroNamer());
}

std::string CueName(const Context& pages, std::string_view id) {
  if (!pages.Macros || !pages.Macros->Name) return {};
  return pages.Macros->Name(id);
}

admin::kit::RouteGroup Register(Context c) {
  return [c = std::make_shared<const Context>(std::move(c))](httpd::Router& t) {
    using Handler = void (*)(const Context&, httpd::ResponseWriter&, httpd::Request&);
    auto on = [&](const char* pattern, httpd::Marks marks, Handler h) {
      // A conflict is a bug of these patterns; the server reports it
      // through RouteErrors.
      (void)t.Handle(pattern, marks, [c, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*c, w, r); });
    };
    on("GET /api/cues", mark::kAnyPhone, CuesView);
    on("GET /api/cues/search", mark::kAnyPhone, CuesSearch);
    on("POST /api/cues/save", mark::kOperator, CueSave);
    on("POST /api/cues/delete", mark::kOperator, CueDelete);
    on("POST /api/cues/groups", mark::kOperator, CueGroupSave);
    on("POST /api/cues/groups/delete", mark::kOperator, CueGroupDelete);
    on("POST /api/cues/preview", mark::kConsole | mark::kOperator, CuePreview);
  };
}

}  // namespace tovanel::cues::web
