#pragma once
// The Stage page's routes with its meters, and the front-of-house page's,
// on the services they use alone.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/settings/edition.h"

namespace tovanel::alerts {
class Box;
}
namespace tovanel::phones {
class PhoneLinks;
class Phones;
}  // namespace tovanel::phones
namespace tovanel::admin::kit {
class Banners;
class ConsoleWatch;
}
namespace tovanel::macros {
class Manager;
}
namespace tovanel::handoff {
class Store;
}
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::base {
class Clock;
class Logger;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::views::web {

// Where the running service is, as a musician's own mix page shows it:
// the section, the step now and the next one (each "" when there is none)
// and the tempo of the step now (0: none).
struct MeNow {
  std::string Section{}, Current{}, Next{};
  double BPM = 0;
};

struct Context {
  std::shared_ptr<Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
  // The phones paired with this engine: a phone's meter stream through the
  // relay ends the one it had before. Absent: every stream is a local one.
  std::shared_ptr<phones::Phones> Phones{};
  base::Clock* Clock = nullptr;  // the meter streams' clock; the system clock when null
  // Why the show is live now ("" when it is not), asked before a loud
  // venue patch. Unset: never live.
  std::function<std::string()> LiveWhy{};
  // The edition in use and its plot words, for the venue sheet.
  std::function<std::string()> Edition{};
  std::function<settings::PlotWords()> PlotWords{};
  // House music: the macro manager its three cues are stored in, asked on
  // every call (unset or none: no cues); the Mac link's view, whose
  // house_from_mac the Mac's plan shows, and the setting of that flag once
  // the Mac's set-up is applied (unset: a setting_error).
  std::function<std::shared_ptr<macros::Manager>()> Macros{};
  std::function<base::Json()> MacNow{};
  std::function<base::Error(bool)> SetMacHouse{};

  // A musician's own mix page: the phones seen, the console as phones see
  // it, the banners,
  // the sound tech's requests, the handoff notices (absent: none), the
  // service plans that say who the sound tech is, where links point (for
  // the direct-reach question) and where the running service is (unset or
  // none: no now and next). Each made here when absent but the notices and
  // plans.
  std::shared_ptr<admin::kit::ConsoleWatch> Console{};
  std::shared_ptr<admin::kit::Banners> Banners{};
  std::shared_ptr<alerts::Box> Alerts{};
  std::shared_ptr<handoff::Store> Handoffs{};
  std::shared_ptr<serviceplan::Store> Services{};
  std::shared_ptr<phones::PhoneLinks> Links{};
  std::function<std::optional<MeNow>()> MeShow{};
};

// The Stage page: GET /api/stage and /api/stage/channel, POST
// /api/stage/impact, apply, lead, solo and undo, GET /api/stage/mix; its
// meters: GET /api/stage/meters and /api/stage/meters/stream; the
// front-of-house page: GET and POST /api/stage/frontofhouse, POST suggest,
// patch and print, GET sheet under it; a musician's own mix page: GET
// /m/{token}, GET /api/me/{token}, POST set, rebalance, dismiss and ask
// under it, GET direct and confirmed; house music: GET and POST /api/stage/house, POST
// cues, GET card and POST transport under it, GET and POST
// /api/stage/house/mac.
admin::kit::RouteGroup Register(Context c);

// The edition's words for the two sides of the venue sheet: the place
// ("venue", "host") and the act ("the band", "us").
std::pair<std::string, std::string> SheetWords(std::string_view edition);
// The printed venue sheet's file name: the act's name with / \ : * ? " < > |
// and control characters made "-", a blank, the place and " sheet.pdf".
std::string SheetFileName(std::string_view act, std::string_view place);

}  // namespace tovanel::stage::views::web
