// The theater's routes and what each may do, said where it is registered.

#include "internal/httpd/marks.h"
#include "internal/httpd/router.h"
#include "internal/showweb/theater/theater.h"
#include "internal/showweb/theater/theater_internal.h"

namespace tovanel::showweb::theaterweb {

admin::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::Routes<Context> on(c, t);
    // Every phone may read the show; the link's token stays off phones.
    on("GET /api/theater", mark::kConsole | mark::kAnyPhone, View);
    on("GET /api/theater/plan", mark::kConsole | mark::kAnyPhone, PlanView);
    // Calls the scenes on the console: the desk, or an operator's phone.
    on("POST /api/theater/go", mark::kConsole | mark::kOperator, Go);
    on("GET /api/theater/log", mark::kAnyPhone, Log);
    on("POST /api/theater/log", mark::kNone, Log);
    // The show's own lists and its checklist: edited at the desk only.
    on("POST /api/theater/cast", mark::kNone, Cast);
    on("POST /api/theater/scenes", mark::kNone, Scenes);
    on("POST /api/theater/runs", mark::kNone, Runs);
    on("POST /api/theater/check", mark::kNone, Check);
    on("POST /api/theater/print", mark::kNone, Print);
  };
}

}  // namespace tovanel::showweb::theaterweb
