// The band's roster from the stage pages: the instruments a player can be
// given, adding a player or an instrument, editing and colouring a player,
// taking inputs or a player off, and the band source editor's read and
// save. Every change but a removal can be asked for as a preview
// (?preview=1), which is answered while the rack is locked and saves
// nothing.

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/library/choices.h"
#include "internal/sourcetypes/classify.h"
#include "internal/stage/errors.h"
#include "internal/stage/people_store.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/roster/web/internal.h"
#include "internal/stage/views/view.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::roster::web {

namespace {

using admin::kit::Preview;

// The start of a change that may be a preview: the show-mode refusal for a
// change that stores, the stage service, then the body (of at most limit
// bytes) handed to fill.
stage::Service* RosterPrelude(const Context& p, httpd::ResponseWriter& w, httpd::Request& r, bool preview,
                              const std::function<void(const base::Json&)>& fill, size_t limit = admin::kit::kMaxBody) {
  if (!preview && stage::web::ShowMode(p.Stage.get(), w)) return nullptr;
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc || !admin::kit::DecodeWith(w, r, fill, limit)) return nullptr;
  return svc;
}

void Instruments(const Context&, httpd::ResponseWriter& w, httpd::Request&) {
  admin::kit::WriteJSON(w, base::Json{{"instruments", library::Choices()}});
}

void AddPlayer(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool preview = Preview(r);
  roster::PlayerRequest req;
  stage::Service* svc = RosterPrelude(p, w, r, preview, [&](const base::Json& j) { j.get_to(req); });
  if (!svc) return;
  AddResult(p, w, r, roster::AddPlayer(*svc, preview, req), preview);
}

void AddInstrument(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool preview = Preview(r);
  std::string musician, instrument, sings;
  library::Setup setup;
  stage::Service* svc = RosterPrelude(p, w, r, preview, [&](const base::Json& j) {
    base::ReadNeeded(j, "musician", musician, "say which musician");
    base::ReadField(j, "instrument", instrument);
    base::ReadField(j, "sings", sings);
    if (j.is_object()) j.get_to(setup);
  });
  if (!svc) return;
  AddResult(p, w, r, roster::AddInstrument(*svc, musician, instrument, sings, preview, setup), preview);
}

void EditPlayer(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool preview = Preview(r);
  roster::PlayerEdit edit;
  stage::Service* svc = RosterPrelude(
      p, w, r, preview, [&](const base::Json& j) { j.get_to(edit); }, admin::kit::kMaxLargeBody);
  if (!svc) return;
  auto [edited, err] = roster::EditPlayer(*svc, edit, preview);
  if (err) return admin::kit::Fail(w, err);
  if (!preview) {
    // The player's phone number and mix links follow a new name; the edit
    // stands whatever becomes of that, but a move that failed leaves them
    // under a name the band no longer has, which the log must say.
    if (!edited->Was.empty() && svc->People) {
      if (auto view = views::ViewOf(*svc)) {
        if (base::Error moved = svc->People->Rename(view->Band, svc->File(), edited->Was, edited->Musician)) {
          base::LoggerOr(p.Log).Warn(
              "admin: the player's phone and mix links kept the old name",
              {{"band", view->Band}, {"from", edited->Was}, {"to", edited->Musician}, {"err", moved}});
        }
      }
    }
    base::LoggerOr(p.Log).Info("admin: player edited", {{"musician", edit.Musician},
                                                        {"name", edited->Musician},
                                                        {"sings", edit.Sings},
                                                        {"monitor", edit.Monitor},
                                                        {"remote", admin::kit::Remote(r)}});
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"preview", preview}, {"edited", *edited}});
}

