#include "internal/assistant/journal.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/internal.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"

namespace tovanel::assistant {

namespace {

constexpr size_t kMaxLine = 16 << 20;

// A double that JSON cannot carry is written as the text the state pages
// show for it, so one odd reading never makes the whole file unwritable.
base::Json numberJSON(double d, bool f32) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  return f32 ? base::JSONFloat32(static_cast<float>(d)) : d;
}

osc::Value valueOf(const base::Json& j) {
  if (j.is_number()) return j.get<double>();
  if (j.is_string()) return j.get<std::string>();
  if (j.is_boolean()) return j.get<bool>();
  if (j.is_null()) return nullptr;
  throw base::JSONError("cannot read " + kindOfJSON(j) + " as a console value");
}

template <class T>
void readKey(const base::Json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  base::detail::ReadValue(*it, key, out);
}

Change changeOf(const base::Json& j) {
  if (!j.is_object()) throw base::JSONError("cannot read " + kindOfJSON(j) + " as a change");
  Change c;
  readKey(j, "path", c.Path);
  if (auto it = j.find("before"); it != j.end()) c.Before = valueOf(*it);
  readKey(j, "before_display", c.BeforeDisplay);
  if (auto it = j.find("after"); it != j.end()) c.After = valueOf(*it);
  readKey(j, "after_display", c.AfterDisplay);
  readKey(j, "restore", c.Restore);
  readKey(j, "unconfirmed", c.Unconfirmed);
  if (auto it = j.find("sent"); it != j.end()) c.Sent = valueOf(*it);
  return c;
}

}  // namespace

std::string kindOfJSON(const base::Json& j) {
  if (j.is_null()) return "null";
  std::string_view t = j.type_name();
  bool vowel = !t.empty() && std::string_view("aeiou").find(t[0]) != std::string_view::npos;
  return std::string(vowel ? "an " : "a ") + std::string(t);
}

std::optional<double> numberOf(const osc::Value& v) {
  if (const auto* f = std::get_if<float>(&v)) return static_cast<double>(*f);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* i = std::get_if<int32_t>(&v)) return static_cast<double>(*i);
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  return std::nullopt;
}

base::Json valueJSON(const osc::Value& v) {
  struct Visitor {
    base::Json operator()(std::nullptr_t) const { return nullptr; }
    base::Json operator()(bool b) const { return b; }
    base::Json operator()(int32_t i) const { return i; }
    base::Json operator()(int64_t i) const { return i; }
    base::Json operator()(float f) const { return numberJSON(f, true); }
    base::Json operator()(double d) const { return numberJSON(d, false); }
    base::Json operator()(const std::string& s) const { return s; }
    base::Json operator()(const osc::Blob&) const { return nullptr; }
    base::Json operator()(osc::Impulse) const { return nullptr; }
    base::Json operator()(osc::Timetag t) const { return t.bits; }
  };
  return std::visit(Visitor{}, v);
}

std::string EncodeEntry(const Entry& e) {
  base::Json j = base::Json::object();
  j["id"] = e.ID;
  j["time"] = e.Time.FormatRFC3339Nano();
  j["actor"] = e.Actor;
  j["reason"] = e.Reason;
  base::Json changes = base::Json::array();
  for (const auto& c : e.Changes) {
    base::Json cj = base::Json::object();
    cj["path"] = c.Path;
    cj["before"] = valueJSON(c.Before);
    if (!c.BeforeDisplay.empty()) cj["before_display"] = c.BeforeDisplay;
    cj["after"] = valueJSON(c.After);
    if (!c.AfterDisplay.empty()) cj["after_display"] = c.AfterDisplay;
    if (c.Restore) cj["restore"] = true;
    if (c.Unconfirmed) cj["unconfirmed"] = true;
    if (!std::holds_alternative<std::nullptr_t>(c.Sent)) cj["sent"] = valueJSON(c.Sent);
    changes.push_back(std::move(cj));
  }
  j["changes"] = std::move(changes);
  if (e.Undoes != 0) j["undoes"] = e.Undoes;
  if (e.UndoneBy != 0) j["undone_by"] = e.UndoneBy;
  // Every value above is finite or a text, so the writer cannot refuse.
  auto out = base::MarshalJSON(j);
  return out ? std::move(*out) : std::string("{}");
}

base::Result<Entry> DecodeEntry(std::string_view line) {
  Entry e;
  auto err = base::DecodeJSONWith(line, 0, [&](const base::Json& j) {
    if (!j.is_object()) throw base::JSONError("cannot read " + kindOfJSON(j) + " as a journal entry");
    readKey(j, "id", e.ID);
    if (auto it = j.find("time"); it != j.end() && !it->is_null()) it->get_to(e.Time);
    readKey(j, "actor", e.Actor);
    readKey(j, "reason", e.Reason);
    if (auto it = j.find("changes"); it != j.end() && !it->is_null()) {
      if (!it->is_array()) throw base::JSONError("changes must be a list");
      for (const auto& c : *it) e.Changes.push_back(changeOf(c));
    }
    readKey(j, "undoes", e.Undoes);
    readKey(j, "undone_by", e.UndoneBy);
  });
  if (err) return std::unexpected(err);
  return e;
}

