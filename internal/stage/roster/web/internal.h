#pragma once
// What the roster's route files share (this folder's .cpp files only).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/routes.h"
#include "internal/admin/kit/versions.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/httpd/httpd.h"
#include "internal/stage/roster/bandhome.h"
#include "internal/stage/roster/web/web.h"
#include "internal/stage/service.h"

namespace tovanel::stage {
namespace roster { struct Added; }
}

namespace tovanel::stage::roster::web {

using Handlers = admin::kit::Routes<Context>;

// Each file's routes (roster.cpp, sourceedit.cpp, sourcelist.cpp).
void RouteRoster(Handlers& on);
void RouteSourceEdit(Handlers& on);
void RouteSourceList(Handlers& on);
void RouteBands(Handlers& on);
void RouteDiscover(Handlers& on);
void RoutePeople(Handlers& on);
void RouteLibrary(Handlers& on);

// Where the band files live, for the stage's band rules.
BandHome HomeOf(const Context& c);
// Puts the band file at path on stage (stage::UseBand), then, when assign,
// the quiet assignment of its inputs to the nearest boxes: the answer's
// "assigned" and the error.
std::pair<base::Json, base::Error> UseBand(const Context& c, Service& svc, const std::string& path, bool assign);

// The band file a source editor's page read ("rig" as its read gave it),
// none when the body has none; a rig not in text is refused.
std::optional<std::string> SentRig(const base::Json& body);

// The answer after adding players or inputs: the error, or the add (logged
// unless a preview).
void AddResult(const Context& c, httpd::ResponseWriter& w, httpd::Request& r, const base::Result<Added>& got,
               bool preview);

}  // namespace tovanel::stage::roster::web
