/*
 * Reads and changes the units setting over HTTP. The GET handler answers with the current choice.
 * The POST handler only decodes the body and passes its text to SetUnitsAnswer, which makes the
 * change, logs it and writes the answer.
 */
#include <nlohmann/json.hpp>

#include "internal/admin/features.h"
#include "internal/admin/kit/answer.h"
#include "internal/settings/current.h"

namespace tovanel::admin {

namespace {

struct UnitsRequest {
  std::string units;
};
void from_json(const base::Json& j, UnitsRequest& r) { base::ReadField(j, "units", r.units); }

void UnitsView(const ChoicePages& p, httpd::ResponseWriter& w, httpd::Request&) {
  base::Json j = base::Json::object();
  j["units"] = p.Settings->CurrentUnits();
  kit::WriteJSON(w, j);
}

void UnitsSet(const ChoicePages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  UnitsRequest req;
  // A failed Decode has already sent its own error answer, so nothing more may be written here.
  if (!kit::Decode(w, r, req)) return;
  SetUnitsAnswer(*p.Settings, w, r, req.units);
}

}  // namespace

void SetUnitsAnswer(settings::Current& s, httpd::ResponseWriter& w, httpd::Request& r, std::string_view units) {
  auto chosen = s.SetUnits(units);
  if (!chosen) {
    const base::Error& err = chosen.error();
    base::Json j = base::Json::object();
    j["ok"] = false;
    j["error"] = err.Message();
    // A refused choice (ErrUnitsChoice) is the caller's mistake and gets 422; any other failure
    // gets 500.
    return kit::WriteJSONStatus(w, base::Is(err, settings::ErrUnitsChoice) ? 422 : 500, j);
  }
  // Logs the value SetUnits returned, not the text that was sent.
  base::LoggerOr(s.Log).Info("admin: units chosen", {{"units", *chosen}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["units"] = *chosen;
  kit::WriteJSON(w, j);
}

kit::RouteGroup UnitsRoutes(ChoicePages pages) {
  return [pages = std::move(pages)](httpd::Router& t) {
    kit::Routes<ChoicePages> on(pages, t);
    on("GET /api/units", mark::kAnyPhone, UnitsView);
    on("POST /api/units", mark::kSettings, UnitsSet);
  };
}

}  // namespace tovanel::admin
