/*
 * Answers GET with the current edition and the table of choices, and changes the choice on POST. A
 * new choice is decoded, normalised and checked, then saved if there is a store, and only then put
 * into the shared settings object that GET reads. A refused or unsaved choice therefore leaves the
 * running edition as it was.
 */
#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/base/text.h"
#include "internal/config/config.h"
#include "internal/settings/current.h"
#include "internal/settings/edition.h"
#include "internal/settings/settings.h"
#include "internal/settings/web/web.h"

namespace tovanel::settings::web {

namespace {

struct EditionRequest {
  std::string edition;
};
void from_json(const base::Json& j, EditionRequest& r) { base::ReadField(j, "edition", r.edition); }

base::Json Refusal(std::string_view message) {
  base::Json j = base::Json::object();
  j["ok"] = false;
  j["error"] = message;
  return j;
}

void EditionView(const ChoiceContext& p, httpd::ResponseWriter& w, httpd::Request&) {
  base::Json j = base::Json::object();
  j["edition"] = p.Settings->CurrentEdition();
  j["editions"] = base::Json::array();
  for (const auto& e : config::EditionList()) j["editions"].push_back(base::Json(e));
  admin::kit::WriteJSON(w, j);
}

void EditionSet(const ChoiceContext& p, httpd::ResponseWriter& w, httpd::Request& r) {
  EditionRequest req;
  // Decode has already written the error answer when it returns false, such as the 400 for a
  // number.
  if (!admin::kit::Decode(w, r, req)) return;
  // Normalising comes before the check, so "  Church " is accepted, saved and echoed as "church".
  // A missing field ends up as an empty id and is refused below.
  std::string id = base::ToLower(base::TrimSpace(req.edition));
  if (!config::ValidEdition(id)) {
    admin::kit::WriteJSONStatus(w, 422, Refusal("Choose " + config::EditionChoices()));
    return;
  }
  // Without a store the choice is kept in memory only.
  if (p.Settings->Store) {
    if (base::Error err = settings::PatchUI(*p.Settings->Store, "edition", id)) {
      admin::kit::WriteJSONStatus(w, 500, Refusal(err.Message()));
      return;
    }
  }
  p.Settings->ChooseEdition(id);
  base::LoggerOr(p.Log).Info("admin: edition chosen", {{"edition", id}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["edition"] = id;
  admin::kit::WriteJSON(w, j);
}

}  // namespace

admin::kit::RouteGroup RegisterEdition(ChoiceContext pages) {
  // The closure owns the moved context, so it can run after RegisterEdition has returned.
  return [pages = std::move(pages)](httpd::Router& t) {
    admin::kit::Routes<ChoiceContext> on(pages, t);
    on("GET /api/edition", mark::kAnyPhone, EditionView);
    on("POST /api/edition", mark::kSettings, EditionSet);
  };
}

}  // namespace tovanel::settings::web
