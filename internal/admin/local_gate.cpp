// The phone-only listener's filter in front of the admin handler: on this
// listener a phone sees only its own link's page: no setting, no other
// page, and no way to log in.

#include "internal/admin/kit/request.h"
#include "internal/admin/kit/tries.h"
#include "internal/admin/phone_gate.h"
#include "internal/base/clock.h"
#include "internal/cloud/cloud.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phone_local.h"

namespace tovanel::admin {

namespace {

bool PhoneMethod(std::string_view m) { return m == "GET" || m == "HEAD" || m == "POST"; }

}  // namespace

httpd::Handler LocalPhoneHandler(std::shared_ptr<phones::PhoneLinks> links, httpd::Handler next) {
  return [links = std::move(links), next = std::move(next)](httpd::ResponseWriter& w, httpd::Request& r) {
    // Anything else answers exactly as a path that isn't there.
    if (!cloud::Allowed(r.Path) || !PhoneMethod(r.Method)) return httpd::NotFound(w, r);
    base::Endpoint client = kit::ClientIP(r);
    // This computer's own browser is no phone getting through.
    if (links->Local && client.IsValid() && !client.IsLoopback()) {
      links->Local->MarkSeen(base::ClockOr(links->clock).Now());
    }
    r.Header.Del("Authorization");
    r.Header.Del("Cookie");
    r.SetValue(kit::kSideDoorKey, true);
    next(w, r);
  };
}

}  // namespace tovanel::admin
