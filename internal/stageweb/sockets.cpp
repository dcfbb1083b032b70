// The socket picker's read: every socket box, every source with its socket
// and the sockets that more than one source uses.

#include <nlohmann/json.hpp>

#include "internal/admin/kit/answer.h"
#include "internal/stage/patch/socketboxes.h"
#include "internal/stageweb/internal.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

namespace {

// Reading is always allowed, the rack locked or not.
void SocketMap(const Pages& p, httpd::ResponseWriter& w) {
  stage::Service* svc = detail::StageOr404(p.Stage, w);
  if (!svc) return;
  auto m = stage::Sockets(*svc);
  if (!m) return admin::Fail(w, m.error());
  admin::WriteJSON(w, *m);
}

}  // namespace

void RouteSockets(const Pages& pages, const Web&, httpd::Router& t) {
  auto p = std::make_shared<const Pages>(pages);
  t.Handle("GET /api/stage/sockets", [p](httpd::ResponseWriter& w, httpd::Request&) { SocketMap(*p, w); });
}

}  // namespace tovanel::stageweb
