// The theater's routes and what each may do, said where it is registered.

#include "internal/httpd/marks.h"
#include "internal/httpd/router.h"
#include "internal/theater/web/internal.h"
#include "internal/theater/web/web.h"

namespace tovanel::theater::web {

admin::kit::RouteGroup Register(Context c) {
  return [c = std::move(c)](httpd::Router& t) {
    admin::kit::Routes<Context> on(c, t);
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
    // The stage manager's link and its QR code hand out its token: the
    // desk's, on no phone.
    on("POST /api/theater/handoff", mark::kLiveLinks | mark::kSecret, Handoff);
    on("GET /api/theater/handoff/qr", mark::kLiveLinks | mark::kSecret, HandoffQR);
    // The phone's page; its calls are checked against the link.
    on("GET /h/{token}/cues", mark::kLiveLinks, SMPage);
    on("GET /h/{token}/cues.js", mark::kLiveLinks, SMScript);
    on("GET /api/h/{token}/scenes", mark::kLiveLinks | mark::kAnyPhone, SMState);
    on("POST /api/h/{token}/scenes", mark::kConsole | mark::kLiveLinks | mark::kOperator, SMDo);
  };
}

}  // namespace tovanel::theater::web
