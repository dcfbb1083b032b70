#include "internal/admin/server.h"
#include "internal/admin/static.h"

namespace tovanel::admin {

// Builds the asset table now, so the first page load finds it ready.
void prepareUI() { (void)uiAssets(); }

void Server::serveAsset(httpd::ResponseWriter& w, httpd::Request& r) { serveUI(w, r); }

}  // namespace tovanel::admin
