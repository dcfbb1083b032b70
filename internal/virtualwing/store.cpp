/*
 * Keeps each virtual console in a folder named by its id: wing.json is the record, console.json.gz
 * the console tree and data a copy of Tovanel's setup. Create assembles a new one in a hidden
 * folder and renames it into place, so readers find it complete or not at all. Later changes to a
 * record go through Update, which also stamps Modified. Create, Update and Delete take mu_, so
 * code holding it must not call them or the methods built on them; reads take no lock. active.json
 * beside the folders names the wing in use, which Delete refuses to remove.
 */
#include "internal/virtualwing/store.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "internal/base/files.h"
#include "internal/base/record_json.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/planning/files.h"
#include "internal/planning/store.h"

namespace tovanel::virtualwing {

// The JSON library finds these conversions by argument-dependent lookup, so they have to stay in
// the namespace of their types.
void to_json(base::Json& j, const Source& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Source& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Wing& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Wing& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const RealConsole& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, RealConsole& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Active& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const Previous& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Previous& v) { base::FromJSON(j, v); }
void from_json(const base::Json& j, Active& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const DamagedWing& v) { base::ToJSON(j, v); }

// CopySetup compares these with the exact names of entries directly in the setup folder; the same
// name further down isn't matched. "virtual" keeps a folder of virtual consoles from being copied
// into one of them.
const std::vector<std::string> kSkipSetup = {"journal.jsonl",
                                             "journal.jsonl.1",
                                             "snapshots",
                                             "backups",
                                             "virtual",
                                             "planning",
                                             "phones.json",
                                             "handoffs.json",
                                             "library.json",
                                             "library-submissions.json",
                                             "texts-outbox.jsonl",
                                             "feedback.json",
                                             "source-types.json",
                                             "telemetry.json",
                                             "updates.json",
                                             "plan-shares",
                                             "plan-shares.json",
                                             "mac.json",
                                             "profiles",
                                             "tls",
                                             "cloudflared",
                                             "golive.json"};

namespace {

// Candidates tried for a free id before giving up.
constexpr int kMaxSuffix = 10000;
// Counts characters, not bytes, and leaves out what is added: a longer name ends up as 40
// characters, the ellipsis and " (virtual)", 51 in all.
constexpr size_t kMaxNameChars = 40;

// The text names the id while the wrapped error keeps base::Is(err, ErrNoSuchWing) working.
base::Error NoSuchWing(std::string_view id) {
  return base::WrapMessage(fmt::format("{}: {}", ErrNoSuchWing.Message(), base::Quote(id)), ErrNoSuchWing);
}

// The words for a record that can't be read; the decoder's own text helps
// nobody at the console.
constexpr std::string_view kDamagedRecord =
    "its record, wing.json, is damaged, so Tovanel can't switch to it or copy it: delete it here";
constexpr std::string_view kMissingRecord =
    "its record, wing.json, is missing, so Tovanel can't switch to it or copy it: delete it here";

// Uses the same words as the damaged list, so a refused switch and the page agree.
base::Error DamagedRecord(std::string_view id) {
  return base::WrapMessage(fmt::format("the virtual WING {}: {}", base::Quote(id), kDamagedRecord), ErrDamagedWing);
}

// Uses lstat, so a symbolic link to a folder doesn't count as one.
bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Passes a read error on unchanged, because Get has to tell a file that doesn't exist from one
// that can't be used. Exceptions from decoding stop here and become errors.
template <class T>
base::Error ReadRecord(const std::string& path, T& rec) {
  base::Json j;
  if (base::Error err = planning::ReadJSON(path, j)) return err;
  try {
    base::FromJSON(j, rec);
  } catch (const std::exception& e) {
    return base::NewError(base::JSONExceptionText(e));
  }
  return {};
}

// Blank counts as empty, but a value that is chosen is returned untrimmed.
std::string FirstNonEmpty(std::string_view a, std::string_view b) {
  return base::TrimSpace(a).empty() ? std::string(b) : std::string(a);
}

// The order of the six fields has to match what IdentityParts reads back.
std::string IdentityOf(const Wing& w) {
  return fmt::format("WING,127.0.0.1,{},{},{},{}", VirtualName(w.Name), w.Model, w.Serial, w.Firmware);
}

}  // namespace

// ---- Names ----

bool IsID(std::string_view id) {
  // An id becomes a folder name under Dir, so slashes and dots must not get through: "..", "a/b"
  // and "active.json" all fail, and so does the hidden folder Create builds in.
  if (id.empty() || id.size() > 64 || id[0] == '-') return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// Cuts a long name at a character boundary, adds the suffix and then clears the commas. "Sunday"
// becomes "Sunday (virtual)".
std::string VirtualName(std::string_view name) {
  std::string t(base::TrimSpace(name));
  size_t chars = 0, cut = std::string::npos;
  for (size_t i = 0; i < t.size();) {
    // Reached only when there is a 41st character, so a name of exactly 40 keeps its full length
    // and gets no ellipsis.
    if (chars == kMaxNameChars) {
      cut = i;
      break;
    }
    base::Rune r = base::DecodeRune(std::string_view(t).substr(i));
    // Moves on at least one byte, so input that doesn't decode can't hold the loop in place.
    i += r.len > 0 ? r.len : 1;
    ++chars;
  }
  if (cut != std::string::npos) t = t.substr(0, cut) + "\u2026";
  t += " (virtual)";
  // The name travels inside the comma-separated identity line: a comma
  // becomes a space, and never two spaces in a row ("Smith, Jones" reads
  // "Smith Jones").
  std::string out;
  out.reserve(t.size());
  for (char c : t) {
    if (c == ',') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

// Splits at each comma and keeps empty fields, so positions stay fixed. "WING,1,FOH,wing,S1,3.1-0"
// gives "wing", "FOH", "S1" and "3.1-0", with the fourth field placed before the third. Fewer than
// six fields give an empty result, and fields after the sixth are ignored.
IdentityFields IdentityParts(std::string_view identity) {
  std::vector<std::string> f;
  size_t start = 0;
  while (true) {
    size_t c = identity.find(',', start);
    f.emplace_back(identity.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start));
    if (c == std::string_view::npos) break;
    start = c + 1;
  }
  if (f.size() < 6) return {};
  return IdentityFields{f[3], f[2], f[4], f[5]};
}

// Takes the first three bytes of a SHA-256 over the id and the creation time, written as six hex
// digits. The same pair gives the same serial again, while an id reused later starts from a
// different text.
std::string SerialFor(std::string_view id, base::Time created) {
  std::string text = std::string(id) + "|" + created.UTC().FormatRFC3339Nano();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
  return fmt::format("VIRTUAL-{:02X}{:02X}{:02X}", md[0], md[1], md[2]);
}

std::string Source::Words() const {
  auto quoted = [](const std::string& n) { return n.empty() ? std::string("(no name)") : "\u201c" + n + "\u201d"; };
  if (Kind == "copy") return "A copy of " + quoted(Name);
  // The live name stands without quotation marks here, unlike the names of copies and backups.
  if (Kind == "live") return base::TrimSpace(Name).empty() ? "A copy of the live setup" : "A copy of " + Name;
  if (Kind == "blank") return "A blank console";
  if (Kind == "backup") return "From the backup " + quoted(Name);
  return "";
}

// Prefers the console recorded in the source, which Duplicate passes on, so a copy of a copy still
// names the console it began with.
std::string Wing::VirtualOf() const {
  if (!Source.Console.empty()) return Source.Console;
  if (Source.Kind == "blank" || Source.Name.empty()) return "a blank " + ModelName(Model);
  return Source.Name;
}

base::Error CopySetup(const std::string& source, const std::string& target,
                      const std::vector<std::string>& extra_skip) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  // The listing is finished before the target is created, so an unreadable source leaves nothing
  // behind.
  if (ec) return base::ErrnoError(fmt::format("open {}", source), ec.value());
  // Directory order is unspecified; sorting makes the copy, and the entry at which it would fail,
  // the same on each run.
  std::sort(names.begin(), names.end());
  if (base::Error err = base::EnsureDir(target, 0750)) return err;
  for (const std::string& name : names) {
    if (name.starts_with(".")) continue;
    if (std::find(kSkipSetup.begin(), kSkipSetup.end(), name) != kSkipSetup.end()) continue;
    if (std::find(extra_skip.begin(), extra_skip.end(), name) != extra_skip.end()) continue;
    const std::string from = source + "/" + name;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) return base::ErrnoError("lstat " + from, errno);
    // Folders go over as a whole. The extension filter below is for files directly in the setup
    // folder, which is how YAML files under bands still come along.
    if (S_ISDIR(st.st_mode)) {
      if (base::Error err = planning::CopyTree(from, target + "/" + name, {})) return err;
      continue;
    }
    // Links, sockets and other special files are left out.
    if (!S_ISREG(st.st_mode)) continue;
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
      // Compared in lower case: "Config.YAML" gives ".yaml" and is skipped, while a name without a
      // dot is copied.
      std::string ext = base::ToLower(name.substr(dot));
      static const std::vector<std::string> kSkipExt = {".yaml", ".yml", ".log", ".tmp", ".pem", ".key", ".crt"};
      if (std::find(kSkipExt.begin(), kSkipExt.end(), ext) != kSkipExt.end()) continue;
    }
    if (base::Error err = planning::CopyFile(from, target + "/" + name)) return err;
  }
  return {};
}

