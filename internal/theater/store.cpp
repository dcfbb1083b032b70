// The store of shows in theater.json, and the scene moves that follow the
// undo journal.

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/storefile.h"
#include "internal/base/text.h"
#include "internal/theater/theater.h"

namespace tovanel::theater {
namespace {

// theater.json's one object.
struct StoreDoc {
  std::map<std::string, Show> Shows{};

  static constexpr auto Fields() { return base::Fields(base::Field("shows", &StoreDoc::Shows, "the shows by key")); }
};

// The last step not walked back; -1 when every step was (or there is none).
int storeLastDone(const std::vector<Step>& steps) {
  for (size_t i = steps.size(); i > 0; --i) {
    if (!steps[i - 1].Undone) return static_cast<int>(i - 1);
  }
  return -1;
}

// A step may end or start in no scene, or in one the show still has.
bool storeSceneHeld(const Show& s, const std::string& id) { return id.empty() || s.Index(id) >= 0; }

}  // namespace

base::Error Store::load(uint64_t quiet) {
  const bool looked = quiet != 0 && quiet == quiet_ && read_;
  quiet_ = 0;
  if (looked) return {};
  if (File.empty()) {
    read_ = true;
    return {};
  }
  return base::LoadStore(
      File, read_, seen_, shows_,
      [&](const std::string& bytes, decltype(shows_)& shows) {
        base::Error err =
            base::DecodeJSONWith(bytes, 0, [&](const base::Json& j) { base::ReadField(j, "shows", shows); });
        return err ? base::WrapMessage(fmt::format("{}: {}", File, err.Message()), err) : err;
      },
      &watch_);
}

base::Error Store::save() {
  if (File.empty()) return {};
  StoreDoc doc;
  doc.Shows = shows_;
  auto text = base::MarshalRecordIndent(doc, "  ");
  if (!text) return text.error();
  quiet_ = 0;
  base::Error err = base::WriteStoreFile(File, *text, 0640, seen_, &watch_);
  if (!err) followed_ = false;
  return err;
}

Show& Store::show(std::string_view key) { return shows_.try_emplace(std::string(key)).first->second; }

base::Error ShowErr::Make() const { return base::MakeError(*this, Err); }

base::Result<Show> Store::Get(std::string_view key) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  return show(key);
}

base::Result<Show> Store::Edit(std::string_view key, int64_t rev, const ShowEdit& edit) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  Show& stored = show(key);
  const auto refused = [&stored](base::Error err) {
    return std::unexpected(ShowErr{.Err = std::move(err), .Current = stored}.Make());
  };
  if (stored.Rev != rev) return refused(ErrStale);
  Show work = stored;
  if (edit) {
    if (base::Error err = edit(work)) return refused(err);
  }
  // An edit never moves the current scene nor rewrites the moves: those are
  // Move's and Follow's.
  work.At = stored.At;
  work.Steps = stored.Steps;
  if (base::Error err = work.Clean()) return refused(err);
  work.Rev = stored.Rev + 1;
  // A save that fails puts the show back, so the page told it failed and
  // the next read agree, and a restart loses nothing a page showed saved.
  Show before = std::exchange(stored, std::move(work));
  if (base::Error err = save()) {
    stored = std::move(before);
    return refused(err);
  }
  return stored;
}

base::Error Store::Logged(std::string_view key, cues::LogEntry entry) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  Show& s = show(key);
  s.Log.push_back(std::move(entry));
  if (s.Log.size() > kMostLog) s.Log.erase(s.Log.begin(), s.Log.end() - static_cast<std::ptrdiff_t>(kMostLog));
  return save();
}

base::Error Store::ClearLog(std::string_view key) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return err;
  show(key).Log.clear();
  return save();
}