namespace {

// The newest entries kept decoded, for undo and redo and the pages' short
// lists; an older entry is read back from the file when asked for.
constexpr size_t kKeptDecoded = 16;
// Compaction is due when the lines folded away are more than the rest of
// the file, and at least this much.
constexpr uint64_t kMinDeadBytes = 256 << 10;
// Lines are copied through a buffer of this size when the file is written
// afresh.
constexpr size_t kCopyChunk = 256 << 10;

// Space held past the journal file's end for the lines to come, at a time
// (Ready): a thousand ordinary changes' lines, so a full disk is found
// before the console moves, not after.
constexpr uint64_t kHeldAhead = 1 << 20;
// What Ready counts for an entry's line: per change, and around them. A
// change of texts and displays takes less as a rule; one longer still
// waits in memory if the space held runs out.
constexpr uint64_t kLineBytesPerChange = 320;
constexpr uint64_t kLineBytes = 512;
// The lines other changes may append between Ready's look and its own.
constexpr uint64_t kRaceSlack = 16 << 10;

// Entries past the window wait for this many more before they are moved
// out, so that a full window is not written afresh on every addition.
size_t slackOf(size_t window) { return std::max<size_t>(1, window / 8); }

// Closes a descriptor unless released.
struct OwnedFd {
  int fd = -1;
  explicit OwnedFd(int f) : fd(f) {}
  ~OwnedFd() {
    if (fd >= 0) ::close(fd);
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
};

base::Error writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::ErrnoError(fmt::format("write {}", path), errno);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

base::Error readAt(int fd, uint64_t off, size_t len, std::string& out, const std::string& path) {
  out.resize(len);
  size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, out.data() + got, len - got, static_cast<off_t>(off + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::ErrnoError(fmt::format("read {}", path), errno);
    }
    if (n == 0) return base::Errorf("read {}: the file is shorter than its journal", path);
    got += static_cast<size_t>(n);
  }
  return {};
}

// The id a line of ours begins with, read without decoding the rest; 0 when
// the line does not begin so.
int64_t leadingID(std::string_view line) {
  constexpr std::string_view kLead = "{\"id\":";
  if (!line.starts_with(kLead)) return 0;
  int64_t id = 0;
  auto [ptr, ec] = std::from_chars(line.data() + kLead.size(), line.data() + line.size(), id);
  if (ec != std::errc() || ptr == line.data() + line.size() || (*ptr != ',' && *ptr != '}')) return 0;
  return id;
}

// A file of lines written afresh: <path>.tmp, flushed, renamed over path,
// the folder flushed.
class FreshFile {
 public:
  explicit FreshFile(std::string path) : path_(std::move(path)), tmp_(path_ + ".tmp") {}
  ~FreshFile() {
    if (fd_ >= 0) {
      ::close(fd_);
      ::unlink(tmp_.c_str());
    }
  }
  FreshFile(const FreshFile&) = delete;
  FreshFile& operator=(const FreshFile&) = delete;

  base::Error Open() {
    // A temporary file left by a crash, or anything planted under its name,
    // goes first.
    if (::unlink(tmp_.c_str()) != 0 && errno != ENOENT) {
      return base::ErrnoError(fmt::format("remove {}", tmp_), errno);
    }
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0640);
    if (fd_ < 0) return base::ErrnoError(fmt::format("open {}", tmp_), errno);
    if (::fchmod(fd_, 0640) != 0) return base::ErrnoError(fmt::format("chmod {}", tmp_), errno);
    return {};
  }
  // Where the next line starts.
  uint64_t Size() const { return size_ + buf_.size(); }
  base::Error Line(std::string_view line) {
    buf_.append(line).push_back('\n');
    return buf_.size() >= kCopyChunk ? flush() : base::Error{};
  }
  base::Error Done() {
    if (base::Error err = flush()) return err;
    if (::fsync(fd_) != 0) return base::ErrnoError(fmt::format("sync {}", tmp_), errno);
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
      ::unlink(tmp_.c_str());
      return base::ErrnoError(fmt::format("close {}", tmp_), errno);
    }
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
      int e = errno;
      ::unlink(tmp_.c_str());
      return base::ErrnoError(fmt::format("rename {} {}", tmp_, path_), e);
    }
    auto slash = path_.rfind('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path_.substr(0, slash);
    OwnedFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd >= 0) ::fsync(d.fd);
    return {};
  }

 private:
  base::Error flush() {
    if (base::Error err = writeAll(fd_, buf_, tmp_)) return err;
    size_ += buf_.size();
    buf_.clear();
    return {};
  }

  const std::string path_;
  const std::string tmp_;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string buf_;
};

// Where each line of a file is (without its line feed), and the id it
// begins with.
struct LineSpan {
  uint64_t off = 0;
  uint32_t len = 0;
  int64_t id = 0;
};

// The lines of the file at path, or none when it cannot be read.
std::vector<LineSpan> linesOf(const std::string& path) {
  std::vector<LineSpan> out;
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return out;
  char* buf = nullptr;
  size_t cap = 0;
  uint64_t off = 0;
  for (;;) {
    ssize_t n = ::getline(&buf, &cap, f);
    if (n <= 0) break;
    std::string_view line(buf, static_cast<size_t>(n));
    const uint64_t at = off;
    off += static_cast<uint64_t>(n);
    if (!line.ends_with('\n')) break;  // cut short: not a line yet
    line.remove_suffix(1);
    if (line.empty() || line.size() > kMaxLine) continue;
    out.push_back(LineSpan{at, static_cast<uint32_t>(line.size()), leadingID(line)});
  }
  std::free(buf);
  std::fclose(f);
  return out;
}

}  // namespace

FileJournal::FileJournal(std::string path, base::Clock* clock, size_t window, std::shared_ptr<base::Logger> log)
    : path_(std::move(path)),
      clock_(clock),
      window_(window == 0 ? kDefaultJournalEntries : window),
      log_(std::move(log)) {
  // A journal in memory always has room, and nothing to write behind.
  if (path_.empty()) {
    spare_.store(UINT64_MAX, std::memory_order_release);
    return;
  }
  writerPid_ = ::getpid();
  writer_ = std::jthread([this](std::stop_token stop) { writeBehind(std::move(stop)); });
}

FileJournal::~FileJournal() {
  // In a process forked from the writer's, the writer isn't there to join.
  if (writer_.joinable() && ::getpid() != writerPid_) writer_.detach();
  writer_.request_stop();
  if (writer_.joinable()) writer_.join();
  base::MutexLock lock(mu_);
  // An entry added beside a send that the writer didn't reach still goes
  // to the file.
  if (loaded_ && !loadErr_) flushPending();
  if (fd_ >= 0) ::close(fd_);
}

