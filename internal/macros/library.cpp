// The library: its file and run log, the cue list's repair, ids, access,
// import and export.

#include <algorithm>
#include <array>
#include <filesystem>
#include <random>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "internal/auth/random.h"
#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/macros/file_internal.h"
#include "internal/policy/policy.h"
#include "internal/state/cache.h"

namespace tovanel::macros {

// ---- Macro ----

ValueMap Macro::Final() const {
  // Later steps overwrite earlier ones: a fader set to -1 at 0 ms and to -2 at 5000 ms ends as -2.
  ValueMap out;
  for (const Step& s : Steps) out.insert_or_assign(s.Path, s.Value);
  return out;
}

// Each path once, in the order the steps first name it. The set holds views into Steps, which
// stays unchanged while it is in use.
std::vector<std::string> Macro::paths() const {
  std::vector<std::string> out;
  std::set<std::string_view> seen;
  for (const Step& s : Steps) {
    if (seen.insert(s.Path).second) out.push_back(s.Path);
  }
  return out;
}

// The last step is taken as the latest, so a timed macro's steps must be in time order. A snap
// macro lasts as long as its fade, or 0 without one.
base::Duration Macro::Duration() const {
  if (Timed() && !Steps.empty()) return std::chrono::milliseconds(Steps.back().At);
  if (FadeMs > 0) return std::chrono::milliseconds(FadeMs);
  return base::Duration{0};
}

// ---- Opening and saving ----

namespace {

// The run log's name for the library file's bytes: their SHA-256 in hex.
std::string baseOf(std::string_view bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  // High half first: the byte 0xaf becomes "af", and the 32 bytes of the hash become 64 digits.
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[md[i] >> 4];
    out += kHex[md[i] & 0xf];
  }
  return out;
}

}  // namespace

base::Result<std::shared_ptr<Manager>> Open(std::shared_ptr<assistant::Service> service, std::string path) {
  auto m = std::make_shared<Manager>();
  m->Service = std::move(service);
  m->File = std::move(path);
  // Without a path the manager lives in memory; save and note then succeed without writing.
  if (m->File.empty()) return m;
  auto bytes = base::ReadFile(m->File);
  const bool there = bytes.has_value();
  if (!there) {
    // A missing file means a new library. Other read errors stop the opening, since a start with
    // an empty library would overwrite the real one at the next save.
    if (!base::IsNotExist(bytes.error())) return std::unexpected(bytes.error());
    bytes = std::string();
  }
  SavedFile s;
  if (there) {
    auto decoded = decodeSaved(*bytes);
    if (!decoded) {
      return std::unexpected(
          base::WrapMessage(fmt::format("macros {}: {}", m->File, decoded.error().Message()), decoded.error()));
    }
    s = std::move(*decoded);
  }
  base::MutexLock lock(m->mu_);
  for (Macro& x : s.macros) {
    // The id is copied out first because the macro itself is moved in the same call. Of two macros
    // with one id the later stays.
    std::string id = x.ID;
    m->macros_.insert_or_assign(std::move(id), std::move(x));
  }
  m->cue_ = std::move(s.cue);
  m->locked_ = s.locked;
  // Replaying needs the macros loaded, as it finds runs by id, and comes before fixCue, which
  // brings a logged pointer back into range.
  const bool logged = there && m->replay(*bytes);
  m->fixCue();
  // What the log held goes into the file now, so the log stays short. A
  // folder that can't be written to leaves both as they are: the next
  // change says so.
  if (logged) {
    (void)m->save();
  } else if (there) {
    (void)m->startLog(*bytes);
  }
  return m;
}

base::Time Manager::now() { return base::ClockOr(clock).Now(); }

// The caller holds mu_. The state is written from memory as it stands, so changes are made before
// the call.
base::Error Manager::save(bool* written) {
  if (File.empty()) return {};
  SavedFile s;
  for (const std::string& id : cue_.Order) {
    auto it = macros_.find(id);
    if (it != macros_.end()) s.macros.push_back(it->second);
  }
  s.cue = cue_;
  s.locked = locked_;
  auto bytes = encodeSaved(s);
  if (!bytes) return bytes.error();
  const std::string dir = std::filesystem::path(File).parent_path().string();
  // A bare file name has no parent folder to make.
  if (!dir.empty()) {
    if (base::Error err = base::EnsureDir(dir, 0750)) return err;
  }
  // The log's lines are in the file from here on: a crash before the log
  // starts again leaves a log naming the old bytes, which opening passes
  // over.
  logReady_ = false;
  if (base::Error err = base::WriteFileAtomic(File, *bytes, 0640)) return err;
  // Reported before the log is started, so that a failure of the log alone can be told from a
  // library that wasn't written.
  if (written) *written = true;
  return startLog(*bytes);
}

