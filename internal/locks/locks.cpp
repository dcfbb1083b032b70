#include "internal/locks/locks.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/rand.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>

#include "internal/base/files.h"
#include "internal/base/folderwatch.h"
#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"

namespace tovanel::locks {

namespace {

const RE2& PortPattern() {
  static const RE2 re(R"(^([A-Z]+)\.(\d+)(?:-(\d+))?$)");
  return re;
}

const RE2& StripPattern() {
  static const RE2 re(R"(^/(ch|aux|bus|mtx|main|dca)/(\d+)$)");
  return re;
}

// A strip as the signal chain page names it: "ch.1", "mtx.3".
const RE2& StripKeyPattern() {
  static const RE2 re(R"(^(ch|aux|bus|mtx|main|dca)\.(\d+)$)");
  return re;
}

// Digits without leading zeros ("007" is "7", "000" is "0"): /ch/040 would
// otherwise never match the console's /ch/40 paths.
std::string NoLeadingZeros(std::string_view digits) {
  size_t i = 0;
  while (i + 1 < digits.size() && digits[i] == '0') ++i;
  return std::string(digits.substr(i));
}

// The number of a canonical decimal text of at most 9 digits, else -1.
int SmallNumber(std::string_view digits) {
  if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return -1;
  int v = 0;
  auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return -1;
  return v;
}

// Reads a canonical decimal number at the front of s that is followed by "/"
// or the end; -1 when there is none.
int NumberSegment(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  if (n == 0 || (n < s.size() && s[n] != '/')) return -1;
  return SmallNumber(s.substr(0, n));
}

// True when path is prefix itself or lies below it. A node write at the
// prefix (/ch/40 ,s "fdr=0") reaches every leaf below it.
bool AtOrBelow(std::string_view path, std::string_view prefix) {
  return base::HasPrefix(path, prefix) && (path.size() == prefix.size() || path[prefix.size()] == '/');
}

struct Matcher {
  enum class Kind { kNone, kStrip, kPort } kind = Kind::kNone;
  // Strip: "/ch/40"; the pattern of paths from other strips that reach it.
  std::string strip;
  std::unique_ptr<RE2> reach;
  // Port.
  std::string dir, group;
  int first = 0, last = -1;
  bool channel = false;
};

Matcher Compile(const Lock& l) {
  Matcher m;
  std::string g1, g2, g3;
  if (RE2::FullMatch(l.Target, StripPattern(), &g1, &g2)) {
    const std::string n = NoLeadingZeros(g2);
    m.kind = Matcher::Kind::kStrip;
    m.strip = "/" + g1 + "/" + n;
    std::string reach;
    if (g1 == "bus") reach = R"(^/(ch|aux|bus)/\d+/send/)" + n + "(?:/|$)";
    if (g1 == "mtx") reach = R"(^/(ch|aux|bus|main)/\d+/send/MX)" + n + "(?:/|$)";
    if (g1 == "main") reach = R"(^/(ch|aux|bus)/\d+/main/)" + n + "(?:/|$)";
    if (!reach.empty()) m.reach = std::make_unique<RE2>(reach);
    return m;
  }
  const re2::StringPiece target(l.Target);
  re2::StringPiece a, b;
  if (RE2::FullMatch(target, PortPattern(), &g1, &a, &b)) {
    m.kind = Matcher::Kind::kPort;
    m.dir = l.Dir;
    m.group = g1;
    m.channel = l.Channel;
    // Numbers beyond the bound (only a file edited by hand has them) are
    // walked no further than the bound.
    const std::string fa = NoLeadingZeros(std::string_view(a.data(), a.size()));
    const std::string fb = b.empty() ? fa : NoLeadingZeros(std::string_view(b.data(), b.size()));
    m.first = SmallNumber(fa);
    m.last = SmallNumber(fb);
    if (m.first < 0 || m.first > kMaxSocket) m.first = kMaxSocket + 1;
    if (m.last < 0 || m.last > kMaxSocket) m.last = kMaxSocket;
  }
  return m;
}

}  // namespace

struct Store::Snapshot {
  struct Entry {
    Lock lock;
    Matcher match;
  };
  std::vector<Entry> entries;
  bool protectApps = false;
};

namespace {

bool CoversPath(const Matcher& m, std::string_view path, const std::function<std::string(int)>& source_of) {
  switch (m.kind) {
    case Matcher::Kind::kNone:
      return false;
    case Matcher::Kind::kStrip:
      if (AtOrBelow(path, m.strip)) return true;
      return m.reach && RE2::PartialMatch(re2::StringPiece(path.data(), path.size()), *m.reach);
    case Matcher::Kind::kPort: {
      if (m.first > m.last) return false;
      const std::string io = "/io/" + m.dir + "/" + m.group + "/";
      if (base::HasPrefix(path, io)) {
        const int n = NumberSegment(path.substr(io.size()));
        if (n >= m.first && n <= m.last) return true;
      }
      if (m.channel && source_of && base::HasPrefix(path, "/ch/")) {
        const int c = NumberSegment(path.substr(4));
        if (c < 0) return false;
        // The channel's source, "A.5": the lock's group and a socket in its range.
        const std::string source = source_of(c);
        const size_t dot = source.find('.');
        if (dot == std::string::npos || std::string_view(source).substr(0, dot) != m.group) return false;
        const int n = SmallNumber(NoLeadingZeros(std::string_view(source).substr(dot + 1)));
        return n >= m.first && n <= m.last;
      }
      return false;
    }
  }
  return false;
}

}  // namespace

namespace {

// Whether the file was there, and which version of it.
struct Stamp {
  bool exists = false;
  base::FileStamp file;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};

Stamp StampOf(const struct stat& st) { return Stamp{true, base::FileStampOf(st)}; }

struct FileData {
  // nullopt is written as null: no lock was ever added.
  std::optional<std::vector<Lock>> locks;
  bool protectApps = false;
};

std::string Encode(const FileData& d) {
  base::Json doc = base::Json::object();
  if (d.locks) {
    doc["locks"] = base::Json::array();
    for (const Lock& l : *d.locks) doc["locks"].push_back(base::Json(l));
  } else {
    doc["locks"] = nullptr;
  }
  doc["protect_apps"] = d.protectApps;
  return *base::MarshalJSONIndent(doc, "  ");
}

base::Error Field(const base::Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Errorf("{} must be a text", key);
  out = it->get<std::string>();
  return {};
}

// The file's content. On a fault, what could be read comes back too.
std::pair<FileData, base::Error> Decode(std::string_view bytes) {
  FileData d;
  auto parsed = base::ParseJSON(bytes);
  if (!parsed) return {d, base::Wrap(parsed.error(), "it isn't valid JSON")};
  const base::Json& doc = *parsed;
  if (!doc.is_object()) return {d, base::NewError("it isn't a JSON object")};
  base::Error fault;
  if (auto it = doc.find("protect_apps"); it != doc.end() && !it->is_null()) {
    if (it->is_boolean()) {
      d.protectApps = it->get<bool>();
    } else {
      fault = base::NewError("protect_apps must be true or false");
    }
  }
  auto it = doc.find("locks");
  if (it == doc.end() || it->is_null()) return {d, fault};
  if (!it->is_array()) return {d, base::NewError("locks must be a list")};
  d.locks.emplace();
  size_t i = 0;
  for (const auto& j : *it) {
    ++i;
    Lock l;
    base::Error e;
    if (!j.is_object()) {
      e = base::NewError("it isn't an object");
    } else {
      std::string at;
      for (auto [key, out] : {std::pair{"id", &l.ID},
                              {"target", &l.Target},
                              {"dir", &l.Dir},
                              {"reason", &l.Reason},
                              {"by", &l.By},
                              {"at", &at}}) {
        if (!e) e = Field(j, key, *out);
      }
      if (auto c = j.find("channel"); !e && c != j.end() && !c->is_null()) {
        if (c->is_boolean()) {
          l.Channel = c->get<bool>();
        } else {
          e = base::NewError("channel must be true or false");
        }
      }
      if (!e && !at.empty()) {
        if (auto t = base::ParseRFC3339(at)) {
          l.At = *t;
        } else {
          e = t.error();
        }
      }
    }
    if (e) {
      if (!fault) fault = base::Errorf("lock {}: {}", i, e.Message());
      continue;
    }
    d.locks->push_back(std::move(l));
  }
  return {d, fault};
}

}  // namespace

struct Store::State {
  base::Mutex mu;  // a leaf: the file's contents, held for each whole operation
  FileData data GUARDED_BY(mu);
  bool loaded GUARDED_BY(mu) = false;
  bool good GUARDED_BY(mu) = false;  // data came from a file that decoded (or no file)
  Stamp stamp GUARDED_BY(mu);
  base::Error problem GUARDED_BY(mu);
  std::shared_ptr<const Snapshot> snap GUARDED_BY(mu);
  base::FolderWatch watch GUARDED_BY(mu);
  uint64_t fallbackIDs GUARDED_BY(mu) = 0;  // ids made without the random source (RandomID)
};

Store::Store() : st_(std::make_unique<State>()) {}
Store::~Store() = default;

namespace {

std::shared_ptr<const Store::Snapshot> Build(const FileData& d) {
  auto s = std::make_shared<Store::Snapshot>();
  s->protectApps = d.protectApps;
  if (d.locks) {
    s->entries.reserve(d.locks->size());
    for (const Lock& l : *d.locks) s->entries.push_back({l, Compile(l)});
  }
  return s;
}

// Reads the file, with the stamp of what was read.
struct Read {
  Stamp stamp;
  std::string bytes;
  base::Error err;
};

// Not base::ReadFile: the stamp must be taken from the very file that was
// read, so that a file replaced meanwhile is read again next time.
Read ReadStamped(const std::string& path) {
  Read r;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    // No file (or no folder for it) means no locks yet.
    if (errno != ENOENT && errno != ENOTDIR) r.err = base::ErrnoError("open " + path, errno);
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) r.stamp = StampOf(st);
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      r.err = base::ErrnoError("read " + path, errno);
      break;
    }
    if (n == 0) break;
    r.bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return r;
}

