// A virtual console made from one of the engine's backups, offered on every
// row of the backups page.

#include <nlohmann/json.hpp>

#include <string>

#include "internal/admin/answer.h"
#include "internal/base/log.h"
#include "internal/toolsweb/internal.h"
#include "internal/toolsweb/toolsweb.h"
#include "internal/virtualwing/manager.h"

namespace tovanel::toolsweb {

namespace {

void VirtualNew(const Pages&, admin::Server& srv, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!srv.Virtual) return admin::PlainError(w, "virtual consoles need the assistant (on by default)", 404);
  std::string from, backup, name;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "from", from);
        base::ReadField(j, "backup", backup);
        base::ReadField(j, "name", name);
      })) {
    return;
  }
  if (from != "backup") return admin::Fail(w, base::NewError("a new virtual WING is made from a backup here"));
  auto [wing, err] = srv.Virtual->FromBackup(name, backup, "", std::nullopt);
  if (!wing) return admin::Fail(w, err);
  base::LoggerOr(srv.Log).Info("admin: virtual WING made from a backup",
                               {{"id", wing->ID}, {"backup", backup}, {"remote", detail::Remote(r)}});
  base::Json out{{"wing", *wing}};
  // The console was made; only the setup that travels with the backup
  // didn't come along.
  if (err) out["warning"] = err.Message();
  admin::WriteJSON(w, out);
}

}  // namespace

void RouteVirtualNew(const Pages& pages, admin::Server& srv, httpd::Router& t) {
  detail::On(t, pages, srv, "POST /api/virtual/new", VirtualNew);
}

}  // namespace tovanel::toolsweb
