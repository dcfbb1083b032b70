/*
 * Answers three JSON routes on the state cache: a filtered and limited listing with statistics,
 * one flat object from path to value, and a refresh request. The two reads use srv_.State and give
 * 404 when it is null, while the refresh depends on srv_.RefreshState, which is tested separately.
 * Each handler builds its whole JSON document before WriteJSON sends it.
 */
#include <nlohmann/json.hpp>

#include <map>

#include "internal/admin/kit/answer.h"
#include "internal/admin/server_impl.h"
#include "internal/base/text.h"
#include "internal/state/cache.h"

namespace tovanel::admin {

namespace {

constexpr int kDefaultLimit = 500;
constexpr int kMaxLimit = 5000;

// The limit of a state page: a whole number from 1 to 5000, else 500.
int Limit(const httpd::Request& r) {
  auto n = base::ParseInt(r.Query("limit"));
  // A number out of range is not clamped: 6000 gives 500, not 5000. The check comes before the
  // cast, so narrowing to int loses nothing.
  if (!n || *n < 1 || *n > kMaxLimit) return kDefaultLimit;
  return static_cast<int>(*n);
}

}  // namespace

void Server::Impl::RouteState(httpd::Router& t) {
  t.Handle("GET /api/state", [this](httpd::ResponseWriter& w, httpd::Request& r) { StateView(w, r); });
  t.Handle("GET /api/state/values", [this](httpd::ResponseWriter& w, httpd::Request& r) { StateValues(w, r); });
  t.Handle("POST /api/state/refresh", [this](httpd::ResponseWriter& w, httpd::Request& r) { StateRefresh(w, r); });
}

void Server::Impl::StateView(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!srv_.State) return PlainError(w, "the state cache is off (state.enabled: false)", 404);
  const int limit = Limit(r);
  // Only the listed values are copied and sorted; the rest are only counted.
  state::QueryResult found = srv_.State->QueryWithTotal(r.Query("prefix"), r.Query("q"), limit);
  base::Json j = base::Json::object();
  j["stats"] = srv_.State->Stats();
  j["total"] = found.Total;
  // Set before the loop, so that a query without matches still answers with an empty array instead
  // of leaving the key out.
  j["values"] = base::Json::array();
  for (const auto& e : found.Entries) j["values"].push_back(base::Json(e));
  WriteJSON(w, j);
}

void Server::Impl::StateValues(httpd::ResponseWriter& w, httpd::Request&) {
  if (!srv_.State) return PlainError(w, "the state cache is off (state.enabled: false)", 404);
  std::map<std::string, base::Json> values;
  srv_.State->Each([&](const std::string& path, const state::Value& v) {
    base::Json full = v;
    // Only the "value" member of the serialized entry is kept. emplace leaves the first value in
    // place should a path come twice, which keeps the keys below unique.
    values.emplace(path, std::move(full["value"]));
  });
  base::Json j = base::Json::object();
  // The keys are unique and sorted already: append them without the
  // ordered map's search for each key.
  auto& obj = j.get_ref<base::Json::object_t&>();
  obj.reserve(values.size());
  for (auto& [path, v] : values) obj.emplace_back(path, std::move(v));
  WriteJSON(w, j);
}

void Server::Impl::StateRefresh(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!srv_.RefreshState) return PlainError(w, "the state cache is off", 404);
  bool started = srv_.RefreshState();
  // A refresh that did not start is no error here: it is logged and answered with "started":
  // false.
  Log().Info("admin: state refresh requested", {{"started", started}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["started"] = started;
  WriteJSON(w, j);
}

}  // namespace tovanel::admin
