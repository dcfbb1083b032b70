/*
 * Reads, merges, numbers and writes an ordered list of types kept in one JSON file, with a second
 * file holding the ids from before a reorder. A change takes mu_, gets a fresh list from Load,
 * alters it and hands it to Write, so the lock spans the read and the write. Write clears computed
 * fields, which is why Save and Change run Number again before they return a type. SetOrderBecause
 * and UndoOrder build on List and SetOrder, which take the lock themselves, so neither may be
 * called with it held.
 */
#include "internal/sourcetypes/store.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "internal/base/files.h"
#include "internal/base/listsave.h"
#include "internal/base/record_json.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"

namespace tovanel::sourcetypes {

namespace {

// Whether a built-in type differs from its shipped form in what a user
// sees on the board. Its group, description and crest, and the presets'
// reasoning, do not count.
bool Differs(const Type& t, const Type& d) {
  if (t.Color.Color != d.Color.Color || t.Color.Lit != d.Color.Lit) return true;
  if (!t.Treatment.Equal(d.Treatment) || t.Name != d.Name) return true;
  // Must come before the loop, which uses one index for both lists.
  if (t.Presets.size() != d.Presets.size()) return true;
  for (size_t i = 0; i < t.Presets.size(); ++i) {
    const Preset& a = t.Presets[i];
    const Preset& b = d.Presets[i];
    // Presets are compared position by position, so swapping two of them counts as a change even
    // when their contents are the same.
    if (a.ID != b.ID || a.Name != b.Name || a.About != b.About || !a.Treatment.Equal(b.Treatment)) return true;
  }
  return false;
}

// Matches the id exactly, case included, and gives list.end() when there is none. The iterator
// points into the caller's list, so it doesn't outlive an insert or erase there.
auto FindID(std::vector<Type>& list, std::string_view id) {
  return std::find_if(list.begin(), list.end(), [&](const Type& t) { return t.ID == id; });
}

// "data/types.json" gives "data", "/types.json" gives "/", and a bare "types.json" gives an empty
// string, which Write takes as no directory to make.
std::string DirOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The order file is written straight over the old one: losing it to a
// crash only loses the chance to undo.
base::Error WriteStraight(const std::string& path, std::string_view bytes) {
  // The 0600 applies when the file is created; a file already there is emptied and keeps its mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return base::ErrnoError("open " + path, errno);
  // One write may take just part of the bytes, so the loop drops what was taken and goes on with
  // the rest.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may set errno itself and hide the reason the write failed.
      const int code = errno;
      ::close(fd);
      return base::ErrnoError("write " + path, code);
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write as late as close, so its result counts too.
  if (::close(fd) != 0) return base::ErrnoError("close " + path, errno);
  return {};
}

base::Error Remove(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return base::ErrnoError("remove " + path, errno);
  return {};
}

}  // namespace

// Works in place and returns the same list, so callers that return it wrap the call in std::move
// to avoid a copy. It has to run again after anything that moves types or after Write, since Order
// comes from position.
std::vector<Type>& Number(std::vector<Type>& list) {
  for (size_t i = 0; i < list.size(); ++i) {
    Type& t = list[i];
    t.Order = static_cast<int64_t>(i) + 1;
    const Type* d = Default(t.ID);
    t.Builtin = d != nullptr;
    t.Changed = d != nullptr && Differs(t, *d);
    // Has to happen before the level figures below, which depend on the crest: bass stored with
    // crest 0 gets 10 here, and its level change is then worked out at 10. A type of the user's
    // own keeps its 0.
    if (d != nullptr && t.Crest == 0) t.Crest = d->Crest;
    t.LevelDB = t.Treatment.LevelChange(t.Crest);
    for (Preset& p : t.Presets) p.LevelDB = p.Treatment.LevelChange(t.Crest);
  }
  return list;
}

base::Result<std::vector<Type>> Store::Load() const {
  auto bytes = base::ReadFile(File);
  if (!bytes) {
    // A file that doesn't exist yet is the normal first run and gives the shipped list. Another
    // read error goes back unchanged, so a change stops there and doesn't write defaults over a
    // file it couldn't read.
    if (base::IsNotExist(bytes.error())) {
      std::vector<Type> list = Defaults();
      return std::move(Number(list));
    }
    return std::unexpected(bytes.error());
  }
  std::vector<Type> stored;
  // Just "types" is read; the "version" that Write puts in the file isn't looked at.
  base::Error err = base::DecodeJSONWith(*bytes, 0, [&](const base::Json& j) { base::ReadField(j, "types", stored); });
  if (err) return std::unexpected(base::WrapMessage("source types: " + err.Message(), err));

  // Of several records with one id the first good one is kept; a record
  // that fails its check is dropped without a word (a built-in comes back
  // from the defaults below).
  std::vector<Type> list;
  list.reserve(stored.size() + 24);
  std::set<std::string, std::less<>> seen;
  for (Type& t : stored) {
    // An id is marked as seen only once its record has passed Check, so a bad first record doesn't
    // shut out a good later one with the same id.
    if (seen.contains(t.ID) || t.Check()) continue;
    // Done before the move below, which may leave t.ID empty.
    seen.insert(t.ID);
    list.push_back(std::move(t));
  }
  // A built-in missing from the file comes back near its shipped place.
  std::vector<Type> defaults = Defaults();
  // Going up through the shipped indexes puts each missing type in after the earlier ones are
  // settled. With a file holding just "pastor", the built-ins go in at 0, 1, 2 and so on, and
  // "pastor" ends up last.
  for (size_t i = 0; i < defaults.size(); ++i) {
    if (seen.contains(defaults[i].ID)) continue;
    // The list can be shorter than the shipped index, as when the file holds few types; the
    // missing one then goes at the end.
    const size_t at = std::min(i, list.size());
    list.insert(list.begin() + static_cast<ptrdiff_t>(at), std::move(defaults[i]));
  }
  return std::move(Number(list));
}

// Clears the computed fields in the caller's own list, not in a copy, so a caller that still needs
// Order, Builtin or Changed must call Number afterwards. The level figures aren't cleared and go
// to the file as last computed.
base::Error Store::Write(std::vector<Type>& list) const {
  for (Type& t : list) {
    t.Order = 0;
    t.Builtin = false;
    t.Changed = false;
  }
  base::Json doc = base::Json::object();
  doc["version"] = 1;
  doc["types"] = list;
  auto bytes = base::MarshalJSONIndent(doc, "  ");
  if (!bytes) return bytes.error();
  if (const std::string dir = DirOf(File); !dir.empty()) {
    if (base::Error err = base::EnsureDir(dir, 0700)) return err;
  }
  return base::WriteFileAtomic(File, *bytes, 0600);
}

base::Result<std::vector<Type>> Store::List() const {
  // With no file there is nothing to guard, so this path takes no lock.
  if (None()) {
    std::vector<Type> list = Defaults();
    return std::move(Number(list));
  }
  base::MutexLock lock(mu_);
  return Load();
}

base::Result<Type> Store::Get(std::string_view id) const {
  auto list = List();
  if (!list) return std::unexpected(list.error());
  for (Type& t : *list) {
    if (t.ID == id) return std::move(t);
  }
  return std::unexpected(ErrNoType);
}

base::Result<Type> Store::Save(Type t) {
  if (None()) return std::unexpected(ErrNoStore);
  // Trimmed before the slug is made and before Check, so outer spaces affect neither the id nor
  // the name's length.
  t.Name = std::string(base::TrimSpaceUnicode(t.Name));
  t.About = std::string(base::TrimSpaceUnicode(t.About));

  base::MutexLock lock(mu_);
  auto loaded = Load();
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<Type>& list = *loaded;

  if (t.ID.empty()) {
    const std::string base = Slug(t.Name);
    t.ID = base;
    // Numbering starts at 2: with "lead-vocal" taken the new id is "lead-vocal-2", then
    // "lead-vocal-3". The lock is already held, so the id found free here is still free when the
    // list is written.
    for (int n = 2; FindID(list, t.ID) != list.end(); ++n) t.ID = fmt::format("{}-{}", base, n);
  }
  if (base::Error err = t.Check()) return std::unexpected(err);

  if (auto it = FindID(list, t.ID); it != list.end()) {
    *it = t;  // whole, in its place, whatever its Order says
  } else {
    // The limit is tested for new types alone, so a full list can still have its types replaced.
    if (static_cast<int64_t>(list.size()) >= kMaxTypes) {
      return std::unexpected(base::Errorf("keep it to {} source types", kMaxTypes));
    }
    // Order counts from 1 while the insert index counts from 0, so the new type lands just after
    // the one numbered Order: 3 inserts at index 3 and comes back as 4. Zero, a negative or a
    // number past the end appends.
    if (t.Order >= 1 && t.Order <= static_cast<int64_t>(list.size())) {
      list.insert(list.begin() + t.Order, t);
    } else {
      list.push_back(t);
    }
  }
  if (base::Error err = Write(list)) return std::unexpected(err);
  Number(list);
  auto it = FindID(list, t.ID);
  return it != list.end() ? std::move(*it) : t;
}

base::Result<Type> Store::Change(std::string_view id, const std::function<base::Error(Type&)>& change) {
  if (None()) return std::unexpected(ErrNoStore);
  base::MutexLock lock(mu_);
  auto loaded = Load();
  if (!loaded) return std::unexpected(loaded.error());
  std::vector<Type>& list = *loaded;
  auto it = FindID(list, id);
  if (it == list.end()) return std::unexpected(ErrNoType);
  // change gets a copy, so the list stays as it was if change or Check refuses. It runs with mu_
  // held and so must not call the store's locking methods.
  Type t = *it;
  if (base::Error err = change(t)) return std::unexpected(err);
  // Puts the id back whatever change did to it, so a change can't take over another type's id.
  t.ID = it->ID;
  t.Name = std::string(base::TrimSpaceUnicode(t.Name));
  t.About = std::string(base::TrimSpaceUnicode(t.About));
  if (base::Error err = t.Check()) return std::unexpected(err);
  *it = t;
  if (base::Error err = Write(list)) return std::unexpected(err);
  Number(list);
  auto back = FindID(list, t.ID);
  return back != list.end() ? std::move(*back) : t;
}

base::Error Store::Delete(std::string_view id) {
  if (None()) return ErrNoType;
  base::MutexLock lock(mu_);
  auto loaded = Load();
  if (!loaded) return loaded.error();
  auto it = FindID(*loaded, id);
  if (it == loaded->end()) return ErrNoType;
  // Load brings back every missing built-in, so a built-in id is found above and gets this
  // refusal, not ErrNoType.
  if (Default(id) != nullptr) return ErrBuiltinDelete;
  loaded->erase(it);
  return Write(*loaded);
}

base::Error Store::Reset(std::string_view id) {
  if (None()) return {};
  base::MutexLock lock(mu_);
  auto loaded = Load();
  if (!loaded) return loaded.error();
  if (id.empty()) {
    std::vector<Type> list = Defaults();
    // The user's own types follow in the order they had among themselves; the stored built-ins are
    // dropped in favour of the shipped ones.
    for (Type& t : *loaded) {
      if (Default(t.ID) == nullptr) list.push_back(std::move(t));
    }
    return Write(list);
  }
  auto it = FindID(*loaded, id);
  if (it == loaded->end()) return ErrNoType;
  const Type* d = Default(id);
  if (d == nullptr) return ErrOwnReset;
  *it = *d;
  return Write(*loaded);
}

namespace {

// Holds the ids alone, so renaming or recolouring a type leaves the order's version as it was,
// while adding, deleting or moving one changes the ids it is made from.
base::Json orderOf(const std::vector<Type>& list) {
  base::Json ids = base::Json::array();
  for (const Type& t : list) ids.push_back(t.ID);
  return ids;
}

}  // namespace

std::string OrderVersion(const std::vector<Type>& list) { return base::ListVersion(orderOf(list)); }

base::Error Store::SetOrderAt(const std::vector<std::string>& ids, const std::optional<std::string>& version,
                              const base::Error& stale) {
  return base::SaveListAt(
      saves_, version, stale,
      [&]() -> base::Result<base::Json> {
        // List and SetOrder each take mu_ for themselves; saves_ is what covers the stretch
        // between the two.
        auto list = List();
        if (!list) return std::unexpected(list.error());
        return orderOf(*list);
      },
      [&] { return SetOrder(ids); });
}

base::Error Store::SetOrder(const std::vector<std::string>& ids) {
  if (None()) return ErrNoStore;
  base::MutexLock lock(mu_);
  auto loaded = Load();
  if (!loaded) return loaded.error();
  std::vector<Type>& old = *loaded;
  std::vector<bool> placed(old.size(), false);
  std::vector<Type> list;
  list.reserve(old.size());
  for (const std::string& id : ids) {
    auto it = FindID(old, id);
    // Nothing has been written yet, so one unknown id refuses the whole order.
    if (it == old.end()) return base::Wrap(ErrNoType, base::Quote(id));
    const size_t i = static_cast<size_t>(it - old.begin());
    if (placed[i]) continue;
    placed[i] = true;
    // Copied, not moved: a moved-from entry could lose its id, and the same id named again would
    // then look unknown.
    list.push_back(*it);
  }
  for (size_t i = 0; i < old.size(); ++i) {
    if (!placed[i]) list.push_back(std::move(old[i]));
  }
  return Write(list);
}

base::Error Store::SetOrderBecause(const std::vector<std::string>& ids, std::string_view why) {
  if (None()) return ErrNoStore;
  // Read before SetOrder, since afterwards the old order is gone.
  auto before = List();
  if (!before) return before.error();
  OrderChange change{.At = base::ClockOr(clock).Now(), .Why = std::string(why)};
  for (const Type& t : *before) change.Before.push_back(t.ID);
  // The record is written after the reorder has succeeded, so a refused one leaves the earlier
  // record in place for UndoOrder.
  if (base::Error err = SetOrder(ids)) return err;
  auto bytes = base::MarshalJSON(base::ToJSON(change));
  if (!bytes) return bytes.error();
  return WriteStraight(OrderFile(), *bytes);
}

std::optional<OrderChange> Store::LastOrderChange() const {
  if (None()) return std::nullopt;
  auto bytes = base::ReadFile(OrderFile());
  // A missing, unreadable or undecodable record, or one with no ids, counts as no change to undo,
  // not as an error.
  if (!bytes) return std::nullopt;
  auto change = base::DecodeJSON<OrderChange>(*bytes);
  if (!change || change->Before.empty()) return std::nullopt;
  return std::move(*change);
}

base::Error Store::UndoOrder() {
  auto change = LastOrderChange();
  if (!change) return ErrNoOrderChange;
  auto list = List();
  if (!list) return list.error();
  std::vector<std::string> keep;
  keep.reserve(change->Before.size());
  for (const std::string& id : change->Before) {
    // SetOrder refuses unknown ids, so types deleted since the change are left out first. Types
    // added since aren't in the record, and SetOrder puts them after the named ones.
    if (FindID(*list, id) != list->end()) keep.push_back(id);
  }
  // If putting the order back fails, the record stays and the undo can be tried again.
  if (base::Error err = SetOrder(keep)) return err;
  return Remove(OrderFile());
}

void Store::ForgetOrderChange() {
  if (None()) return;
  (void)Remove(OrderFile());
}

std::pair<Set, base::Error> Store::Snapshot() const {
  auto list = List();
  // The caller gets a usable set even when the file can't be read, and the error tells it that the
  // user's own changes aren't in there.
  if (!list) return {NewSet(Defaults()), list.error()};
  return {Set::Numbered(std::move(*list)), {}};
}

void to_json(base::Json& j, const OrderChange& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, OrderChange& v) { base::FromJSON(j, v); }

}  // namespace tovanel::sourcetypes
