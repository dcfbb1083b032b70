#pragma once
// What the events routes' files share (this folder's .cpp files only).

#include "internal/admin/kit/routes.h"
#include "internal/eventplan/live.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/store.h"
#include "internal/eventplan/web/web.h"
#include "internal/httpd/router.h"

namespace tovanel::eventplan::web {

using On = admin::Routes<Context>;

// Each file's routes, registered by Register in the table's order.
void RoutePlans(On& on);
void RouteLive(On& on);
void RouteControls(On& on);
void RouteCheck(On& on);
void RouteTemplates(On& on);
void RoutePrint(On& on);

// The store, or none once the 404 is written.
eventplan::Store* StoreOr404(const Context& c, httpd::ResponseWriter& w);
// The start of a route that changes the plans: the show-mode refusal,
// then the store; none once one of them answered.
eventplan::Store* EventChange(const Context& c, httpd::ResponseWriter& w);
// The room of a live route, or none once the answer is written.
std::optional<EventRoom> RoomOr(const Context& c, httpd::ResponseWriter& w);
// Answers a live plan: the plan alone for a preview, else the entry, the
// plan and the live state with one log line; a console change that failed
// with its plan.
void AnswerChange(const Context& c, httpd::ResponseWriter& w, httpd::Request& r, const LiveChange& done, bool preview);

}  // namespace tovanel::eventplan::web
