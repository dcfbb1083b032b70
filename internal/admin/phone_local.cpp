#include "internal/admin/phone_local.h"

#include "internal/admin/server.h"
#include "internal/cloud/cloud.h"

namespace tovanel::admin {

void PhoneLocal::SetUp(bool up, const base::Error& err) {
  std::lock_guard lock(mu_);
  v_.Up = up;
  v_.Error = err ? err.Message() : std::string();
}

void PhoneLocal::Seen(std::string_view from, base::Time at) {
  std::lock_guard lock(mu_);
  v_.LastSeen = at;
  v_.LastFrom = std::string(from);
}

PhoneLocal::View PhoneLocal::Now() const {
  std::lock_guard lock(mu_);
  return v_;
}

httpd::Handler Server::LocalPhoneHandler() {
  // Only what a phone may fetch without a login is served on the phone
  // listener; everything else isn't there at all.
  return [this, next = Handler()](httpd::ResponseWriter& w, httpd::Request& r) {
    if (!cloud::Allowed(r.Path)) return httpd::NotFound(w, r);
    if (PhoneLocal) PhoneLocal->Seen(r.Remote.Address(), base::Now());
    next(w, r);
  };
}

}  // namespace tovanel::admin
