/*
 * Keeps the venue list of a store file: turns its records to and from JSON, cleans names, makes
 * free ids and names, and runs the changes the pages ask for. An operation on the list takes mu_
 * once, calls load() to bring data_ up to date with the file, looks up a venue by id, changes
 * data_ and ends in save(). The helpers find, nameTaken, freeID, uniqueName and resolve read data_
 * without locking, so their caller must already hold mu_ and have loaded. Results are handed out
 * as copies, so a caller holds nothing that points into data_ once the lock is gone.
 */
#include "internal/stage/floor/venues.h"

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/storefile.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/library/entry.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/floorplan_internal.h"
#include "internal/stage/stores_internal.h"

namespace tovanel::stage::floor {

// The library finds these overloads through the namespace of their argument, so they must stay
// beside the records. Each one hands over to the record's Fields(), so a new key is added there
// and not here.
void to_json(base::Json& j, const EQBand& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, EQBand& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Tuning& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Tuning& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Venue& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Venue& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const GigUse& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, GigUse& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Trashed& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Trashed& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const UseState& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, UseState& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Gig& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Gig& v) { base::FromJSON(j, v); }
// These last three records are only written, so they have no from_json.
void to_json(base::Json& j, const ThumbArea& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const FloorThumb& v) { base::ToJSON(j, v); }
void to_json(base::Json& j, const FloorplanRow& v) { base::ToJSON(j, v); }

// Written by hand rather than through Fields(), because whether `venues` becomes null or []
// depends on HeldVenues, which is not itself a key.
void to_json(base::Json& j, const VenueList& v) {
  j = base::Json::object();
  j["current"] = v.Current;
  if (v.Venues.empty() && !v.HeldVenues) {
    j["venues"] = nullptr;
  } else {
    j["venues"] = v.Venues;
  }
  if (!v.Default.empty()) j["default"] = v.Default;
  if (!v.Uses.empty()) j["uses"] = v.Uses;
  if (!v.Trash.empty()) j["trash"] = v.Trash;
}

void from_json(const base::Json& j, VenueList& v) {
  base::ReadField(j, "current", v.Current);
  if (j.is_object()) {
    auto it = j.find("venues");
    // Keeps the difference between null and [] through a read and a write: `"venues": []` gives
    // true and is written back as [], while null or a missing key gives false and is written as
    // null.
    v.HeldVenues = it != j.end() && !it->is_null();
  }
  base::ReadField(j, "venues", v.Venues);
  base::ReadField(j, "default", v.Default);
  base::ReadField(j, "uses", v.Uses);
  base::ReadField(j, "trash", v.Trash);
}

// ---- Names ----

}  // namespace tovanel::stage::floor

// The stores' naming helpers are the stage's (stores_internal.h).
namespace tovanel::stage {

// Cuts only where a character starts, so a multi-byte character is never split. With "añb" and n =
// 2, the third start is at byte 3, and the first three bytes, "añ", are returned. A string of n
// characters or fewer comes back whole.
std::string firstRunes(std::string_view s, size_t n) {
  // Counted as floorplan_detail::Chars counts them.
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && seen++ == n) return std::string(s.substr(0, i));
  }
  return std::string(s);
}

// Remembers white space as a gap and writes it as one space only when another character follows.
// Leading and trailing space therefore vanish: "  Main   Hall " becomes "Main Hall".
std::string collapseSpace(std::string_view s) {
  std::string out;
  bool gap = false;
  while (!s.empty()) {
    base::Rune r = base::DecodeRune(s);
    if (base::IsSpace(r.r)) {
      gap = true;
    } else {
      if (gap && !out.empty()) out += ' ';
      gap = false;
      // Copies the bytes as they came instead of encoding the rune again.
      out.append(s.substr(0, r.len));
    }
    s.remove_prefix(r.len);
  }
  return out;
}

}  // namespace tovanel::stage

