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
// and hold it until they answer. The state the phone polls holds it only
// while it follows undos, as the Go Live view does; the link's routes,
// PressGoLive's button look-up and GoLiveButtons take none, and the Go
// panel handler PressGoLive runs takes it itself. The buttons service's
// own lock comes after Mu() (the song's tempo is set under it).

#include <functional>
#include <memory>
#include <optional>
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
class Store;
}  // namespace tovanel::handoff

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

// ---- What both stage manager links do on a phone ----
// The Go link here and the theater's link share their checks and taps'
// start; each keeps its own texts, passed in.

// The request's link when `fits` says it may call this page; else, once
// Resolve has written its refusal or the link is of another kind, none. A
// link of another kind is warned as `warning` (with who and remote) and
// answered 403 with `refusal` as the error, with "gone" true when `gone`
// (the page then locks instead of trying again).
std::optional<handoff::Link> PhoneLink(const handoff::web::Context& links, httpd::ResponseWriter& w, httpd::Request& r,
                                       bool (*fits)(const handoff::Link&), const std::shared_ptr<base::Logger>& log,
                                       std::string_view warning, std::string_view refusal, bool gone);

// A tap of a stage manager link, as the body and the link have it.
struct PhoneTap {
  std::string Do;      // "go" or "back"
  std::string At;      // where the phone saw the show
  std::string Who;     // the link's actor
  std::string Remote;  // the request's address
};

// The tap's start: "do" and "at" read from the body; a kind other than
// "go" or "back" refused 403 "this link can only GO and go Back" and
// warned as `refused` (with who, do and remote) before the link's
// allowance, so it costs no turn; then the allowance, 429 "one moment:
// wait a second between taps" with Retry-After "2". None once refused.
std::optional<PhoneTap> StartTap(handoff::Store& handoffs, const handoff::Link& l, httpd::ResponseWriter& w,
                                 httpd::Request& r, const std::shared_ptr<base::Logger>& log, std::string_view refused);

// Takes back the link with that token when `fits` says it is this card's:
// 404 "no such link" otherwise, 500 with the store's error, else logged as
// `taken` (with its name and remote) and answered {"ok": true}.
void TakeBack(handoff::Store& handoffs, httpd::ResponseWriter& w, const std::string& token,
              bool (*fits)(const handoff::Link&), const std::shared_ptr<base::Logger>& log, std::string_view taken,
              const std::string& remote);

// The link's QR code for base + path(link) (taken back or ended, still
// drawn: the card may show it until it redraws), the base from the request's
// "base" as the phone links pick it: 404 "no such link" (plain) without a
// token or for one `fits` refuses, an image/png otherwise.
void PhoneLinkQR(handoff::Store& handoffs, admin::PhoneLinks& links, httpd::ResponseWriter& w, httpd::Request& r,
                 bool (*fits)(const handoff::Link&), std::string (*path)(const handoff::Link&));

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
