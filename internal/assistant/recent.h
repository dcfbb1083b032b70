#pragma once
// The recent changes as a page lists them: the journal's newest entries,
// each with what undoing its changes does in words, and the entries undo
// and redo would reverse next. The change service and its journal come as
// functions (app::RecentChangesOf builds them), so a test hands its own:
//
//   base::Json answer = assistant::RecentChanges(feed, assistant::RecentLimit(r.Query("limit")));

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::state {
class Cache;
}

namespace tovanel::assistant {

struct Context;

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
  std::function<base::Result<base::Json>(const Context& ctx, int64_t id, bool force)> Undo{};
  // Whether the console holds every value of the entry with that id now
  // (ConfirmedNow on the engine's change service). An entry's change the
  // console didn't read back reads as made once it does, with what the
  // console holds there (Cache) as its after; unset, each reads as the
  // journal holds it, whose file is only appended to.
  std::function<std::optional<bool>(int64_t id)> Confirmed{};
  // The engine's copy of the console; unset (or for an entry undone since,
  // whose undo wrote there after it), a confirmed change's after is the
  // value it wrote, which the console held.
  std::shared_ptr<state::Cache> Cache{};
};

// The whole-number limit of a recent-changes read: 1 to 200, anything else
// (missing, out of range, not a whole number) 20.
int RecentLimit(std::string_view text);

// The recent changes answer: {entries, next_undo, next_redo}, each entry
// with `undo`, the sentences of its changes in order.
base::Json RecentChanges(const ChangeFeed& feed, int limit);

}  // namespace tovanel::assistant
