#pragma once
// The cue library's routes, on the services they use alone.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/serviceplan/service.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::httpd {
class ResponseWriter;
}
namespace tovanel::cues {
class Importer;
}
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::cues::web {

// One macro as the cue editor offers it.
struct MacroBrief {
  std::string ID{};
  std::string Name{};
};

// The macro manager as the cue pages ask it; absent: no macros.
struct CueMacros {
  std::function<std::vector<MacroBrief>()> List{};        // in the manager's order
  std::function<std::string(std::string_view id)> Name{};  // "" for no such macro
};

struct Context {
  // The stage service: its rack lock, its cue targets and the preview's
  // planner; absent: the view's lists are empty and the preview refuses.
  std::shared_ptr<stage::Service> Stage{};
  // The service plans, which keep the cue library; absent: 404.
  std::shared_ptr<serviceplan::Store> Services{};
  std::optional<CueMacros> Macros{};
  // Whether console backups are kept here (a cue may load one).
  bool Backups = false;
  // The run-sheet reader the editor names; may be absent.
  std::shared_ptr<const cues::Importer> Reader{};
  std::shared_ptr<base::Logger> Log{};
};

// GET /api/cues (the editor's data) and /api/cues/search; POST
// /api/cues/save, /delete, /groups, /groups/delete and /preview.
admin::kit::RouteGroup Register(Context c);

// A naming function for people's eyes: a target path's label as the stage
// service lists it now (read once, here), else a macro's name, else the text.
std::function<std::string(std::string_view)> CueNamer(const Context& c);
// The macro's name, "" without a macro manager or such a macro.
std::string CueName(const Context& c, std::string_view id);

// What the cue preview and Go Live share.
//
// The service whose Go panel is in use: the one of that id (its absence is
// the store's not-found error); without an id today's (the store's clock),
// else the first dated today or later, else the last one, none without
// services. A store that can't be read is its error.
base::Result<std::optional<serviceplan::Service>> PanelService(serviceplan::Store& plans, std::string_view id = "");
// Whether the console holds the card that plays house music: the text of
// /cards/$type is exactly "WLIVE". False without a stage service, its
// change service or that one's state cache.
bool HasHouseCard(const stage::Service* svc);
// Go Live's readiness (stage::GoLiveNeeds): false when its 404 is written;
// nothing is written when true.
bool GoLiveReady(const serviceplan::Store* plans, const stage::Service* stage, httpd::ResponseWriter& w);

}  // namespace tovanel::cues::web
