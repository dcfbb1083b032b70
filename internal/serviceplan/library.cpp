// The cue library's share of the store: every reader gets a copy, and every
// change works on a copy that is kept, and written, only when it succeeds.

#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/listsave.h"
#include "internal/cues/library.h"
#include "internal/serviceplan/plan_internal.h"
#include "internal/serviceplan/store.h"

namespace tovanel::serviceplan {
namespace {

// Empties every reference to the cue in the timeline; names, groups and
// runs stay, so the timeline keeps its items by name.
void forgetCue(std::vector<Point>& timeline, std::string_view id) {
  // Only Cue is compared and emptied, so an item may go on naming a group that the library dropped
  // along with the cue.
  for (auto& p : timeline) {
    if (p.Cue == id) p.Cue.clear();
    for (auto& it : p.Items) {
      if (it.Cue == id) it.Cue.clear();
    }
  }
}

}  // namespace

std::pair<cues::Library, base::Error> Store::Library() {
  base::MutexLock lock(mu_);
  // A failed load gives an empty library beside the error, so callers must look at the error
  // before they believe the library.
  if (base::Error err = load()) return {cues::Library{}, err};
  return {copyLibrary(data_.Library), {}};
}

base::Result<std::optional<cues::Cue>> Store::LibraryCue(std::string_view id) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  const cues::Cue* cue = data_.Library.Cue(id);
  // An unknown id is a success that holds an empty optional, and only a failed load is an error.
  // Callers therefore have two levels to test.
  if (!cue) return std::optional<cues::Cue>{};
  return std::optional<cues::Cue>{*cue};
}

std::pair<cues::Library, base::Error> Store::LibraryPart(const std::vector<std::string>& cue_ids,
                                                         const std::vector<std::string>& group_ids) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {cues::Library{}, err};
  const cues::Library& all = data_.Library;
  // The last-id marks are those of the whole library, not of the part picked out.
  cues::Library out{.Cues = {}, .Groups = {}, .CuesLastID = all.CuesLastID, .GroupsLastID = all.GroupsLastID};
  const auto wanted = [](const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  // In the library's own order, each once however often a run names it.
  for (const cues::Cue& c : all.Cues) {
    // The loop runs over the library and not over the ids, which gives the order and drops
    // repeats: c3, c1, c3, c9 asked of a library c1, c2, c3 gives c1, c3. An id the library lacks
    // is passed over without an error.
    if (wanted(cue_ids, c.ID)) out.Cues.push_back(c);
  }
  for (const cues::Group& g : all.Groups) {
    if (wanted(group_ids, g.ID)) out.Groups.push_back(g);
  }
  return {std::move(out), {}};
}

std::pair<cues::Library, base::Error> Store::EditLibrary(const LibraryEdit& edit) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {cues::Library{}, err};
  cues::Library work = copyLibrary(data_.Library);
  // The callback runs with mu_ held, so it must not call a store method that takes mu_ itself.
  // Whatever it did to the working copy before failing is dropped, and the caller gets the stored
  // library.
  if (base::Error err = edit(work, Clock())) return {copyLibrary(data_.Library), err};
  data_.Library = std::move(work);
  // Memory changes before the file does. If the write fails, the edit stays in data_ and the
  // returned library shows it, next to the error.
  base::Error err = save();
  return {copyLibrary(data_.Library), err};
}

std::tuple<cues::Cue, cues::Library, base::Error> Store::SaveCue(cues::Cue cue) {
  cues::Cue saved;
  // EditLibrary runs the callback at most once, which is what lets it move the cue in. If Put
  // refuses, saved stays a default cue; if only the write fails, saved is filled although an error
  // comes back.
  auto [lib, err] = EditLibrary([&](cues::Library& work, base::Time now) -> base::Error {
    auto put = work.Put(std::move(cue), now);
    if (!put) return put.error();
    saved = std::move(*put);
    return {};
  });
  return {std::move(saved), std::move(lib), std::move(err)};
}

