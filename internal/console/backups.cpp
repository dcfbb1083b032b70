/*
 * Keeps console backups as JSON files in one folder and runs the jobs that make and restore them.
 * Take, TakeFirstRead, Restore and ensureFirst each hold a State::Job and then go through
 * captureAndSave, which captures, picks a free id, writes the file and has verify read it back.
 * Listing, loading and deleting don't take the job lock, so they work while a job runs and inside
 * one. A restore first settles whose backup it is, then saves the console as it stands, and only
 * then writes. List reads just a summary of each file and remembers it under the file's stamp.
 */
#include "internal/console/backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/stop.h"
#include "internal/base/sync.h"
#include "internal/base/text.h"
#include "internal/console/backup_json.h"

namespace tovanel::console {

namespace {

// The pause between TakeFirstRead's tries for the job lock. OneJobAtATime moves its clock on by
// exactly this much, so the two change together.
constexpr auto kFirstReadPoll = std::chrono::milliseconds(200);
// Suffixes tried for a free id before giving up: far more backups than can
// start within one second.
constexpr int kMaxSuffix = 10000;

// Goes by the text of the name alone, so the names made in ensureFirst and TakeFirstRead must keep
// these openings. "Before restoring Show" matches neither and is not marked automatic.
bool AutoName(std::string_view name) {
  return base::HasPrefix(name, "Before Tovanel") || base::HasPrefix(name, "Before reading your setup");
}

// Leaves Size at 0, since the decoded backup doesn't know its size on disk; callers fill it in
// from stat.
BackupInfo InfoOf(std::string_view id, const Backup& b) {
  BackupInfo i;
  i.ID = std::string(id);
  i.Name = b.Name;
  i.Time = b.Time;
  i.Console = b.Console;
  i.Sections = static_cast<int64_t>(b.Nodes.size());
  i.Auto = AutoName(b.Name);
  i.Values = static_cast<int64_t>(b.Settings());
  i.Source = b.Source;
  return i;
}

// What a listing shows of one file. buf is reused from file to file, so a
// listing of many large backups doesn't make fresh memory for each.
bool Summarize(const std::string& path, std::string& buf, base::FileStamp& stamp, Backup& header, int64_t& sections,
               int64_t& settings) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // A folder or other special file that happens to bear a backup's name is passed over here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // The stamp comes from the open file, not from its path, so it belongs to the very bytes read
  // below even if another file is renamed over the path meanwhile.
  stamp = base::FileStampOf(st);
  size_t used = 0;
  while (true) {
    // Leaves room for at least 65536 bytes before each read, so a read of 0 means the end of the
    // file and never a full buffer. It also copes with a file that grows after the fstat.
    if (buf.size() < used + (1 << 16))
      buf.resize(std::max<size_t>(used + (1 << 16), static_cast<size_t>(st.st_size) + 1));
    ssize_t n = ::read(fd, buf.data() + used, buf.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return false;
      break;
    }
    used += static_cast<size_t>(n);
  }
  // Only the first used bytes count: buf never shrinks, so behind them may lie the rest of a
  // larger file read earlier.
  return !DecodeSummary(std::string_view(buf.data(), used), header, sections, settings);
}

}  // namespace

struct Backups::State {
  // Held for the whole of one job; always tried, never waited for. Taken
  // before runningMu and cacheMu, which are leaves.
  base::Mutex job;
  // Whether a job holds the job lock, for readers who must not touch it.
  std::atomic<bool> busy{false};
  mutable base::Mutex runningMu;
  // Not cleared when a job ends. The old words stay here, and busy is what keeps Running from
  // showing them.
  std::string running GUARDED_BY(runningMu);

  // One job's hold on the job lock, announced to Running while it lasts.
  // Whether it holds it is known only when it runs (a try), which the
  // analysis cannot follow: Held says.
  class Job {
   public:
    explicit Job(State& st) NO_THREAD_SAFETY_ANALYSIS : st_(st), held_(st.job.try_lock()) { announce(); }
    ~Job() NO_THREAD_SAFETY_ANALYSIS {
      if (!held_) return;
      // Cleared before the unlock. The other way round, a new job could take the lock and set
      // busy, only to have this line wipe it out.
      st_.busy = false;
      st_.job.unlock();
    }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    bool Held() const { return held_; }
    // Does not try the lock again once this job has it, so a call too many does no harm.
    bool TryAgain() NO_THREAD_SAFETY_ANALYSIS {
      if (!held_) held_ = st_.job.try_lock();
      announce();
      return Held();
    }

