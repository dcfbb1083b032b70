#include "internal/assistant/recent.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "internal/base/text.h"

namespace tovanel::assistant {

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
  base::Json out{{"entries", std::move(entries)}};
  if (const int64_t next = feed.NextUndo ? feed.NextUndo() : 0) out["next_undo"] = next;
  if (const int64_t next = feed.NextRedo ? feed.NextRedo() : 0) out["next_redo"] = next;
  return out;
}

}  // namespace tovanel::assistant
