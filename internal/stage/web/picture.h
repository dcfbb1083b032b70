#pragma once
// A stored picture served straight from its file, with the conditional and
// range requests a browser makes of a large photo.

#include <functional>
#include <string>

#include "internal/httpd/httpd.h"

namespace tovanel::stage::web {

// Serves a picture file from disk: Content-Type type, "private, no-cache",
// a Content-Security-Policy of "default-src 'none'", Last-Modified from the
// file, 304 for If-Modified-Since, one byte range honoured. A file that
// cannot be opened is answered by missing.
void ServePicture(httpd::ResponseWriter& w, httpd::Request& r, const std::string& path, const std::string& type,
                  const std::function<void(httpd::ResponseWriter&, httpd::Request&)>& missing);

}  // namespace tovanel::stage::web
