// The change service and its journal as the recent-changes routes read them,
// and the macro rack as show mode reaches it.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/app/adapters.h"
#include "internal/app/core.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/made.h"
#include "internal/assistant/service.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/stage/service.h"

namespace tovanel::app {

std::string AppActor(const relay::Message& m) {
  return (m.User.empty() ? m.Client.Address() : m.User) + std::string(kAppMark);
}

namespace {

// Who made a logged change, when it was the desk or a relayed app: the
// change service's own writes are the journal's.
std::optional<std::string> OutsideMaker(std::string_view source) {
  bool desk = false;
  std::vector<std::string> apps;
  for (std::string_view rest = source; !rest.empty();) {
    size_t comma = rest.find(", ");
    std::string_view one = rest.substr(0, comma);
    if (one == "desk") {
      desk = true;
    } else if (one.ends_with(kAppMark)) {
      apps.emplace_back(one);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 2);
  }
  if (apps.empty()) return desk ? std::optional<std::string>("desk") : std::nullopt;
  std::string out = desk ? "desk" : "";
  for (const std::string& a : apps) out += (out.empty() ? "" : ", ") + a;
  return out;
}

}  // namespace

std::vector<base::Json> OutsideChanges(const assistant::Service& changes, int limit) {
  std::vector<base::Json> out;
  // Only the desk's and the apps' steps: a journal entry's later write to
  // the same parameter would otherwise carry an app's change to its time
  // and value, under the app's name.
  const assistant::ChangesResult log = changes.ChangesBy(
      0, "", [](std::string_view maker) { return maker == "desk" || maker.ends_with(kAppMark); }, limit);
  for (const assistant::ParamChange& c : log.Changes) {
    // The console's own status values ($fdr, $solo...) follow what was
    // changed; nobody made them.
    if (c.Path.find("/$") != std::string::npos) continue;
    auto who = OutsideMaker(c.Source);
    if (!who) continue;
    std::string words = c.Words;
    if (words.empty()) words = changes.ShortWords(c.Path);
    out.push_back(base::Json{{"time", c.Time.FormatRFC3339Nano()},
                             {"actor", *who},
                             {"reason", words},
                             {"kind", *who == "desk" ? "desk" : "app"},
                             {"path", c.Path}});
  }
  return out;
}

macros::web::ShowContext ShowModeOf(const Core& core) {
  macros::web::ShowContext out;
  // Asked on every request: a macro manager may come after the pages.
  out.Macros = [c = &core]() -> std::optional<macros::web::Rack> {
    if (!c->LockRack || !c->Stage || !c->Stage->RackLocked) return std::nullopt;
    return macros::web::Rack{.Lock = c->LockRack, .Locked = c->Stage->RackLocked, .FinishPlaying = c->FinishPlaying};
  };
  // What is really missing, so the page never blames the cache and the
  // assistant while both are on.
  out.Why = [c = &core]() -> std::string {
    if (!c->Cache || !c->Assistant) {
      return "Show mode needs macros, which need the state cache and the assistant (both on by default).";
    }
    if (!c->Stage) return "Show mode locks the stage's macro rack, and this engine runs no stage.";
    return "Show mode locks the macro rack, and this engine has no macro rack running.";
  };
  return out;
}

assistant::web::ChangesContext RecentChangesOf(const Core& core) {
  assistant::web::ChangesContext out;
  // The rack as show mode finds it at the undo: none, nothing to end.
  out.FinishPlaying = [rack = ShowModeOf(core).Macros] {
    if (auto m = rack(); m && m->FinishPlaying) m->FinishPlaying();
  };
  const std::shared_ptr<assistant::Service>& changes = core.Assistant;
  const std::shared_ptr<assistant::FileJournal>& journal = core.Journal;
  if (!changes || !journal) return out;
  assistant::ChangeFeed feed;
  // Each journal entry as its journal line has it, with its kind (the
  // history tool's form), and the change log's changes made at the desk or
  // by a relayed app, which have no entry to undo; newest first.
  feed.Entries = [changes, journal](int limit) {
    std::vector<std::pair<base::Time, base::Json>> dated;
    for (const assistant::Entry& e : journal->Entries(limit)) {
      auto j = base::ParseJSON(assistant::EncodeEntry(e));
      if (!j) continue;
      (*j)["kind"] = journal->Kind(e);
      dated.emplace_back(e.Time, std::move(*j));
    }
    for (base::Json& j : OutsideChanges(*changes, limit)) {
      auto t = base::ParseRFC3339(j.value("time", std::string()));
      dated.emplace_back(t ? *t : base::Time{}, std::move(j));
    }
    std::stable_sort(dated.begin(), dated.end(),
                     [](const auto& a, const auto& b) { return a.first.After(b.first); });
    base::Json all = base::Json::array();
    for (auto& [t, j] : dated) {
      if (limit > 0 && static_cast<int>(all.size()) >= limit) break;
      all.push_back(std::move(j));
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
    // An undo the console took but didn't confirm is made: answered with
    // its entry and the warning, never as refused (the person would press
    // Undo again and take back one change more). The person who pressed
    // Undo reads why not in the change lines' words.
    auto undone = changes->Undo(ctx, id, force);
    if (!undone) return std::unexpected(base::WrapMessage(changes->ErrorWords(undone.error()), undone.error()));
    auto j = base::ParseJSON(assistant::EncodeEntry(undone->Entry));
    if (!j) return std::unexpected(j.error());
    (*j)["kind"] = journal->Kind(undone->Entry);
    if (std::string w = assistant::WarningOf(*undone); !w.empty()) (*j)["warning"] = w;
    return std::move(*j);
  };
  out.Changes = std::move(feed);
  return out;
}

}  // namespace tovanel::app