void FileJournal::writeBehind(std::stop_token stop) {
  // The writer runs when a core has nothing else to run: the lines it
  // writes follow a change's sends, while the console's answers and
  // everything else the engine does then still want the cores. The change
  // waits for its line asleep, so a busy machine only makes that wait
  // longer. Without the class (refused), it runs as any thread.
  sched_param idle{};
  (void)::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
  base::MutexLock lock(mu_);
  while (work_.Wait(lock, stop, [this]() NO_THREAD_SAFETY_ANALYSIS { return !pending_.empty(); })) {
    // A file to make, or one behind its memory, is written under the lock
    // as any other write of the journal; the lines that follow it, with
    // the lock let go.
    if (behind_ || fd_ < 0) {
      flushPending();
    } else {
      writeOut(lock);
    }
    // The change woken must not find the lock held by a writer that any
    // other thread may keep off its core.
    lock.Unlock();
    saved_.NotifyAll();
    lock.Lock();
  }
}

namespace {

// The first free name beside path for a damaged journal: <path>.damaged,
// then .damaged-2 and on.
std::string asideName(const std::string& path) {
  std::string name = path + ".damaged";
  for (int n = 2; ::access(name.c_str(), F_OK) == 0; ++n) name = fmt::format("{}.damaged-{}", path, n);
  return name;
}

}  // namespace

base::Result<std::shared_ptr<FileJournal>> OpenJournalLater(const std::string& path, base::Clock* clock,
                                                            std::shared_ptr<base::Logger> log, size_t window) {
  auto j = std::make_shared<FileJournal>(path, clock, window, log);
  if (path.empty()) return j;
  // Until Load has read the file, every operation waits for it.
  {
    base::MutexLock lock(j->mu_);
    j->loaded_ = false;
  }
  j->reading_.store(true, std::memory_order_release);
  return j;
}

base::Result<std::shared_ptr<FileJournal>> OpenJournal(const std::string& path, base::Clock* clock,
                                                       std::shared_ptr<base::Logger> log, size_t window) {
  auto j = OpenJournalLater(path, clock, std::move(log), window);
  if (!j) return j;
  if (base::Error err = (*j)->Load()) return std::unexpected(err);
  return j;
}

void FileJournal::awaitLoad(base::MutexLock& lock) const {
  (void)lock;
  if (loaded_) return;
  // The first to need the journal reads it, the others wait on the lock.
  // Reading fills what every operation reads, const or not: the journal is
  // made writable (OpenJournalLater) and only looks read-only here.
  base::Error err = const_cast<FileJournal*>(this)->readFile();
  loaded_ = true;
  loadErr_ = std::move(err);
  reading_.store(false, std::memory_order_release);
}

std::optional<int> FileJournal::Reading() const {
  if (!reading_.load(std::memory_order_acquire)) return std::nullopt;
  return readPercent_.load(std::memory_order_relaxed);
}

base::Error FileJournal::Load() {
  base::MutexLock lock(mu_);
  awaitLoad(lock);
  return loadErr_;
}

base::Error FileJournal::readFile() {
  const std::string& path = path_;
  const std::shared_ptr<base::Logger>& log = log_;
  // Its folder is made when it is first read, not when it is opened: a run
  // that is only built and looked at (the route listing) makes nothing.
  if (auto slash = path.rfind('/'); slash != std::string::npos && slash > 0) {
    if (auto err = base::EnsureDir(path.substr(0, slash), 0750)) return err;
  }
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) {
    int e = errno;
    if (e == ENOENT) return {};
    return base::Errorf("open {}: {}", path, base::ToLower(std::strerror(e)));
  }
  struct stat size_of {};
  const uint64_t total = ::fstat(::fileno(f), &size_of) == 0 ? static_cast<uint64_t>(size_of.st_size) : 0;
  char* buf = nullptr;
  size_t cap = 0;
  base::Error failure;
  int line_no = 0;
  uint64_t off = 0;
  // The damaged lines by number, with the first one's reason.
  std::vector<int> damaged;
  std::string why;
  bool folds = false;  // lines a newer one folds away, or marks to write into a line
  for (;;) {
    errno = 0;
    ssize_t n = ::getline(&buf, &cap, f);
    if (n < 0) {
      if (errno != 0 && !std::feof(f)) failure = base::Errorf("read {}: {}", path, base::ToLower(std::strerror(errno)));
      break;
    }
    ++line_no;
    const uint64_t at = off;
    off += static_cast<uint64_t>(n);
    if (total > 0 && (line_no & 1023) == 0) {
      readPercent_.store(static_cast<int>(std::min<uint64_t>(99, off * 100 / total)), std::memory_order_relaxed);
    }
    std::string_view line(buf, static_cast<size_t>(n));
    const bool whole = line.ends_with('\n');
    if (whole) line.remove_suffix(1);
    if (line.size() > kMaxLine) {
      damaged.push_back(line_no);
      if (why.empty()) why = "longer than 16 MiB";
      continue;
    }
    auto e = DecodeEntry(line);
    if (!e) {
      damaged.push_back(line_no);
      // Each line is decoded alone: its line 1 is no line of the file.
      if (why.empty()) {
        why = e.error().Message();
        constexpr std::string_view kFirst = "at line 1, column ";
        if (auto at_col = why.find(kFirst); at_col != std::string::npos)
          why.replace(at_col, kFirst.size(), "at column ");
      }
      continue;
    }
    // A line that reads but lost its line feed: the next one appended would
    // join it, so the file is written afresh.
    if (!whole) folds = true;
    FileJournal::Slot s{.id = e->ID,
                        .undoes = e->Undoes,
                        .undoneBy = e->UndoneBy,
                        .lineUndoneBy = e->UndoneBy,
                        .off = at,
                        .len = static_cast<uint32_t>(line.size()),
                        .inFile = true,
                        .kept = nullptr};
    if (FileJournal::Slot* old = find(e->ID)) {
      // A newer line of an entry: its read-back completed, or it was undone.
      deadBytes_ += old->len + 1;
      folds = true;
      *old = std::move(s);
      continue;
    }
    index_.emplace(s.id, slots_.size());
    slots_.push_back(std::move(s));
  }
  std::free(buf);
  std::fclose(f);
  if (failure) return failure;
  // An undo whose mark on the entry it undid was not written yet (a crash
  // in between) still marks it.
  for (const auto& s : slots_) {
    if (s.undoes == 0) continue;
    if (FileJournal::Slot* t = find(s.undoes); t != nullptr && t->undoneBy == 0 && t->id != s.id) {
      t->undoneBy = s.id;
      folds = true;
    }
  }
  fileBytes_ = off;
  if (!slots_.empty()) newest_.store(slots_.back().id, std::memory_order_release);
  fd_ = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) return base::Errorf("open {}: {}", path, base::ToLower(std::strerror(errno)));
  heldTo_ = fileBytes_;

  if (damaged.empty()) {
    if (folds || slots_.size() > window_) {
      if (base::Error err = rewrite()) {
        base::LoggerOr(log).Warn("assistant: the journal couldn't be compacted; the next entry is appended",
                                 {{"journal", path}, {"error", err}});
      }
    }
    return {};
  }

  // Every good entry stays; the file as it was goes beside it for whoever
  // wants to look at what was lost, and the journal starts clean. The
  // journal's descriptor follows the file aside, and the good lines are
  // copied from there.
  std::string lines;
  for (int l : damaged) lines += (lines.empty() ? "" : ", ") + std::to_string(l);
  std::string aside = asideName(path);
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    int e = errno;
    return base::Errorf("journal {}: line {} is damaged ({}), and the file couldn't be set aside: {}", path, lines, why,
                        base::ToLower(std::strerror(e)));
  }
  base::Error saved = rewrite();
  base::LoggerOr(log).Warn("assistant: the journal had damaged lines; kept the rest and set the file aside",
                           {{"journal", path},
                            {"lines", lines},
                            {"error", why},
                            {"kept", static_cast<int64_t>(slots_.size())},
                            {"aside", aside}});
  if (saved) {
    behind_ = true;
    base::LoggerOr(log).Warn("assistant: the journal couldn't be written afresh; the next entry tries again",
                             {{"journal", path}, {"error", saved}});
  }
  return {};
}

