// The follow that keeps the show's position true to the undo journal: a
// step whose journal entry was undone elsewhere (Recent changes, another
// device) moves the show back the next time anyone reads it, and a step
// the journal holds that the show never recorded (the engine stopped
// between the two) moves it on.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/assistant/journal.h"
#include "internal/base/log.h"
#include "internal/stage/service.h"
#include "internal/theater/live.h"

namespace tovanel::theater {

namespace {

constexpr int kMostUndoLinks = 64;
// How far back the journal is searched for a step the show never
// recorded: the engine dies right after the step's entry.
constexpr int64_t kLookBack = 50;

// A scene move as its journal entry names it: "GO" or "Back", the scene
// and who called it from a link; none for any other entry.
struct NamedMove {
  std::string Label, Scene, Who;
};
std::optional<NamedMove> namedMove(std::string_view reason) {
  NamedMove out;
  if (constexpr std::string_view cues = "Cues: "; reason.starts_with(cues)) {
    reason.remove_prefix(cues.size());
  } else if (constexpr std::string_view handoff = "Handoff, "; reason.starts_with(handoff)) {
    const size_t colon = reason.find(": ", handoff.size());
    if (colon == std::string_view::npos) return std::nullopt;
    out.Who = std::string(reason.substr(handoff.size(), colon - handoff.size()));
    reason.remove_prefix(colon + 2);
  } else {
    return std::nullopt;
  }
  for (std::string_view label : {std::string_view("GO"), std::string_view("Back")}) {
    if (reason.size() > label.size() && reason.starts_with(label) && reason[label.size()] == ' ') {
      out.Label = std::string(label);
      out.Scene = std::string(reason.substr(label.size() + 1));
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

// The engine killed between a step's writes and its record in theater.json
// leaves the console on the scene and the journal holding its entry (its
// read-back completed at the next start): the page would show the scene
// before drifted, and its put-back would write that scene over the one the
// console holds. The newest scene move after every entry the show knows
// of, still standing and fitting where the show stands (a Back to the
// scene before, a GO to any), is that step, recorded with its log line.
void Live::recordCutOff(Store& store, std::string_view key) const {
  std::shared_ptr<assistant::Journal> journal = parts_.Stage->Assistant->Journal;
  if (!journal) return;
  auto show = store.Get(key);
  // A show never stepped has nothing to be cut off from that is surely its own.
  if (!show || show->Steps.empty()) return;
  int64_t known = 0;
  for (const theater::Step& s : show->Steps) known = std::max(known, s.Entry);
  for (const cues::LogEntry& l : show->Log) known = std::max(known, l.Entry);
  const int64_t newest = journal->Newest();
  if (newest <= known) return;
  std::optional<assistant::Entry> cut;
  std::optional<NamedMove> named;
  for (assistant::Entry& e : journal->Entries(static_cast<int>(std::min(kLookBack, newest - known)))) {
    if (e.ID <= known) break;
    if (e.Undoes != 0) continue;
    named = namedMove(e.Reason);
    if (!named) continue;
    // Only the newest step can be the one cut off.
    if (e.UndoneBy == 0) cut = std::move(e);
    break;
  }
  if (!cut) return;
  // A line the log dropped or was cleared of is older than its last one.
  if (!show->Log.empty() && cut->Time.Before(show->Log.back().At)) return;
  const int at = show->Index(show->At);
  int to = -1;
  for (size_t i = 0; i < show->Scenes.size(); ++i) {
    if (show->Scenes[i].Name != named->Scene) continue;
    if (named->Label == "Back" && static_cast<int>(i) != at - 1) continue;
    to = static_cast<int>(i);
    break;
  }
  if (to < 0) return;
  const theater::Scene& scene = show->Scenes[static_cast<size_t>(to)];
  if (!store.Move(key, show->At, scene.ID, cut->ID)) return;
  base::LoggerOr(parts_.Log).Info("admin: theater step recorded from the journal",
                                  {{"scene", scene.ID}, {"entry", cut->ID}});
  const std::string how = named->Label == "Back" ? "back" : (to == at + 1 ? "go" : "jump");
  (void)store.Logged(key, cues::LogEntry{.At = cut->Time.UTC().Truncate(std::chrono::seconds(1)),
                                         .ID = scene.ID,
                                         .Name = scene.Name,
                                         .Kind = "scene",
                                         .How = how,
                                         .Entry = cut->ID,
                                         .Who = named->Who});
}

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

base::Error Live::followRead(Store& store, std::string_view key, const ShowRead& read, uint64_t quiet) const {
  const auto got = [&]() {
    auto show = store.Get(key);
    if (!show) return show.error();
    read(*show);
    return base::Error{};
  };
  // Held by the change service for as long as the show holds that: no
  // count taken of it before a step's writes.
  const assistant::Journal* journal = parts_.Stage->Assistant->Journal.get();
  if (!journal) return got();
  std::string at;
  auto moved = store.FollowRead(
      key, [journal](int64_t entry) { return Undone(*journal, entry); },
      [&](const Show& show) {
        at = show.At;
        read(show);
      },
      quiet);
  if (!moved) {
    base::LoggerOr(parts_.Log).Warn("admin: theater position not followed", {{"error", moved.error().Message()}});
    return got();
  }
  if (*moved) base::LoggerOr(parts_.Log).Info("admin: theater position follows an undo", {{"at", at}});
  return {};
}

base::Result<Show> Live::followed(const Opened& show) const {
  (void)follow(*show.Store, show.Key);
  {
    // Never while a step is between its writes and its record.
    base::MutexLock hold(parts_.Stores->step_mu_);
    recordCutOff(*show.Store, show.Key);
  }
  return show.Store->Get(show.Key);
}

base::Result<Show> Live::followed() const {
  auto opened = open();
  if (!opened) return std::unexpected(opened.error());
  return followed(*opened);
}

}  // namespace tovanel::theater
