#pragma once
// What the events routes' files share (this folder's .cpp files only).

#include <memory>
#include <string_view>
#include <utility>

#include "internal/admin/kit/routes.h"
#include "internal/eventplan/live.h"
#include "internal/eventplan/service.h"
#include "internal/eventplan/store.h"
#include "internal/eventplan/web/web.h"
#include "internal/httpd/router.h"

namespace tovanel::eventplan::web {

// Puts a route on the table over the one Service.
class On {
 public:
  using Handler = void (*)(const eventplan::Service&, httpd::ResponseWriter&, httpd::Request&);
  On(std::shared_ptr<const eventplan::Service> events, httpd::Router& t) : events_(std::move(events)), t_(t) {}
  // A conflict is a fault of these patterns; the server reports it through
  // its route errors.
  void operator()(std::string_view pattern, httpd::Marks marks, Handler h) {
    (void)t_.Handle(pattern, marks, [e = events_, h](httpd::ResponseWriter& w, httpd::Request& r) { h(*e, w, r); });
  }

 private:
  std::shared_ptr<const eventplan::Service> events_;
  httpd::Router& t_;
};

// Each file's routes, registered by Register in the table's order.
void RoutePlans(On& on);
void RouteLive(On& on);
void RouteControls(On& on);
void RouteCheck(On& on);
void RouteTemplates(On& on);
void RoutePrint(On& on);

// The store, or none once the 404 is written.
eventplan::Store* StoreOr404(const eventplan::Service& c, httpd::ResponseWriter& w);
// The start of a route that changes the plans: the show-mode refusal,
// then the store; none once one of them answered.
eventplan::Store* EventChange(const eventplan::Service& c, httpd::ResponseWriter& w);
// Answers a live plan: the plan alone for a preview, else the entry, the
// plan and the live state with one log line; a console change that failed
// with its plan, a stale GO with the event as it is now.
void AnswerChange(const eventplan::Service& c, httpd::ResponseWriter& w, httpd::Request& r,
                  const base::Result<LiveChange>& done, bool preview);

}  // namespace tovanel::eventplan::web
