/*
 * Keeps rig profiles, shows and the open-session state on disk, and turns names and ids into the
 * paths they live under. A name becomes an id through Slug, and an id becomes a path only through
 * ProfileDir or ShowDir, which ask IsID first. SaveProfileFrom and CreateShow hold mu_ while they
 * fill a ".new" folder, write its record last and hand it to MoveIn. A show copies what it takes
 * from its source, so it does not depend on that profile or show afterwards. State and UpdateShow
 * read and write back under the same lock, while plain reads such as Show and Profiles take none.
 */
#include "internal/planning/store.h"

#include <sys/stat.h>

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

namespace tovanel::planning {

// The JSON library finds these by argument-dependent lookup, so they have to stay in the namespace
// of the record types.
void to_json(base::Json& j, const Device& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Device& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Profile& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Profile& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Show& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Show& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const OpenSession& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, OpenSession& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const State& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, State& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const NewShow& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, NewShow& v) { base::FromJSON(j, v); }

namespace {

// Keeps built ids well inside the 81 characters IsID allows: a date, a dash, a full slug and the
// suffix "-10000" make 10 + 1 + 48 + 6 = 65.
constexpr size_t kMaxSlug = 48;
// Candidates CreateShow tries for a free id: far more shows of one name and
// date than anyone plans.
constexpr int kMaxSuffix = 10000;

// Plain ASCII ranges do not depend on the locale, and they take the negative char values that
// UTF-8 bytes can have, which std::islower does not.
bool LowerOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

base::Error ProfileNotFound(std::string_view id) {
  return base::WrapMessage(fmt::format("rig profile {}: {}", base::Quote(id), ErrNotFound.Message()), ErrNotFound);
}
base::Error ShowNotFound(std::string_view id) {
  return base::WrapMessage(fmt::format("show {}: {}", base::Quote(id), ErrNotFound.Message()), ErrNotFound);
}

// A folder's entries that name a record of the store: ids only, so a folder
// being built (".new") or set aside is never listed.
template <class T>
base::Result<std::vector<T>> ReadRecords(const std::string& dir, std::string_view file) {
  std::vector<T> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) {
    // A store that has never saved anything has no such folder yet, so this is an empty list and
    // not an error.
    if (ec == std::errc::no_such_file_or_directory) return out;
    return std::unexpected(base::ErrnoError(fmt::format("open {}", dir), ec.value()));
  }
  // When increment fails it sets ec and turns the iterator into the end iterator, so the loop
  // stops and the check after it reports the error instead of returning a shortened list.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!IsID(name)) continue;
    // A separate error code, so that an entry that cannot be examined does not overwrite the ec of
    // the iteration.
    std::error_code sec;
    if (!it->is_directory(sec)) continue;
    base::Json j;
    // ReadJSON returns an error that tests true on failure. One unreadable record is skipped, so
    // it does not hide the others.
    if (ReadJSON(dir + "/" + name + "/" + std::string(file), j)) continue;
    T rec{};
    try {
      base::FromJSON(j, rec);
    } catch (const std::exception&) {
      continue;
    }
    out.push_back(std::move(rec));
  }
  if (ec) return std::unexpected(base::ErrnoError(fmt::format("readdirent {}", dir), ec.value()));
  return out;
}

// Unlike ReadRecords, this reports why a record did not read, and it turns the JSON library's
// exceptions into an error value.
template <class T>
base::Error ReadRecord(const std::string& path, T& rec) {
  base::Json j;
  if (base::Error err = ReadJSON(path, j)) return err;
  try {
    base::FromJSON(j, rec);
  } catch (const std::exception& e) {
    return base::NewError(base::JSONExceptionText(e));
  }
  return {};
}

// A real calendar date written exactly YYYY-MM-DD.
bool IsDate(std::string_view date) {
  // The length is tested first, which keeps the fixed indexes here and in the loop inside the
  // text.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (date[i] < '0' || date[i] > '9') return false;
  }
  return base::ParseDate(date).has_value();
}

}  // namespace

// ---- Records and names ----

