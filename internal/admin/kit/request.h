#pragma once
// Who is asking, as the routes of every feature read it from a request: the
// marks the engine's own doors put on it (the cloud relay, the phone gates),
// the name a change is recorded under, and the change service's context.
//
//   auto done = svc.Set(admin::kit::ChangeContext(r), reason, changes);  // done->Entry, or why not
//   log.Info("lock added", {{"by", admin::kit::LockUser(r)}});
//   if (admin::kit::ThroughRelay(r)) ...   // a paired phone that came through the cloud
//
// Work that goes on after the client has gone gives its own stop and keeps
// the request's caller: admin::kit::ChangeContext(r, work.get_token()).
//
// The change service's context and caller are only named here, so that the
// many routes that never change the console don't parse the service: a file
// that calls ChangeContext or reads kCallerKey includes
// internal/assistant/service.h itself.

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "internal/httpd/httpd.h"

namespace tovanel::assistant {
struct Caller;
struct Context;
}  // namespace tovanel::assistant
namespace tovanel::pairing {
struct Session;
}  // namespace tovanel::pairing

namespace tovanel::admin::kit {

// A request that the engine's own cloud relay handed to the web server. Only
// such requests keep the headers X-Tovanel-Via and X-Tovanel-Near; the relay
// marks them with MarkRelayed.
struct RelayMark {
  bool Near = false;  // the phone shares the engine's public address
};
inline const httpd::ContextKey<RelayMark> kRelayKey{"relay"};

// Marks a request as handed on by the engine's own relay: X-Tovanel-Via
// "relay", and X-Tovanel-Near "1" when near.
void MarkRelayed(httpd::Request& r, bool near);

// Put on a request by the engine's other doors (the phone-only listener,
// the tunnel site) before they hand it on: both hand in requests from
// loopback, so what only this computer's own clients may do without a
// login is never done through them.
inline const httpd::ContextKey<bool> kSideDoorKey{"side door"};

// Put on a request by the phone gate when it comes from a paired phone
// (beside the phone's pairing session); the event stream then sends no OSC.
inline const httpd::ContextKey<bool> kPairedPhoneKey{"paired phone"};
// The paired phone's pairing session, put on its requests beside
// kPairedPhoneKey.
inline const httpd::ContextKey<pairing::Session> kPhoneSessionKey{"phone session"};

// Put on a paired phone's requests by a gate built for the rig's own
// address (straight, not through the cloud relay).
inline const httpd::ContextKey<bool> kDirectKey{"phone direct"};
// Who a request's console changes are made as, and limited by: the phone
// gate puts the phone's name and its role's access here.
inline const httpd::ContextKey<assistant::Caller> kCallerKey{"caller"};

// Whether the request is a paired phone's (it carries a phone session) that
// came through the cloud relay rather than straight over the local network.
bool ThroughRelay(const httpd::Request& r);

// The name a paired phone's actions are recorded under: its name and
// " (phone)", "Phone abcd (phone)" while it has none.
std::string PhoneActor(const pairing::Session& s);

// The name the changes a person makes from their own link's page on their
// phone are recorded under: their name and " (phone)", as a paired phone's.
std::string LinkActor(std::string_view person);

// The name under which the request's action is recorded: a paired phone's
// (PhoneActor), else the login's user name, else "".
std::string LockUser(const httpd::Request& r);

// The client's address for the log lines.
std::string Remote(const httpd::Request& r);
// Whether the request asks for a preview only (?preview=1).
bool Preview(const httpd::Request& r);
// A whole number of 0 or more written in plain digits, as a query or a
// header writes it, else none.
std::optional<int64_t> Whole(std::string_view s);

// The user name and password of an HTTP Basic "Authorization" header.
std::optional<std::pair<std::string, std::string>> BasicAuth(const httpd::Request& r);

// The change service's context of a request: its stop, and who it is made
// as when the request carries a caller. Console changes made under it are
// recorded under that name and limited by that role.
assistant::Context ChangeContext(const httpd::Request& r);
assistant::Context ChangeContext(const httpd::Request& r, std::stop_token stop);

}  // namespace tovanel::admin::kit
