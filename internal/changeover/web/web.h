#pragma once
// The changeover page's and the line-up page's routes: the changeover from
// one act to the next in five previewed steps and the house setup it goes
// back to, the line-up's edits, saved acts and imports, an act put on
// stage, the imported act's channel strips, the house locks, the on-stage
// marks and the printed running order. Each decodes the request, calls the
// night's face (changeover::Night, changeover/night.h) and answers; they
// keep nothing between requests.
//
//   auto night = std::make_shared<changeover::Night>(changeover::Night::Parts{..., .Console = console});
//   routes.push_back(changeover::web::Register(night));
//
// The step engine reaches the console through the console it is given,
// the engine's own (ConsoleOf, changeover/stageconsole.h).

#include <memory>
#include <optional>

#include "internal/admin/kit/routes.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/night.h"
#include "internal/stage/roster/bandhome.h"


namespace tovanel::changeover::web {

// GET /api/changeover; POST /api/changeover/step, /undo, /cancel and
// /house; the line-up's edits, saved acts and imports under /api/lineup/
// (lineup.cpp), the imported act's channel strips (strips.cpp), the house
// locks under /api/house/locks (houselocks.cpp), and the on-stage marks and
// the running order (night.cpp).
admin::kit::RouteGroup Register(std::shared_ptr<const Night> night);

}  // namespace tovanel::changeover::web
