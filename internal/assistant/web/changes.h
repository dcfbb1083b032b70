#pragma once
// The recent changes with their undo: GET /api/changes/recent (the
// journal's newest entries with what undoing each change does, in words),
// POST /api/changes/undo (any one entry undone), and whether the console
// has answered for an entry since it was made (GET /api/changes/confirmed).
// The change service and its journal come as functions from the wiring
// (app::RecentChangesOf), so a test hands its own:
//
//   routes.push_back(assistant::web::RegisterChanges({.Changes = feed, .FinishPlaying = finish, .Log = log}));

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/assistant/recent.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::assistant::web {

struct ChangesContext {
  std::optional<ChangeFeed> Changes{};  // absent: the routes answer 404
  // Ends a macro still playing, which would write over what an undo puts
  // back; unset: no macro rack, nothing to end.
  std::function<void()> FinishPlaying{};
  std::shared_ptr<base::Logger> Log{};
  // A show's own undo of the step it stands on, asked in turn before the
  // journal's for an undo that isn't forced: the undo's entry (as Undo
  // answers one) or the refusal, for an entry that is such a step's own;
  // none for any other. So the step's undo puts back what the step took
  // back too (a jump back over a song), as the show's own Undo does.
  std::vector<std::function<std::optional<base::Result<base::Json>>(const assistant::Context& ctx, int64_t id)>> StepUndos{};
  // Whether the console has answered for the entry with that id now
  // (assistant::ConfirmedNow on the engine's change service), none for an
  // id the journal doesn't hold; unset: the route answers 404. A page
  // showing a change's warning that the console didn't confirm asks it
  // while it is open; the recent changes follow it through their feed.
  std::function<std::optional<bool>(int64_t id)> Confirmed{};
};

// GET /api/changes/recent, GET /api/changes/confirmed?id=N ({id,
// confirmed}), POST /api/changes/undo.
admin::kit::RouteGroup RegisterChanges(ChangesContext c);

}  // namespace tovanel::assistant::web