// ---- Store ----

base::Result<std::string> Store::WingDir(std::string_view id) const {
  // The check comes before the path is put together, so the methods that go through here can't be
  // led out of Dir by an id.
  if (!IsID(id)) return std::unexpected(NoSuchWing(id));
  return Dir + "/" + std::string(id);
}

// Builds the path only; the folder need not exist.
base::Result<std::string> Store::DataDir(std::string_view id) const {
  auto dir = WingDir(id);
  if (!dir) return dir;
  return *dir + "/data";
}

base::Result<Wing> Store::Get(std::string_view id) const {
  auto dir = WingDir(id);
  if (!dir) return std::unexpected(dir.error());
  Wing w;
  if (base::Error err = ReadRecord(*dir + "/wing.json", w)) {
    // A missing folder and a missing wing.json look alike here. Damaged tells them apart by going
    // through the folders that are there.
    if (base::IsNotExist(err)) return std::unexpected(NoSuchWing(id));
    return std::unexpected(DamagedRecord(id));
  }
  // The folder's name is the id, whatever the record says.
  w.ID = std::string(id);
  return w;
}

// The counterpart of List: it reports the folders with a valid id that List leaves out because
// their record doesn't load. A store folder that can't be opened gives an empty list.
std::vector<DamagedWing> Store::Damaged() const {
  std::vector<DamagedWing> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(Dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsID(name) || !IsFolder(Dir + "/" + name)) continue;
    auto w = Get(name);
    if (w) continue;
    // For a valid id Get fails in one of two ways, so what isn't damaged is missing.
    out.push_back({name, std::string(base::Is(w.error(), ErrDamagedWing) ? kDamagedRecord : kMissingRecord)});
  }
  std::sort(out.begin(), out.end(), [](const DamagedWing& a, const DamagedWing& b) { return a.ID < b.ID; });
  return out;
}

