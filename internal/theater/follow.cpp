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

std::pair<Show, base::Error> Live::follow(Store& store, std::string_view key) const {
  std::shared_ptr<assistant::Journal> journal = parts_.Stage->Assistant->Journal;
  if (!journal) return store.Get(key);
  auto [show, moved, err] = store.Follow(key, [&journal](int64_t entry) { return Undone(*journal, entry); });
  if (err) {
    base::LoggerOr(parts_.Log).Warn("admin: theater position not followed", {{"error", err.Message()}});
    return store.Get(key);
  }
  if (moved) base::LoggerOr(parts_.Log).Info("admin: theater position follows an undo", {{"at", show.At}});
  return {std::move(show), base::Error{}};
}

base::Error Live::followRead(Store& store, std::string_view key, const ShowRead& read) const {
  const auto got = [&]() {
    auto [show, err] = store.Get(key);
    if (!err) read(show);
    return err;
  };
  std::shared_ptr<assistant::Journal> journal = parts_.Stage->Assistant->Journal;
  if (!journal) return got();
  std::string at;
  auto [moved, err] = store.FollowRead(
      key, [&journal](int64_t entry) { return Undone(*journal, entry); },
      [&](const Show& show) {
        at = show.At;
        read(show);
      });
  if (err) {
    base::LoggerOr(parts_.Log).Warn("admin: theater position not followed", {{"error", err.Message()}});
    return got();
  }
  if (moved) base::LoggerOr(parts_.Log).Info("admin: theater position follows an undo", {{"at", at}});
  return {};
}

base::Result<Show> Live::followed(const Opened& show) const {
  follow(*show.Store, show.Key);
  auto [now, err] = show.Store->Get(show.Key);
  if (err) return std::unexpected(err);
  return now;
}

base::Result<Show> Live::followed() const {
  auto opened = open();
  if (!opened) return std::unexpected(opened.error());
  return followed(*opened);
}

}  // namespace tovanel::theater
