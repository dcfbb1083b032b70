#pragma once
// The guides' routes: the built-in guides and a band's own beside its band
// file, on the stage service alone.

#include <memory>
#include <string>
#include <string_view>

#include "internal/admin/kit/routes.h"

namespace tovanel::stage {
class Service;
}

namespace tovanel::guides::web {

struct Context {
  // The band file in use, whose folder holds the band's guides; absent:
  // only the built-in guides are served.
  std::shared_ptr<stage::Service> Stage{};
};

// GET /api/guides, /guides (to the page that lists them), /guides/guide.css,
// /guides/{name} (and its .md) and /guides/band/{file...}.
admin::kit::RouteGroup Register(Context c);

// A band guide's page with its style sheet link and its bar's ways back led
// up as from /guides/{name}: one "../" more per "/" in file, and one more.
std::string BandGuideLinks(std::string page, std::string_view file);

}  // namespace tovanel::guides::web
