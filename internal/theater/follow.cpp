// The follow that keeps the show's position true to the undo journal: a
// step whose journal entry was undone elsewhere (Recent changes, another
// device) moves the show back the next time anyone reads it.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/assistant/journal.h"
#include "internal/base/log.h"
#include "internal/stage/service.h"
#include "internal/theater/live.h"

namespace tovanel::theater {

namespace {

constexpr int kMostUndoLinks = 64;

}  // namespace

EntryState Undone(const assistant::Journal& journal, int64_t entry) {
  std::optional<int64_t> by = journal.UndoneBy(entry);
  if (!by) return {.Undone = false, .Known = false};
  bool undone = false;
  for (int links = 0; *by != 0 && links < kMostUndoLinks; ++links) {
    undone = !undone;
    by = journal.UndoneBy(*by);
    if (!by) break;
  }
  return {.Undone = undone, .Known = true};
}

base::Result<Show> Live::follow(Store& store, std::string_view key) const {
  std::shared_ptr<assistant::Journal> journal = parts_.Stage->Assistant->Journal;
  if (!journal) return store.Get(key);
  auto now = store.Follow(key, [&journal](int64_t entry) { return Undone(*journal, entry); });
  if (!now) {
    base::LoggerOr(parts_.Log).Warn("admin: theater position not followed", {{"error", now.error().Message()}});
    return store.Get(key);
  }
  if (now->Moved) base::LoggerOr(parts_.Log).Info("admin: theater position follows an undo", {{"at", now->Show.At}});
  return std::move(now->Show);
}

base::Error Live::followRead(Store& store, std::string_view key, const ShowRead& read) const {
  const auto got = [&]() {
    auto show = store.Get(key);
    if (!show) return show.error();
    read(*show);
    return base::Error{};
  };
  std::shared_ptr<assistant::Journal> journal = parts_.Stage->Assistant->Journal;
  if (!journal) return got();
  std::string at;
  auto moved = store.FollowRead(
      key, [&journal](int64_t entry) { return Undone(*journal, entry); },
      [&](const Show& show) {
        at = show.At;
        read(show);
      });
  if (!moved) {
    base::LoggerOr(parts_.Log).Warn("admin: theater position not followed", {{"error", moved.error().Message()}});
    return got();
  }
  if (*moved) base::LoggerOr(parts_.Log).Info("admin: theater position follows an undo", {{"at", at}});
  return {};
}

base::Result<Show> Live::followed(const Opened& show) const {
  (void)follow(*show.Store, show.Key);
  return show.Store->Get(show.Key);
}

base::Result<Show> Live::followed() const {
  auto opened = open();
  if (!opened) return std::unexpected(opened.error());
  return followed(*opened);
}

}  // namespace tovanel::theater