Stamp StatStamp(const std::string& path, int* err = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (err) *err = errno;
    return Stamp{};
  }
  return StampOf(st);
}

}  // namespace

void Store::refresh() {
  State& s = *st_;
  s.mu.AssertHeld();  // the caller's
  if (File.empty()) {
    if (!s.loaded) {
      s.loaded = s.good = true;
      s.snap = Build(s.data);
    }
    return;
  }
  const base::FolderWatch::Seen seen = s.watch.Look(File);
  if (s.loaded && seen == base::FolderWatch::Seen::kNothing) return;
  s.watch.Arm(File);
  int stat_err = 0;
  const Stamp now = StatStamp(File, &stat_err);
  if (s.loaded && seen == base::FolderWatch::Seen::kBlind && now == s.stamp &&
      (now.exists || stat_err == ENOENT || stat_err == ENOTDIR)) {
    return;
  }

  Read r = ReadStamped(File);
  s.loaded = true;
  if (r.err) {
    s.stamp = now;
    s.problem = base::WrapMessage(fmt::format("the lock file {} can't be read: {}", File, r.err.Message()), r.err);
  } else if (!r.stamp.exists) {
    // No file: no locks. One that was there and is gone was removed on
    // purpose.
    s.stamp = Stamp{};
    s.data = FileData{};
    s.good = true;
    s.problem = base::Error();
  } else {
    s.stamp = r.stamp;
    auto [d, fault] = Decode(r.bytes);
    if (fault) {
      s.problem = base::WrapMessage(
          fmt::format("the lock file {} is damaged ({}): fix it or put back a good copy", File, fault.Message()),
          fault);
      // The last good locks stay in force; at start what could be read.
      if (!s.good) s.data = std::move(d);
    } else {
      s.data = std::move(d);
      s.good = true;
      s.problem = base::Error();
    }
  }
  s.snap = Build(s.data);
}

