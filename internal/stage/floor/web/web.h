#pragma once
// The floorplan library's and the plan files' routes, on the services they
// use alone, and the JSON file downloads they share.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/admin/kit/largebody.h"
#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/httpd/httpd.h"
#include "internal/stage/floor/gig.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::band {
struct CableSheet;
struct PrintOptions;
}
namespace tovanel::stage {
class RunTables;
class Service;
}

namespace tovanel::stage::floor::web {

// The console connected now, as the floorplan library sees it.
struct ConnectedConsole {
  std::string Identity;  // the console record's key: its name, a blank and its serial number
  std::string Name;      // the console's own name
};

// A plan somebody shared with this engine.
struct SharedPlan {
  std::string Kind{};   // "floorplan", or a stage plot's kind
  std::string Title{};
  std::string Data{};   // the shared content: a JSON object whose "plan" holds the file
};

struct Context {
  std::shared_ptr<Service> Stage{};  // absent: every route answers 404
  std::shared_ptr<base::Logger> Log{};
  // The console connected now; unset or none: no console is connected.
  std::function<std::optional<ConnectedConsole>()> Console{};
  // The gear catalogue's kinds and what each links to in the plan (kind id
  // to link word); unset: imports refuse, as with a catalogue that failed
  // to load.
  std::function<base::Result<std::map<std::string, std::string>>()> GearLinks{};
  // Called once after a stage-plot import or version load was applied.
  std::function<void()> PlotSaved{};
  // Reads a plan shared with this engine by its id; unset: plan sharing is off.
  std::function<base::Result<SharedPlan>(std::string_view id)> Shared{};
  // Where the current gig comes from.
  GigSources Gigs{};
  // The edition in use, for a page that names none; unset: "".
  std::function<std::string()> Edition{};
  // The gear catalogue's kinds that go on the stage plot (kind id to name);
  // unset: the plot's gear is refused, as with a catalogue that failed to
  // load.
  std::function<base::Result<std::map<std::string, std::string>>()> PlotKinds{};
  // Hands the catalogue's names and footprints to the stage service's
  // tables (none without one) and the band package (the cable sheet names
  // gear by them); called when the routes are registered. Unset: nothing is
  // handed over.
  std::function<void(RunTables*)> HandOverGear{};
  // Sets the units lengths are shown in ("ft" or "m") and answers the
  // request; unset: 404.
  std::function<void(httpd::ResponseWriter&, httpd::Request&, std::string_view units)> SetUnits{};
  // Prints the room's cable sheet; unset: band::PrintCables.
  std::function<base::Result<std::string>(const band::CableSheet&, const band::PrintOptions&)> PrintCables{};
  // The turn the photo upload and the plan imports take to read their body:
  // the engine's one; a gate of these routes' own until the wiring gives it.
  std::shared_ptr<admin::kit::LargeBodyGate> LargeBodies = std::make_shared<admin::kit::LargeBodyGate>();
};

// The floorplan library: GET and POST /api/floorplans, duplicate, rename,
// delete, restore, default, export, import, from-share, use and use/undo;
// plan files of the venue in use and of the stage plot: export, import and
// saved versions under /api/stage/floorplan and /api/stage/plotfile; the
// stage plot from the set-up page: POST /api/stage/place and /api/stage/size;
// POST /api/venues, /api/venues/select, /api/venues/use and
// /api/venues/rename; the floorplan page: its view, the photo, dim layer and
// scale, the stage boxes, players, rooms, console and wireless marks; the
// room editor: gear, units, cables, slack, the room's cable sheet as a PDF,
// areas, size, squaring the photo, fitting the stage plot to the room and
// the plot's gear.
admin::kit::RouteGroup Register(Context c);

// A download's file name: the name trimmed, / \ : * ? " < > | and control
// characters made "-", then a blank, the kind and ".json"; the kind and
// ".json" alone for a blank name.
std::string FileName(std::string_view name, std::string_view kind);
// The value as an indented JSON file download under that name.
void WriteDownload(httpd::ResponseWriter& w, const base::Json& value, std::string_view name);

}  // namespace tovanel::stage::floor::web
