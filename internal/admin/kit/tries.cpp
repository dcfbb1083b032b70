/*
 * Counts tries per client IP by turning each request into one throttle key.
 */
#include "internal/admin/kit/tries.h"

#include "internal/base/prefix.h"

namespace tovanel::admin::kit {

base::Endpoint ClientIP(const httpd::Request& r) {
  // Requests without a valid remote address all share this one key.
  if (!r.Remote.IsValid()) return {};
  return base::Unmap(r.Remote).WithPort(0);
}

bool Tries::TryAllowed(const httpd::Request& r) { return Allowed(ClientIP(r).Address()); }
void Tries::TryFailed(const httpd::Request& r) { Failed(ClientIP(r).Address()); }
bool Tries::TryCounted(const httpd::Request& r) { return Attempt(ClientIP(r).Address()); }
void Tries::TryForgiven(const httpd::Request& r) { Forgive(ClientIP(r).Address()); }

}  // namespace tovanel::admin::kit