base::Error Store::save() {
  State& s = *st_;
  s.mu.AssertHeld();  // the caller's
  s.snap = Build(s.data);
  if (File.empty()) return {};
  const std::string dir = [&] {
    auto slash = File.rfind('/');
    return slash == std::string::npos ? std::string(".") : File.substr(0, slash == 0 ? 1 : slash);
  }();
  if (auto err = base::EnsureDir(dir, 0755)) return err;
  if (auto err = base::WriteFileAtomic(File, Encode(s.data), 0600)) return err;
  s.stamp = StatStamp(File);
  return {};
}

std::shared_ptr<const Store::Snapshot> Store::snapshot() {
  base::MutexLock lock(st_->mu);
  refresh();
  return st_->snap;
}

std::pair<std::vector<Lock>, bool> Store::List() {
  auto snap = snapshot();
  std::vector<Lock> out;
  out.reserve(snap->entries.size());
  for (const auto& e : snap->entries) out.push_back(e.lock);
  return {std::move(out), snap->protectApps};
}

bool Store::ProtectApps() { return snapshot()->protectApps; }

base::Error Store::Problem() {
  base::MutexLock lock(st_->mu);
  refresh();
  return st_->problem;
}

namespace {

base::Error Refused(const base::Error& problem) {
  return base::WrapMessage(fmt::format("locks can't be changed until the lock file is fixed: {}", problem.Message()),
                           problem);
}

// A new lock id; fallback counts the ids the store made without the
// random source.
std::string RandomID(uint64_t& fallback) {
  unsigned char b[6];
  if (RAND_bytes(b, sizeof b) != 1) {
    // The system's random source does not fail on Linux; if it ever does,
    // an id must still be unique within the file, which one store keeps.
    uint64_t v = (static_cast<uint64_t>(::getpid()) << 24) ^ fallback++ ^ static_cast<uint64_t>(base::Now().UnixNano());
    for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  }
  return fmt::format("{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}", b[0], b[1], b[2], b[3], b[4], b[5]);
}

}  // namespace

