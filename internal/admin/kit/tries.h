#pragma once
// A throttle of failed tries per client address, one for each door that
// counts them: the administrator login, pairing claims, handoff links and
// mix links. 5 failures within 60 s stop an address at that door only: a
// venue's phones share one address behind its router, so stale links opened
// there must never lock the engineer's login, nor a login's misses a phone.
// The composition root makes one a door for the run and hands each to the
// routes of its door.
//
//   if (!tries.TryAllowed(r)) return TooMany(w);   // changes nothing
//   if (!ok) tries.TryFailed(r);
//   if (!tries.TryCounted(r)) ...                  // a guess that may be right, such as a PIN
//   if (right) tries.TryForgiven(r);

#include "internal/auth/sessions.h"
#include "internal/base/net.h"
#include "internal/httpd/httpd.h"

namespace tovanel::admin::kit {

// The throttle by a name of the caller's choosing (an address as text),
// and by a request's client address (ClientIP).
struct Tries : auth::Throttle {
  bool TryAllowed(const httpd::Request& r);
  void TryFailed(const httpd::Request& r);
  bool TryCounted(const httpd::Request& r);
  void TryForgiven(const httpd::Request& r);
};

// The client's IP address from the connection (never from forwarding
// headers), an IPv4 address carried in IPv6 made plain; invalid when
// unknown.
base::Endpoint ClientIP(const httpd::Request& r);

}  // namespace tovanel::admin::kit
