/*
 * Keeps the open alerts in a bounded list in memory and serves them to the pages. Every change to
 * the list moves the revision under the same lock, so a reader can tell from the revision alone
 * whether its copy is current. Viewing and acknowledging both answer with the whole view as it
 * then stands.
 */
#include "internal/admin/alerts.h"

#include <nlohmann/json.hpp>

#include "internal/admin/features.h"
#include "internal/admin/kit/answer.h"

namespace tovanel::admin {

void to_json(base::Json& j, const LeadAlert& a) {
  j = base::Json::object();
  j["id"] = a.ID;
  j["kind"] = a.Kind;
  j["title"] = a.Title;
  j["who"] = a.Who;
  j["where"] = a.Where;
  j["what"] = a.What;
  j["at"] = a.At;
}

void to_json(base::Json& j, const AlertsView& v) {
  j = base::Json::object();
  // Set before the loop so that an empty box gives [] and not null.
  j["alerts"] = base::Json::array();
  for (const auto& a : v.Alerts) j["alerts"].push_back(base::Json(a));
  j["rev"] = v.Rev;
}

// ---- The box ----

LeadAlert AlertBox::Raise(LeadAlert a) {
  base::MutexLock lock(mu_);
  // Counted up before use, so the first id is 1 and 0 stays free to mean every alert in Ack.
  a.ID = ++next_;
  list_.push_back(a);
  if (list_.size() > kMaxAlerts) list_.erase(list_.begin(), list_.end() - kMaxAlerts);
  ++rev_;
  return a;
}

bool AlertBox::WaitingFor(std::string_view who, std::string_view what) const {
  base::MutexLock lock(mu_);
  for (const auto& a : list_) {
    if (a.Who == who && a.What == what) return true;
  }
  return false;
}

AlertsView AlertBox::Waiting() const {
  base::MutexLock lock(mu_);
  return {list_, rev_};
}

bool AlertBox::Ack(int64_t id) {
  base::MutexLock lock(mu_);
  size_t before = list_.size();
  std::erase_if(list_, [&](const LeadAlert& a) { return id == 0 || a.ID == id; });
  // An unknown id, or 0 on an empty box, leaves the revision alone, so readers see no change.
  if (list_.size() == before) return false;
  ++rev_;
  return true;
}

// ---- The routes ----

namespace {

struct AckRequest {
  // Stays 0 when the body has no id, so "{}" acknowledges every open alert.
  int64_t id = 0;
};
void from_json(const base::Json& j, AckRequest& r) { base::ReadField(j, "id", r.id); }

void ViewAlerts(const AlertPages& p, httpd::ResponseWriter& w, httpd::Request&) { kit::WriteJSON(w, p.Alerts->Waiting()); }

void AckAlerts(const AlertPages& p, httpd::ResponseWriter& w, httpd::Request& r) {
  AckRequest req;
  if (!kit::Decode(w, r, req)) return;
  // Ack stands first so that it runs even without a log.
  if (p.Alerts->Ack(req.id) && p.Log) {
    p.Log->Info("admin: alert acknowledged", {{"id", req.id}, {"remote", r.Remote.String()}});
  }
  kit::WriteJSON(w, p.Alerts->Waiting());
}

}  // namespace

kit::RouteGroup AlertRoutes(AlertPages pages) {
  return [pages = std::move(pages)](httpd::Router& t) {
    kit::Routes<AlertPages> on(pages, t);
    on("GET /api/alerts", mark::kAnyPhone, ViewAlerts);
    on("POST /api/alerts/ack", mark::kOperator, AckAlerts);
    on("GET /api/mac/alerts", mark::kAnyPhone, ViewAlerts);
    on("POST /api/mac/alerts/ack", mark::kOperator, AckAlerts);
  };
}

}  // namespace tovanel::admin
