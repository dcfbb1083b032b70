/*
 * Holds the open alerts in memory and writes them as JSON. Raise and a successful Ack both move
 * the revision under the same lock as the list, so a reader of Waiting can compare revisions
 * instead of lists.
 */
#include "internal/alerts/alerts.h"

#include <nlohmann/json.hpp>

namespace tovanel::alerts {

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

void to_json(base::Json& j, const View& v) {
  j = base::Json::object();
  j["alerts"] = base::Json::array();
  for (const auto& a : v.Alerts) j["alerts"].push_back(base::Json(a));
  j["rev"] = v.Rev;
}

// ---- The box ----

LeadAlert Box::Raise(LeadAlert a) {
  base::MutexLock lock(mu_);
  a.ID = ++next_;
  list_.push_back(a);
  // The oldest are at the front: with 21 alerts this erases one, and the alert just pushed stays.
  if (list_.size() > kMaxOpen) list_.erase(list_.begin(), list_.end() - kMaxOpen);
  ++rev_;
  return a;
}

bool Box::WaitingFor(std::string_view who, std::string_view what) const {
  base::MutexLock lock(mu_);
  for (const auto& a : list_) {
    if (a.Who == who && a.What == what) return true;
  }
  return false;
}

View Box::Waiting() const {
  base::MutexLock lock(mu_);
  return {list_, rev_};
}

bool Box::Ack(int64_t id) {
  base::MutexLock lock(mu_);
  size_t before = list_.size();
  // Raise numbers from 1, so 0 is free to mean all.
  std::erase_if(list_, [&](const LeadAlert& a) { return id == 0 || a.ID == id; });
  if (list_.size() == before) return false;
  ++rev_;
  return true;
}

}  // namespace tovanel::alerts
