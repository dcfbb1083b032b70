#include "internal/admin/server.h"

namespace tovanel::admin {

// The embedded web application arrives with its asset table; until then the
// listener serves no pages.
void prepareUI() {}

void Server::serveAsset(httpd::ResponseWriter& w, httpd::Request& r) { httpd::NotFound(w, r); }

}  // namespace tovanel::admin
