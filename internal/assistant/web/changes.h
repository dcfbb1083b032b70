#pragma once
// The recent changes with their undo: GET /api/changes/recent (the
// journal's newest entries with what undoing each change does, in words)
// and POST /api/changes/undo (any one entry undone). The change service
// and its journal come as functions from the wiring (app::RecentChangesOf),
// so a test hands its own:
//
//   routes.push_back(assistant::web::RegisterChanges({.Changes = feed, .FinishPlaying = finish, .Log = log}));

#include <functional>
#include <memory>
#include <optional>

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
};

// GET /api/changes/recent, POST /api/changes/undo.
admin::kit::RouteGroup RegisterChanges(ChangesContext c);

}  // namespace tovanel::assistant::web
