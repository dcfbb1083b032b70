#pragma once
// The handlers behind the theater's routes.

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

}  // namespace tovanel::showweb::theaterweb