// Replaces the old log and its lines, so those must be in the library already or belong to other
// bytes. Until the new header is on disk logReady_ stays false, and note saves the library instead
// of appending.
base::Error Manager::startLog(std::string_view library_bytes) {
  logReady_ = false;
  if (base::Error err = base::WriteFileAtomic(logPath(), logHeader(baseOf(library_bytes)), 0640)) return err;
  logReady_ = true;
  return {};
}

base::Error Manager::note(const std::string& line) {
  if (File.empty() || line.empty()) return {};
  // The full save stands in for the line because callers change the memory first: the new pointer
  // is already in cue_ when note is called.
  if (!logReady_) return save();
  const std::string path = logPath();
  // There is no O_CREAT: a log made here would lack the header that ties it to its library.
  // O_NOFOLLOW makes a symbolic link fail to open.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return save();  // gone: the file and a new log hold it all
  std::string_view rest = line;
  int failed = 0;
  // write may take part of the line, so the loop goes on with the rest. A write of 0 bytes counts
  // as EIO, or the loop might never end.
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = n < 0 ? errno : EIO;
      break;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // As the journal's lines: on disk before the answer.
  if (failed == 0 && ::fdatasync(fd) != 0) failed = errno;
  ::close(fd);
  if (failed == 0) return {};
  // A line cut short would swallow the next one: the log starts again with
  // the file, or, failing that, after the next save that works.
  base::Error err = base::ErrnoError(fmt::format("append {}", path), failed);
  // A save that works holds what the line would have said, so the failed append is reported just
  // when the save fails too.
  if (save()) return err;
  return {};
}

bool Manager::replay(std::string_view library_bytes) {
  auto log = base::ReadFile(logPath());
  if (!log) return false;
  RunLog r = decodeLog(*log);
  // A hash that differs means the log follows other bytes, and its moves and runs must not be laid
  // over this library.
  if (r.base != baseOf(library_bytes)) return false;
  for (LogLine& l : r.lines) {
    if (l.next) {
      // Later lines win: moves to 1, 2 and 1 leave the pointer at 1. A run of a macro no longer
      // there is passed over.
      cue_.Next = *l.next;
      continue;
    }
    auto it = macros_.find(l.ran);
    if (it == macros_.end()) continue;
    it->second.LastRun = l.at;
    it->second.LastSet = std::move(l.set);
  }
  return !r.lines.empty();
}

// Afterwards Order names each macro once and Next lies between 0 and its size. With macros a, b
// and c, an order of b, x, b and a pointer of 7 becomes b, a, c and 3, if a is older than c.
void Manager::fixCue() {
  std::vector<std::string> order;
  std::set<std::string, std::less<>> kept;
  for (const std::string& id : cue_.Order) {
    if (!macros_.contains(id) || kept.contains(id)) continue;
    kept.insert(id);
    order.push_back(id);
  }
  std::vector<const Macro*> left;
  for (const auto& [id, m] : macros_) {
    if (!kept.contains(id)) left.push_back(&m);
  }
  // Macros the list doesn't name follow oldest first; those created at the same time stay in id
  // order, as the map gives them.
  std::stable_sort(left.begin(), left.end(), [](const Macro* a, const Macro* b) { return a->Created < b->Created; });
  for (const Macro* m : left) order.push_back(m->ID);
  cue_.Order = std::move(order);
  cue_.Next = std::clamp<int64_t>(cue_.Next, 0, static_cast<int64_t>(cue_.Order.size()));
}

