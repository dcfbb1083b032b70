#pragma once
// The stage manager's Go link and Go Live's outside triggers. The engineer
// hands one person GO and Back of today's one-GO run: a handoff link of the
// kind "cues" granting only the timeline, opened on a phone at
// /h/{token}/golive, whose every tap goes through the same step machine
// as the Go Live page's own GO. OSC addresses, console buttons and the
// Stream Deck step the run or press the Go panel through StepGoLive and
// PressGoLive, answered in short words.
//
//   golivesm::Context c{.Go = golive_context, .Links = handoff_context};
//   routes.push_back(golivesm::Register(c));
//   triggers.GoLiveStep = [c](ctx, what, name) { return golivesm::StepGoLive(c, ctx, what, name); };
//
// Locks: a tap and StepGoLive take golive::Mu() once, after the link, rate
// and console checks (a tap) or the set-up and edition checks (a trigger),
// and hold it until they answer. The state the phone polls, the link's
// routes, PressGoLive's button look-up and GoLiveButtons take none; the Go
// panel handler PressGoLive runs takes it itself. The buttons service's
// own lock comes after Mu() (the song's tempo is set under it).

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/handoff/web/web.h"
#include "internal/showweb/golive/golive.h"

namespace tovanel::httpd {
class ResponseWriter;
class Request;
}  // namespace tovanel::httpd
namespace tovanel::handoff {
struct Link;
}

namespace tovanel::showweb::golivesm {

struct Context {
  // Go Live: the service plans, the stage service, the edition, the log.
  golive::Context Go{};
  // The phone links' side: the handoff store, the failed-tries throttle,
  // the phone addresses, the phones seen and the console as phones see it.
  handoff::web::Context Links{};
  // Sets the effects' tempo (the buttons service's), with who set it; its
  // refusal's text goes into the words. Unset: no buttons service.
  std::function<base::Error(const assistant::Context& ctx, double bpm, std::string_view who)> SetTempo{};
  // The console's name for a strip path, as the cue pages show it; unset:
  // a lead is matched by its label only.
  std::function<std::string(std::string_view path)> StripName{};
};

// ---- The link ----

// A link that steps the run: kind "cues" with the timeline granted (the
// theater's stage manager link is "cues" too, without it).
bool IsGoLink(const handoff::Link& l);

// The seven routes: the engineer's make, take back, open link and QR
// (POST and GET /api/golive/handoff, GET /api/golive/handoff/qr) and the
// phone's page, script, state and taps (GET /h/{token}/golive and
// /golive.js, GET and POST /api/h/{token}/timeline).
admin::RouteGroup Register(Context c);

// The embedded file ui/<name> as it stands, whatever the request: that
// Content-Type, Cache-Control "no-store", or 404 "not found".
void SMGoFile(httpd::ResponseWriter& w, std::string_view name, std::string_view content_type);
// The same under ui/editions/theater/ (the theater's stage manager page).
void SMFile(httpd::ResponseWriter& w, std::string_view name, std::string_view content_type);

// ---- The outside triggers ----

// "no show is planned: plan one on the Set list page" (standard), else
// with "service" and "Service".
base::Error NotPlanned(const Context& c);

// One step of today's run from outside: what is "go", "back" or "lead"
// (name: the lead, matched by label, then by the strip's console name).
// The words for the trigger to show, or why not.
base::Result<std::string> StepGoLive(const Context& c, const assistant::Context& ctx, std::string_view what,
                                     std::string_view name);

// Presses the Go panel button of today's service with that id or label
// (any case, trimmed, first in panel order) through the Go panel handler.
base::Result<std::string> PressGoLive(const Context& c, const assistant::Context& ctx, std::string_view name);

// Today's Go panel's labels in panel order; none without a service.
std::vector<std::string> GoLiveButtons(const Context& c);

// Whether StepGoLive steps a service now: Go Live is set up, the edition
// steps the service timeline, and there is a service to run.
bool StepsToday(const Context& c);

}  // namespace tovanel::showweb::golivesm
