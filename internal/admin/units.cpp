#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/edition.h"
#include "internal/admin/server_impl.h"
#include "internal/base/text.h"

namespace tovanel::admin {

namespace {

struct UnitsRequest {
  std::string units;
};
void from_json(const base::Json& j, UnitsRequest& r) { base::ReadField(j, "units", r.units); }

}  // namespace

std::string Server::Impl::CurrentUnits() {
  Impl& l = Live();
  base::MutexLock lock(l.edition_mu_);
  const std::string& units = l.units_ ? *l.units_ : l.srv_.Units;
  return units == "m" ? "m" : "ft";
}

void Server::Impl::RouteUnits(httpd::Router& t) {
  t.Handle("GET /api/units", [this](httpd::ResponseWriter& w, httpd::Request& r) { UnitsView(w, r); });
  t.Handle("POST /api/units", [this](httpd::ResponseWriter& w, httpd::Request& r) { UnitsSet(w, r); });
}

void Server::Impl::UnitsView(httpd::ResponseWriter& w, httpd::Request&) {
  base::Json j = base::Json::object();
  j["units"] = CurrentUnits();
  WriteJSON(w, j);
}

void Server::Impl::UnitsSet(httpd::ResponseWriter& w, httpd::Request& r) {
  UnitsRequest req;
  if (!Decode(w, r, req)) return;
  SetUnits(w, r, req.units);
}

void Server::Impl::SetUnits(httpd::ResponseWriter& w, httpd::Request& r, std::string_view units) {
  std::string u = base::ToLower(base::TrimSpace(units));
  auto refuse = [&](int status, std::string_view message) {
    base::Json j = base::Json::object();
    j["ok"] = false;
    j["error"] = message;
    WriteJSONStatus(w, status, j);
  };
  if (u != "ft" && u != "m") return refuse(422, "Choose feet or meters");
  if (srv_.Settings) {
    if (base::Error err = PatchUI(*srv_.Settings, "units", u)) return refuse(500, err.Message());
  }
  {
    Impl& l = Live();
    base::MutexLock lock(l.edition_mu_);
    l.units_ = u;
  }
  Log().Info("admin: units chosen", {{"units", u}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["ok"] = true;
  j["units"] = u;
  WriteJSON(w, j);
}

std::string Server::Impl::CurrentPowerRegion() {
  Impl& l = Live();
  base::MutexLock lock(l.edition_mu_);
  return l.srv_.PowerRegion;
}

void Server::Impl::SetPowerRegion(std::string id) {
  Impl& l = Live();
  base::MutexLock lock(l.edition_mu_);
  l.srv_.PowerRegion = std::move(id);
}

std::string Server::CurrentPowerRegion() { return impl_->CurrentPowerRegion(); }
void Server::SetPowerRegion(std::string id) { impl_->SetPowerRegion(std::move(id)); }

}  // namespace tovanel::admin