base::Result<Show> Store::Move(std::string_view key, std::string_view from, std::string_view to, int64_t entry) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  Show& s = show(key);
  if (s.At != from) return std::unexpected(ShowErr{.Err = ErrMovedOn, .Current = s}.Make());
  if (!to.empty() && s.Index(to) < 0) return std::unexpected(ShowErr{.Err = ErrSceneGone, .Current = s}.Make());
  s.At = std::string(to);
  std::erase_if(s.Steps, [](const Step& st) { return st.Undone; });
  s.Steps.push_back(Step{.From = std::string(from), .To = std::string(to), .Entry = entry});
  if (s.Steps.size() > kMostSteps)
    s.Steps.erase(s.Steps.begin(), s.Steps.end() - static_cast<std::ptrdiff_t>(kMostSteps));
  if (base::Error err = save()) return std::unexpected(ShowErr{.Err = std::move(err), .Current = s}.Make());
  return s;
}

bool Store::follow(Show& s, const JournalTest& test) {
  bool moved = false;
  // Each pass changes the mark of one step; with answers that hold still
  // the walk goes one way only, so it ends.
  while (test) {
    const int last = storeLastDone(s.Steps);
    if (last >= 0) {
      Step& back = s.Steps[static_cast<size_t>(last)];
      if (back.Entry != 0) {
        const EntryState e = test(back.Entry);
        if (e.Known && e.Undone && back.To == s.At && storeSceneHeld(s, back.From)) {
          s.At = back.From;
          back.Undone = true;
          moved = true;
          continue;
        }
      }
    }
    const size_t after = static_cast<size_t>(last + 1);
    if (after < s.Steps.size()) {
      Step& forward = s.Steps[after];
      const EntryState e = test(forward.Entry);
      if (e.Known && !e.Undone && forward.From == s.At && storeSceneHeld(s, forward.To)) {
        s.At = forward.To;
        forward.Undone = false;
        moved = true;
        continue;
      }
    }
    break;
  }
  return moved;
}

base::Result<Followed> Store::Follow(std::string_view key, const JournalTest& test) {
  base::MutexLock lock(mu_);
  if (base::Error err = load()) return std::unexpected(err);
  Show& s = show(key);
  const bool moved = follow(s, test);
  if (moved || followed_) {
    if (base::Error err = save()) return std::unexpected(err);
  }
  return Followed{.Show = s, .Moved = moved};
}

base::Result<bool> Store::FollowRead(std::string_view key, const JournalTest& test, const ShowRead& read,
                                     uint64_t quiet) {
  base::MutexLock lock(mu_);
  if (base::Error err = load(quiet)) return std::unexpected(err);
  Show& s = show(key);
  const bool moved = follow(s, test);
  if (read) read(s);
  if (moved) followed_ = true;
  return moved;
}

base::Error Store::KeepFollowed() {
  base::MutexLock lock(mu_);
  return followed_ ? save() : base::Error{};
}

std::vector<std::string> Store::PerformancesOn(std::string_view date) {
  base::MutexLock lock(mu_);
  std::vector<std::string> out;
  if (date.empty() || load()) return out;
  for (const auto& [key, show] : shows_) {
    for (const Run& r : show.Runs) {
      if (r.Kind == "performance" && !r.Done && r.Date == date) out.push_back(r.Label);
    }
  }
  return out;
}

std::string PerformingOn(Store& shows, base::Time at) {
  std::vector<std::string> on = shows.PerformancesOn(at.Format("2006-01-02"));
  if (on.empty()) return "";
  if (on.front().empty()) return "A performance is on today";
  // Quoted and escaped, as an event's title is: a label can't blur where
  // it ends.
  return base::Quote(on.front()) + " is on today";
}

bool Store::Gone(uint64_t* quiet) {
  if (quiet) *quiet = 0;
  if (File.empty()) return false;
  base::MutexLock lock(mu_);
  // A look older than this one says nothing any more.
  quiet_ = 0;
  // Nothing done to the file or its folder since it was read: both are there.
  if (watch_.Quiet(File)) {
    if (quiet) *quiet = quiet_ = ++looks_;
    return false;
  }
  if (seen_.there && !base::VersionOf(File).there) return true;
  std::filesystem::path folder = std::filesystem::path(File).parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  return !std::filesystem::is_directory(folder, ec);
}

}  // namespace tovanel::theater
