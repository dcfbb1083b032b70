#include "internal/admin/alerts.h"

#include <nlohmann/json.hpp>

#include "internal/admin/answer.h"
#include "internal/admin/server.h"

namespace tovanel::admin {

void to_json(base::Json& j, const leadAlert& a) {
  j = base::Json::object();
  j["id"] = a.id;
  j["kind"] = a.kind;
  j["title"] = a.title;
  j["who"] = a.who;
  j["where"] = a.where;
  j["what"] = a.what;
  j["at"] = a.at;
}

void to_json(base::Json& j, const alertsJSON& a) {
  j = base::Json::object();
  j["alerts"] = a.alerts.is_array() ? a.alerts : base::Json::array();
  j["rev"] = a.rev;
}

// ---- The box ----

leadAlert alertBox::raise(leadAlert a) {
  std::lock_guard lock(mu);
  a.id = ++next;
  list.push_back(a);
  if (list.size() > kMaxAlerts) list.erase(list.begin(), list.end() - kMaxAlerts);
  ++rev;
  return a;
}

bool alertBox::waitingFor(std::string_view who, std::string_view what) const {
  std::lock_guard lock(mu);
  for (const auto& a : list) {
    if (a.who == who && a.what == what) return true;
  }
  return false;
}

std::pair<std::vector<leadAlert>, int64_t> alertBox::waiting() const {
  std::lock_guard lock(mu);
  return {list, rev};
}

bool alertBox::ack(int64_t id) {
  std::lock_guard lock(mu);
  size_t before = list.size();
  std::erase_if(list, [&](const leadAlert& a) { return id == 0 || a.id == id; });
  if (list.size() == before) return false;
  ++rev;
  return true;
}

// ---- The server's side ----

namespace {

struct AckRequest {
  int64_t id = 0;
};
void from_json(const base::Json& j, AckRequest& r) { base::ReadField(j, "id", r.id); }

alertsJSON View(const alertBox& box) {
  auto [list, rev] = box.waiting();
  alertsJSON v;
  v.alerts = base::Json::array();
  for (const auto& a : list) v.alerts.push_back(base::Json(a));
  v.rev = rev;
  return v;
}

}  // namespace

alertBox& Server::alerts() {
  Server* s = this;
  while (s->Live != nullptr) s = s->Live;
  return s->alertSt;
}

alertsJSON Server::alertsNow() { return View(alerts()); }

void Server::routeAlerts(httpd::Router& t) {
  auto view = [this](httpd::ResponseWriter& w, httpd::Request& r) { alertsView(w, r); };
  auto ack = [this](httpd::ResponseWriter& w, httpd::Request& r) { alertsAck(w, r); };
  t.Handle("GET /api/alerts", view);
  t.Handle("POST /api/alerts/ack", ack);
  t.Handle("GET /api/mac/alerts", view);
  t.Handle("POST /api/mac/alerts/ack", ack);
}

void Server::alertsView(httpd::ResponseWriter& w, httpd::Request&) { writeJSON(w, alertsNow()); }

void Server::alertsAck(httpd::ResponseWriter& w, httpd::Request& r) {
  AckRequest req;
  if (!decode(w, r, req)) return;
  if (alerts().ack(req.id) && Log) {
    Log->Info("admin: alert acknowledged", {{"id", req.id}, {"remote", r.Remote.String()}});
  }
  writeJSON(w, alertsNow());
}

}  // namespace tovanel::admin
