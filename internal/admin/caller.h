#pragma once
// The change service's context of a request: its stop, and who it is made
// as when the request carries a caller (a paired phone's name and role, put
// on by the phone gate). Console changes made under it are recorded under
// that name and limited by that role.
//
//   auto [entry, err] = svc.Apply(admin::ChangeContext(r), reason, changes);
//
// Work that goes on after the client has gone gives its own stop and keeps
// the request's caller: admin::ChangeContext(r, work.get_token()).

#include <stop_token>

#include "internal/assistant/service.h"
#include "internal/httpd/httpd.h"

namespace tovanel::admin {

assistant::Context ChangeContext(const httpd::Request& r);
assistant::Context ChangeContext(const httpd::Request& r, std::stop_token stop);

}  // namespace tovanel::admin
