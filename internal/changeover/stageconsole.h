#pragma once
// The step engine's way to the console on the running engine: each
// operation on the stage service, the console backups and their comparison
// with the state cache, the macro manager and the quiet assignment of
// inputs to the nearest box. Backups and console writes run on work of
// their own that a browser going away doesn't stop, for at most 3 minutes.
// It keeps no state; the composition root makes one for the night.
//
//   auto console = changeover::ConsoleOf({.Stage = core.Stage, .Backups = core.Backups, .State = core.Cache});
//   auto night = std::make_shared<changeover::Night>(changeover::Night::Parts{..., .Console = console});

#include <memory>
#include <optional>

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

namespace tovanel::changeover {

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

}  // namespace tovanel::changeover
