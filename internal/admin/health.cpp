#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/banners.h"
#include "internal/admin/server_impl.h"
#include "internal/base/text.h"
#include "internal/monitor/monitor.h"
#include "tovanel_version.h"

namespace tovanel::admin {

namespace {

// Less than this left, and a save of the smallest store no longer fits.
constexpr int64_t kDiskFullBelow = int64_t{1} << 20;

}  // namespace

void Server::Impl::Health(httpd::ResponseWriter& w, httpd::Request&) {
  monitor::Console c;
  if (srv_.Monitor) c = srv_.Monitor->Status().Console;
  base::Json console = base::Json::object();
  if (!c.Name.empty()) console["name"] = c.Name;
  if (!c.Model.empty()) console["model"] = c.Model;
  console["host"] = c.Host;
  console["reachable"] = c.Reachable;
  console["last_check"] = c.LastCheck;
  // Why it can't be reached and what to look at, for whoever polls this
  // while the engine waits for the console.
  if (!c.Reachable && !c.Error.empty()) console["error"] = c.Error;
  base::Json j = base::Json::object();
  j["console"] = std::move(console);
  j["version"] = build::kVersion;
  if (auto banner = srv_.Banners ? srv_.Banners->VirtualBanner() : std::nullopt) {
    j["virtual"] = {{"name", banner->Name}, {"real", banner->Real}};
  }
  // What the engine can't do while it runs on (apps can't discover it...).
  if (srv_.Monitor) {
    if (std::vector<std::string> problems = srv_.Monitor->Problems(); !problems.empty()) j["warnings"] = problems;
  }
  // A full disk is what every save then fails with: the app polling this
  // says so before anyone's save is refused.
  base::Result<int64_t> free = std::unexpected(base::Error{});
  if (srv_.DiskFree) free = srv_.DiskFree();
  if (free) {
    const bool full = *free < kDiskFullBelow;
    base::Json disk{{"free_mb", *free >> 20}, {"full", full}};
    if (full) disk["message"] = std::string(base::kDiskFullText);
    j["disk"] = std::move(disk);
  }
  kit::WriteJSON(w, j);
}

}  // namespace tovanel::admin
