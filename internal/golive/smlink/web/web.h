#pragma once
// The stage manager's Go link's routes: made, shown, drawn as a QR code and
// taken back by the engineer; the phone's page at /h/{token}/golive, its
// polled state and its GO and Back taps, each checked against the link and
// then carried out as a move of the run. And what both stage manager
// links do on a phone (this one and the theater's).
//
//   golive::smlink::web::Context c{.Go = run, .Links = handoff_context};
//   routes.push_back(golive::smlink::web::Register(c));

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/admin/kit/routes.h"
#include "internal/handoff/web/web.h"
#include "internal/golive/run.h"

namespace tovanel::phones {
class PhoneLinks;
}
namespace tovanel::httpd {
class ResponseWriter;
class Request;
}  // namespace tovanel::httpd
namespace tovanel::handoff {
struct Link;
class Store;
}  // namespace tovanel::handoff

namespace tovanel::golive::smlink::web {

struct Context {
  // Go Live's run: the service plans, the stage service, the edition, the log.
  std::shared_ptr<const Run> Go{};
  // The phone links' side: the handoff store, the failed-tries throttle,
  // the phone addresses, the phones seen and the console as phones see it.
  handoff::web::Context Links{};
};

// The seven routes: the engineer's make, take back, open link and QR
// (POST and GET /api/golive/handoff, GET /api/golive/handoff/qr) and the
// phone's page, script, state and taps (GET /h/{token}/golive and
// /golive.js, GET and POST /api/h/{token}/timeline).
admin::kit::RouteGroup Register(Context c);

// The current edition's id: Go Live's, else the stage service's, else the
// settings'.
std::string Edition(const Context& c);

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
// 404 "no such link" otherwise. Taken back, it is logged as `taken` (with
// its name and remote) and answered {"ok": true}, with a "warning" saying
// it isn't saved yet when the save failed (the link has stopped all the
// same, until a restart before the next save). A link the store couldn't
// take back (its file unreadable) is refused 500 in words.
void TakeBack(handoff::Store& handoffs, httpd::ResponseWriter& w, const std::string& token,
              bool (*fits)(const handoff::Link&), const std::shared_ptr<base::Logger>& log, std::string_view taken,
              const std::string& remote);

// The link's QR code for base + path(link) (taken back or ended, still
// drawn: the card may show it until it redraws), the base from the request's
// "base" as the phone links pick it: 404 "no such link" (plain) without a
// token or for one `fits` refuses, an image/png otherwise.
void PhoneLinkQR(handoff::Store& handoffs, phones::PhoneLinks& links, httpd::ResponseWriter& w, httpd::Request& r,
                 bool (*fits)(const handoff::Link&), std::string (*path)(const handoff::Link&));

}  // namespace tovanel::golive::smlink::web
