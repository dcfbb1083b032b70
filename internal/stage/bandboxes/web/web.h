#pragma once
// The band's cables and boxes routes, on the services they use alone.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "internal/admin/kit/routes.h"
#include "internal/settings/edition.h"
#include "internal/stage/web/filename.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::band {
struct CableSheet;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::stage::bandboxes::web {

struct Context {
  std::shared_ptr<Service> Stage{};
  std::shared_ptr<base::Logger> Log{};
  // The edition in use and its plot words, for the pull sheet.
  std::function<std::string()> Edition{};
  std::function<settings::PlotWords()> PlotWords{};
};

// GET /api/stage/cables, POST /api/stage/cables/print, boxes/brought,
// boxes/place and floorplan/seen; hands the gear catalogue over (HandOverGear).
admin::kit::RouteGroup Register(Context c);

// A cable sheet's file name (the room plan's sheet is named the same way).
using stage::web::CablesFileName;

// The band's pull sheet in the edition's plot words: their title and
// " · cables to pull"; in the church, events and theater editions the empty
// sheet's note speaks of their boxes and plot instead of the band's.
band::CableSheet CablesSheetFor(band::CableSheet sheet, std::string_view edition, const settings::PlotWords& words);

}  // namespace tovanel::stage::bandboxes::web
