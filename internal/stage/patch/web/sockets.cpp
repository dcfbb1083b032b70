// The socket picker's read: every socket box, every source with its socket
// and the sockets that more than one source uses.

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/stage/patch/socketboxes.h"
#include "internal/stage/patch/web/routes.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::patch::web {

namespace {

// Reading is always allowed, the rack locked or not.
void SocketMap(const Context& c, httpd::ResponseWriter& w) {
  Service* svc = stage::web::StageOr404(c.Stage, w);
  if (!svc) return;
  auto m = patch::Sockets(*svc);
  if (!m) return admin::kit::Fail(w, m.error());
  admin::kit::WriteJSON(w, *m);
}

}  // namespace

void RouteSockets(const std::shared_ptr<const Context>& c, httpd::Router& t) {
  On(t, c, "GET /api/stage/sockets", mark::kAnyPhone,
     [](const Context& c, httpd::ResponseWriter& w, httpd::Request&) { SocketMap(c, w); });
}

}  // namespace tovanel::stage::patch::web