std::pair<Lock, base::Error> Store::Add(Lock l) {
  l.Target = std::string(base::TrimSpace(l.Target));
  if (base::TrimSpace(l.Reason).empty()) {
    return {Lock{}, base::NewError("say why it's locked: whoever finds it later needs to know")};
  }
  std::string g1, g2, g3;
  if (RE2::FullMatch(l.Target, PortPattern(), &g1, &g2, &g3)) {
    if (l.Dir != "in" && l.Dir != "out") return {Lock{}, base::NewError("a port lock needs dir: in or out")};
    if (l.Dir == "out") l.Channel = false;
    const std::string a = NoLeadingZeros(g2);
    const std::string b = g3.empty() ? std::string() : NoLeadingZeros(g3);
    const int na = SmallNumber(a), nb = b.empty() ? na : SmallNumber(b);
    if (na < 0 || na > kMaxSocket || nb < 0 || nb > kMaxSocket) {
      return {Lock{}, base::Errorf("{} names a socket above {}: no console group has that many", base::Quote(l.Target),
                                   kMaxSocket)};
    }
    l.Target = g1 + "." + a + (b.empty() ? "" : "-" + b);
  } else if (RE2::FullMatch(l.Target, StripPattern(), &g1, &g2) ||
             RE2::FullMatch(l.Target, StripKeyPattern(), &g1, &g2)) {
    l.Dir.clear();
    l.Channel = false;
    l.Target = "/" + g1 + "/" + NoLeadingZeros(g2);
  } else {
    return {Lock{}, base::Errorf("{} isn't a port (LCL.17, A.1-8) or a channel or mix (/ch/40, /mtx/3)",
                                 base::Quote(l.Target))};
  }
  l.At = base::ClockOr(clock).Now().UTC();

  State& s = *st_;
  base::MutexLock lock(s.mu);
  refresh();
  l.ID = RandomID(s.fallbackIDs);
  if (s.problem) return {Lock{}, Refused(s.problem)};
  if (s.data.locks) {
    for (const Lock& o : *s.data.locks) {
      if (o.Target == l.Target && o.Dir == l.Dir) return {Lock{}, base::Errorf("{} is already locked", l.Target)};
    }
  } else {
    s.data.locks.emplace();
  }
  s.data.locks->push_back(l);
  return {l, save()};
}

base::Error Store::Remove(std::string_view id) {
  State& s = *st_;
  base::MutexLock lock(s.mu);
  refresh();
  if (s.problem) return Refused(s.problem);
  if (s.data.locks) {
    for (auto it = s.data.locks->begin(); it != s.data.locks->end(); ++it) {
      if (it->ID == id) {
        s.data.locks->erase(it);
        return save();
      }
    }
  }
  return base::Errorf("no lock {}", base::Quote(id));
}

base::Error Store::SetProtectApps(bool on) {
  State& s = *st_;
  base::MutexLock lock(s.mu);
  refresh();
  if (s.problem) return Refused(s.problem);
  s.data.protectApps = on;
  return save();
}

namespace {

// The first of the locks that covers path, or none.
template <class Entries>
const Lock* firstCovering(const Entries& entries, std::string_view path,
                          const std::function<std::string(int)>& source_of) {
  for (const auto& e : entries) {
    if (CoversPath(e.match, path, source_of)) return &e.lock;
  }
  return nullptr;
}

}  // namespace