base::Result<std::vector<Wing>> Store::List() const {
  std::vector<Wing> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(Dir, ec);
  if (ec) {
    // Before the first wing is made there is no folder, which is an empty list and not an error.
    if (ec == std::errc::no_such_file_or_directory) return out;
    return std::unexpected(base::ErrnoError(fmt::format("open {}", Dir), ec.value()));
  }
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code dec;
    if (!IsID(name) || !it->is_directory(dec)) continue;
    // A record that can't be read is passed over, so one bad wing doesn't hide the others.
    if (auto w = Get(name)) out.push_back(std::move(*w));
  }
  if (ec) return std::unexpected(base::ErrnoError(fmt::format("readdirent {}", Dir), ec.value()));
  // Newest change first, with the id deciding ties so that the order is stable.
  std::sort(out.begin(), out.end(), [](const Wing& a, const Wing& b) {
    if (a.Modified != b.Modified) return a.Modified > b.Modified;
    return a.ID < b.ID;
  });
  return out;
}

// Holds mu_ from reading to writing, so two changes can't each start from the same old record and
// lose one. The callback runs under the lock and must not call a method that takes it. The changed
// record is returned even when writing it failed, so look at the error first.
std::pair<Wing, base::Error> Store::Update(std::string_view id, const std::function<void(Wing&)>& change) {
  base::MutexLock lock(mu_);
  auto w = Get(id);
  if (!w) return {Wing{}, w.error()};
  change(*w);
  // Set again after the callback, which therefore can't move the record to another id.
  w->ID = std::string(id);
  w->Modified = Now();
  base::Error err = planning::WriteJSON(*WingDir(id) + "/wing.json", base::ToJSON(*w));
  return {std::move(*w), err};
}

