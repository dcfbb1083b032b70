#include <nlohmann/json.hpp>

#include <map>

#include "internal/admin/answer.h"
#include "internal/admin/server.h"
#include "internal/base/text.h"
#include "internal/state/cache.h"

namespace tovanel::admin {

namespace {

constexpr int kDefaultLimit = 500;
constexpr int kMaxLimit = 5000;

// The limit of a state page: a whole number from 1 to 5000, else 500.
int Limit(const httpd::Request& r) {
  auto n = base::ParseInt(r.Query("limit"));
  if (!n || *n < 1 || *n > kMaxLimit) return kDefaultLimit;
  return static_cast<int>(*n);
}

}  // namespace

void Server::routeState(httpd::Router& t) {
  t.Handle("GET /api/state", [this](httpd::ResponseWriter& w, httpd::Request& r) { stateView(w, r); });
  t.Handle("GET /api/state/values", [this](httpd::ResponseWriter& w, httpd::Request& r) { stateValues(w, r); });
  t.Handle("POST /api/state/refresh", [this](httpd::ResponseWriter& w, httpd::Request& r) { stateRefresh(w, r); });
}

void Server::stateView(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!State) return plainError(w, "the state cache is off (state.enabled: false)", 404);
  const int limit = Limit(r);
  // Only the listed values are copied and sorted; the rest are only counted.
  state::QueryResult found = State->QueryWithTotal(r.Query("prefix"), r.Query("q"), limit);
  base::Json j = base::Json::object();
  j["stats"] = State->Stats();
  j["total"] = found.Total;
  j["values"] = base::Json::array();
  for (const auto& e : found.Entries) j["values"].push_back(base::Json(e));
  writeJSON(w, j);
}

void Server::stateValues(httpd::ResponseWriter& w, httpd::Request&) {
  if (!State) return plainError(w, "the state cache is off (state.enabled: false)", 404);
  std::map<std::string, base::Json> values;
  State->Each([&](const std::string& path, const state::Value& v) {
    base::Json full = v;
    values.emplace(path, std::move(full["value"]));
  });
  base::Json j = base::Json::object();
  // The keys are unique and sorted already: append them without the
  // ordered map's search for each key.
  auto& obj = j.get_ref<base::Json::object_t&>();
  obj.reserve(values.size());
  for (auto& [path, v] : values) obj.emplace_back(path, std::move(v));
  writeJSON(w, j);
}

void Server::stateRefresh(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!RefreshState) return plainError(w, "the state cache is off", 404);
  bool started = RefreshState();
  base::LoggerOr(Log).Info("admin: state refresh requested", {{"started", started}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["started"] = started;
  writeJSON(w, j);
}

}  // namespace tovanel::admin