std::string Show::Title() const {
  // Templates are tested first because they carry a date too, which their title leaves out.
  if (Template) return Name + " (template)";
  if (IsDate(Date)) {
    // IsDate has already parsed this text with success, so the result can be used without another
    // check.
    auto d = base::ParseDate(Date);
    return d->Format("Mon Jan 2") + " \u00b7 " + Name;
  }
  return Name;
}

bool State::IsOpen(std::string_view id) const {
  return std::any_of(Sessions.begin(), Sessions.end(), [&](const OpenSession& s) { return s.ID == id; });
}

// With Open "gala" and a zero Since, Sessions gains {gala, now} and both old fields are cleared. A
// show already in Sessions is not added twice, but the result is still true, because Open was
// cleared and the file needs writing. With Open empty, a leftover Since is dropped without
// counting as a change.
bool State::Migrate(base::Time now) {
  if (Open.empty()) {
    Since = base::Time();
    return false;
  }
  if (!IsOpen(Open)) Sessions.push_back(OpenSession{Open, Since.IsZero() ? now.UTC() : Since});
  Open.clear();
  Since = base::Time();
  return true;
}

bool IsID(std::string_view id) {
  // No dot or slash can pass, so an id can never be ".." or lead into another folder, and working
  // folders ending in ".new" or ".old" are not ids either. The limit of 81 is the first character
  // plus 80 more.
  if (id.empty() || id.size() > 81 || !LowerOrDigit(id[0])) return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) { return LowerOrDigit(c) || c == '-'; });
}

base::Error NameTooLong(std::string_view what, std::string_view name) {
  size_t n = 0;
  // Counts characters, not bytes. The step is at least one byte, so the loop also ends if a
  // decoded length is zero.
  for (std::string_view s = name; !s.empty(); ++n) s.remove_prefix(std::max<size_t>(1, base::DecodeRune(s).len));
  if (n <= kMostNameChars) return {};
  return base::Errorf("{} name is at most {} characters, and this one has {}: shorten it", what, kMostNameChars, n);
}

std::string Slug(std::string_view name) {
  std::string out;
  // Remembers that other characters were passed over. The dash is written only when a kept
  // character follows, so "  Spring & Gala!" gives "spring-gala", with no dash at either end.
  bool gap = false;
  // Goes byte by byte: the bytes of a non-ASCII character all fall into one gap, so "Café Night"
  // gives "caf-night".
  for (char c : base::ToLowerUnicode(name)) {
    if (LowerOrDigit(c)) {
      if (gap && !out.empty()) out.push_back('-');
      gap = false;
      out.push_back(c);
    } else {
      gap = true;
    }
  }
  // The cut can fall just after a dash, so dashes at the new end are removed again.
  if (out.size() > kMaxSlug) {
    out.resize(kMaxSlug);
    while (!out.empty() && out.back() == '-') out.pop_back();
  }
  return out;
}

std::string Identity(std::string_view name, std::string_view model, std::string_view firmware) {
  return fmt::format("WING,127.0.0.1,{},{},VIRTUAL,{}", name, model, firmware);
}

