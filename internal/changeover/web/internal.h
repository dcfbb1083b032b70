#pragma once
// What the night's route files share: their registrations and the running
// order's download name.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/changeover/web/web.h"
#include "internal/httpd/router.h"

namespace tovanel::changeover::web {

// The line-up's edits, the saved acts, the import and putting an act on
// stage (lineup.cpp).
void RouteLineup(const std::shared_ptr<const Night>& c, httpd::Router& t);
// The imported act's channel strips (strips.cpp).
void RouteStrips(const std::shared_ptr<const Night>& c, httpd::Router& t);
// The house's own strips and ports locked in one step, and taken back
// (houselocks.cpp).
void RouteHouseLocks(const std::shared_ptr<const Night>& c, httpd::Router& t);
// The act on stage marked and put back, and the printed running order
// (night.cpp).
void RouteVenueNight(const std::shared_ptr<const Night>& c, httpd::Router& t);

// The texts trimmed, the empty ones left out.
std::vector<std::string> NonEmptyStrings(std::initializer_list<std::string_view> texts);
// The running order's download name: the place and "running order", made
// one safe file name, and ".pdf".
std::string RunningOrderFile(std::string_view place);

}  // namespace tovanel::changeover::web
