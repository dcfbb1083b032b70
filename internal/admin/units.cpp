#include <nlohmann/json.hpp>

#include "internal/admin/edition.h"
#include "internal/admin/features.h"
#include "internal/admin/kit/answer.h"
#include "internal/admin/settings.h"
#include "internal/base/text.h"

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
  if (!kit::Decode(w, r, req)) return;
  p.Settings->SetUnits(w, r, req.units);
}

}  // namespace

std::string Settings::CurrentUnits() const {
  base::MutexLock lock(mu_);
  const std::string& units = units_ ? *units_ : configured_.Units;
  return units == "m" ? "m" : "ft";
}

void Settings::SetUnits(httpd::ResponseWriter& w, httpd::Request& r, std::string_view units) {
  std::string u = base::ToLower(base::TrimSpace(units));
  auto refuse = [&](int status, std::string_view message) {
    base::Json j = base::Json::object();
    j["ok"] = false;
    j["error"] = message;
    kit::WriteJSONStatus(w, status, j);
  };
  if (u != "ft" && u != "m") return refuse(422, "Choose feet or meters");
  if (Store) {
    if (base::Error err = PatchUI(*Store, "units", u)) return refuse(500, err.Message());
  }
  {
    base::MutexLock lock(mu_);
    units_ = u;
  }
  base::LoggerOr(Log).Info("admin: units chosen", {{"units", u}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["units"] = u;
  kit::WriteJSON(w, j);
}

std::string Settings::CurrentPowerRegion() const {
  base::MutexLock lock(mu_);
  return configured_.PowerRegion;
}

void Settings::SetPowerRegion(std::string id) {
  base::MutexLock lock(mu_);
  configured_.PowerRegion = std::move(id);
}

kit::RouteGroup UnitsRoutes(ChoicePages pages) {
  return [pages = std::move(pages)](httpd::Router& t) {
    kit::Routes<ChoicePages> on(pages, t);
    on("GET /api/units", mark::kAnyPhone, UnitsView);
    on("POST /api/units", mark::kSettings, UnitsSet);
  };
}

}  // namespace tovanel::admin
