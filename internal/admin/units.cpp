#include <nlohmann/json.hpp>

#include "internal/admin/answer.h"
#include "internal/admin/edition.h"
#include "internal/admin/server.h"
#include "internal/base/text.h"

namespace tovanel::admin {

namespace {

struct UnitsRequest {
  std::string units;
};
void from_json(const base::Json& j, UnitsRequest& r) { base::ReadField(j, "units", r.units); }

}  // namespace

std::string Server::CurrentUnits() {
  Server& l = live();
  std::lock_guard lock(l.editionMu);
  return l.Units == "m" ? "m" : "ft";
}

void Server::routeUnits(httpd::Router& t) {
  t.Handle("GET /api/units", [this](httpd::ResponseWriter& w, httpd::Request& r) { unitsView(w, r); });
  t.Handle("POST /api/units", [this](httpd::ResponseWriter& w, httpd::Request& r) { unitsSet(w, r); });
}

void Server::unitsView(httpd::ResponseWriter& w, httpd::Request&) {
  base::Json j = base::Json::object();
  j["units"] = CurrentUnits();
  writeJSON(w, j);
}

void Server::unitsSet(httpd::ResponseWriter& w, httpd::Request& r) {
  UnitsRequest req;
  if (!decode(w, r, req)) return;
  setUnits(w, r, req.units);
}

void Server::setUnits(httpd::ResponseWriter& w, httpd::Request& r, std::string_view units) {
  std::string u = base::ToLower(base::TrimSpace(units));
  auto refuse = [&](int status, std::string_view message) {
    base::Json j = base::Json::object();
    j["ok"] = false;
    j["error"] = message;
    writeJSONStatus(w, status, j);
  };
  if (u != "ft" && u != "m") return refuse(422, "Choose feet or meters");
  if (Settings) {
    if (base::Error err = patchUI(*Settings, "units", u)) return refuse(500, err.Message());
  }
  {
    Server& l = live();
    std::lock_guard lock(l.editionMu);
    l.Units = u;
  }
  base::LoggerOr(Log).Info("admin: units chosen", {{"units", u}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["units"] = u;
  writeJSON(w, j);
}

}  // namespace tovanel::admin