   private:
    void announce() {
      // A job that failed to get the lock leaves the flag as the holder set it.
      if (Held()) st_.busy = true;
    }
    State& st_;
    bool held_;
  };

  // Held only for a lookup or for swapping in the new map, never while a file is read, so a slow
  // listing doesn't hold up another.
  base::Mutex cacheMu;
  struct Cached {
    base::FileStamp stamp;
    BackupInfo info;
  };
  // Keyed by id. An entry counts only while its stamp equals that of the file on disk.
  std::map<std::string, Cached> cache GUARDED_BY(cacheMu);
};

Backups::Backups() : st_(std::make_unique<State>()) {}
// Defined here because State is complete only in this file, and the unique_ptr needs the complete
// type to destroy it.
Backups::~Backups() = default;

// Admits digits and hyphens only, so an id can't lead path out of the folder. It checks the form,
// not the date: "20250303-190512-2" passes, "20250303-190512-" doesn't, and "99999999-999999"
// would pass.
bool Backups::ValidID(std::string_view id) {
  static const RE2 re(R"(^[0-9]{8}-[0-9]{6}(-[0-9]+)?$)");
  return RE2::FullMatch(re2::StringPiece(id.data(), id.size()), re);
}

// Does not check the id. Callers either run ValidID first or have built the id themselves.
std::string Backups::path(std::string_view id) const { return Dir + "/" + std::string(id) + ".json"; }

std::string Backups::dateText() { return base::ClockOr(clock).Now().Local().Format("Jan 2, 2006 3:04 PM"); }

void Backups::setRunning(std::string text) {
  base::MutexLock lock(st_->runningMu);
  st_->running = std::move(text);
}

std::string Backups::Running() const {
  // Never tries the job lock: a job starting at that instant would find it
  // held and fail as busy.
  if (!st_->busy.load()) return "";
  base::MutexLock lock(st_->runningMu);
  return st_->running;
}

std::string OtherConsoleError::Message() const {
  return fmt::format("this backup is from {}, not {}", Backup.empty() ? "an unknown console" : Backup, Live);
}

std::string NotNamedConsoleError::Message() const {
  return fmt::format("the console connected now is {}, not {}", Live, Named);
}

// ---- Reading ----

base::Result<Backup> Backups::Load(std::string_view id) {
  if (id.empty()) return std::unexpected(ErrNoBackupChosen);
  if (!ValidID(id)) return std::unexpected(base::Errorf("no backup {}", base::Quote(id)));
  auto bytes = base::ReadFile(path(id));
  if (!bytes) {
    // A missing file gets the same words as a malformed id, while other read errors are passed on
    // as they are.
    if (base::IsNotExist(bytes.error())) return std::unexpected(base::Errorf("no backup {}", base::Quote(id)));
    return std::unexpected(bytes.error());
  }
  auto b = Backup::FromJSON(*bytes);
  if (!b) return std::unexpected(base::Wrap(b.error(), fmt::format("backup {}", id)));
  return b;
}

// Decodes the whole file, so unlike List it fails on a backup whose setup or sections don't
// decode.
base::Result<BackupInfo> Backups::Info(std::string_view id) {
  auto b = Load(id);
  if (!b) return std::unexpected(b.error());
  BackupInfo info = InfoOf(id, *b);
  struct stat st {};
  if (::stat(path(id).c_str(), &st) != 0) return std::unexpected(base::ErrnoError("stat " + path(id), errno));
  info.Size = st.st_size;
  return info;
}