namespace tovanel::stage::floor {

base::Result<std::string> cleanName(std::string_view name) {
  std::string clean = collapseSpace(name);
  // Tested after collapsing, so a name of nothing but spaces is refused and runs of spaces don't
  // count towards the limit.
  if (clean.empty() || floorplan_detail::Chars(clean) > kMaxNameRunes) {
    return std::unexpected(base::NewError("give it a name (up to 80 characters)"));
  }
  if (base::Error err = base::CheckName(clean, "the venue's name")) return std::unexpected(err);
  return clean;
}

namespace {

// Add and Rename keep white space inside the name as it was typed.
base::Result<std::string> trimmedName(std::string_view name, const char* refusal) {
  std::string trimmed(base::TrimSpaceUnicode(name));
  if (trimmed.empty() || floorplan_detail::Chars(trimmed) > kMaxNameRunes)
    return std::unexpected(base::NewError(refusal));
  if (base::Error err = base::CheckName(trimmed, "the venue's name")) return std::unexpected(err);
  return trimmed;
}

}  // namespace

std::optional<size_t> Venues::find(std::string_view id) const {
  for (size_t i = 0; i < data_.Venues.size(); ++i) {
    if (data_.Venues[i].ID == id) return i;
  }
  return std::nullopt;
}

// Ignores case. A non-empty except leaves out the venue with that id; an empty one compares
// against the whole list. Names in the trash don't count as taken.
bool Venues::nameTaken(std::string_view name, std::string_view except) const {
  for (const Venue& v : data_.Venues) {
    if (!except.empty() && v.ID == except) continue;
    if (base::EqualFoldUnicode(v.Name, name)) return true;
  }
  return false;
}

std::string Venues::freeID(std::string_view name) const {
  std::string base = library::Slug(name);
  // Photos are stored only under ids of this form, so no other is made.
  if (base.empty() || base.size() > kMaxPhotoID) base = "room";
  // Shortens the base before a number is added, and drops hyphens left at the cut so that the
  // suffix doesn't follow another one.
  if (base.size() > kMaxIDBase) {
    base.resize(kMaxIDBase);
    while (!base.empty() && base.back() == '-') base.pop_back();
  }
  auto taken = [&](const std::string& id) {
    mu_.AssertHeld();  // freeID's caller holds it
    if (find(id)) return true;
    // Ids in the trash count as taken, so a deleted venue can come back under its own id. With
    // "room" live and "room-2" in the trash, the next is "room-3".
    for (const Trashed& t : data_.Trash) {
      if (t.Venue.ID == id) return true;
    }
    return false;
  };
  if (!taken(base)) return base;
  for (int n = 2;; ++n) {
    std::string id = base + "-" + std::to_string(n);
    if (!taken(id)) return id;
  }
}

// Returns an empty string for a blank name, leaving that case to the caller. Otherwise the name is
// cut first, to leave room for the number, and then tried as it is, with " 2", with " 3" and so
// on.
std::string Venues::uniqueName(std::string_view name) const {
  std::string base = collapseSpace(name);
  if (floorplan_detail::Chars(base) > kMaxFreeNameRunes) base = firstRunes(base, kMaxFreeNameRunes);
  if (base.empty()) return base;
  if (!nameTaken(base, "")) return base;
  for (int n = 2;; ++n) {
    std::string candidate = base + " " + std::to_string(n);
    if (!nameTaken(candidate, "")) return candidate;
  }
}

base::Time Venues::now() { return base::ClockOr(clock).Now().UTC(); }

// ---- The file ----

base::Error Venues::load() {
  // No file, or one removed on purpose, is an empty list.
  return base::LoadStore(File, read_, seen_, data_, [](const std::string& bytes, VenueList& list) {
    auto decoded = base::DecodeJSON<VenueList>(bytes);
    // Leaves before list is assigned, so text that fails to decode doesn't replace its contents.
    if (!decoded) return decoded.error();
    list = std::move(*decoded);
    return base::Error{};
  });
}

namespace {

// to_json(VenueList) as text, without the tree of the whole document: every
// change rewrites the file, and a library of large plans is megabytes.
void writeList(base::JSONWriter& w, const VenueList& v) {
  // Must write the same keys, in the same order and under the same conditions, as
  // to_json(VenueList); a key added to one belongs in the other too.
  w.BeginObject();
  w.Key("current");
  w.String(v.Current);
  w.Key("venues");
  if (v.Venues.empty() && !v.HeldVenues) {
    w.Null();
  } else {
    base::WriteJSON(w, v.Venues);
  }
  if (!v.Default.empty()) {
    w.Key("default");
    w.String(v.Default);
  }
  if (!v.Uses.empty()) {
    w.Key("uses");
    base::WriteJSON(w, v.Uses);
  }
  if (!v.Trash.empty()) {
    w.Key("trash");
    base::WriteJSON(w, v.Trash);
  }
  w.EndObject();
}

}  // namespace

base::Result<std::string> venuesText(const VenueList& list, size_t size_hint) {
  base::JSONWriter w("  ");
  // Reserves an eighth more than the hint plus 4096 bytes, to spare regrowth while writing: a hint
  // of 800000 reserves 904096, a hint of 0 reserves 4096.
  w.Reserve(size_hint + size_hint / 8 + 4096);
  writeList(w, list);
  return w.Take();
}

base::Error Venues::save() {
  // The size last seen for the file serves as the hint for the new text. If the text can't be
  // made, the file is not written.
  auto text = venuesText(data_, static_cast<size_t>(seen_.stamp.size));
  if (!text) return text.error();
  return WriteStoreFile(File, *text, 0640, seen_);
}

// An empty id means the venue in use. The first error below is therefore given only when no id was
// passed and no venue is in use; a Current that matches no venue gets the second.
base::Result<size_t> Venues::resolve(std::string_view id) const {
  const std::string want = id.empty() ? data_.Current : std::string(id);
  for (size_t i = 0; i < data_.Venues.size(); ++i) {
    if (data_.Venues[i].ID == want) return i;
  }
  if (want.empty()) return std::unexpected(base::NewError("choose or add the venue first"));
  return std::unexpected(base::Errorf("no venue {}", base::Quote(want)));
}

// ---- The venue pages ----

base::Result<VenueList> Venues::List() {
  base::MutexLock lock(mu_);
  if (auto err = load()) return std::unexpected(err);
  return data_;
}

std::pair<Venue, base::Error> Venues::Add(std::string_view name, std::string_view notes) {
  auto clean = trimmedName(name, "give the venue a name (up to 80 characters)");
  if (!clean) return {Venue{}, clean.error()};
  base::MutexLock lock(mu_);
  if (auto err = load()) return {Venue{}, err};
  // A name already in the list, ignoring case, selects that venue instead of adding a twin. Its
  // stored spelling and notes stay, and the notes passed in are dropped.
  for (const Venue& v : data_.Venues) {
    if (!base::EqualFoldUnicode(v.Name, *clean)) continue;
    data_.Current = v.ID;
    return {v, save()};
  }
  Venue v{.ID = freeID(*clean),
          .Name = *clean,
          .Notes = std::string(base::TrimSpaceUnicode(notes)),
          .Created = now().Truncate(std::chrono::seconds(1))};
  data_.Venues.push_back(v);
  data_.HeldVenues = true;
  data_.Current = v.ID;
  return {v, save()};
}

std::pair<Venue, base::Error> Venues::Rename(std::string_view name) {
  auto clean = trimmedName(name, "give it a name (up to 80 characters)");
  if (!clean) return {Venue{}, clean.error()};
  base::MutexLock lock(mu_);
  if (auto err = load()) return {Venue{}, err};
  auto i = data_.Current.empty() ? std::nullopt : find(data_.Current);
  if (!i) return {Venue{}, ErrNoPlace};
  // Only the name changes. The id stays as it was made from the first name, so gig uses and the
  // default, which refer to ids, still match.
  data_.Venues[*i].Name = *clean;
  return {data_.Venues[*i], save()};
}

std::pair<Venue, base::Error> Venues::Select(std::string_view id) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return {Venue{}, err};
  auto i = find(id);
  if (!i) return {Venue{}, base::Errorf("no venue {}", base::Quote(id))};
  data_.Current = data_.Venues[*i].ID;
  return {data_.Venues[*i], save()};
}

