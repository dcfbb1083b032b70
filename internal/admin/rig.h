#pragma once
// The rig's own address: the handler behind the tunnel program's loopback
// listener (RigHandler), and its pieces for this package's files and tests:
//
//   if (CrossSite(r)) ...                         // a POST from another site
//   RigPage(w, 404, "Not found", "");             // one small page of its own
//   RigFile(w, r, "style.css", "public, max-age=300");
//
// A paired phone there carries its session token in the cookie tov_phone,
// which goes only with the requests under its own "/phone/<id>/".

#include <memory>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/httpd/httpd.h"

namespace tovanel::phones {
class Phones;
}

namespace tovanel::admin {

// The handler on the tunnel's loopback address: the shared files its pages
// need, the claim page of a pairing code, and a paired phone's own copy of
// the web application, whose API calls go to gate (a direct phone gate,
// PhoneGate). Both are held weakly: what the route table holds may hold
// the tunnel's site that serves this handler. Once either is gone it
// answers 503.
httpd::Handler RigHandler(std::weak_ptr<const phones::Phones> phones, std::weak_ptr<const httpd::Handler> gate);

// Whether the request comes from another site: a Sec-Fetch-Site other than
// same-origin or none, else an Origin other than "https://" and its Host.
bool CrossSite(const httpd::Request& r);

// One page: the title (escaped) in the title and the heading, the body HTML
// as given, the cookie (a Set-Cookie value; "" for none) set first.
void RigPage(httpd::ResponseWriter& w, int status, std::string_view title, std::string_view body,
             std::string_view cookie = "");

// One file of the embedded web application under its name in the asset
// table; 405 for a method other than GET and HEAD, "Not found" for the
// sources and tests and for names the table lacks.
void RigFile(httpd::ResponseWriter& w, const httpd::Request& r, std::string_view name, std::string_view cache);

// A new phone session token: 32 random bytes in unpadded URL-safe base64.
base::Result<std::string> NewPhoneToken();

// The Set-Cookie value of the phone's session: only for its own path, for
// the whole seconds the session has left (at least 1).
std::string PhoneCookie(std::string_view token, std::string_view id, base::Time expires, base::Time now);

// The claim page of the code: its look (GET, HEAD) and its claim (POST).
// client is the phone's address as text, key the name its failed tries are
// counted under (in the phones' tries).
void RigClaim(const phones::Phones& phones, httpd::ResponseWriter& w, httpd::Request& r, const std::string& code,
              const std::string& client, const std::string& key);

// One request under the phone's own path: rest is what follows
// "/phone/<id>/". Its API calls go on to gate with the cookie's token.
void RigApp(const phones::Phones& phones, httpd::ResponseWriter& w, httpd::Request& r, const httpd::Handler& gate,
            const std::string& id, std::string_view rest, const std::string& client);

}  // namespace tovanel::admin
