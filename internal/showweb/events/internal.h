#pragma once
// What the events routes' files share (this folder's .cpp files only).

#include <memory>

#include "internal/admin/kit/routes.h"
#include "internal/httpd/router.h"
#include "internal/showweb/events/events.h"

namespace tovanel::showweb::eventroutes {

using On = admin::Routes<EventPages>;

// Each file's routes, registered by EventRoutes in the table's order.
void RoutePlans(On& on);
void RouteCheck(On& on);
void RouteTemplates(On& on);
void RoutePrint(On& on);

// The start of a route that changes the plans: the show-mode refusal,
// then the store; none once one of them answered.
eventplan::Store* EventChange(const EventPages& p, httpd::ResponseWriter& w);

}  // namespace tovanel::showweb::eventroutes
