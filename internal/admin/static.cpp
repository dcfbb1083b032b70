/*
 * Maps the cleaned request path to an asset name without leading slashes, so "/" and
 * "/./index.html" both reach index.html.
 */
#include "internal/admin/static.h"

#include <string>
#include <string_view>

#include "internal/admin/kit/assets.h"
#include "internal/httpd/path.h"

namespace tovanel::admin {

void ServeUI(httpd::ResponseWriter& w, httpd::Request& r) {
  std::string clean = httpd::CleanPath("/" + r.Path);
  std::string_view name = clean;
  while (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty()) name = "index.html";
  // On false ServeAsset has written nothing, so NotFound can still set the status.
  if (!kit::ServeAsset(w, r, name, "no-cache")) httpd::NotFound(w, r);
}

}  // namespace tovanel::admin