IdentityFields IdentityParts(std::string_view identity) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Empty fields are kept as parts, because the fields are told apart by position alone.
  while (true) {
    size_t comma = identity.find(',', start);
    parts.push_back(identity.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (parts.size() < 6) return {};
  // Counted from 0, the name is field 2 and the model field 3, but IdentityFields starts with the
  // model, hence 3, 2, 5. Fields after the sixth are ignored.
  return IdentityFields{std::string(parts[3]), std::string(parts[2]), std::string(parts[5])};
}

std::vector<Device> Devices(const wingsim::Snapshot& snap) {
  // Gives the trimmed text of a leaf's first argument, or an empty text when the leaf is missing
  // or has no arguments.
  auto text = [&](const std::string& path) -> std::string {
    auto it = snap.Leaves.find(path);
    if (it == snap.Leaves.end() || it->second.Args.empty()) return "";
    return std::string(base::TrimSpace(wingsim::TextOf(it->second.Args.front())));
  };
  std::vector<Device> out;
  for (const char* port : {"A", "B", "C"}) {
    std::string dev = text(fmt::format("/$stat/{}/dev", port));
    // A port without a device name, or with just a dash, gets no entry, so the list can be shorter
    // than three.
    if (dev.empty() || dev == "-") continue;
    out.push_back(Device{port, dev, text(fmt::format("/$stat/{}/stat", port))});
  }
  return out;
}

// ---- Store ----

base::Result<std::string> Store::ProfileDir(std::string_view id) const {
  if (!IsID(id)) return std::unexpected(ProfileNotFound(id));
  return ProfilesDir() + "/" + std::string(id);
}

base::Result<std::string> Store::ShowDir(std::string_view id) const {
  if (!IsID(id)) return std::unexpected(ShowNotFound(id));
  return ShowsDir() + "/" + std::string(id);
}

base::Result<std::string> Store::DataDir(std::string_view id) const {
  auto dir = ShowDir(id);
  if (!dir) return dir;
  return *dir + "/data";
}

planning::State Store::ReadState() {
  planning::State st;
  base::Json j;
  // A failed read leaves st at its defaults, which is the empty state.
  if (!ReadJSON(Dir + "/state.json", j)) {
    try {
      base::FromJSON(j, st);
    } catch (const std::exception&) {
      // The reset matters because a record may be partly filled when the exception comes.
      st = planning::State();  // a damaged file reads as no state at all
    }
  }
  return st;
}

planning::State Store::State() {
  base::MutexLock lock(mu_);
  planning::State st = ReadState();
  // A failed write is ignored: the file then still has the older form, and the next call migrates
  // it again.
  if (st.Migrate(Now())) (void)WriteJSON(Dir + "/state.json", base::ToJSON(st));
  return st;
}

base::Error Store::ChangeState(const std::function<void(planning::State&)>& change) {
  base::MutexLock lock(mu_);
  planning::State st = ReadState();
  // The result is not needed here, since the state is written in either case. Migrating first
  // means that change sees open shows in Sessions alone.
  st.Migrate(Now());
  change(st);
  return WriteJSON(Dir + "/state.json", base::ToJSON(st));
}

base::Result<std::vector<Profile>> Store::Profiles() const {
  auto list = ReadRecords<Profile>(ProfilesDir(), "profile.json");
  if (!list) return list;
  std::stable_sort(list->begin(), list->end(), [](const Profile& a, const Profile& b) {
    return base::ToLowerUnicode(a.Name) < base::ToLowerUnicode(b.Name);
  });
  return list;
}

base::Result<std::vector<planning::Show>> Store::Shows() const {
  auto list = ReadRecords<planning::Show>(ShowsDir(), "show.json");
  if (!list) return list;
  std::stable_sort(list->begin(), list->end(), [](const planning::Show& a, const planning::Show& b) {
    // Dates written YYYY-MM-DD sort by time when compared as text.
    if (a.Date != b.Date) return a.Date < b.Date;
    return base::ToLowerUnicode(a.Name) < base::ToLowerUnicode(b.Name);
  });
  return list;
}

base::Result<planning::Show> Store::Show(std::string_view id) const {
  auto dir = ShowDir(id);
  if (!dir) return std::unexpected(dir.error());
  planning::Show s;
  if (base::Error err = ReadRecord(*dir + "/show.json", s)) {
    // Only a missing record becomes "not found"; a damaged or unreadable one keeps its own error.
    if (base::IsNotExist(err)) return std::unexpected(ShowNotFound(id));
    return std::unexpected(err);
  }
  return s;
}

std::pair<planning::Show, base::Error> Store::UpdateShow(std::string_view id,
                                                         const std::function<void(planning::Show&)>& change) {
  base::MutexLock lock(mu_);
  // Show takes no lock itself, so it can be called while mu_ is held.
  auto s = Show(id);
  if (!s) return {planning::Show(), s.error()};
  change(*s);
  // The path comes from the id passed in, not from the record, so change cannot redirect the
  // write. ShowDir cannot fail here, because Show has just accepted the same id.
  base::Error err = WriteJSON(*ShowDir(id) + "/show.json", base::ToJSON(*s));
  return {std::move(*s), err};
}

base::Error Store::DeleteShow(std::string_view id) {
  auto dir = ShowDir(id);
  if (!dir) return dir.error();
  struct stat st {};
  // A show folder counts only if it has its record; without show.json nothing is removed.
  if (::stat((*dir + "/show.json").c_str(), &st) != 0) return ShowNotFound(id);
  return base::RemoveAll(*dir);
}

base::Error Store::DeleteProfile(std::string_view id) {
  auto dir = ProfileDir(id);
  if (!dir) return dir.error();
  struct stat st {};
  // Looks at the folder alone, so a profile whose record is missing or damaged, which Profiles
  // leaves out, can still be deleted.
  if (::stat(dir->c_str(), &st) != 0) return ProfileNotFound(id);
  return base::RemoveAll(*dir);
}

base::Result<wingsim::Snapshot> Store::ShowSnapshot(std::string_view id) const {
  auto dir = ShowDir(id);
  if (!dir) return std::unexpected(dir.error());
  return wingsim::Load(*dir + "/console.json.gz");
}

base::Error Store::SaveShowSnapshot(std::string_view id, const wingsim::Snapshot& snap) {
  auto dir = ShowDir(id);
  if (!dir) return dir.error();
  // Written beside the old console and renamed over it, so a failed save leaves the old console
  // untouched and a reader never meets a half-written one.
  const std::string tmp = *dir + "/console.json.gz.tmp.gz";
  if (base::Error err = snap.Save(tmp)) {
    ::unlink(tmp.c_str());
    return err;
  }
  if (base::Error err = base::Rename(tmp, *dir + "/console.json.gz")) return err;
  base::Time saved = Now();
  // UpdateShow takes mu_ itself, so it must not be held here. If this step fails, the new console
  // is already in place and only the save time is missing.
  return UpdateShow(id, [&](planning::Show& s) { s.Saved = saved; }).second;
}

// Only the final move goes through the Rename hook. Setting an old profile aside and putting it
// back call base::Rename directly, so they still work when the hook fails.
base::Error Store::MoveIn(const std::string& from, const std::string& to) const {
  return Rename ? Rename(from, to) : base::Rename(from, to);
}

// ---- Making rig profiles ----

base::Result<Profile> Store::SaveProfileFrom(std::string_view name, std::string_view source,
                                             const wingsim::Snapshot& snap, const std::string& data_dir,
                                             const std::string& band_file) {
  const std::string trimmed(base::TrimSpace(name));
  // Names with the same slug share one profile: saving "Main Hall" replaces a profile saved as
  // "main-hall".
  const std::string id = Slug(trimmed);
  if (id.empty()) return std::unexpected(base::NewError("give the rig profile a name, like the venue's"));
  if (base::Error err = base::CheckName(trimmed, "the rig profile's name", base::kFolderNameBytes)) {
    return std::unexpected(err);
  }
  if (base::Error err = NameTooLong("a rig profile's", trimmed)) return std::unexpected(err);
  auto final_dir = ProfileDir(id);
  if (!final_dir) return std::unexpected(final_dir.error());

  // The whole save under the lock: two saves of one id would otherwise build
  // in the same ".new" folder at once.
  base::MutexLock lock(mu_);
  const std::string tmp = *final_dir + ".new";
  (void)base::RemoveAll(tmp);
  // Creating the venue folder creates the ".new" folder above it as well. What an earlier,
  // interrupted save left there has just been removed.
  if (base::Error err = base::EnsureDir(tmp + "/venue", 0750)) return std::unexpected(err);

  // Gathers the steps that can fail, so that one check after the call removes the unfinished
  // folder for all of them.
  auto build = [&]() -> base::Result<Profile> {
    if (base::Error err = snap.Save(tmp + "/console.json.gz")) return std::unexpected(err);
    if (!data_dir.empty()) {
      if (base::Error err = CopyFiles(data_dir, tmp + "/venue", kVenueFiles)) return std::unexpected(err);
    }
    Profile p;
    p.ID = id;
    p.Name = trimmed;
    p.Source = std::string(source);
    p.Identity = snap.Identity;
    p.AES50 = Devices(snap);
    p.Created = Now();
    struct stat st {};
    // Only a regular file is taken: a pipe or a device would never end.
    if (!band_file.empty() && ::stat(band_file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // Only the last part of the path is kept, so the copy lands directly in band/ wherever the
      // file came from. A missing band file is no error: the band fields just stay empty.
      std::string base_name = std::filesystem::path(band_file).filename().string();
      if (base::Error err = CopyFile(band_file, tmp + "/band/" + base_name)) return std::unexpected(err);
      p.Band = base_name;
      BandCount c = BandCounts(band_file);
      p.BandName = c.Name;
      p.People = c.People;
      p.Sources = c.Sources;
    }
    if (!data_dir.empty()) {
      if (base::Error err = KeepPeople(data_dir, tmp + "/people.json")) return std::unexpected(err);
    }
    IdentityFields f = IdentityParts(p.Identity);
    p.Model = f.Model;
    p.Console = f.Console;
    p.Firmware = f.Firmware;
    // Counted from the copy, so the numbers describe what the profile holds.
    FloorplanCount fc = FloorplanCounts(tmp + "/venue/venues.json");
    p.Places = fc.Places;
    p.Drops = fc.Drops;
    if (base::Error err = WriteJSON(tmp + "/profile.json", base::ToJSON(p))) return std::unexpected(err);
    return p;
  };
  auto p = build();
  if (!p) {
    (void)base::RemoveAll(tmp);
    return p;
  }

  // The old profile is set aside, not removed, until the new one is in its
  // place: a failed move puts it back.
  const std::string aside = *final_dir + ".old";
  (void)base::RemoveAll(aside);
  struct stat st {};
  // lstat also sees a symbolic link whose target is gone, which would be in the way as well.
  bool had_old = ::lstat(final_dir->c_str(), &st) == 0;
  if (had_old) {
    // A folder cannot be renamed onto one that has something in it, which is why any earlier
    // ".old" folder was removed first.
    if (base::Error err = base::Rename(*final_dir, aside)) {
      (void)base::RemoveAll(tmp);
      return std::unexpected(err);
    }
  }
  if (base::Error err = MoveIn(tmp, *final_dir)) {
    if (had_old) (void)base::Rename(aside, *final_dir);
    (void)base::RemoveAll(tmp);
    return std::unexpected(err);
  }
  // The new profile is already in place, so a failure here does not matter: the ".old" name is not
  // an id and is never listed.
  if (had_old) (void)base::RemoveAll(aside);
  return p;
}

// ---- Making shows ----

base::Result<planning::Show> Store::CreateShow(const NewShow& req) {
  const std::string name(base::TrimSpace(req.Name));
  if (name.empty()) return std::unexpected(base::NewError("give the show a name"));
  if (base::Error err = NameTooLong("a show's", name)) return std::unexpected(err);
  std::string date = req.Date;
  // Only a template may leave out its date. It gets today's date in local time, while the created
  // time is in UTC.
  if (req.Template && date.empty()) date = base::ClockOr(clock).Now().Local().Format(base::kDateOnly);
  if (!IsDate(date)) {
    return std::unexpected(base::Errorf("the date {}: use a date like 2026-10-04", base::Quote(date)));
  }
  base::Time created = Now();
  base::MutexLock lock(mu_);
  return CreateShowLocked(NewShow{name, date, req.From, req.Source, req.Template}, date, created);
}

base::Result<planning::Show> Store::CreateShowLocked(const NewShow& req, const std::string& date, base::Time created) {
  planning::Show show;
  show.Name = req.Name;
  show.Date = date;
  show.Template = req.Template;
  show.Created = created;

  // "Spring Gala" on 2026-10-04 gives "2026-10-04-spring-gala", the next show of that name and
  // date ends in "-2", and a template of that name is "template-spring-gala".
  const std::string base_id = req.Template ? "template-" + Slug(req.Name) : date + "-" + Slug(req.Name);
  for (int n = 1; n <= kMaxSuffix && show.ID.empty(); ++n) {
    std::string candidate = n == 1 ? base_id : fmt::format("{}-{}", base_id, n);
    struct stat st {};
    // Whatever has this name takes the id, even a plain file or a broken link. The caller's lock
    // keeps another CreateShow on this store from choosing the same id before the move.
    if (::lstat((ShowsDir() + "/" + candidate).c_str(), &st) == 0) continue;
    // Only a candidate that certainly does not exist is free; a folder that
    // cannot be examined ends the search rather than looping under the lock.
    if (errno != ENOENT)
      return std::unexpected(base::ErrnoError(fmt::format("lstat {}/{}", ShowsDir(), candidate), errno));
    show.ID = std::move(candidate);
  }
  if (show.ID.empty()) return std::unexpected(base::Errorf("no free id for a show like {}", base::Quote(base_id)));

  const std::string final_dir = ShowsDir() + "/" + show.ID;
  const std::string tmp = final_dir + ".new";
  (void)base::RemoveAll(tmp);
  if (base::Error err = base::EnsureDir(tmp + "/data", 0750)) return std::unexpected(err);

  auto build = [&]() -> base::Error {
    if (req.From == "show") {
      auto src_dir = ShowDir(req.Source);
      if (!src_dir) return src_dir.error();
      planning::Show src;
      // A source whose record is missing or damaged is reported as not found in both cases.
      if (ReadRecord(*src_dir + "/show.json", src)) return ShowNotFound(req.Source);
      if (base::Error err = CopyFile(*src_dir + "/console.json.gz", tmp + "/console.json.gz")) return err;
      if (base::Error err = CopyTree(*src_dir + "/data", tmp + "/data", kSkipOnCopy)) return err;
      // Only these fields are carried over. Saved stays zero, because the new show's own console
      // has not been saved yet, and From keeps the source's title as it reads now.
      show.Profile = src.Profile;
      show.ProfileName = src.ProfileName;
      show.Band = src.Band;
      show.From = src.Title();
    } else if (req.From == "profile") {
      auto src_dir = ProfileDir(req.Source);
      if (!src_dir) return src_dir.error();
      Profile src;
      if (ReadRecord(*src_dir + "/profile.json", src)) return ProfileNotFound(req.Source);
      if (base::Error err = CopyFile(*src_dir + "/console.json.gz", tmp + "/console.json.gz")) return err;
      if (base::Error err = CopyFiles(*src_dir + "/venue", tmp + "/data", kVenueFiles)) return err;
      if (!src.Band.empty()) {
        // A profile's band name comes from its own record: keep it a bare
        // name so it cannot lead out of either folder.
        if (!base::IsBareName(src.Band)) return ProfileNotFound(req.Source);
        if (base::Error err = CopyFile(*src_dir + "/band/" + src.Band, tmp + "/data/bands/" + src.Band)) return err;
        // Relative to the show's data folder, so it stays right after ".new" is moved to its final
        // name.
        show.Band = "bands/" + src.Band;
      }
      struct stat st {};
      // The people file is optional, so it is looked for first; the show keeps it under the name
      // services.json.
      if (::lstat((*src_dir + "/people.json").c_str(), &st) == 0) {
        if (base::Error err = CopyFile(*src_dir + "/people.json", tmp + "/data/services.json")) return err;
      }
      show.Profile = src.ID;
      show.ProfileName = src.Name;
      show.From = "rig profile " + src.Name;
    } else {
      return base::NewError("make a show from a rig profile (\"profile\") or another show (\"show\")");
    }
    if (base::Error err = WriteJSON(tmp + "/show.json", base::ToJSON(show))) return err;
    // Being the last step of build, a failed move gets the same cleanup as a failed copy.
    return MoveIn(tmp, final_dir);
  };
  if (base::Error err = build()) {
    (void)base::RemoveAll(tmp);
    return std::unexpected(err);
  }
  return show;
}

}  // namespace tovanel::planning