std::optional<Venue> Venues::Current() {
  base::MutexLock lock(mu_);
  // A failed load, no venue in use and an id that matches nothing all give the same empty result.
  if (load()) return std::nullopt;
  if (data_.Current.empty()) return std::nullopt;
  if (auto i = find(data_.Current)) return data_.Venues[*i];
  return std::nullopt;
}

std::pair<Venue, base::Error> Venues::AddTuning(Tuning t) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return {Venue{}, err};
  auto i = data_.Current.empty() ? std::nullopt : find(data_.Current);
  if (!i) return {Venue{}, base::NewError("choose the venue first")};
  std::vector<Tuning>& tunings = data_.Venues[*i].Tunings;
  tunings.push_back(std::move(t));
  // Drops from the front, where the oldest are. With a limit of 20, a 21st tuning removes the
  // first one. The size test keeps the subtraction from reaching before the start of the list.
  if (tunings.size() > kMaxTunings) tunings.erase(tunings.begin(), tunings.end() - kMaxTunings);
  return {data_.Venues[*i], save()};
}

base::Result<Venue> Venues::get(std::string_view id) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return std::unexpected(err);
  auto i = resolve(id);
  if (!i) return std::unexpected(i.error());
  return data_.Venues[*i];
}

std::pair<Venue, base::Error> Venues::EditFloorplan(std::string_view id,
                                                    const std::function<base::Error(Floorplan&)>& fn) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return {Venue{}, err};
  auto i = resolve(id);
  if (!i) return {Venue{}, i.error()};
  // A plan is a value: the copy shares nothing with the stored one, so a
  // failing fn leaves no trace.
  Floorplan work;
  if (data_.Venues[*i].Floorplan) {
    work = *data_.Venues[*i].Floorplan;
  } else {
    // A venue's first plan starts with Drops present but empty, rather than absent.
    work.Drops.emplace();
  }
  // Lent to the copy for the edit only, and cleared again before the plan is stored.
  work.clock = clock;
  // The lists' marks raised as loaded, before fn removes anything.
  work.RaiseIDMarks();
  if (auto err = fn(work)) return {Venue{}, err};
  // Runs after fn has succeeded and before the plan is stored, so the saved plan has its items
  // synced and its marks trimmed to what fn left.
  work.syncItems();
  work.TrimIDMarks();
  work.clock = nullptr;
  data_.Venues[*i].Floorplan = std::move(work);
  base::Error err = save();
  return {data_.Venues[*i], err};
}

}  // namespace tovanel::stage::floor
