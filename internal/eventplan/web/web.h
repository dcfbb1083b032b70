#pragma once
// The events edition's routes, on the services they use alone: the runs of
// show as the pages read them, an event saved whole against the revision
// it was read at, started from a template, deleted or walked again from
// the top, the live sound's settings, the user's own templates with the
// setup that goes on stage for an event, the run of show printed, the live
// view with its GO and the Live page's controls, and the Mic Check.
//
//   f.push_back(eventplan::web::Register(events));   // events: std::shared_ptr<const eventplan::Service>
//
// Each route decodes its request, calls the Service's face and answers;
// the Service, its store and the Mic Check's session check and lock
// everything themselves, so these routes hold nothing between requests.

#include <memory>
#include <string>
#include <string_view>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/eventplan/service.h"
#include "internal/httpd/httpd.h"

namespace tovanel::eventplan::web {

// GET and POST /api/event, POST new, delete, reset and settings under it;
// POST /api/event/template/save, rename, delete and setup; POST
// /api/event/print; GET /api/event/live and log, POST go, mic, music,
// muteall, automix, trim and guard; GET /api/event/check, POST listen,
// confirm, mark, swap and swap/undo and GET hear under it.
admin::kit::RouteGroup Register(std::shared_ptr<const eventplan::Service> events);

// The status of an events failure: 404 for no such event, template,
// segment, swap, input or speech mic and for what is missing (the store,
// the stage, the guard); 409 for a stale save or GO, a template name
// taken, a segment done already, a session gone, a swap undone or moved;
// 400 for a trim's step; 503 without the meters; else 422.
int Status(const base::Error& err);
// A failed events operation answered at its Status: the error's sentence,
// and current when given.
void Fail(httpd::ResponseWriter& w, const base::Error& err, const base::Json* current = nullptr);
// The file name of a printed run of show: the title (else the date) made
// safe, then " run of show.pdf".
std::string RunOfShowFileName(std::string_view title, std::string_view date);

}  // namespace tovanel::eventplan::web
