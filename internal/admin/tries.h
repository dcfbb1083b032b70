#pragma once
// The one throttle of failed tries per client address, shared by the
// administrator login, mix links, pairing claims and handoff links: 5
// failures within 60 s stop an address. The composition root makes one for
// the run and hands it to the login and to every route that counts tries.
//
//   if (!tries.TryAllowed(r)) return TooMany(w);   // changes nothing
//   if (!ok) tries.TryFailed(r);
//   if (!tries.TryCounted(r)) ...                  // a guess that may be right, such as a PIN
//   if (right) tries.TryForgiven(r);

#include "internal/auth/sessions.h"
#include "internal/base/net.h"
#include "internal/httpd/httpd.h"

namespace tovanel::admin {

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

}  // namespace tovanel::admin
