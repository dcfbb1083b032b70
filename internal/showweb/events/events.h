#pragma once
// The events edition's routes over the engine core's one events store
// (events.json beside services.json): the runs of show as the pages read
// them, an event saved whole against the revision it was read at, started
// from a template, deleted or walked again from the top, the live sound's
// settings, the user's own templates with the setup that goes on stage for
// an event, and the run of show printed.
//
//   routes.push_back(showweb::EventRoutes({.Stage = core.Stage, .Events = core.Events, .Home = home, .Log = log}));
//
// The store checks and locks everything itself; these routes hold nothing
// between requests.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/httpd/httpd.h"
#include "internal/stage/roster/bandhome.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
}
namespace tovanel::eventplan {
class Store;
}
namespace tovanel::feedback {
struct Engine;
}

namespace tovanel::showweb {

class MicCheck;

struct EventPages {
  // The stage service: its rack lock holds the edits, its band file in use
  // is the event's setup; may be absent.
  std::shared_ptr<stage::Service> Stage{};
  // The events store; absent: every route answers 404 (kNoEventStore).
  std::shared_ptr<eventplan::Store> Events{};
  // Where band files go and how one is put on stage.
  stage::BandHome Home{};
  std::shared_ptr<base::Logger> Log{};
  // Ends a macro still playing before a live plan goes to the console; may
  // be absent (no macros).
  std::function<void()> FinishPlaying{};
  // The Mic Check's listening session; EventRoutes makes the group's own
  // when none is given.
  std::shared_ptr<MicCheck> Check{};
  // The feedback guard: the Live page's per-mic switch; absent when the
  // engine runs none.
  std::shared_ptr<feedback::Engine> Guard{};
};

inline constexpr std::string_view kNoEventStore =
    "the run of show is kept next to the assistant's undo history (assistant.journal): turn that on in the config";

// GET and POST /api/event, POST new, delete, reset and settings under it;
// POST /api/event/template/save, rename, delete and setup; POST
// /api/event/print; GET /api/event/check, POST listen and confirm and GET
// hear under it.
admin::RouteGroup EventRoutes(EventPages p);

// The events store, or none after the 404 (written when w is given).
eventplan::Store* EventStore(const EventPages& p, httpd::ResponseWriter* w);
// A failed events store operation: 404 for no such event or template, 409
// for a stale save or a template name taken, else 422; the error's
// sentence, and current when given.
void EventFail(httpd::ResponseWriter& w, const base::Error& err, const base::Json* current = nullptr);
// The name (band) of the band file on stage, "" without a stage, a band
// file or when it doesn't load.
std::string CurrentSetupName(const stage::Service* stage);
// The folder the template set-ups write to: "my-templates" in the bands
// folder (the configuration's, else beside events.json).
std::string TemplateBandsDir(const EventPages& p);
// The file name of a printed run of show: the title (else the date) made
// safe, then " run of show.pdf".
std::string RunOfShowFileName(std::string_view title, std::string_view date);

}  // namespace tovanel::showweb