base::Result<std::vector<BackupInfo>> Backups::List() {
  std::vector<BackupInfo> out;
  std::vector<std::string> ids;
  // A folder that can't be opened gives an empty list, not an error: before the first save there
  // is none.
  if (DIR* d = ::opendir(Dir.c_str())) {
    while (dirent* ent = ::readdir(d)) {
      std::string_view name(ent->d_name);
      // The length test drops a file named just ".json", which would leave an empty id.
      if (name.size() > 5 && base::HasSuffix(name, ".json")) ids.emplace_back(name.substr(0, name.size() - 5));
    }
    ::closedir(d);
  }
  std::map<std::string, State::Cached> seen;
  std::string buf;
  for (const std::string& id : ids) {
    if (!ValidID(id)) continue;
    const std::string p = path(id);
    struct stat st {};
    const bool have_stat = ::stat(p.c_str(), &st) == 0;
    std::optional<BackupInfo> info;
    if (have_stat) {
      base::MutexLock lock(st_->cacheMu);
      auto it = st_->cache.find(id);
      // The stamp must match as well as the id, because a file can be replaced under the same
      // name.
      if (it != st_->cache.end() && it->second.stamp == base::FileStampOf(st)) info = it->second.info;
    }
    if (!info) {
      base::FileStamp stamp;
      Backup header;
      int64_t sections = 0, settings = 0;
      // A file that can't be read or decoded is left out, and the others are still listed.
      if (!Summarize(p, buf, stamp, header, sections, settings)) continue;
      info = InfoOf(id, header);
      // The header carries no sections to count, so the counts from the summary replace those
      // InfoOf took from it.
      info->Sections = sections;
      info->Values = settings;
      // Stored before Size is set; each listing fills Size from its own stat.
      seen[id] = State::Cached{stamp, *info};
    }
    info->Size = have_stat ? st.st_size : 0;
    out.push_back(std::move(*info));
  }
  {
    // Keep only what is still in the folder.
    base::MutexLock lock(st_->cacheMu);
    std::map<std::string, State::Cached> next;
    for (const std::string& id : ids) {
      // What this listing has just read goes before an older entry, whose stamp no longer matched.
      if (auto it = seen.find(id); it != seen.end()) {
        next[id] = std::move(it->second);
      } else if (auto old = st_->cache.find(id); old != st_->cache.end()) {
        next[id] = std::move(old->second);
      }
    }
    st_->cache = std::move(next);
  }
  // Backups with equal times stay in the order in which the folder gave them.
  std::stable_sort(out.begin(), out.end(), [](const BackupInfo& a, const BackupInfo& b) { return a.Time > b.Time; });
  return out;
}

// Leaves the cache alone; the entry goes at the next List, which keeps only ids it found in the
// folder.
base::Error Backups::Delete(std::string_view id) {
  if (id.empty()) return ErrNoBackupChosen;
  if (!ValidID(id)) return base::Errorf("no backup {}", base::Quote(id));
  if (::unlink(path(id).c_str()) != 0) return base::ErrnoError("remove " + path(id), errno);
  return {};
}

// ---- Jobs ----

base::Result<BackupInfo> Backups::verify(const std::string& id, const Backup& captured, size_t settings,
                                         size_t written) {
  struct stat st {};
  if (::stat(path(id).c_str(), &st) != 0) {
    auto err = base::ErrnoError("stat " + path(id), errno);
    return std::unexpected(base::Wrap(err, "the file isn't there"));
  }
  if (st.st_size == 0) return std::unexpected(base::NewError("the file is empty"));
  // Compares with the length of the JSON that was handed to the write, so a file cut short is
  // caught before it is decoded.
  if (static_cast<size_t>(st.st_size) != written) {
    return std::unexpected(base::Errorf("the file has {} bytes of {}", st.st_size, written));
  }
  auto loaded = Load(id);
  if (!loaded) return std::unexpected(base::Wrap(loaded.error(), "it doesn't read back"));
  // The console's text is compared too, as Target later relies on it to tell whose backup this is.
  if (loaded->Console != captured.Console || loaded->Nodes.size() != captured.Nodes.size()) {
    return std::unexpected(
        base::Errorf("it reads back with {} of {} sections", loaded->Nodes.size(), captured.Nodes.size()));
  }
  const size_t back = loaded->Settings();
  if (back != settings) return std::unexpected(base::Errorf("it reads back with {} of {} settings", back, settings));
  // Each section needs a path that starts with a slash and some text, or a restore would have
  // nothing to send for it.
  for (const Dump& d : loaded->Nodes) {
    if (!base::HasPrefix(d.Path, "/") || d.Bulk.empty()) {
      return std::unexpected(base::Errorf("section {} can't be put back", base::Quote(d.Path)));
    }
  }
  // Described from what was read back, not from the capture, so the caller sees what the file
  // really holds.
  BackupInfo info = InfoOf(id, *loaded);
  info.Size = st.st_size;
  return info;
}