void SetColor(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string musician, color;
  stage::Service* svc = stage::web::ChangePrelude(p.Stage, w, r, [&](const base::Json& j) {
    base::ReadNeeded(j, "musician", musician, "say which musician");
    base::ReadField(j, "color", color);
  });
  if (!svc) return;
  if (auto err = roster::SetColor(*svc, musician, color)) return admin::kit::Fail(w, err);
  base::LoggerOr(p.Log).Info("admin: player color",
                             {{"musician", musician}, {"color", color}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

void Remove(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string musician;
  std::vector<std::string> sources;
  stage::Service* svc = stage::web::ChangePrelude(p.Stage, w, r, [&](const base::Json& j) {
    base::ReadNeeded(j, "musician", musician, "say which musician");
    base::ReadField(j, "sources", sources);
  });
  if (!svc) return;
  if (auto err = roster::Remove(*svc, musician, sources)) return admin::kit::Fail(w, err);
  // The inputs as asked, empty when the whole player went.
  const std::string inputs = base::Json(sources).dump();
  base::LoggerOr(p.Log).Info("admin: removed from the band",
                             {{"musician", musician}, {"inputs", inputs}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}});
}

// Each input of the stage view by its owner ("Playback" for the playback)
// and name: its worked-out type and colour.
base::Json Typed(const stage::Service& svc) {
  base::Json out = base::Json::object();
  auto view = views::ViewOf(svc);
  if (!view) return out;
  // Under each owner as the editor names it: two players may each have a
  // source of one name.
  auto add = [&](const std::string& owner, const views::Musician& m) {
    base::Json& mine = out[owner];
    if (!mine.is_object()) mine = base::Json::object();
    for (const views::Input& in : m.Inputs) {
      mine[in.Name] = base::Json{{"type", in.Type}, {"type_name", in.TypeName}, {"color", in.ConsoleColor}};
    }
  };
  for (const views::Musician& m : view->Musicians) add(m.Name, m);
  if (view->Playback) add("Playback", *view->Playback);
  return out;
}

// Each player's colour as the stage shows it: the band file's, else the one
// given by their place in the band.
base::Json ShownColors(const stage::Service& svc) {
  base::Json out = base::Json::object();
  if (auto view = views::ViewOf(svc)) {
    for (const views::Musician& m : view->Musicians) {
      if (!m.Color.empty()) out[m.Name] = m.Color;
    }
  }
  return out;
}

// The kinds the editor offers: the classifier's own list, so every kind a
// person picks is one that says what the source is.
base::Json OfferedKindsJSON() {
  base::Json out = base::Json::array();
  for (std::string_view k : sourcetypes::OfferedKinds()) out.push_back(std::string(k));
  return out;
}

void BandEditView(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc) return;
  auto read = roster::BandForEdit(*svc);
  if (!read) {
    return admin::kit::WriteJSONStatus(
        w, stage::web::BandFileStatus(read.error(), 404),
        base::Json{{"error", read.error().Message()}, {"no_band", base::Is(read.error(), stage::ErrNoBandFile)}});
  }
  admin::kit::WriteJSON(
      w, base::Json{
             {"file", svc->File()},
             {"band", read->File},
             {"problems", read->Problems},
             {"kinds", OfferedKindsJSON()},
             {"stands", {"boom", "short-boom", "straight", "none", "lectern", "table"}},
             {"typed", Typed(*svc)},
             {"colors", ShownColors(*svc)},
             {"versions", roster::PlayerVersions(read->File)},
             {"rig", roster::RigVersion(*svc)}});
}

void BandEditSources(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool check = !r.Query("check").empty();
  roster::SourcesEdit edit;
  roster::ReadAt at;
  stage::Service* svc = RosterPrelude(
      p, w, r, check,
      [&](const base::Json& j) {
        j.get_to(edit);
        at.Version = admin::kit::SentVersion(j);
        at.Rig = SentRig(j);
      },
      admin::kit::kMaxLargeBody);
  if (!svc) return;
  if (svc->Console) at.Console = svc->Console().first;
  // Only a console that keeps its own copies of bands is given a place for
  // the band file put on stage.
  at.OwnCopy = static_cast<bool>(p.BandFor);
  auto [got, err] = roster::EditSourcesSavedAt(*svc, edit, check, at);
  if (admin::kit::AnswerStale(w, err)) return;
  if (err) return admin::kit::Fail(w, err);
  if (!check && !got->Problems.empty()) {
    // A save that stores nothing is refused as one, so a caller that reads
    // the status alone never takes it for saved; the problems stay for the
    // form to show beside its fields.
    std::string problems;
    for (const std::string& line : got->Problems) problems += (problems.empty() ? "" : "; ") + line;
    const std::string what = roster::isPlaybackOwner(edit.Musician)
                                 ? std::string("The playback channels weren't saved")
                                 : edit.Musician + "'s sources and monitor weren't saved";
    base::Json out = *got;
    return admin::kit::WriteJSONStatus(w, 422,
                                       base::Json{{"error", what + ": " + problems},
                                                  {"ok", false},
                                                  {"saved", false},
                                                  {"problems", out["problems"]},
                                                  {"conflicts", out["conflicts"]}});
  }
  const bool saved = !check;
  if (saved) {
    base::LoggerOr(p.Log).Info("admin: band sources edited", {{"musician", edit.Musician},
                                                              {"sources", static_cast<int64_t>(edit.Sources ? edit.Sources->size() : 0)},
                                                              {"remote", admin::kit::Remote(r)}});
  }
  base::Json out = *got;
  admin::kit::WriteJSON(w, base::Json{{"ok", got->Problems.empty()},
                                 {"saved", saved},
                                 {"problems", out["problems"]},
                                 {"conflicts", out["conflicts"]}});
}

}  // namespace

// The band file the editor's page read ("rig" as GET /api/band/edit gave
// it), none when the body has none.
std::optional<std::string> SentRig(const base::Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("rig");
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw base::JSONFieldError("rig", "text in double quotes");
  return it->get<std::string>();
}

void RouteRoster(Handlers& on) {
  on("GET /api/stage/instruments", mark::kAnyPhone, Instruments);
  on("POST /api/stage/player", mark::kOperator, AddPlayer);
  on("POST /api/stage/player/edit", mark::kOperator, EditPlayer);
  on("POST /api/stage/instrument", mark::kOperator, AddInstrument);
  on("POST /api/stage/remove", mark::kOperator, Remove);
  on("POST /api/stage/color", mark::kOperator, SetColor);
  on("GET /api/band/edit", mark::kAnyPhone, BandEditView);
  on("POST /api/band/sources", mark::kOperator, BandEditSources);
}

void AddResult(const Context& p, httpd::ResponseWriter& w, httpd::Request& r, const base::Result<roster::Added>& got,
               bool preview) {
  if (!got) return admin::kit::Fail(w, got.error());
  if (!preview) {
    base::LoggerOr(p.Log).Info("admin: added to the band", {{"musician", got->Musician},
                                                            {"new", got->New},
                                                            {"inputs", static_cast<int64_t>(got->Sources.size())},
                                                            {"remote", admin::kit::Remote(r)}});
  }
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"preview", preview}, {"added", *got}});
}

}  // namespace tovanel::stage::roster::web
