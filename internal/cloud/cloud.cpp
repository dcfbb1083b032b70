/*
 * Matches request paths against fixed rules and rewrites relay links as web addresses. Allowed
 * keeps no state and refuses a path that none of its rules names. Site builds on BaseOf and turns
 * its empty result into the configured origin, so a caller that must notice a bad link asks
 * BaseOf.
 */
#include "internal/cloud/cloud.h"

#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/config/config.h"

namespace tovanel::cloud {

// nlohmann finds this pair by argument-dependent lookup, so both must stay in Link's namespace.
void to_json(base::Json& j, const Link& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Link& v) { base::FromJSON(j, v); }

bool Allowed(std::string_view path) {
  static constexpr std::string_view kFiles[] = {
      "/style.css",
      "/favicon.svg",
      "/me/me.js",
      "/me/mixcore.js",
      "/me/controls.js",
      "/me/packcore.js",
      "/handoff/h.js",
      "/phonepages/phone.js",
      "/phonepages/navcore.js",
      "/editions/core.js",
      "/editions/phone.js",
      "/editions/standard.js",
      "/editions/church.js",
      "/editions/events.js",
      "/editions/theater.js",
      "/editions/venue.js",
      "/editions/festival.js",
      "/cues/cuecore.js",
      "/events/evcore.js",
      "/stagemanager/smgo.js",
      "/stagemanager/smphone.js",
      "/editions/theater/sm.js",
  };
  // Whole-path, case-sensitive matches: "/style.css/" isn't "/style.css".
  for (std::string_view f : kFiles) {
    if (path == f) return true;
  }
  // Subfolders are allowed here, but ".." is refused anywhere, even inside a name.
  if (path.starts_with("/fonts/") && path.ends_with(".woff2") && path.find("..") == std::string_view::npos) {
    return true;
  }
  // The kit the phone pages' modules import, every module of it.
  if (path.starts_with("/kit/") && path.ends_with(".js") && path.find("..") == std::string_view::npos &&
      path.find('/', 5) == std::string_view::npos) {
    // The slash search starts at 5, just past "/kit/", so "/kit/a/b.js" doesn't get here.
    return true;
  }
  // The closing slash matters: without it "/api/h" would also admit "/api/handoff".
  for (std::string_view prefix : {"/m/", "/api/me/", "/h/", "/api/h/"}) {
    if (path.starts_with(prefix)) return true;
  }
  return false;
}

std::string BaseOf(std::string_view link) {
  std::string base;
  if (base::HasPrefix(link, "wss://")) {
    base = "https://" + std::string(link.substr(6));
  } else if (base::HasPrefix(link, "ws://")) {
    base = "http://" + std::string(link.substr(5));
  } else {
    return {};
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Works only once the trailing slashes are gone: "/connect/" wouldn't match. 8 is the length of
  // "/connect".
  if (base::HasSuffix(base, "/connect")) base.resize(base.size() - 8);
  return base;
}

std::string Site(std::string_view link) {
  std::string base = BaseOf(link);
  return base.empty() ? std::string(config::kCloudOrigin) : base;
}

}  // namespace tovanel::cloud