// The caller must hold the job lock. The id is looked up first and written later, and the lock
// keeps another job of this store from picking the same one in between.
base::Result<BackupInfo> Backups::captureAndSave(const Context& ctx, const std::string& name) {
  auto b = Console->TakeBackup(ctx, name);
  if (!b) return std::unexpected(b.error());
  // Runs before the settings are counted, so whatever it adds is part of what verify expects to
  // find.
  if (Extra) Extra(*b);
  const size_t settings = b->Settings();
  // Comes before the folder is made, so a capture without settings leaves nothing on disk.
  if (b->Nodes.empty() || settings == 0)
    return std::unexpected(base::NewError("the console sent no settings to back up"));
  // Private: a backup carries the console's settings and its setup, the
  // settings backups in the same folder the configuration's secrets.
  if (auto err = base::EnsureDir(Dir, 0700)) return std::unexpected(err);

  // Taken from the backup's own time, in local time: five past seven and 12 seconds in the evening
  // of 3 March 2025 gives 20250303-190512.
  const std::string stem = b->Time.Local().Format("20060102-150405");
  std::string id;
  // The first try is the bare stem, then come "-2", "-3" and so on; there is no "-1".
  for (int n = 1; n <= kMaxSuffix && id.empty(); ++n) {
    std::string candidate = n == 1 ? stem : fmt::format("{}-{}", stem, n);
    // lstat looks at a link itself, so a link that points nowhere also counts as a name taken.
    struct stat st {};
    // Only an id whose file is certainly absent is free.
    if (::lstat(path(candidate).c_str(), &st) != 0 && errno == ENOENT) id = std::move(candidate);
  }
  if (id.empty()) return std::unexpected(base::Errorf("no free name for a backup taken at {}", stem));

  const std::string bytes = b->ToJSON();
  if (auto err = base::WriteFileAtomic(path(id), bytes, 0640)) return std::unexpected(err);
  auto info = verify(id, *b, settings, bytes.size());
  // Whatever verify objects to, the file is removed again, so a failed job leaves no backup
  // behind.
  if (!info) {
    ::unlink(path(id).c_str());
    return std::unexpected(base::Wrap(info.error(), "the backup didn't check out, so it wasn't kept"));
  }
  return info;
}

base::Result<BackupInfo> Backups::Take(const Context& ctx, std::string_view name) {
  // Checked before the lock is tried, so a bad name is reported as such even while another job
  // runs.
  if (base::Error err = base::CheckName(name, "the backup's name", base::kFolderNameBytes)) {
    return std::unexpected(err);
  }
  State::Job job(*st_);
  if (!job.Held()) return std::unexpected(ErrBusy);
  setRunning("Saving a backup of the console");
  return captureAndSave(ctx, std::string(name));
}

base::Result<BackupInfo> Backups::TakeFirstRead(const Context& ctx) {
  State::Job job(*st_);
  while (!job.Held()) {
    // The context is asked before and after the sleep, so a stop during the wait ends in ErrBusy
    // and not in one more try.
    if (ctx.Err() || !base::ClockOr(clock).Sleep(ctx.Stop, kFirstReadPoll) || ctx.Err()) {
      return std::unexpected(ErrBusy);
    }
    job.TryAgain();
  }
  setRunning("Backing up the console");
  // The date is read after the wait, so the name tells when the backup began and not when it was
  // asked for.
  return captureAndSave(ctx, "Before reading your setup, " + dateText());
}

