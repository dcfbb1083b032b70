#pragma once
// The show-running routes of the venue and festival nights: the changeover
// from one act to the next in five previewed steps, and the house setup it
// goes back to between acts. Every answer is built again from the server's
// one line-up store (lineup.json) and the console as it is now; the routes
// keep nothing between requests.
//
//   auto lineup = showweb::LineupStore(core.Backups.get(), core.Stage.get());
//   routes.push_back(showweb::Register({.Stage = core.Stage, .Backups = core.Backups, .Lineup = lineup, ...}));
//
// The step engine reaches the console only through ConsoleOf: backups and
// console writes run on work of their own that a browser going away
// doesn't stop, for at most 3 minutes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/admin/kit/routes.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/stage/floor/gig.h"
#include "internal/stage/roster/bandhome.h"

namespace tovanel::base {
class Clock;
class Logger;
}  // namespace tovanel::base
namespace tovanel::cloud {
class Client;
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
namespace tovanel::handoff {
class Store;
}
namespace tovanel::changeover {
class Console;
class Store;
}  // namespace tovanel::changeover

namespace tovanel::showweb {

// The macro manager as house music reaches it.
struct Cues {
  // Whether a macro with that id or name is known.
  std::function<bool(std::string_view ref)> Has{};
  // Plays it confirmed (a loud cue isn't held back), changed settings not
  // skipped, under the change service's own actor; the run's journal entry,
  // 0 for none.
  std::function<base::Result<int64_t>(const assistant::Context& ctx, std::string_view ref)> Run{};
};

struct Context {
  // The stage service; absent: every route answers 404.
  std::shared_ptr<stage::Service> Stage{};
  // The console backups and the state cache they are compared with; absent:
  // the house step and the house route say what is missing.
  std::shared_ptr<console::Backups> Backups{};
  std::shared_ptr<state::Cache> State{};
  // The server's one line-up store (LineupStore).
  std::shared_ptr<changeover::Store> Lineup{};
  // The macro manager; none: house music plays the card's transport.
  std::optional<Cues> Macros{};
  // Where a band file put on stage is remembered.
  stage::BandHome Home{};
  // The cloud link's client, asked at each request (the link is made after
  // the routes); unset, none or one without an address: no import by code.
  std::function<std::shared_ptr<cloud::Client>()> Cloud{};
  // The run's handoff links; absent: no stage manager's link is printed.
  std::shared_ptr<handoff::Store> Handoffs{};
  // The address phones reach the engine at, from the page's own as a hint
  // (the phone links' choice); unset: a link isn't printed.
  std::function<base::Result<std::string>(std::string_view hint)> LinkBase{};
  // Re-reads the whole console now; unset: never asked.
  std::function<bool()> RefreshState{};
  std::shared_ptr<base::Logger> Log{};
  base::Clock* clock = nullptr;  // the house backup's name and the night's times; the system clock when null
};

// The line-up store of one server: lineup.json in the folder above the
// backups folder, else in the folder of the change service's lock file,
// else kept in memory only. Either may be null.
std::shared_ptr<changeover::Store> LineupStore(const console::Backups* backups, const stage::Service* stage);

// The line-up as the floorplan library's gig rule reads it.
stage::LineupSummary Summary(changeover::Store& store);

// The console, the stage and house music as the step engine reaches them.
// Needs c.Stage for all but Backup, Differences, Locked and RackLocked.
std::shared_ptr<changeover::Console> ConsoleOf(std::shared_ptr<const Context> c);

// The night as the changeover page reads it, towards the act to ("": the
// running changeover's, else the next act's): lineup, plan or plan_error,
// where, now, rack_locked, band. Never fails.
base::Json ChangeoverState(const std::shared_ptr<const Context>& c, const assistant::Context& ctx,
                           std::string_view to);

// GET /api/changeover; POST /api/changeover/step, /undo, /cancel and
// /house; the line-up's edits, saved acts and imports under /api/lineup/
// (lineup.cpp), and the imported act's channel strips (strips.cpp).
admin::RouteGroup Register(Context c);

}  // namespace tovanel::showweb
