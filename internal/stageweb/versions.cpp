// Whole-list saves: a page that replaces a list (a player's sources and
// monitor, the floorplan's gear, areas and cables, the front-of-house
// set-up, the order of the source types) sends back the version of the list
// it read. A list that changed since is refused with the stale-plan
// sentence, so that of two browsers editing one list the second is told,
// not silently overwritten.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/answer.h"
#include "internal/stage/digest.h"
#include "internal/stage/errors.h"
#include "internal/stageweb/internal.h"

namespace tovanel::stageweb::detail {

std::string ListVersion(const base::Json& list) { return stage::HexDigest(list.dump(), 8); }

base::Mutex& ListSaves() {
  static base::Mutex mu;
  return mu;
}

std::optional<std::string> SentVersion(const base::Json& body) {
  if (!body.is_object()) return std::nullopt;
  auto it = body.find("version");
  if (it == body.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw base::JSONError(std::string("version: must be text, but is ") + it->type_name());
  return it->get<std::string>();
}

bool RefuseStale(httpd::ResponseWriter& w, const std::optional<std::string>& sent, const base::Json& now) {
  if (!sent) return false;
  const std::string version = ListVersion(now);
  if (*sent == version) return false;
  admin::WriteJSONStatus(w, 409,
                         base::Json{{"error", stage::ErrStale.Message()}, {"stale", true}, {"version", version}});
  return true;
}

}  // namespace tovanel::stageweb::detail