std::string newID() {
  std::array<uint8_t, 5> b{};
  // RandomBytes gives an error when it fails, so this branch is the fallback. Either way five
  // bytes make an id of ten hex digits.
  if (auth::RandomBytes(b)) {
    // The secure source failing leaves the engine nothing better to use;
    // an id is no secret, only a name that should not repeat.
    std::random_device rd;
    for (auto& x : b) x = static_cast<uint8_t>(rd());
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (uint8_t x : b) {
    out += kHex[x >> 4];
    out += kHex[x & 0xf];
  }
  return out;
}

// ---- Access ----

std::pair<std::string, bool> Manager::Find(std::string_view ref) {
  const std::string_view want = base::TrimSpaceUnicode(ref);
  base::MutexLock lock(mu_);
  // An exact id wins over a name. Names are compared without regard to case, and the first match
  // in cue order is taken.
  if (macros_.contains(want)) return {std::string(want), true};
  for (const std::string& id : cue_.Order) {
    auto it = macros_.find(id);
    if (it != macros_.end() && base::EqualFoldUnicode(it->second.Name, want)) return {id, true};
  }
  return {"", false};
}

std::vector<std::string> Manager::Paths(std::string_view id) {
  base::MutexLock lock(mu_);
  auto it = macros_.find(id);
  if (it == macros_.end()) return {};
  return it->second.paths();
}

bool Manager::mayRun(const policy::Role* role, std::span<const std::string> paths) const {
  return role == nullptr || role->MayRunMacro(paths);
}

// Paths takes mu_ itself, so it isn't held here. No paths is read as no such macro, which fits
// because Put refuses a macro without steps. A null role is let through before the id is looked
// up.
base::Error Manager::MayRun(const policy::Role* role, std::string_view id) {
  if (role == nullptr) return {};
  std::vector<std::string> paths = Paths(id);
  if (paths.empty()) return base::NewError("no such macro");
  if (!mayRun(role, paths)) return ErrRole;
  return {};
}

bool Manager::MayRunAny(const policy::Role* role) {
  if (role == nullptr || role->RunMacros) return true;
  base::MutexLock lock(mu_);
  for (const auto& [id, m] : macros_) {
    if (mayRun(role, m.paths())) return true;
  }
  return false;
}

base::Result<Macro> Manager::Put(std::string_view name, std::string_view style, int64_t fade_ms,
                                 std::string_view color, std::vector<Step> steps) {
  base::MutexLock lock(mu_);
  if (locked_) return std::unexpected(ErrLocked);
  if (base::Error err = checkMeta(name, style, fade_ms)) return std::unexpected(err);
  if (steps.empty()) return std::unexpected(base::NewError("a macro needs at least one change"));
  Macro m{.ID = newID(),
          .Name = std::string(base::TrimSpaceUnicode(name)),
          .Color = std::string(color),
          .Style = style == "timed" ? "timed" : "snap",
          .FadeMs = fade_ms,
          .Steps = std::move(steps),
          .Created = now()};
  if (Service && Service->Cache) {
    for (const std::string& path : m.paths()) {
      // The value before is what the cache knows at the time of storing; a setting it doesn't know
      // gets none, and Detail then shows null.
      if (auto v = Service->Cache->Get(path)) m.Pre.insert_or_assign(path, normalize(path, v->Value));
    }
  }
  // The new macro takes the place of every macro of its name.
  std::vector<std::string> same;
  for (const auto& [id, x] : macros_) {
    if (base::EqualFoldUnicode(x.Name, m.Name)) same.push_back(id);
  }
  if (!same.empty()) {
    const Macro& old = macros_.at(same.front());
    // Keeping the old id keeps the macro's place in the cue list. The shortcut is carried over
    // too, the color just when no new one was given; the old run time is not.
    m.ID = old.ID;
    m.Shortcut = old.Shortcut;
    if (m.Color.empty()) m.Color = old.Color;
    // old refers into the map, so what is needed from it is read before this erases it.
    for (const std::string& id : same) macros_.erase(id);
  }
  if (std::find(cue_.Order.begin(), cue_.Order.end(), m.ID) == cue_.Order.end()) cue_.Order.push_back(m.ID);
  macros_.insert_or_assign(m.ID, m);
  fixCue();
  base::Error err = save();
  if (err) return std::unexpected(err);
  return m;
}

// ---- Export and import ----

base::Result<std::string> Manager::Export() {
  // The rack lock is not part of an export; the macros go out in cue order with their values
  // before and their last run.
  base::MutexLock lock(mu_);
  base::Json list = base::Json::array();
  for (const std::string& id : cue_.Order) {
    auto it = macros_.find(id);
    if (it != macros_.end()) list.push_back(it->second);
  }
  base::Json j = base::Json::object();
  j["macros"] = std::move(list);
  j["cue"] = cueJSON(cue_, false);
  return base::MarshalJSONIndent(j, " ");
}

// Replaces the library instead of merging into it. The text is decoded before anything changes, so
// an unreadable one leaves the macros as they were, and a lock named in it is ignored.
base::Error Manager::Import(std::string_view json) {
  auto lib = decodeSaved(json);
  if (!lib) {
    return base::WrapMessage(fmt::format("the profile's macros can't be read: {}", lib.error().Message()),
                             lib.error());
  }
  std::map<std::string, Macro, std::less<>> fresh;
  for (Macro& m : lib->macros) {
    if (m.ID.empty()) continue;
    std::string id = m.ID;
    fresh.insert_or_assign(std::move(id), std::move(m));
  }
  finishPlaying();
  base::MutexLock lock(mu_);
  // Refused before the first assignment, so the library and the recording both stay as they are.
  if (rec_) return base::NewError("a recording is in progress: stop it first");
  macros_ = std::move(fresh);
  cue_ = std::move(lib->cue);
  draft_.reset();
  fixCue();
  return save();
}

}  // namespace tovanel::macros