base::Result<wingsim::Snapshot> Store::Snapshot(std::string_view id) const {
  auto dir = WingDir(id);
  if (!dir) return std::unexpected(dir.error());
  const std::string file = *dir + "/console.json.gz";
  auto snap = wingsim::Load(file);
  if (snap) return snap;
  // The reader's words ("gzip: invalid header") say nothing to a person.
  struct stat st {};
  // errno is read straight after the failed lstat, before another call can change it.
  const bool gone = ::lstat(file.c_str(), &st) != 0 && errno == ENOENT;
  return std::unexpected(base::WrapMessage(
      fmt::format("its console file, console.json.gz, is {}: delete this virtual WING, or make it again from a backup",
                  gone ? "missing" : "damaged and can't be read"),
      snap.error()));
}

base::Error Store::SaveSnapshot(std::string_view id, const wingsim::Snapshot& snap) {
  auto dir = WingDir(id);
  if (!dir) return dir.error();
  struct stat st {};
  // A save that arrives after the wing was deleted ends here and doesn't write a tree into a
  // folder without a record.
  if (::stat((*dir + "/wing.json").c_str(), &st) != 0) return NoSuchWing(id);
  // Written beside the real file so that the rename stays within one file system and replaces the
  // old tree in one step; a failed write leaves the old tree in place.
  const std::string tmp = *dir + "/console.tmp.json.gz";
  if (base::Error err = snap.Save(tmp)) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (base::Error err = base::Rename(tmp, *dir + "/console.json.gz")) return err;
  // The empty change is there for the new Modified time, which moves the wing up in List. It takes
  // mu_, so the caller must not hold it.
  return Update(id, [](Wing&) {}).second;
}

// With "sunday" taken, "Sunday" gets "sunday-2", then "sunday-3". The answer holds only while mu_
// is held, as it is in Create.
base::Result<std::string> Store::FreeID(std::string_view name) const {
  std::string base_id = planning::Slug(name);
  if (base_id.empty()) base_id = "virtual-wing";
  for (int n = 1; n <= kMaxSuffix; ++n) {
    std::string candidate = n == 1 ? base_id : fmt::format("{}-{}", base_id, n);
    struct stat st {};
    // Whatever has the name blocks it, a damaged wing's folder included.
    if (::lstat((Dir + "/" + candidate).c_str(), &st) == 0) continue;
    // A store folder that cannot be examined ends the search.
    if (errno != ENOENT) return std::unexpected(base::ErrnoError(fmt::format("lstat {}/{}", Dir, candidate), errno));
    return candidate;
  }
  return std::unexpected(base::Errorf("no free id for a virtual WING like {}", base::Quote(base_id)));
}

