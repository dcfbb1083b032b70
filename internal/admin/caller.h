#pragma once
// The change service's context of a request: its stop, and who it is made
// as when the request carries a caller (a paired phone's name and role, put
// on by the phone gate). Console changes made under it are recorded under
// that name and limited by that role.
//
//   auto [entry, err] = svc.Apply(admin::ChangeContext(r), reason, changes);

#include "internal/assistant/service.h"
#include "internal/httpd/httpd.h"

namespace tovanel::admin {

assistant::Context ChangeContext(const httpd::Request& r);

}  // namespace tovanel::admin
