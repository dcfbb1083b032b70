// One band source from the stage pages: its edit with the console
// following (?preview=1 for the preview, answered while the rack is
// locked) and the edit's undo, its own console colour, and the groups its
// buses may name.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/stage/errors.h"
#include "internal/stage/roster/roster.h"
#include "internal/stage/roster/sourcecolors.h"
#include "internal/stage/roster/sourceedit.h"
#include "internal/stage/roster/sourcegroups.h"
#include "internal/stage/roster/web/internal.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::roster::web {

namespace {

// Answers the requests about one band source by decoding each body, calling the matching roster
// function and writing its outcome as JSON. Each handler gets the stage service first. A null
// service means the answer is already written, so the handler returns without touching the writer
// again. A saved edit's answer carries an undo object, which the undo route takes back as its
// body. The routes that change something are marked for operators, the group list for any phone.
void EditSource(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const bool preview = r.Query("preview") == "1";
  // True means the refusal is already in w. This runs before the body is read, so a locked rack
  // refuses a save whatever was sent.
  if (!preview && stage::web::ShowMode(p.Stage.get(), w)) return;
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  roster::SourceEdit edit;
  roster::ReadAt at;
  // svc is tested first, so a missing stage gets its 404 and no body error after it.
  if (!svc || !admin::kit::DecodeWith(w, r, [&](const base::Json& j) {
        base::NeedField(j, "musician", "say whose input it is");
        j.get_to(edit);
        at.Rig = SentRig(j);
      })) {
    return;
  }
  if (!preview) {
    // An edit read before a switch would otherwise land in the band file of
    // the console switched to, which holds the same source.
    if (svc->Console) at.Console = svc->Console().first;
    // Only whether BandFor is set counts; it isn't called here. It decides how a refused save
    // names the place it would have landed.
    at.OwnCopy = static_cast<bool>(p.BandFor);
  }
  // A preview doesn't pass at, so an outdated rig can't refuse it, and a page can always preview
  // to read again.
  auto [plan, err] = preview ? roster::EditSource(*svc, admin::kit::ChangeContext(r), edit, true)
                             : roster::EditSourceAt(*svc, admin::kit::ChangeContext(r), edit, at);
  if (admin::kit::AnswerStale(w, err)) return;
  // With a plan at hand, the 409 carries it so the page can show the edit as it now stands;
  // without one the error goes to Fail.
  if (base::Is(err, stage::ErrStale) && plan) {
    return admin::kit::WriteJSONStatus(w, 409, base::Json{{"error", err.Message()}, {"edited", *plan}, {"changed", true}});
  }
  if (err) return admin::kit::Fail(w, err);
  if (!preview) {
    base::LoggerOr(p.Log).Info("admin: source edited", {{"musician", plan->Musician},
                                                        {"source", plan->Source},
                                                        {"console", plan->Entry.has_value()},
                                                        {"remote", admin::kit::Remote(r)}});
  }
  // The rig is read after the edit, so the page can send it with its next save.
  base::Json out{{"ok", true}, {"preview", preview}, {"edited", *plan}, {"rig", roster::RigVersion(*svc)}};
  if (!plan->Warning.empty()) out["warning"] = plan->Warning;
  admin::kit::WriteJSON(w, out);
}

void UndoSourceEdit(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  roster::SourceEditUndo undo;
  stage::Service* svc = stage::web::ChangePrelude(p.Stage, w, r, [&](const base::Json& j) {
    base::NeedField(j, "musician", "say whose input it is");
    j.get_to(undo);
  });
  if (!svc) return;
  std::string warning;
  // A warning isn't a failure: the undo was made, and the answer is still ok.
  if (auto err = roster::UndoSourceEdit(*svc, admin::kit::ChangeContext(r), undo, &warning)) {
    return admin::kit::Fail(w, err);
  }
  base::Json out{{"ok", true}};
  if (!warning.empty()) out["warning"] = warning;
  admin::kit::WriteJSON(w, out);
}

void SourceColor(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  std::string musician, source;
  std::optional<band::ConsoleColor> color;
  stage::Service* svc = stage::web::ChangePrelude(p.Stage, w, r, [&](const base::Json& j) {
    // The musician may be left out; the source may not.
    base::ReadField(j, "musician", musician);
    base::ReadNeeded(j, "source", source, "say which input to color");
    // A null color leaves the optional empty, which clears the source's own colour.
    base::ReadField(j, "color", color);
  });
  if (!svc) return;
  auto [was, err] = roster::SourceColor(*svc, musician, source, color);
  if (err) return admin::kit::Fail(w, err);
  base::LoggerOr(p.Log).Info("admin: source color",
                             {{"musician", musician}, {"source", source}, {"remote", admin::kit::Remote(r)}});
  admin::kit::WriteJSON(w, base::Json{{"ok", true}, {"was", was ? base::Json(*was) : base::Json(nullptr)}});
}

// Changes nothing, so it has no show-mode check and answers while the rack is locked.
void SourceGroups(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  stage::Service* svc = stage::web::StageOr404(p.Stage, w);
  if (!svc) return;
  auto view = roster::SourceGroups(*svc);
  if (!view) return admin::kit::Fail(w, view.error());
  admin::kit::WriteJSON(w, *view);
}

}  // namespace

void RouteSourceEdit(Handlers& on) {
  on("POST /api/stage/source/edit", mark::kOperator, EditSource);
  on("POST /api/stage/source/edit/undo", mark::kOperator, UndoSourceEdit);
  on("POST /api/stage/source/color", mark::kOperator, SourceColor);
  on("GET /api/stage/sourcegroups", mark::kAnyPhone, SourceGroups);
}

}  // namespace tovanel::stage::roster::web
