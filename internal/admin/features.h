#pragma once
// The web server package's own feature routes, each registered with the
// narrow context of what it uses: the capabilities the composition root
// built (settings.h, cloud_link.h, telemetry.h) and the services of the
// server's own console. The composition root puts each group in its list of features:
//
//   routes.push_back(admin::EditionRoutes({.Settings = settings, .Log = log}));

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "internal/admin/kit/cutoff.h"
#include "internal/admin/kit/routes.h"
#include "internal/admin/phone.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/httpd/httpd.h"

namespace tovanel::cloud {
class ClientView;
class Registry;
}
namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::planning {
class Manager;
}
namespace tovanel::policy {
class Policy;
}
namespace tovanel::settings {
class Current;
}
namespace tovanel::state {
class Cache;
}

namespace tovanel::admin {


// ---- The configuration file and saved setups (settings.cpp, profiles.cpp) ----

struct SettingsPages {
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
  std::function<kit::CutOff()> CutOffNow{};
  std::shared_ptr<base::Logger> Log{};
};
// GET /api/settings, POST /api/settings/check and save; GET and POST
// /api/profiles, GET /api/profiles/{name}, POST .../activate, .../delete
// and .../link; POST /api/restart. Without a settings store each answers
// 404.
kit::RouteGroup SettingsRoutes(SettingsPages pages);

// ---- The choices of the pages (edition.cpp, units.cpp) ----

struct ChoicePages {
  std::shared_ptr<settings::Current> Settings{};
  std::shared_ptr<base::Logger> Log{};
};
// GET and POST /api/edition.
kit::RouteGroup EditionRoutes(ChoicePages pages);
// GET and POST /api/units.
kit::RouteGroup UnitsRoutes(ChoicePages pages);
// Changes the units and answers as POST /api/units does: {ok, units}, 422
// "Choose feet or meters", or 500 when the file can't be written. Also the
// floorplan's switch.
void SetUnitsAnswer(settings::Current& s, httpd::ResponseWriter& w, httpd::Request& r, std::string_view units);


}  // namespace tovanel::admin
