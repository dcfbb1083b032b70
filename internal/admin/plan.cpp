// "/plan/<show id>/..." on the live server: each show being planned has a
// server of its own, without a listener; its requests come here and are
// handed to it with the prefix cut, so its pages see the usual paths.

#include <nlohmann/json.hpp>

#include "internal/admin/answer.h"
#include "internal/admin/server_impl.h"
#include "internal/planning/store.h"

namespace tovanel::admin {

void Server::Impl::PlanSession(httpd::ResponseWriter& w, httpd::Request& r) {
  std::string_view rest = std::string_view(r.Path).substr(std::string_view("/plan/").size());
  size_t slash = rest.find('/');
  std::string id(rest.substr(0, slash));
  if (id.empty()) {
    w.Header().Set("Location", "../#planning");
    w.WriteHeader(302);
    return;
  }
  if (slash == std::string_view::npos) {
    w.Header().Set("Location", id + "/");
    w.WriteHeader(302);
    return;
  }
  std::string tail(rest.substr(slash + 1));
  // Only loading a show window's start page opens a closed show again.
  bool reopen = r.Method == "GET" && tail.empty();

  auto h = srv_.PlanSessions(id, reopen);
  if (!h) {
    base::Json j = base::Json::object();
    if (base::Is(h.error(), ErrShowClosed)) {
      j["error"] = "This show isn't open. Open it again from the Planning page.";
      j["planning_closed"] = true;
      return WriteJSONStatus(w, 409, j);
    }
    if (base::Is(h.error(), planning::ErrNotFound)) {
      j["error"] = "There's no such show. It may have been deleted.";
      return WriteJSONStatus(w, 404, j);
    }
    j["error"] = h.error().Message();
    return WriteJSONStatus(w, 422, j);
  }

  // The show's server sees "/<tail>"; the query and everything else stay.
  std::string path = r.Path, raw = r.RawPath, target = r.Target, pattern = r.Pattern;
  r.Path = "/" + tail;
  r.RawPath.clear();
  r.Target = r.RawQuery.empty() ? r.Path : r.Path + "?" + r.RawQuery;
  r.Pattern.clear();
  (*h)(w, r);
  r.Path = std::move(path);
  r.RawPath = std::move(raw);
  r.Target = std::move(target);
  r.Pattern = std::move(pattern);
}

}  // namespace tovanel::admin
