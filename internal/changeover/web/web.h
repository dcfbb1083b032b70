#pragma once
// The changeover page's and the line-up page's routes: the changeover from
// one act to the next in five previewed steps and the house setup it goes
// back to, the line-up's edits, saved acts and imports, an act put on
// stage, the imported act's channel strips, the house locks, the on-stage
// marks and the printed running order. Each decodes the request, calls the
// night's face (changeover::Night, changeover/night.h) and answers; they
// keep nothing between requests.
//
//   auto console = changeover::web::ConsoleOf({.Stage = core.Stage, .Backups = core.Backups, ...});
//   auto night = std::make_shared<changeover::Night>(changeover::Night::Parts{..., .Console = console});
//   routes.push_back(changeover::web::Register(night));
//
// The step engine reaches the console through ConsoleOf, the adapter over
// the stage service, the console tools' backups and comparison and the
// patch bay's assignment (web rooms of their own, which the night's engine
// package doesn't reach): backups and console writes run on work of their
// own that a browser going away doesn't stop, for at most 3 minutes.

#include <memory>
#include <optional>

#include "internal/admin/kit/routes.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/night.h"
#include "internal/stage/roster/bandhome.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::console {
class Backups;
}
namespace tovanel::state {
class Cache;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::changeover::web {

// What the console adapter reaches.
struct ConsoleParts {
  // The stage service; needed by all but Backup, Differences, Locked and RackLocked.
  std::shared_ptr<stage::Service> Stage{};
  // The console backups and the state cache they are compared with; absent:
  // the house step says what is missing.
  std::shared_ptr<console::Backups> Backups{};
  std::shared_ptr<state::Cache> State{};
  // The macro manager; none: house music plays the card's transport.
  std::optional<Cues> Macros{};
  // Where a band file put on stage is remembered.
  stage::roster::BandHome Home{};
  std::shared_ptr<base::Logger> Log{};
};

// The console, the stage and house music as the step engine reaches them.
std::shared_ptr<changeover::Console> ConsoleOf(ConsoleParts c);

// GET /api/changeover; POST /api/changeover/step, /undo, /cancel and
// /house; the line-up's edits, saved acts and imports under /api/lineup/
// (lineup.cpp), the imported act's channel strips (strips.cpp), the house
// locks under /api/house/locks (houselocks.cpp), and the on-stage marks and
// the running order (night.cpp).
admin::kit::RouteGroup Register(std::shared_ptr<const Night> night);

}  // namespace tovanel::changeover::web
