// What's new: the release notes built into the engine since the version a
// browser last saw, worded for the current edition.

#include "internal/releases/web/web.h"

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/releases/releases.h"
#include "tovanel_version.h"

namespace tovanel::releases::web {

namespace {

// The built-in notes never change while the engine runs: read once.
const base::Result<std::vector<releases::Release>>& BuiltInNotes() {
  static const base::Result<std::vector<releases::Release>> notes = releases::Load();
  return notes;
}

void WhatsNew(const Context& p, httpd::ResponseWriter& w, httpd::Request& r) {
  const auto& notes = BuiltInNotes();
  if (!notes) return admin::kit::Fail(w, notes.error());
  const std::string current = releases::Clean(build::kVersion);
  // A version that doesn't read as one bounds nothing: every note shows.
  const std::string since = releases::Clean(r.Query("since"));
  const std::string edition = p.Edition ? p.Edition() : std::string();
  base::Json list = base::Json::array();
  for (const releases::Release& rel : releases::Between(*notes, since, current)) {
    list.push_back(rel.ForEdition(edition));
  }
  base::Json kinds = base::Json::object();
  for (const auto& [key, name] : releases::KindNames()) kinds[key] = name;
  admin::kit::WriteJSON(w, base::Json{{"current", current},
                          {"releases", std::move(list)},
                          {"kinds", std::move(kinds)},
                          {"order", base::Json::array({"safety", "new", "improved", "fixed"})}});
}

}  // namespace

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
    on("GET /api/whatsnew", mark::kAnyPhone, WhatsNew);
  };
}

}  // namespace tovanel::releases::web
