#pragma once
// The web server's gates in front of the phones' routes: the paired
// phones' (phone_gate.cpp) and the phone-only listener's filter
// (local_gate.cpp).
//
//   auto gate = admin::PhoneGate(phones, false, srv->SessionHandler());
//   site.Handler = admin::LocalPhoneHandler(links, srv->Handler());

#include <memory>

#include "internal/httpd/httpd.h"

namespace tovanel::phones {
class PhoneLinks;
class Phones;
}  // namespace tovanel::phones

namespace tovanel::admin {

// The one handler of paired phones' requests: the claim of a code, the
// session check, the phone's rate limit, the body checks, its own view,
// the role's permissions, then routes (the route table as the phone).
// direct: the rig's own address rather than the cloud relay. Without a
// pairing store every request answers 404.
httpd::Handler PhoneGate(std::shared_ptr<phones::Phones> phones, bool direct, httpd::Handler routes);

// The handler of the phone-only listener: the paths phones may fetch
// without a login (cloud::Allowed) with GET, HEAD or POST, passed on to
// next (the admin handler) without any login or cookie; "404 page not
// found" for any other. It counts no tries: each link's door behind it
// counts its own, and no other door's stops a phone here. A client other
// than this computer is noted as a phone getting through.
httpd::Handler LocalPhoneHandler(std::shared_ptr<phones::PhoneLinks> links, httpd::Handler next);

}  // namespace tovanel::admin
