// The console values page's routes: the state cache's values, a whole
// copy of them, and a fresh full read asked for.

#include "internal/state/web/web.h"

#include <nlohmann/json.hpp>

#include <map>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/answer_text.h"
#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/state/cache.h"
#include "internal/state/entry_json.h"

namespace tovanel::state::web {

namespace {

constexpr int kDefaultLimit = 500;
constexpr int kMaxLimit = 5000;

// The limit of a state page: a whole number from 1 to 5000, else 500.
int Limit(const httpd::Request& r) {
  auto n = base::ParseInt(r.Query("limit"));
  if (!n || *n < 1 || *n > kMaxLimit) return kDefaultLimit;
  return static_cast<int>(*n);
}

void StateView(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.State) return admin::kit::PlainError(w, "the state cache is off (state.enabled: false)", 404);
  const int limit = Limit(r);
  // Only the listed values are copied and sorted; the rest are only counted.
  state::QueryResult found = p.State->QueryWithTotal(r.Query("prefix"), r.Query("q"), limit);
  // Written as it goes: a tree of 500 values cost more than finding them.
  base::JSONWriter out;
  out.Reserve(256 + 160 * found.Entries.size());
  out.BeginObject();
  out.Key("stats");
  out.Value(base::Json(p.State->Stats()));
  out.Key("total");
  out.Int(found.Total);
  out.Key("values");
  out.BeginArray();
  for (const auto& e : found.Entries) state::WriteJSON(out, e);
  out.EndArray();
  out.EndObject();
  admin::kit::WriteJSONText(w, out.Take());
}

void StateValues(const Context& p, httpd::ResponseWriter& w, httpd::Request&) {
  if (!p.State) return admin::kit::PlainError(w, "the state cache is off (state.enabled: false)", 404);
  std::map<std::string, base::Json> values;
  p.State->Each([&](const std::string& path, const state::Value& v) {
    base::Json full = v;
    values.emplace(path, std::move(full["value"]));
  });
  base::Json j = base::Json::object();
  // The keys are unique and sorted already: append them without the
  // ordered map's search for each key.
  auto& obj = j.get_ref<base::Json::object_t&>();
  obj.reserve(values.size());
  for (auto& [path, v] : values) obj.emplace_back(path, std::move(v));
  admin::kit::WriteJSON(w, j);
}

void StateRefresh(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!p.RefreshState) return admin::kit::PlainError(w, "the state cache is off", 404);
  bool started = p.RefreshState();
  base::LoggerOr(p.Log).Info("admin: state refresh requested", {{"started", started}, {"remote", r.Remote.String()}});
  base::Json j = base::Json::object();
  j["started"] = started;
  admin::kit::WriteJSON(w, j);
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/state", mark::kAnyPhone, StateView);
    on("GET /api/state/values", mark::kAnyPhone, StateValues);
    on("POST /api/state/refresh", mark::kOperator, StateRefresh);
  };
}

}  // namespace tovanel::state::web
