// The change service and its journal as the recent-changes routes read them.

#include <nlohmann/json.hpp>

#include "internal/app/adapters.h"
#include "internal/app/core.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/stage/service.h"

namespace tovanel::app {

admin::ShowPages ShowPagesOf(const Core& core) {
  admin::ShowPages out;
  // Asked on every request: a macro manager may come after the pages.
  out.Macros = [c = &core]() -> std::optional<admin::MacroSeam> {
    if (!c->LockRack || !c->Stage || !c->Stage->RackLocked) return std::nullopt;
    return admin::MacroSeam{.Lock = c->LockRack, .Locked = c->Stage->RackLocked, .FinishPlaying = c->FinishPlaying};
  };
  const std::shared_ptr<assistant::Service>& changes = core.Assistant;
  const std::shared_ptr<assistant::FileJournal>& journal = core.Journal;
  if (!changes || !journal) return out;
  admin::ChangeFeed feed;
  // Each entry as its journal line has it, with its kind: the history
  // tool's form.
  feed.Entries = [journal](int limit) {
    base::Json all = base::Json::array();
    for (const assistant::Entry& e : journal->Entries(limit)) {
      auto j = base::ParseJSON(assistant::EncodeEntry(e));
      if (!j) continue;
      (*j)["kind"] = journal->Kind(e);
      all.push_back(std::move(*j));
    }
    return all;
  };
  feed.UndoWords = [changes, journal](int64_t id) {
    std::vector<std::string> out;
    if (auto e = journal->Get(id)) {
      out.reserve(e->Changes.size());
      for (const assistant::Change& c : e->Changes) out.push_back(changes->UndoWords(c));
    }
    return out;
  };
  feed.NextUndo = [journal] { return journal->NextUndo().transform([](const auto& e) { return e.ID; }).value_or(0); };
  feed.NextRedo = [journal] { return journal->NextRedo().transform([](const auto& e) { return e.ID; }).value_or(0); };
  feed.Undo = [changes, journal](const assistant::Context& ctx, int64_t id, bool force) -> base::Result<base::Json> {
    auto [entry, err] = changes->Undo(ctx, id, force);
    if (err) return std::unexpected(err);
    auto j = base::ParseJSON(assistant::EncodeEntry(entry));
    if (!j) return std::unexpected(j.error());
    (*j)["kind"] = journal->Kind(entry);
    return std::move(*j);
  };
  out.Changes = std::move(feed);
  return out;
}

}  // namespace tovanel::app
