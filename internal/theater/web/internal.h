#pragma once
// The handlers behind the theater's routes and what they share.

#include <optional>

#include "internal/base/error.h"
#include "internal/handoff/store.h"
#include "internal/theater/live.h"
#include "internal/theater/web/web.h"

namespace tovanel::httpd {
class ResponseWriter;
class Request;
}  // namespace tovanel::httpd

namespace tovanel::theater::web {

// A refusal of the theater answered: 404 for no data folder, no change
// service or no links; 409 with no_band for no band file; 409 with current
// (the show as it stands, null when the refusal has none) for a stale
// revision or a show moved on; else 422.
void Fail(httpd::ResponseWriter& w, const base::Error& err);

// GET /api/theater.
void View(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
// GET /api/theater/plan?to=<scene id>.
void PlanView(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
// POST /api/theater/go.
void Go(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
// GET and POST /api/theater/log.
void Log(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
// POST /api/theater/cast, /scenes, /runs and /check.
void Cast(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
void Scenes(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
void Runs(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
void Check(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
// POST /api/theater/print.
void Print(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
// POST /api/theater/handoff (make, or take back with revoke) and GET
// /api/theater/handoff/qr?token=&base=.
void Handoff(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
void HandoffQR(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
// GET /h/{token}/cues and /cues.js, whatever the token.
void SMPage(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
void SMScript(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
// The request's link when it may call the scenes; none once the refusal is
// written (the link check's 404 or 429, or 403 with a warning line).
std::optional<handoff::Link> SMLink(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
// GET and POST /api/h/{token}/scenes.
void SMState(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
void SMDo(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);

}  // namespace tovanel::theater::web