std::tuple<cues::Group, cues::Library, base::Error> Store::SaveGroup(cues::Group group) {
  cues::Group saved;
  auto [lib, err] = EditLibrary([&](cues::Library& work, base::Time) -> base::Error {
    auto put = work.PutGroup(std::move(group));
    if (!put) return put.error();
    saved = std::move(*put);
    return {};
  });
  return {std::move(saved), std::move(lib), std::move(err)};
}

std::tuple<cues::Group, cues::Library, base::Error> Store::SaveSong(std::string_view title,
                                                                    const std::vector<std::string>& parts) {
  cues::Group saved;
  // All the parts are made in one edit, so a part that is refused takes the cues made before it
  // along with it.
  auto [lib, err] = EditLibrary([&](cues::Library& work, base::Time now) -> base::Error {
    auto song = work.Song(title, parts, now);
    if (!song) return song.error();
    saved = std::move(*song);
    return {};
  });
  return {std::move(saved), std::move(lib), std::move(err)};
}

std::pair<cues::Library, base::Error> Store::DeleteGroup(std::string_view id) {
  return EditLibrary([&](cues::Library& work, base::Time) { return work.RemoveGroup(id); });
}

std::pair<cues::Library, base::Error> Store::DeleteCue(std::string_view id,
                                                      const std::function<base::Error(const cues::Cue&)>& check) {
  // This does not go through EditLibrary, because the timelines have to change under the same lock
  // and in the same write as the library.
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return {cues::Library{}, err};
  cues::Library work = copyLibrary(data_.Library);
  // The id may be a view into a record about to change.
  const std::string gone(id);
  // The check sees the stored cue under the lock that also covers the removal, so nothing can
  // change between the two. For an unknown id it is skipped, and Remove reports the error.
  if (const cues::Cue* cue = work.Cue(gone); cue && check) {
    if (base::Error err = check(*cue)) return {std::move(work), err};
  }
  if (base::Error err = work.Remove(gone)) return {std::move(work), err};
  data_.Library = std::move(work);
  if (data_.Services) {
    for (auto& s : *data_.Services) forgetCue(s.Timeline, gone);
  }
  if (data_.Profiles) {
    for (auto& t : *data_.Profiles) forgetCue(t.Timeline, gone);
  }
  base::Error err = save();
  return {copyLibrary(data_.Library), err};
}

std::string CueVersion(const cues::Cue& cue) { return base::ListVersion(base::Json(cue)); }

std::tuple<cues::Cue, cues::Library, base::Error> Store::SaveCueAt(cues::Cue cue,
                                                                   const std::optional<std::string>& version) {
  std::tuple<cues::Cue, cues::Library, base::Error> out;
  auto now = [&]() -> base::Result<base::Json> {
    auto [lib, read] = Library();
    if (read) return std::unexpected(read);
    // A cue deleted since is as changed as one saved over.
    const cues::Cue* was = lib.Cue(cue.ID);
    // When the save is then refused, the caller still gets the library as it was just read.
    std::get<1>(out) = std::move(lib);
    // A missing cue is compared as JSON null, so a version taken from a real cue does not match
    // it.
    return was ? base::Json(*was) : base::Json(nullptr);
  };
  std::get<2>(out) = base::SaveListAt(saves_, version, ErrCueStale, now, [&] {
    out = SaveCue(std::move(cue));
    return std::get<2>(out);
  });
  return out;
}

std::pair<cues::Library, base::Error> Store::DeleteCueAt(std::string_view id,
                                                        const std::optional<std::string>& version) {
  // saves_ is taken before DeleteCue takes mu_; keep that order. It is the mutex SaveCueAt hands
  // to SaveListAt, so versioned saves and deletes take turns.
  base::MutexLock turn(saves_);
  return DeleteCue(id, [&](const cues::Cue& cue) {
    return base::CheckListVersion(version, base::Json(cue), ErrCueStale);
  });
}

}  // namespace tovanel::serviceplan
