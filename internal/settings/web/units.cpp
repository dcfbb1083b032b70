/*
 * Answers which units are in use and lets them be chosen. A POST is decoded and handed to
 * SetUnits, which applies the choice and writes the whole answer, success or error. SetUnits
 * stands outside the unnamed namespace, so a caller with its own settings::Current can give the
 * same answers.
 */
#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/settings/current.h"
#include "internal/settings/web/web.h"

namespace tovanel::settings::web {

namespace {

struct UnitsRequest {
  std::string units;
};
void from_json(const base::Json& j, UnitsRequest& r) { base::ReadField(j, "units", r.units); }

void UnitsView(const ChoiceContext& p, httpd::ResponseWriter& w, httpd::Request&) {
  base::Json j = base::Json::object();
  j["units"] = p.Settings->CurrentUnits();
  admin::kit::WriteJSON(w, j);
}

void UnitsSet(const ChoiceContext& p, httpd::ResponseWriter& w, httpd::Request& r) {
  UnitsRequest req;
  // Decode has the response writer, so a false return ends here without a second answer.
  if (!admin::kit::Decode(w, r, req)) return;
  SetUnits(*p.Settings, w, r, req.units);
}

}  // namespace

void SetUnits(settings::Current& s, httpd::ResponseWriter& w, httpd::Request& r, std::string_view units) {
  auto chosen = s.SetUnits(units);
  if (!chosen) {
    const base::Error& err = chosen.error();
    base::Json j = base::Json::object();
    j["ok"] = false;
    j["error"] = err.Message();
    // A choice that isn't accepted is the sender's to correct (422); other failures are 500.
    return admin::kit::WriteJSONStatus(w, base::Is(err, settings::ErrUnitsChoice) ? 422 : 500, j);
  }
  base::LoggerOr(s.Log).Info("admin: units chosen", {{"units", *chosen}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["units"] = *chosen;
  admin::kit::WriteJSON(w, j);
}

admin::kit::RouteGroup RegisterUnits(ChoiceContext pages) {
  // The group owns its context, since it runs after RegisterUnits has returned.
  return [pages = std::move(pages)](httpd::Router& t) {
    admin::kit::Routes<ChoiceContext> on(pages, t);
    on("GET /api/units", mark::kAnyPhone, UnitsView);
    on("POST /api/units", mark::kSettings, UnitsSet);
  };
}

}  // namespace tovanel::settings::web
