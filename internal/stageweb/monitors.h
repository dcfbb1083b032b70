#pragma once
// The Monitors page's routes and the sheet of monitor cards it prints (this
// package's .cpp files and tests only).

#include <string>
#include <string_view>
#include <vector>

#include "internal/band/cards.h"
#include "internal/base/error.h"
#include "internal/httpd/httpd.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stage {
class Service;
}

namespace tovanel::stageweb {

struct Pages;

// GET /api/stage/people/monitors, the give preview and apply, the QR code
// and the cards.
void RouteMonitorShare(const Pages& pages, const Web& web, httpd::Router& t);

namespace detail {

struct MonitorCardSheet {
  std::string Title;
  std::vector<band::MonitorCard> Cards;
};

// A card for each person with a live mix (only those named, any case, when
// names is not empty), each with their current mix link under base, made
// when they have none. A link that can't be made ends it: links made for
// the people before stay made.
base::Result<MonitorCardSheet> MonitorCards(stage::Service& svc, const Web& web, std::string_view base,
                                            const std::vector<std::string>& names);

}  // namespace detail
}  // namespace tovanel::stageweb