const FileJournal::Slot* FileJournal::find(int64_t id) const {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &slots_[it->second];
}

FileJournal::Slot* FileJournal::find(int64_t id) {
  auto it = index_.find(id);
  return it == index_.end() ? nullptr : &slots_[it->second];
}

// The slot's entry as stored, or why it cannot be read back.
base::Result<Entry> FileJournal::read(const Slot& s) const {
  Entry e;
  if (s.kept) {
    e = *s.kept;
  } else {
    std::string line;
    if (base::Error err = readAt(fd_, s.off, s.len, line, path_)) return std::unexpected(err);
    auto got = DecodeEntry(line);
    if (!got) return std::unexpected(base::Wrap(got.error(), fmt::format("journal {}: entry {}", path_, s.id)));
    if (got->ID != s.id) return std::unexpected(base::Errorf("journal {}: entry {} isn't where it was", path_, s.id));
    e = std::move(*got);
  }
  e.UndoneBy = s.undoneBy;
  return e;
}

// A copy of the slot's entry. A line that no longer reads (the file changed
// under the engine) gives the entry's links alone, and a warning.
Entry FileJournal::load(const Slot& s) const {
  auto e = read(s);
  if (e) return std::move(*e);
  base::LoggerOr(log_).Warn("assistant: a journal entry couldn't be read back",
                            {{"journal", path_}, {"entry", s.id}, {"error", e.error()}});
  return Entry{.ID = s.id, .Undoes = s.undoes, .UndoneBy = s.undoneBy};
}

// The slot's newest line: the file's, or encoded afresh from the entry kept
// or when it was undone since.
base::Result<std::string> FileJournal::lineOf(const Slot& s) const {
  if (!s.kept && s.lineUndoneBy == s.undoneBy) {
    std::string line;
    if (base::Error err = readAt(fd_, s.off, s.len, line, path_)) return std::unexpected(err);
    return line;
  }
  auto e = read(s);
  if (!e) return std::unexpected(e.error());
  return EncodeEntry(*e);
}

// Only the newest entries stay decoded (and those not written yet).
void FileJournal::forgetOld(size_t pos) {
  if (path_.empty()) return;
  for (size_t i = pos; i < slots_.size() && i + kKeptDecoded < slots_.size(); ++i) {
    if (slots_[i].inFile) slots_[i].kept = nullptr;
  }
}

base::Error FileJournal::openFile() {
  struct stat st {};
  fd_ = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0640);
  if (fd_ < 0) return base::ErrnoError(fmt::format("open {}", path_), errno);
  if (::fstat(fd_, &st) != 0) {
    int e = errno;
    ::close(std::exchange(fd_, -1));
    return base::ErrnoError(fmt::format("stat {}", path_), e);
  }
  if (st.st_size == 0) (void)::fchmod(fd_, 0640);
  fileBytes_ = static_cast<uint64_t>(st.st_size);
  heldTo_ = fileBytes_;
  return {};
}

base::Error FileJournal::reserve(uint64_t need) {
  if (noHold_ || heldTo_ >= fileBytes_ + need) return {};
  // A reserve's worth at once, so a show's changes make few calls; else
  // what this entry needs, which a nearly full disk may still give.
  const uint64_t asks[] = {std::max(need, kHeldAhead), need};
  int e = 0;
  for (uint64_t ask : asks) {
    if (::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(fileBytes_), static_cast<off_t>(ask)) == 0) {
      heldTo_ = std::max(heldTo_, fileBytes_ + ask);
      return {};
    }
    e = errno;
    if (e == EOPNOTSUPP || e == ENOSYS) {
      // Nothing can be held ahead here: a failed write is what tells.
      noHold_ = true;
      return {};
    }
    if (e != ENOSPC && e != EDQUOT) break;
  }
  return base::ErrnoError(fmt::format("hold space for {}", path_), e);
}

void FileJournal::publish() {
  spare_.store(noHold_ || path_.empty() ? UINT64_MAX : (heldTo_ > fileBytes_ ? heldTo_ - fileBytes_ : 0),
               std::memory_order_release);
  behindNow_.store(behind_, std::memory_order_release);
}