base::Result<std::pair<Backup, std::string>> Backups::Target(const Context& ctx, std::string_view id,
                                                             std::string_view confirmed) {
  // Loaded first, so an unknown id fails without a question to the console.
  auto b = Load(id);
  if (!b) return std::unexpected(b.error());
  auto live = Console->Identity(ctx);
  if (!live) return std::unexpected(base::Wrap(live.error(), "asking the console who it is"));
  // A console named is the one it goes on, even for the live console's
  // own backup: a name that isn't the live console's is never passed over.
  if (!confirmed.empty() && *live != confirmed) {
    return std::unexpected(base::MakeError(NotNamedConsoleError{std::string(confirmed), *live}));
  }
  // With no name given, the backup must be the live console's own. With one given, the test above
  // has already made it equal to the live console, so any backup passes: one from Stage Left S42
  // goes onto Stage Right S7 only when "Stage Right S7" was confirmed.
  if (*live != b->Console && *live != confirmed) {
    return std::unexpected(base::MakeError(OtherConsoleError{b->Console, *live}));
  }
  return std::pair{std::move(*b), std::move(*live)};
}

std::pair<Restored, base::Error> Backups::Restore(const Context& ctx, std::string_view id, std::string_view confirmed) {
  State::Job job(*st_);
  if (!job.Held()) return {Restored{}, ErrBusy};
  auto target = Target(ctx, id, confirmed);
  if (!target) return {Restored{}, target.error()};
  // Refers into target, which therefore has to outlive the write-back.
  const Backup& b = target->first;
  setRunning("Saving the console as it is now");
  auto undo = captureAndSave(ctx, "Before restoring " + b.Name);
  // Without a saved state to go back to, nothing is written to the console.
  if (!undo) return {Restored{}, base::Wrap(undo.error(), "saving the console first")};
  setRunning("Restoring " + b.Name);
  auto [result, err] = Console->RestoreBackup(ctx, b);
  // The result goes out together with the error, so after a partial write the caller still learns
  // what was written and which backup undoes it.
  return {Restored{std::move(result), std::move(*undo)}, err};
}

// Success means that a backup of the live console exists, whether found or just taken. The lock is
// held across both the look and the capture, so no other job can add one in between.
base::Result<bool> Backups::ensureFirst(const Context& ctx) {
  State::Job job(*st_);
  if (!job.Held()) return std::unexpected(ErrBusy);
  auto live = Console->Identity(ctx);
  if (!live) return std::unexpected(live.error());
  auto list = List();
  if (!list) return std::unexpected(list.error());
  for (const BackupInfo& i : *list) {
    // Any backup of this console will do, including one a person took by hand.
    if (i.Console == *live) return true;
  }
  setRunning("Saving the console as it was before Tovanel");
  auto taken = captureAndSave(ctx, "Before Tovanel, " + dateText());
  if (!taken) return std::unexpected(taken.error());
  return true;
}

// Blocks the calling thread until it succeeds or the context ends. A busy store is retried like
// any other failure.
void Backups::EnsureFirst(const Context& ctx, base::Duration retry, const LogFunc& log) {
  while (true) {
    auto done = ensureFirst(ctx);
    if (done) return;
    if (log) log("console backup: not yet", {{"error", done.error()}});
    if (ctx.Err() || !base::ClockOr(clock).Sleep(ctx.Stop, retry)) return;
  }
}

// ---- JSON ----

std::string BackupInfo::ToJSON() const {
  base::Json j = base::Json::object();
  j["id"] = ID;
  j["name"] = Name;
  j["time"] = Time;
  if (!Console.empty()) j["console"] = Console;
  j["sections"] = Sections;
  if (Auto) j["auto"] = true;
  j["size"] = Size;
  j["values"] = Values;
  if (Source) j["source"] = SourceToJSON(*Source);
  return *base::MarshalJSON(j);
}

std::string Restored::ToJSON() const {
  base::Json j = base::Json::object();
  j["written"] = Result.Written;
  if (!Result.Failed.empty()) j["failed"] = Result.Failed;
  std::string out = *base::MarshalJSON(j);
  // Undo comes as finished JSON text, so it is spliced in: the closing brace is dropped, the
  // member added and the brace put back. {"written":2} becomes {"written":2,"undo":{...}}. The
  // comma is right because "written" is always there.
  out.pop_back();
  out += ",\"undo\":" + Undo.ToJSON() + "}";
  return out;
}

}  // namespace tovanel::console
