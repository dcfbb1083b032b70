// Where band files live, for the talent library's routes and the settings
// page's band files: the pages' paths and the configuration, handed to the
// stage's band rules (stage/roster/bandhome.h).

#include <nlohmann/json.hpp>

#include "internal/stage/roster/bandhome.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

stage::BandHome HomeOf(const Pages& p, const Web& web) {
  return {.BandFor = p.BandFor, .Config = web.Settings->Store, .BandsDir = p.BandsDir};
}

}  // namespace

std::string BandsDir(const Pages& p, const Web& web) { return stage::BandsDir(HomeOf(p, web)); }

std::vector<std::string> BandRoots(const Pages& p, const Web& web, const stage::Service& svc) {
  return stage::BandRoots(HomeOf(p, web), svc);
}

std::pair<base::Json, base::Error> UseBand(const Pages& p, const Web& web, stage::Service& svc, const std::string& path,
                                           bool assign) {
  if (base::Error err = stage::UseBand(svc, path, HomeOf(p, web))) return {nullptr, err};
  if (!assign) return {nullptr, {}};
  return {detail::AutoAssign(&svc, web, "band put on stage"), {}};
}

namespace detail {

bool ListedBand(const Pages& p, const Web& web, const stage::Service& svc, const std::string& file) {
  return stage::ListedBand(HomeOf(p, web), svc, file);
}

}  // namespace detail
}  // namespace tovanel::stageweb
