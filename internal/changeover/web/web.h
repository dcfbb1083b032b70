#pragma once
// The changeover page's and the line-up page's routes: the changeover from
// one act to the next in five previewed steps and the house setup it goes
// back to, the line-up's edits, saved acts and imports, an act put on
// stage, the imported act's channel strips, the house locks, the on-stage
// marks and the printed running order. Each decodes the request, calls the
// night (changeover/night.h) and answers; they keep nothing between
// requests.
//
//   auto lineup = changeover::LineupStore(core.Backups.get(), core.Stage.get());
//   routes.push_back(changeover::web::Register({.Stage = core.Stage, .Backups = core.Backups, .Lineup = lineup, ...}));
//
// The step engine reaches the console through ConsoleOf, the adapter over
// the stage service, the console tools' backups and comparison and the
// patch bay's assignment: backups and console writes run on work of their
// own that a browser going away doesn't stop, for at most 3 minutes.

#include <memory>
#include <string_view>

#include "internal/admin/kit/routes.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/night.h"

namespace tovanel::changeover::web {

// The services the routes use: the night's.
using Context = changeover::Night;

// The console, the stage and house music as the step engine reaches them.
// Needs c.Stage for all but Backup, Differences, Locked and RackLocked.
std::shared_ptr<changeover::Console> ConsoleOf(std::shared_ptr<const Context> c);

// The night as the changeover page reads it (changeover::NightState) with
// the acts' list version a page sends back with an edit of the acts.
base::Json ChangeoverState(const std::shared_ptr<const Context>& c, const assistant::Context& ctx,
                           std::string_view to);

// GET /api/changeover; POST /api/changeover/step, /undo, /cancel and
// /house; the line-up's edits, saved acts and imports under /api/lineup/
// (lineup.cpp), the imported act's channel strips (strips.cpp), the house
// locks under /api/house/locks (houselocks.cpp), and the on-stage marks and
// the running order (night.cpp).
admin::RouteGroup Register(Context c);

}  // namespace tovanel::changeover::web