base::Error FileJournal::Ready(size_t changes) {
  const uint64_t need = changes == 0 ? 0 : 2 * (changes * kLineBytesPerChange + kLineBytes);
  // Ample space held and the file up to date: no lock. What other changes'
  // lines take of it meanwhile is within kRaceSlack.
  if (!behindNow_.load(std::memory_order_acquire) &&
      (need == 0 || spare_.load(std::memory_order_acquire) >= need + kRaceSlack)) {
    return {};
  }
  base::MutexLock lock(mu_);
  awaitLoad(lock);
  if (loadErr_) return base::Wrap(loadErr_, "the journal couldn't be read");
  if (path_.empty()) return {};
  // Nothing else writes the file while the writer's lines are on the way.
  if (!awaitIdle(lock)) {
    return base::Errorf("journal {}: the disk hasn't taken the last lines written to it", path_);
  }
  flushPending();
  base::Error err;
  // The entries waiting in memory go to the file first, in their order.
  if (behind_) err = rewrite();
  if (!err && need > 0) {
    if (fd_ < 0) err = openFile();
    if (!err) err = reserve(need + kRaceSlack);
  }
  publish();
  return err;
}

base::Error FileJournal::append(std::string& line, uint64_t& off) {
  struct stat st {};
  if (fd_ < 0) {
    if (base::Error err = openFile()) return err;
  } else {
    // Appending to a file that was moved or replaced would write where
    // nobody reads: the file is written afresh instead.
    struct stat mine {};
    if (::stat(path_.c_str(), &st) != 0 || ::fstat(fd_, &mine) != 0 || st.st_dev != mine.st_dev ||
        st.st_ino != mine.st_ino || !S_ISREG(st.st_mode)) {
      behind_ = true;
      return {};
    }
  }
  off = fileBytes_;
  line.push_back('\n');
  base::Error err = writeAll(fd_, line, path_);
  line.pop_back();
  if (!err && ::fdatasync(fd_) != 0) err = base::ErrnoError(fmt::format("sync {}", path_), errno);
  if (err) {
    // Whatever part of the line went in would join the next line: the file
    // goes back to where it was, and is written afresh with the next entry.
    // A failed cut is seen by the next write, which starts afresh.
    [[maybe_unused]] int cut = ::ftruncate(fd_, static_cast<off_t>(fileBytes_));
    // The cut may let go of the space held past the end too.
    heldTo_ = fileBytes_;
    behind_ = true;
    return err;
  }
  fileBytes_ += line.size() + 1;
  return {};
}

base::Error FileJournal::write(size_t pos, Entry e) {
  Slot& s = slots_[pos];
  s.undoneBy = e.UndoneBy;
  if (path_.empty()) {
    s.kept = std::make_shared<const Entry>(std::move(e));
    return {};
  }
  std::string line = EncodeEntry(e);
  s.kept = std::make_shared<const Entry>(std::move(e));
  base::Error err;
  if (!behind_) {
    uint64_t off = 0;
    err = append(line, off);
    if (!err && !behind_) {
      if (s.inFile) deadBytes_ += s.len + 1;
      s.off = off;
      s.len = static_cast<uint32_t>(line.size());
      s.inFile = true;
      s.lineUndoneBy = s.undoneBy;
      return {};
    }
  }
  if (!err) {
    // Behind the memory (an earlier write failed, or the file was replaced):
    // the whole window goes to the file afresh.
    if (s.inFile) deadBytes_ += s.len + 1;
    s.inFile = false;
    err = rewrite();
    if (err) behind_ = true;
    return err;
  }
  // The entry stays in memory; the next write puts the whole window in the
  // file.
  if (s.inFile) deadBytes_ += s.len + 1;
  s.inFile = false;
  behind_ = true;
  return err;
}

