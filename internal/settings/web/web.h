#pragma once
// The settings pages' routes: the configuration file shown with its secrets
// masked, checked and saved (settings.cpp), the saved setups (profiles.cpp),
// the restart, and the choices of the pages, the edition (edition.cpp) and
// the length units (units.cpp). The composition root registers each group
// with the narrow context of what it uses:
//
//   routes.push_back(settings::web::RegisterEdition({.Settings = current, .Log = log}));

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/cutoff.h"
#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/httpd/httpd.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::settings {
class Current;
}

namespace tovanel::settings::web {

// ---- The configuration file and saved setups (settings.cpp, profiles.cpp) ----

struct Context {
  std::shared_ptr<settings::Current> Settings{};
  // Show mode: true while the live console's rack is locked, when settings,
  // saved setups and the band may not change. Unset: never locked.
  std::function<bool()> RackLocked{};
  // The band files a saved setup may be linked to: the one in use and those
  // the band chooser lists, each with its first problem ("" when it loads).
  // Unset: none (no stage service).
  std::function<std::vector<std::pair<std::string, std::string>>()> BandFiles{};
  // The name of the console backup with that id, or the backup store's
  // reason there is none. Unset: there are no console backups to link.
  std::function<base::Result<std::string>(const std::string& id)> BackupName{};
  // A planning show's server: it edits the live console's file, but never
  // switches saved setups.
  bool Show = false;
  // Who a restart would cut off now (Phones::CutOffNow); a save, a switch
  // of setups or a restart not confirmed asks first while anyone would.
  // Unset: nobody.
  std::function<admin::kit::CutOff()> CutOffNow{};
  std::shared_ptr<base::Logger> Log{};
};
// GET /api/settings, POST /api/settings/check and save; GET and POST
// /api/profiles, GET /api/profiles/{name}, POST .../activate, .../delete
// and .../link; POST /api/restart. Without a settings store each answers
// 404.
admin::kit::RouteGroup Register(Context c);

// ---- The choices of the pages (edition.cpp, units.cpp) ----

struct ChoiceContext {
  std::shared_ptr<settings::Current> Settings{};
  std::shared_ptr<base::Logger> Log{};
};
// GET and POST /api/edition.
admin::kit::RouteGroup RegisterEdition(ChoiceContext c);
// GET and POST /api/units.
admin::kit::RouteGroup RegisterUnits(ChoiceContext c);
// Changes the units and answers as POST /api/units does: {ok, units}, 422
// "Choose feet or meters", or 500 when the file can't be written. Also the
// floorplan's switch.
void SetUnits(settings::Current& s, httpd::ResponseWriter& w, httpd::Request& r, std::string_view units);

}  // namespace tovanel::settings::web
