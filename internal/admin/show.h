#pragma once
// Show mode and the recent changes with their undo: GET and POST /api/show
// (the rack locked or not), GET /api/changes/recent (the journal's newest
// entries with what undoing each change does, in words) and POST
// /api/changes/undo (any one entry undone). The change service and the
// macro manager come as functions from the wiring, so this package needs
// neither:
//
//   admin::ShowPages show{.Changes = feed, .Macros = [] { return seam; }, .Log = log};
//   routes.push_back(admin::ShowRoutes(show));

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"

namespace tovanel::assistant {
struct Context;
}

namespace tovanel::admin {

// The change service's journal and undo.
struct ChangeFeed {
  // The newest entries, newest first, at most limit; each an object with
  // every field of the journal entry (id, time, actor, reason, changes,
  // undoes, undone_by) and its kind ("change", "undo" or "redo").
  std::function<base::Json(int limit)> Entries{};
  // What undoing each change of the entry with that id does, one sentence
  // per change in order; none for an entry that is gone.
  std::function<std::vector<std::string>(int64_t id)> UndoWords{};
  // The ids of the entries undo and redo would reverse next; 0 for none.
  std::function<int64_t()> NextUndo{};
  std::function<int64_t()> NextRedo{};
  // Undoes that entry as the request's caller (a paired phone is journaled
  // as the phone): the undo's own entry (as Entries gives one), or the
  // refusal, whose message is the sentence to show.
  std::function<base::Result<base::Json>(const assistant::Context& ctx, int64_t id, bool force)> Undo{};
};

// The macro manager as show mode reaches it.
struct MacroSeam {
  std::function<void(bool on)> Lock{};    // locks or unlocks the rack
  std::function<bool()> Locked{};         // whether the rack is locked
  std::function<void()> FinishPlaying{};  // ends a macro still playing
};

struct ShowPages {
  std::optional<ChangeFeed> Changes{};  // absent: the change routes answer 404
  // The macro manager now, asked on every request; unset or none: no
  // switch, never locked.
  std::function<std::optional<MacroSeam>()> Macros{};
  // Why there is no switch, in words, asked when Macros gives none; unset:
  // the state cache and the assistant are what is missing.
  std::function<std::string()> Why{};
  std::shared_ptr<base::Logger> Log{};
};

// The whole-number limit of a recent-changes read: 1 to 200, anything else
// (missing, out of range, not a whole number) 20.
int RecentLimit(std::string_view text);

// The recent changes answer: {entries, next_undo, next_redo}, each entry
// with `undo`, the sentences of its changes in order.
base::Json RecentChanges(const ChangeFeed& feed, int limit);

// GET and POST /api/show, GET /api/changes/recent, POST /api/changes/undo.
kit::RouteGroup ShowRoutes(ShowPages pages);

}  // namespace tovanel::admin