// The entries past the window go to <path>.1, after what it holds already,
// and it keeps the newest window of them. Entries moved before (a
// compaction that stopped after this step) are not copied twice.
base::Error FileJournal::moveOut(size_t count) {
  const std::string older_path = path_ + ".1";
  std::vector<LineSpan> had;
  for (const LineSpan& l : linesOf(older_path)) {
    if (l.id == 0 || !index_.contains(l.id)) had.push_back(l);
  }
  const size_t keep_had = count >= window_ ? 0 : std::min(had.size(), window_ - count);
  FreshFile out(older_path);
  if (base::Error err = out.Open()) return err;
  if (keep_had > 0) {
    OwnedFd in(::open(older_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.fd < 0) return base::ErrnoError(fmt::format("open {}", older_path), errno);
    std::string line;
    for (size_t i = had.size() - keep_had; i < had.size(); ++i) {
      if (base::Error err = readAt(in.fd, had[i].off, had[i].len, line, older_path)) return err;
      if (base::Error err = out.Line(line)) return err;
    }
  }
  const size_t from = count > window_ ? count - window_ : 0;
  for (size_t i = from; i < count; ++i) {
    auto line = lineOf(slots_[i]);
    if (!line) return line.error();
    if (base::Error err = out.Line(*line)) return err;
  }
  return out.Done();
}

base::Error FileJournal::rewrite() {
  size_t cut = slots_.size() > window_ ? slots_.size() - window_ : 0;
  if (path_.empty()) {
    if (cut == 0) return {};
    slots_.erase(slots_.begin(), slots_.begin() + static_cast<ptrdiff_t>(cut));
    index_.clear();
    for (size_t i = 0; i < slots_.size(); ++i) index_.emplace(slots_[i].id, i);
    return {};
  }
  if (cut > 0) {
    // The window then stays long until a compaction moves them; the file
    // itself is still written.
    if (base::Error err = moveOut(cut)) {
      base::LoggerOr(log_).Warn("assistant: the journal's oldest entries couldn't be moved out",
                                {{"journal", path_}, {"to", path_ + ".1"}, {"error", err}});
      cut = 0;
    }
  }
  FreshFile out(path_);
  if (base::Error err = out.Open()) return err;
  std::vector<std::pair<uint64_t, uint32_t>> at;
  at.reserve(slots_.size() - cut);
  for (size_t i = cut; i < slots_.size(); ++i) {
    auto line = lineOf(slots_[i]);
    if (!line) return line.error();
    at.emplace_back(out.Size(), static_cast<uint32_t>(line->size()));
    if (base::Error err = out.Line(*line)) return err;
  }
  const uint64_t size = out.Size();
  if (base::Error err = out.Done()) return err;
  int fd = ::open(path_.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    // Written, but not to be read back through the old descriptor: the next
    // write tries again.
    return base::ErrnoError(fmt::format("open {}", path_), errno);
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  // A new file holds nothing ahead yet: the next Ready holds it.
  heldTo_ = size;
  slots_.erase(slots_.begin(), slots_.begin() + static_cast<ptrdiff_t>(cut));
  index_.clear();
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    index_.emplace(s.id, i);
    s.off = at[i].first;
    s.len = at[i].second;
    s.inFile = true;
    s.lineUndoneBy = s.undoneBy;
  }
  fileBytes_ = size;
  deadBytes_ = 0;
  behind_ = false;
  forgetOld(0);
  return {};
}

void FileJournal::compactIfDue() {
  const bool long_window = slots_.size() > window_ + slackOf(window_);
  const bool folded = deadBytes_ >= kMinDeadBytes && deadBytes_ * 2 > fileBytes_;
  if (!long_window && !folded) return;
  // The entry is in the file already; a compaction that fails is tried
  // again with the next entry.
  if (base::Error err = rewrite()) {
    base::LoggerOr(log_).Warn("assistant: the journal couldn't be compacted; the next entry tries again",
                              {{"journal", path_}, {"error", err}});
  }
}

base::Error FileJournal::Complete(int64_t id, std::vector<Change> changes) {
  base::MutexLock lock(mu_);
  awaitLoad(lock);
  if (loadErr_) return base::Wrap(loadErr_, "the journal couldn't be read");
  if (hasWriter()) {
    // The line it was added with goes first, as every other write of the
    // journal lets those added before go first: a kill before the
    // completed line lands still leaves the entry. A writer at the disk
    // has them on the way, or writes them after.
    if (!atDisk_) flushPending();
    Slot* s = find(id);
    if (s == nullptr) return base::Errorf("journal: no entry {} to complete", id);
    Entry e = load(*s);
    e.Changes = std::move(changes);
    s->undoneBy = e.UndoneBy;
    s->kept = std::make_shared<const Entry>(std::move(e));
    if (s->inFile) deadBytes_ += s->len + 1;
    s->inFile = false;
    ++s->gen;
    if (std::find(pending_.begin(), pending_.end(), id) == pending_.end()) pending_.push_back(id);
    work_.NotifyOne();
    return awaitLine(lock, id);
  }
  flushPending();
  auto it = index_.find(id);
  if (it == index_.end()) return base::Errorf("journal: no entry {} to complete", id);
  const size_t pos = it->second;
  Entry e = load(slots_[pos]);
  e.Changes = std::move(changes);
  base::Error err = write(pos, std::move(e));
  forgetOld(pos);
  if (!err) compactIfDue();
  publish();
  return err;
}

size_t FileJournal::admit(Entry& e) {
  e.ID = slots_.empty() ? 1 : slots_.back().id + 1;
  // Ids stay unique (after a hand-edited file whose last id is not the
  // largest), so no entry's line ever folds into another's.
  while (index_.contains(e.ID)) ++e.ID;
  if (e.Time.IsZero()) e.Time = base::ClockOr(clock_).Now();
  e.UndoneBy = 0;
  const size_t pos = slots_.size();
  index_.emplace(e.ID, pos);
  slots_.push_back(Slot{.id = e.ID, .undoes = e.Undoes, .kept = nullptr});
  newest_.store(e.ID, std::memory_order_release);
  return pos;
}

void FileJournal::flushPending() {
  if (pending_.empty()) return;
  base::Error failed;
  size_t from = slots_.size();
  for (const int64_t id : pending_) {
    auto it = index_.find(id);
    if (it == index_.end()) continue;
    from = std::min(from, it->second);
    // A write may compact the window, which moves every position.
    const int64_t undoes = slots_[it->second].undoes;
    base::Error err;
    if (!slots_[it->second].inFile) err = write(it->second, load(slots_[it->second]));
    if (undoes != 0 && undoes != id) {
      if (auto t = index_.find(undoes); t != index_.end()) {
        const Slot& u = slots_[t->second];
        if (!u.inFile || u.lineUndoneBy != u.undoneBy) {
          base::Error marked = write(t->second, load(u));
          if (!err) err = marked;
        }
      }
    }
    if (err && !failed) failed = std::move(err);
  }
  pending_.clear();
  if (failed) pendingErr_ = failed;
  forgetOld(from > kKeptDecoded ? from - kKeptDecoded : 0);
  if (!failed) compactIfDue();
  publish();
  // Another write of the journal came first: Saved waits on the lock.
  if (std::this_thread::get_id() != writer_.get_id()) saved_.NotifyAll();
}

std::pair<Entry, base::Error> FileJournal::AddBeside(Entry e) {
  // A process forked from the one that started the writer has none: it
  // writes its lines itself.
  if (path_.empty() || ::getpid() != writerPid_) return Add(std::move(e));
  Entry stored;
  {
    base::MutexLock lock(mu_);
    awaitLoad(lock);
    if (loadErr_) return {std::move(e), base::Wrap(loadErr_, "the journal couldn't be read")};
    const size_t pos = admit(e);
    stored = e;
    // Read, undone and reversed from memory until the writer has the line.
    slots_[pos].kept = std::make_shared<const Entry>(std::move(e));
    if (stored.Undoes != 0 && stored.Undoes != stored.ID) {
      if (Slot* u = find(stored.Undoes)) u->undoneBy = stored.ID;
    }
    pending_.push_back(stored.ID);
  }
  work_.NotifyOne();
  return {std::move(stored), {}};
}

base::Error FileJournal::Saved(int64_t id) {
  if (path_.empty()) return {};
  base::MutexLock lock(mu_);
  return awaitLine(lock, id);
}

bool FileJournal::hasWriter() const { return !path_.empty() && ::getpid() == writerPid_; }

base::Error FileJournal::awaitLine(base::MutexLock& lock, int64_t id) {
  const auto waiting = [&]() NO_THREAD_SAFETY_ANALYSIS {
    return std::find(pending_.begin(), pending_.end(), id) != pending_.end() ||
           std::find(writing_.begin(), writing_.end(), id) != writing_.end();
  };
  base::Clock& clock = base::ClockOr(clock_);
  bool late = false;
  while (waiting()) {
    // Until the writer is at the disk with it, the line waits for a core:
    // that is no fault of the disk's, and it comes.
    if (!atDisk_) {
      saved_.Wait(lock, [&]() NO_THREAD_SAFETY_ANALYSIS { return !waiting() || atDisk_; });
      continue;
    }
    const auto since = diskSince_;
    const auto until = since + kSaveWait;
    if (clock.Mono() >= until) {
      late = true;
      break;
    }
    clock.WaitUntil(lock, saved_, std::stop_token(), until,
                    [&]() NO_THREAD_SAFETY_ANALYSIS { return !waiting() || !atDisk_ || diskSince_ != since; });
  }
  const Slot* s = find(id);
  if (s == nullptr || s->inFile) return {};
  if (late) return base::Errorf("journal {}: entry {} isn't in the file yet: the disk hasn't answered", path_, id);
  if (pendingErr_) return pendingErr_;
  return base::Errorf("journal {}: entry {} isn't in the file yet", path_, id);
}

bool FileJournal::awaitIdle(base::MutexLock& lock) {
  base::Clock& clock = base::ClockOr(clock_);
  while (atDisk_) {
    const auto since = diskSince_;
    const auto until = since + kSaveWait;
    if (clock.Mono() >= until) return false;
    clock.WaitUntil(lock, saved_, std::stop_token(), until,
                    [&]() NO_THREAD_SAFETY_ANALYSIS { return !atDisk_ || diskSince_ != since; });
  }
  return true;
}

void FileJournal::writeOut(base::MutexLock& lock) {
  struct Line {
    int64_t id;
    uint32_t gen;
    int64_t undoneBy;  // the mark the line carries
    uint64_t off;
    uint32_t len;
  };
  std::vector<int64_t> ids = std::move(pending_);
  pending_.clear();
  std::vector<Line> lines;
  std::string bytes;
  const uint64_t start = fileBytes_;
  size_t from = slots_.size();
  const auto inBatch = [&lines](const Slot& s) {
    return std::any_of(lines.begin(), lines.end(), [&s](const Line& l) {
      return l.id == s.id && l.gen == s.gen && l.undoneBy == s.undoneBy;
    });
  };
  const auto take = [&](Slot& s) NO_THREAD_SAFETY_ANALYSIS {
    Entry e = load(s);
    std::string line = EncodeEntry(e);
    // Read from memory while its line is on the way, as the writer left
    // the lock.
    if (!s.kept) s.kept = std::make_shared<const Entry>(std::move(e));
    lines.push_back(Line{.id = s.id, .gen = s.gen, .undoneBy = s.undoneBy, .off = start + bytes.size(),
                         .len = static_cast<uint32_t>(line.size())});
    bytes.append(line).push_back('\n');
    from = std::min(from, index_.at(s.id));
  };
  for (const int64_t id : ids) {
    Slot* s = find(id);
    if (s == nullptr) continue;
    if (!s->inFile && !inBatch(*s)) take(*s);
    if (s->undoes != 0 && s->undoes != id) {
      if (Slot* u = find(s->undoes); u != nullptr && (!u->inFile || u->lineUndoneBy != u->undoneBy) && !inBatch(*u)) {
        take(*u);
      }
    }
  }
  if (lines.empty()) {
    publish();
    return;
  }
  writing_ = std::move(ids);
  atDisk_ = true;
  diskSince_ = base::ClockOr(clock_).Mono();
  const int fd = fd_;
  // The caller's lock is let go while the disk takes the lines and taken
  // again after: nothing between touches what it guards (atDisk_ and the
  // lines made above tell the others where the writer is), so to the
  // analysis it stays held.
  const auto letGo = [&lock]() NO_THREAD_SAFETY_ANALYSIS { lock.Unlock(); };
  const auto takeAgain = [&lock]() NO_THREAD_SAFETY_ANALYSIS { lock.Lock(); };
  letGo();
  // Whoever waits for a line now waits for the disk, kSaveWait at most.
  saved_.NotifyAll();
  if (BeforeDisk) BeforeDisk();
  // Appending to a file that was moved or replaced would write where
  // nobody reads: the file is written afresh instead.
  bool replaced = false;
  {
    struct stat st {};
    struct stat mine {};
    replaced = ::stat(path_.c_str(), &st) != 0 || ::fstat(fd, &mine) != 0 || st.st_dev != mine.st_dev ||
               st.st_ino != mine.st_ino || !S_ISREG(st.st_mode);
  }
  base::Error err;
  if (!replaced) {
    err = writeAll(fd, bytes, path_);
    if (!err && ::fdatasync(fd) != 0) err = base::ErrnoError(fmt::format("sync {}", path_), errno);
    // Whatever part went in would join the next line: the file goes back
    // to where it was, and is written afresh with the next entry.
    if (err) {
      [[maybe_unused]] int cut = ::ftruncate(fd, static_cast<off_t>(start));
    }
  }
  takeAgain();
  atDisk_ = false;
  writing_.clear();
  if (replaced) {
    // Every line in memory goes to the file afresh.
    behind_ = true;
    if (base::Error again = rewrite()) pendingErr_ = again;
  } else if (err) {
    // The cut may let go of the space held past the end too.
    heldTo_ = fileBytes_;
    behind_ = true;
    pendingErr_ = err;
  } else {
    fileBytes_ = start + bytes.size();
    for (const Line& l : lines) {
      Slot* s = find(l.id);
      if (s == nullptr) continue;
      // Changed while its line was on the way: the newer line follows.
      if (s->gen != l.gen) {
        deadBytes_ += l.len + 1;
        continue;
      }
      if (s->inFile) deadBytes_ += s->len + 1;
      s->off = l.off;
      s->len = l.len;
      s->inFile = true;
      s->lineUndoneBy = l.undoneBy;
    }
    forgetOld(from > kKeptDecoded ? from - kKeptDecoded : 0);
    compactIfDue();
  }
  publish();
}

std::pair<Entry, base::Error> FileJournal::Add(Entry e) {
  if (hasWriter()) {
    auto added = AddBeside(std::move(e));
    if (!added.second) added.second = Saved(added.first.ID);
    return added;
  }
  base::MutexLock lock(mu_);
  awaitLoad(lock);
  // A journal that couldn't be read takes no entry: one appended now could
  // end up beside lines it never saw.
  if (loadErr_) return {std::move(e), base::Wrap(loadErr_, "the journal couldn't be read")};
  // What was added before goes to the file before this line.
  flushPending();
  const size_t pos = admit(e);
  Entry stored = e;
  base::Error err = write(pos, std::move(e));
  // The entry it undoes gets its mark: in memory, and as its line again.
  if (stored.Undoes != 0 && stored.Undoes != stored.ID) {
    if (auto t = index_.find(stored.Undoes); t != index_.end()) {
      Entry undone = load(slots_[t->second]);
      undone.UndoneBy = stored.ID;
      base::Error marked = write(t->second, std::move(undone));
      if (!err) err = marked;
    }
  }
  forgetOld(pos > kKeptDecoded ? pos - kKeptDecoded : 0);
  if (!err) compactIfDue();
  publish();
  return {std::move(stored), err};
}

// The entries moved out of the window, newest first, after out's.
void FileJournal::older(size_t want, std::vector<Entry>& out) const {
  const std::string older_path = path_ + ".1";
  std::vector<LineSpan> lines = linesOf(older_path);
  if (lines.empty()) return;
  OwnedFd in(::open(older_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.fd < 0) return;
  std::string line;
  for (auto it = lines.rbegin(); it != lines.rend() && want > 0; ++it) {
    if (it->id != 0 && index_.contains(it->id)) continue;
    if (readAt(in.fd, it->off, it->len, line, older_path)) return;
    auto e = DecodeEntry(line);
    if (!e || index_.contains(e->ID)) continue;
    out.push_back(std::move(*e));
    --want;
  }
}

std::vector<Entry> FileJournal::Entries(int limit) const {
  base::MutexLock lock(mu_);
  awaitLoad(lock);
  std::vector<Entry> out;
  const size_t want = limit > 0 ? static_cast<size_t>(limit) : SIZE_MAX;
  out.reserve(std::min(want, slots_.size()));
  for (auto it = slots_.rbegin(); it != slots_.rend() && out.size() < want; ++it) out.push_back(load(*it));
  if (out.size() < want && !path_.empty()) older(want - out.size(), out);
  return out;
}

std::optional<Entry> FileJournal::Get(int64_t id) const {
  base::MutexLock lock(mu_);
  awaitLoad(lock);
  if (const Slot* s = find(id)) return load(*s);
  return std::nullopt;
}

// From the index, which holds every link: an entry past the newest decoded
// ones would otherwise be read back from the file and decoded for it.
std::optional<int64_t> FileJournal::UndoneBy(int64_t id) const {
  base::MutexLock lock(mu_);
  awaitLoad(lock);
  if (const Slot* s = find(id)) return s->undoneBy;
  return std::nullopt;
}

// Walks the undo chain without recursion and stops at an entry seen before,
// so a hand-edited file whose links loop cannot hang the engine. The kinds
// alternate back from the chain's end: a change; an undo of an id not in
// the journal (or of a loop); then undo, redo, undo...
std::string_view FileJournal::kind(int64_t id, int64_t undoes) const {
  if (undoes == 0) return "change";
  std::unordered_set<int64_t> seen{id};
  int64_t cur = undoes;
  size_t steps = 0;  // entries after e along the chain
  bool ends_in_change = false;
  while (cur != 0) {
    const Slot* next = find(cur);
    if (next == nullptr || !seen.insert(next->id).second) break;
    ++steps;
    if (next->undoes == 0) {
      ends_in_change = true;
      break;
    }
    cur = next->undoes;
  }
  // The last entry reached is a change (ends_in_change) or counts as an
  // undo; each step back toward e flips undo and redo, a change giving undo.
  bool undo = ends_in_change ? (steps % 2 == 1) : (steps % 2 == 0);
  return undo ? "undo" : "redo";
}

std::string FileJournal::Kind(const Entry& e) const {
  base::MutexLock lock(mu_);
  awaitLoad(lock);
  return std::string(kind(e.ID, e.Undoes));
}

std::optional<Entry> FileJournal::NextUndo() const {
  base::MutexLock lock(mu_);
  awaitLoad(lock);
  for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
    if (it->undoneBy != 0 || kind(it->id, it->undoes) == "undo") continue;
    return load(*it);
  }
  return std::nullopt;
}

std::optional<Entry> FileJournal::NextRedo() const {
  base::MutexLock lock(mu_);
  awaitLoad(lock);
  for (auto it = slots_.rbegin(); it != slots_.rend(); ++it) {
    if (it->undoneBy != 0) continue;
    if (kind(it->id, it->undoes) == "undo") return load(*it);
    return std::nullopt;
  }
  return std::nullopt;
}

Entry FileJournal::Origin(const Entry& e) const {
  base::MutexLock lock(mu_);
  awaitLoad(lock);
  std::unordered_set<int64_t> seen{e.ID};
  const Slot* cur = nullptr;
  int64_t undoes = e.Undoes;
  while (undoes != 0) {
    const Slot* next = find(undoes);
    if (next == nullptr || !seen.insert(next->id).second) break;
    cur = next;
    undoes = next->undoes;
  }
  return cur == nullptr ? e : load(*cur);
}

size_t FileJournal::Size() const {
  base::MutexLock lock(mu_);
  awaitLoad(lock);
  return slots_.size();
}

}  // namespace tovanel::assistant
