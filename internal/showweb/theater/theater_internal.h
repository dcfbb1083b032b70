#pragma once
// The handlers behind the theater's routes.

#include <optional>

#include "internal/handoff/store.h"
#include "internal/showweb/theater/theater.h"

namespace tovanel::showweb::theaterweb {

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

}  // namespace tovanel::showweb::theaterweb