std::pair<Lock, bool> Store::Covers(std::string_view path) {
  auto snap = snapshot();
  if (const Lock* l = firstCovering(snap->entries, path, SourceOf)) return {*l, true};
  return {Lock{}, false};
}

namespace {

// A lock is taken off on the Back Panel (its Locks): the refusal names it,
// and the pages draw that name as a link to the locks.
base::Error LockedBy(std::string_view path, const Lock& l) {
  return base::WrapMessage(fmt::format("{} is {} ({}: {}); unlock it on the Back Panel first", path,
                                       ErrLocked.Message(), Describe(l), l.Reason),
                           ErrLocked);
}

}  // namespace

base::Error Store::Check(std::string_view path) {
  auto [l, covered] = Covers(path);
  if (!covered) return {};
  return LockedBy(path, l);
}

std::pair<size_t, base::Error> Store::First(std::span<const std::string> paths) {
  auto snap = snapshot();
  for (size_t i = 0; i < paths.size(); ++i) {
    if (const Lock* l = firstCovering(snap->entries, paths[i], SourceOf)) return {i, LockedBy(paths[i], *l)};
  }
  return {paths.size(), {}};
}

namespace {

std::vector<std::optional<Lock>> coveringIn(const Store::Snapshot& snap, std::span<const std::string> paths,
                                            const std::function<std::string(int)>& source_of) {
  std::vector<std::optional<Lock>> out(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    if (const Lock* l = firstCovering(snap.entries, paths[i], source_of)) out[i] = *l;
  }
  return out;
}

}  // namespace

std::vector<std::optional<Lock>> Store::Covering(std::span<const std::string> paths) {
  return coveringIn(*snapshot(), paths, SourceOf);
}

std::vector<std::optional<Lock>> Store::AppLocks(std::span<const std::string> paths) {
  auto snap = snapshot();
  if (!snap->protectApps) return std::vector<std::optional<Lock>>(paths.size());
  return coveringIn(*snap, paths, SourceOf);
}

namespace {

// A lock's time is always written in UTC, whatever offset it was taken with.
constexpr auto kLockFields = base::Fields(
    base::Field("id", &Lock::ID, ""), base::Field("target", &Lock::Target, ""),
    base::Field("dir", &Lock::Dir, base::kOmitEmpty, ""), base::Field("channel", &Lock::Channel, base::kOmitEmpty, ""),
    base::Field("reason", &Lock::Reason, ""), base::Field("by", &Lock::By, base::kOmitEmpty, ""),
    base::Computed<Lock>(
        "at", [](const Lock& l) { return l.At.UTC().FormatRFC3339Nano(); }, ""));

}  // namespace

void to_json(base::Json& j, const Lock& l) { base::ToJSONWith(j, l, kLockFields); }

std::string Describe(const Lock& l) {
  std::string g1, g2, g3;
  if (RE2::FullMatch(l.Target, StripPattern(), &g1, &g2)) {
    static const std::pair<std::string_view, std::string_view> words[] = {
        {"ch", "channel"}, {"aux", "aux"}, {"bus", "bus"}, {"mtx", "monitor mix"}, {"main", "main"}, {"dca", "DCA"}};
    for (auto [k, w] : words) {
      if (k == g1) return std::string(w) + " " + g2;
    }
  }
  if (RE2::FullMatch(l.Target, PortPattern(), &g1, &g2, &g3)) {
    static const std::pair<std::string_view, std::string_view> groups[] = {
        {"LCL", "WING"},       {"AUX", "aux"}, {"A", "stage box A,"},  {"B", "stage box B,"},
        {"C", "stage box C,"}, {"USB", "USB"}, {"SC", "StageConnect"}, {"AES", "AES/EBU"}};
    std::string group = g1;
    for (auto [k, w] : groups) {
      if (k == g1) group = std::string(w);
    }
    std::string dir = l.Dir == "in" ? "input" : l.Dir == "out" ? "output" : "";
    if (!g3.empty() && !dir.empty()) dir += "s";
    const std::string numbers = g3.empty() ? g2 : g2 + "\u2013" + g3;
    std::string out = group + " " + dir + " " + numbers;
    if (l.Channel) out += " and its channel";
    return out;
  }
  return l.Target;
}

}  // namespace tovanel::locks
