#pragma once
// The web server's gates in front of the phones' routes: the phone-only
// listener's filter (local_gate.cpp).
//
//   site.Handler = admin::LocalPhoneHandler(links, srv->Handler());

#include <memory>

#include "internal/httpd/httpd.h"

namespace tovanel::phones {
class PhoneLinks;
}

namespace tovanel::admin {

// The handler of the phone-only listener: the paths phones may fetch
// without a login (cloud::Allowed) with GET, HEAD or POST, passed on to
// next (the admin handler) without any login or cookie; "404 page not
// found" for any other. It counts no tries: each link's door behind it
// counts its own, and no other door's stops a phone here. A client other
// than this computer is noted as a phone getting through.
httpd::Handler LocalPhoneHandler(std::shared_ptr<phones::PhoneLinks> links, httpd::Handler next);

}  // namespace tovanel::admin