namespace {

// The longest name the page takes, in characters: it is shown on the
// console's list and in every page's banner while in use.
constexpr size_t kMaxName = 120;

base::Error NameTooLong(std::string_view name) {
  size_t n = 0;
  // Counts decoded characters and drops at least one byte per round, so malformed text still comes
  // to an end.
  for (std::string_view s = name; !s.empty(); ++n) s.remove_prefix(std::max<size_t>(1, base::DecodeRune(s).len));
  if (n <= kMaxName) return {};
  return base::Errorf("a virtual WING's name is at most {} characters, and this one has {}: shorten it", kMaxName, n);
}

}  // namespace

base::Result<Wing> Store::Create(const CreateOptions& opts) {
  const std::string name(base::TrimSpace(opts.Name));
  if (name.empty()) return std::unexpected(base::NewError("give the virtual WING a name, like the show's"));
  if (base::Error err = NameTooLong(name)) return std::unexpected(err);
  if (opts.Snapshot == nullptr) return std::unexpected(base::NewError("there's no console to make it from"));
  // Held from choosing the id to the final rename; otherwise two wings with the same name could
  // settle on the same id.
  base::MutexLock lock(mu_);
  if (base::Error err = base::EnsureDir(Dir, 0750)) return std::unexpected(err);
  auto id = FreeID(name);
  if (!id) return std::unexpected(id.error());
  const std::string final_dir = Dir + "/" + *id;
  // Its leading dot and the ".new" ending make it an invalid id, so List and Damaged pass over a
  // half-built wing. A leftover from an interrupted attempt is removed next.
  const std::string tmp = Dir + "/." + *id + ".new";
  (void)base::RemoveAll(tmp);
  if (base::Error err = base::EnsureDir(tmp + "/data", 0750)) return std::unexpected(err);

  IdentityFields f = IdentityParts(opts.Snapshot->Identity);
  Wing w;
  w.ID = *id;
  w.Name = name;
  w.Model = f.Model.empty() ? "wing-rack" : f.Model;
  w.Firmware = FirstNonEmpty(f.Firmware, "3.1-0");
  w.Created = w.Modified = Now();
  // Needs the id and the creation time, so it comes after both.
  w.Serial = SerialFor(*id, w.Created);
  w.Source = opts.Source;
  w.Devices = DevicesOf(*opts.Snapshot);
  w.Edition = opts.Edition;

  // Writes the tree, the setup and the band first, then the record, and renames last. The order
  // matters: w.Band is set on the way and has to be known before wing.json is written. The
  // returned w carries it too, being captured by reference.
  auto build = [&]() -> base::Error {
    // The caller's snapshot keeps its own identity; the changed one belongs to this copy.
    wingsim::Snapshot copy = *opts.Snapshot;
    copy.Identity = IdentityOf(w);
    if (base::Error err = copy.Save(tmp + "/console.json.gz")) return err;
    if (!opts.SetupDir.empty()) {
      std::vector<std::string> extra;
      if (!CloudDir.empty()) extra.push_back(CloudDir);
      if (base::Error err = CopySetup(opts.SetupDir, tmp + "/data", extra)) {
        return base::WrapMessage("copying Tovanel's setup: " + err.Message(), err);
      }
    }
    struct stat st {};
    // A band path that is missing or isn't a regular file is passed over, and the wing is made
    // without a band.
    if (!opts.BandFile.empty() && ::stat(opts.BandFile.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      std::string file = std::filesystem::path(opts.BandFile).filename().string();
      if (base::Error err = planning::CopyFile(opts.BandFile, tmp + "/data/bands/" + file)) return err;
      w.Band = "bands/" + file;
    }
    if (base::Error err = planning::WriteJSON(tmp + "/wing.json", base::ToJSON(w))) return err;
    return base::Rename(tmp, final_dir);
  };
  if (base::Error err = build()) {
    (void)base::RemoveAll(tmp);
    return std::unexpected(err);
  }
  return w;
}

// Changes the shown name only; the id and the folder stay, so references to the wing remain valid.
// The tree is saved again as well because its identity line contains the name.
std::pair<Wing, base::Error> Store::Rename(std::string_view id, std::string_view name) {
  const std::string trimmed(base::TrimSpace(name));
  if (trimmed.empty()) return {Wing{}, base::NewError("give the virtual WING a name")};
  if (base::Error err = NameTooLong(trimmed)) return {Wing{}, err};
  auto [w, err] = Update(id, [&](Wing& rec) { rec.Name = trimmed; });
  if (err) return {w, err};
  auto snap = Snapshot(id);
  if (!snap) return {w, snap.error()};
  snap->Identity = IdentityOf(w);
  return {w, SaveSnapshot(id, *snap)};
}

base::Result<Wing> Store::Duplicate(std::string_view id, std::string_view name) {
  auto old = Get(id);
  if (!old) return old;
  std::string new_name = base::TrimSpace(name).empty() ? old->Name + " (copy)" : std::string(name);
  auto snap = Snapshot(id);
  if (!snap) return std::unexpected(base::Wrap(snap.error(), "the virtual WING's console"));
  CreateOptions opts;
  opts.Name = new_name;
  opts.Snapshot = &*snap;
  // Name is the wing that was copied, while Console keeps the console that one came from.
  opts.Source = virtualwing::Source{.Kind = "copy", .Name = old->Name, .Console = old->Source.Console, .Time = Now()};
  opts.Edition = old->Edition;
  // The old wing's data folder serves as the setup, so its bands folder is copied with it.
  opts.SetupDir = *DataDir(id);
  auto w = Create(opts);
  if (!w || old->Band.empty()) return w;
  // Create sets Band only when it is given a band file. Here the file came with the setup, so just
  // its relative path has to be entered.
  auto [updated, err] = Update(w->ID, [&](Wing& rec) { rec.Band = old->Band; });
  if (err) return std::unexpected(err);
  return updated;
}

base::Error Store::Delete(std::string_view id) {
  // Deleting the wing in use would take the folder away from the run that is saving to it.
  if (auto [a, found] = Active(); found && a.ID == id) {
    return base::NewError("Tovanel is switched to this virtual WING: switch back to the real console first");
  }
  auto w = Get(id);
  // A folder whose record is damaged or gone is the one thing that can
  // still be done with it.
  if (!w && !(IsID(id) && IsFolder(Dir + "/" + std::string(id)))) return w.error();
  // Waits for a record change in progress, so the folder isn't removed between its read and its
  // write.
  base::MutexLock lock(mu_);
  return base::RemoveAll(*WingDir(id));
}

// Empty when the wing can't be read or has no band. It doesn't check that the file is still there.
std::string Store::BandFile(std::string_view id) const {
  auto w = Get(id);
  if (!w || w->Band.empty()) return "";
  return *DataDir(id) + "/" + w->Band;
}

std::pair<Active, bool> Store::Active() const {
  virtualwing::Active a;
  // An active.json that is missing, unreadable, without an id or about a wing that doesn't load
  // means the real console is in use.
  if (ReadRecord(Dir + "/active.json", a) || a.ID.empty() || !Get(a.ID)) return {virtualwing::Active{}, false};
  return {a, true};
}

base::Error Store::SetActive(virtualwing::Active a) {
  // Checked first, so active.json isn't written for a wing that can't be loaded.
  if (auto w = Get(a.ID); !w) return w.error();
  if (a.Since.IsZero()) a.Since = Now();
  return planning::WriteJSON(Dir + "/active.json", base::ToJSON(a));
}

base::Error Store::ClearActive() {
  // Nothing to remove is success, so switching back can clear it without asking first.
  if (::unlink((Dir + "/active.json").c_str()) != 0 && errno != ENOENT) {
    return base::ErrnoError("remove " + Dir + "/active.json", errno);
  }
  return {};
}

}  // namespace tovanel::virtualwing
