#pragma once
// The catch-all route that serves the embedded web application under its
// paths; the pack and the serving of one asset are the web kit's
// (kit/assets.h).

#include "internal/httpd/httpd.h"

namespace tovanel::admin {

// The catch-all "GET /": the request path cleaned, "" as "index.html",
// served with "no-cache"; 404 "404 page not found" for anything else.
void ServeUI(httpd::ResponseWriter& w, httpd::Request& r);

}  // namespace tovanel::admin
