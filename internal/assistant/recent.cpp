#include "internal/assistant/recent.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <utility>

#include "internal/assistant/journal.h"
#include "internal/base/text.h"
#include "internal/state/cache.h"

namespace tovanel::assistant {

namespace {

// A value as a journal line writes it (a float32 at its own width).
base::Json lineValue(const osc::Value& v) {
  auto j = base::ParseJSON(EncodeEntry(Entry{.Changes = {Change{.After = v}}}));
  if (!j) return nullptr;
  return (*j)["changes"][0]["after"];
}

// An entry the console didn't read back when it was made reads as the
// console has it now: once the console's word holds every value it wrote
// (Confirmed, as a page asks it), each such change reads as made, with
// what the console holds as its after; else it stays unconfirmed. Only the
// answer says so: the journal's file is appended to, never rewritten.
void followConsole(base::Json& entries, const ChangeFeed& feed) {
  const auto& confirmed = feed.Confirmed;
  if (!confirmed || !entries.is_array()) return;
  for (base::Json& e : entries) {
    if (!e.is_object()) continue;
    auto changes = e.find("changes");
    if (changes == e.end() || !changes->is_array()) continue;
    const auto unsure = [](const base::Json& c) { return c.is_object() && c.value("unconfirmed", false); };
    if (std::none_of(changes->begin(), changes->end(), unsure)) continue;
    if (confirmed(e.value("id", int64_t{0})) != true) continue;
    // Where an undo wrote since, the copy holds the undo's value.
    const bool undone = e.value("undone_by", int64_t{0}) != 0;
    for (base::Json& c : *changes) {
      if (!unsure(c)) continue;
      auto sent = c.find("sent");
      if (sent == c.end()) continue;
      std::optional<state::Value> held;
      if (feed.Cache && !undone) held = feed.Cache->Get(c.value("path", std::string()));
      if (held) {
        c["after"] = lineValue(held->Value);
        if (!held->Display.empty()) c["after_display"] = held->Display;
      } else {
        c["after"] = *sent;
      }
      c.erase("sent");
      c.erase("unconfirmed");
    }
  }
}

}  // namespace

int RecentLimit(std::string_view text) {
  auto n = base::ParseInt(text);
  if (!n || *n < 1 || *n > 200) return 20;
  return static_cast<int>(*n);
}

base::Json RecentChanges(const ChangeFeed& feed, int limit) {
  base::Json entries = feed.Entries ? feed.Entries(limit) : base::Json::array();
  if (!entries.is_array()) entries = base::Json::array();
  for (base::Json& e : entries) {
    std::vector<std::string> words;
    if (feed.UndoWords && e.is_object()) words = feed.UndoWords(e.value("id", int64_t{0}));
    e["undo"] = std::move(words);
  }
  followConsole(entries, feed);
  base::Json out{{"entries", std::move(entries)}};
  if (const int64_t next = feed.NextUndo ? feed.NextUndo() : 0) out["next_undo"] = next;
  if (const int64_t next = feed.NextRedo ? feed.NextRedo() : 0) out["next_redo"] = next;
  return out;
}

}  // namespace tovanel::assistant
