// The floorplan library of the venue store: its rows, create, rename and
// duplicate; the trash with its purge timer; gig uses and the default.

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/stores_internal.h"

namespace tovanel::stage::floor {

namespace {

const char* const kGone = "that floorplan isn't here any more";

base::Error Gone() { return base::NewError(kGone); }

base::Error NameTakenError(std::string_view name) {
  return base::Errorf("there's a floorplan called {} already: choose another name", base::Quote(name));
}

base::Error TooMany() { return base::Errorf("there are {} floorplans already: delete one first", kMaxFloorplans); }

// From the last "." to the end; "" without one.
std::string Extension(std::string_view name) {
  // A dot in a folder part doesn't count: in "a.b/c" the last dot comes before the last slash, so
  // the result is "". With several dots the last one decides: "hall.original.png" gives ".png".
  auto dot = name.rfind('.');
  auto slash = name.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  return std::string(name.substr(dot));
}

// Both names are joined to dir as they are, so the caller checks from with IsBareName first. The
// whole photo is read into memory before anything is written, so a missing source leaves no new
// file.
base::Error CopyPhoto(const std::string& dir, const std::string& from, const std::string& to) {
  auto bytes = base::ReadFile(dir + "/" + from);
  if (!bytes) return bytes.error();
  return base::WriteFileAtomic(dir + "/" + to, *bytes, 0640);
}

// Cuts the fraction off, so 18:04:05.5 becomes 18:04:05. Created, Updated and a use's Set go
// through it; the Deleted time of a trash entry keeps its fraction.
base::Time WholeSeconds(base::Time t) { return t.Truncate(std::chrono::seconds(1)); }

}  // namespace

// The store's one purge timer: a thread started by the first delete that
// waits on the store's clock for the earliest pending purge. Its lock is
// taken after the store's mu_ (by a delete that arms it) and let go before
// the thread runs purge, which takes mu_.
class Venues::Timer {
 public:
  // A purge due at due; the first starts the thread, which calls purge on
  // c's time until the timer goes.
  void Arm(base::Clock& c, base::MonoTime due, std::function<void()> purge) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    due_.insert(due);
    changed_ = true;
    cv_.NotifyAll();
    // Later calls only add their deadline. The running thread keeps the clock and the purge
    // function it was given by the first call.
    if (thread_.joinable()) return;
    thread_ = std::jthread([this, &c, purge = std::move(purge)](std::stop_token stop) { run(c, purge, stop); });
  }

 private:
  void run(base::Clock& c, const std::function<void()>& purge, std::stop_token stop) EXCLUDES(mu_) {
    base::MutexLock lock(mu_);
    while (!stop.stop_requested()) {
      // With nothing pending the thread idles a day at a time.
      const base::MonoTime next = due_.empty() ? c.Mono() + std::chrono::hours(24) : *due_.begin();
      // Cleared under the lock, after the earliest deadline was read. An Arm during the wait sets
      // it again, which ends the wait, and the loop then works out the earliest deadline anew.
      changed_ = false;
      c.WaitUntil(lock, cv_, stop, next, [this]() NO_THREAD_SAFETY_ANALYSIS { return changed_; });
      if (stop.stop_requested() || changed_) continue;
      const base::MonoTime now = c.Mono();
      bool fire = false;
      // Takes out all the deadlines that have passed, so two deletes that fall due together lead
      // to one purge.
      while (!due_.empty() && *due_.begin() <= now) {
        due_.erase(due_.begin());
        fire = true;
      }
      if (!fire) continue;
      // A delete holds the store's lock while it calls Arm, which wants this one. Keeping this
      // lock through purge, which wants the store's, would let the two threads wait for each other
      // for good. A deadline armed while it is released is picked up at the next turn of the loop.
      lock.Unlock();
      purge();
      lock.Lock();
    }
  }

  base::Mutex mu_;
  base::CondVar cv_;
  std::multiset<base::MonoTime> due_ GUARDED_BY(mu_);
  bool changed_ GUARDED_BY(mu_) = false;  // due_ got a new deadline
  std::jthread thread_;                   // last: joined before the rest goes
};

Venues::Venues() : timer_(std::make_unique<Timer>()) {}

Venues::~Venues() {
  // Join the purge thread while the store it purges is still whole.
  timer_.reset();
}

// Called by Delete with mu_ held. The deadline is on the monotonic clock while the age of a trash
// entry is taken from now(), so kPurgeDelay has to be the longer of the two times: an entry still
// too young when the timer fires would stay until another call purges.
void Venues::armPurge() {
  base::Clock& c = base::ClockOr(clock);
  timer_->Arm(c, c.Mono() + kPurgeDelay, [this] { Purge(); });
}

// ---- Photos ----

bool Venues::pictureUsed(std::string_view file) const {
  // Looks at the live venues alone, at the plan's image as well as the one kept under Square,
  // since either may be shared with another plan.
  for (const Venue& v : data_.Venues) {
    if (!v.Floorplan) continue;
    if (v.Floorplan->Image == file) return true;
    if (v.Floorplan->Square && v.Floorplan->Square->Image == file) return true;
  }
  return false;
}

// Call this once the plan has left data_.Venues. While it is still listed, pictureUsed finds its
// own photos there and nothing is removed.
void Venues::removePhotos(const Floorplan& fp) {
  const std::string dir = FloorplanDir();
  for (const std::string* name : {&fp.Image, fp.Square ? &fp.Square->Image : nullptr}) {
    // A stored name is outside input: only a bare name in the folder goes.
    if (name == nullptr || !base::IsBareName(*name) || pictureUsed(*name)) continue;
    std::error_code ec;
    std::filesystem::remove(dir + "/" + *name, ec);  // a photo left behind harms nothing
  }
}

// ---- Listing ----

base::Result<std::vector<FloorplanRow>> Venues::Library() {
  // Expired trash goes before the rows are built, and the file is written only if something was
  // dropped. If that write fails the caller gets the error and no rows.
  base::MutexLock lock(mu_);
  if (auto err = load()) return std::unexpected(err);
  if (purgeLocked()) {
    if (auto err = save()) return std::unexpected(err);
  }
  std::vector<FloorplanRow> rows;
  rows.reserve(data_.Venues.size());
  for (const Venue& v : data_.Venues) {
    FloorplanRow row{.ID = v.ID,
                     .Name = v.Name,
                     .Created = v.Created,
                     .Tunings = static_cast<int64_t>(v.Tunings.size()),
                     .InUse = v.ID == data_.Current,
                     .Default = v.ID == data_.Default};
    if (v.Floorplan) {
      const Floorplan& fp = *v.Floorplan;
      row.Drawn = true;
      row.Photo = !fp.Image.empty();
      row.Width = fp.Width;
      row.Height = fp.Height;
      row.Updated = fp.Updated;
      if (fp.Scale) row.Scale = fp.Scale->Meters;
      if (fp.Drops) {
        row.Boxes = std::count_if(fp.Drops->begin(), fp.Drops->end(), [](const DropPoint& d) { return d.At; });
      }
      // The stored plan is never changed: the sync runs on a copy.
      Floorplan synced = fp;
      synced.syncItems();
      row.Gear = static_cast<int64_t>(synced.Items.size());
      // The outline stands in for a missing photo, so a plan with a photo gets none, and neither
      // does one without gear or areas.
      if (!row.Photo && (!synced.Items.empty() || !fp.Areas.empty())) {
        FloorThumb& thumb = row.Thumb.emplace();
        for (const FloorArea& a : fp.Areas) thumb.Areas.push_back({.Kind = a.Kind, .Points = a.Points});
        for (const FloorItem& it : synced.Items) thumb.Items.push_back(it.At);
      }
    }
    // One missing side is enough to replace both, so the row has a usable shape even for a venue
    // without a plan.
    if (row.Width == 0 || row.Height == 0) {
      row.Width = 2000;
      row.Height = 1250;
    }
    // Pointers into the map spare copies of the uses. They hold because the lock is kept and
    // data_.Uses isn't changed before the row is filled.
    std::vector<const std::pair<const std::string, GigUse>*> uses;
    for (const auto& u : data_.Uses) {
      if (u.second.Venue == v.ID) uses.push_back(&u);
    }
    // Dates are compared as text, which puts the later one first when they are written year first:
    // "2026-03-01" comes before "2026-02-01". An empty date is less than any other text and goes
    // last. Equal dates fall back to the later Set.
    std::sort(uses.begin(), uses.end(), [](const auto* a, const auto* b) {
      if (a->second.Date != b->second.Date) return a->second.Date > b->second.Date;
      return a->second.Set > b->second.Set;
    });
    for (const auto* u : uses)
      row.UsedBy.push_back({.Key = u->first, .Label = u->second.Label, .Date = u->second.Date});
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const FloorplanRow& a, const FloorplanRow& b) {
    if (a.InUse != b.InUse) return a.InUse;
    return base::ToLowerUnicode(a.Name) < base::ToLowerUnicode(b.Name);
  });
  return rows;
}

std::map<std::string, GigUse> Venues::Uses() {
  base::MutexLock lock(mu_);
  if (load()) return {};
  return data_.Uses;
}

// A stored default that names no live venue is answered as "", but it is left in the data as it
// stands.
std::string Venues::DefaultID() {
  base::MutexLock lock(mu_);
  if (load() || data_.Default.empty() || !find(data_.Default)) return "";
  return data_.Default;
}

std::optional<Venue> Venues::Get(std::string_view id) {
  base::MutexLock lock(mu_);
  if (load()) return std::nullopt;
  if (auto i = find(id)) return data_.Venues[*i];
  return std::nullopt;
}

// If the store can't be read there is nothing to compare with, so the name comes back unchanged.
std::string Venues::UniqueName(std::string_view name) {
  base::MutexLock lock(mu_);
  if (load()) return std::string(name);
  return uniqueName(name);
}

// ---- Create, rename, duplicate ----

std::pair<Venue, base::Error> Venues::Create(std::string_view name) {
  auto clean = cleanName(name);
  if (!clean) return {Venue{}, clean.error()};
  base::MutexLock lock(mu_);
  if (auto err = load()) return {Venue{}, err};
  if (nameTaken(*clean, "")) return {Venue{}, NameTakenError(*clean)};
  if (data_.Venues.size() >= kMaxFloorplans) return {Venue{}, TooMany()};
  Venue v{.ID = freeID(*clean), .Name = *clean, .Created = WholeSeconds(now())};
  data_.Venues.push_back(v);
  data_.HeldVenues = true;
  // The first venue becomes the one in use; a current already set is left alone.
  if (data_.Current.empty()) data_.Current = v.ID;
  // The venue is returned even when save fails, because the change stays in memory and goes out
  // with the next save that works. The caller has to look at the error and not at the venue.
  return {v, save()};
}

std::pair<Venue, base::Error> Venues::RenameVenue(std::string_view id, std::string_view name) {
  auto clean = cleanName(name);
  if (!clean) return {Venue{}, clean.error()};
  base::MutexLock lock(mu_);
  if (auto err = load()) return {Venue{}, err};
  auto i = find(id);
  if (!i) return {Venue{}, Gone()};
  // The id passed along lets a venue keep its own name, so a change of case alone is accepted. The
  // ID itself stays the same after a rename.
  if (nameTaken(*clean, id)) return {Venue{}, NameTakenError(*clean)};
  data_.Venues[*i].Name = *clean;
  return {data_.Venues[*i], save()};
}

std::pair<Venue, base::Error> Venues::Duplicate(std::string_view id, std::string_view name) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return {Venue{}, err};
  auto i = find(id);
  if (!i) return {Venue{}, Gone()};
  const Venue src = data_.Venues[*i];
  // A blank name asks for a made-up one: "Hall" gives "Hall (copy)", and "Hall (copy) 2" if that
  // is taken.
  std::string wanted = base::TrimSpaceUnicode(name).empty() ? uniqueName(src.Name + " (copy)") : std::string(name);
  auto clean = cleanName(wanted);
  if (!clean) return {Venue{}, clean.error()};
  if (nameTaken(*clean, "")) return {Venue{}, NameTakenError(*clean)};
  if (data_.Venues.size() >= kMaxFloorplans) return {Venue{}, TooMany()};
  // Notes come along but tunings don't. The name and limit checks stand above this line, so a
  // refused duplicate has copied no photo.
  Venue v{.ID = freeID(*clean), .Name = *clean, .Notes = src.Notes, .Created = WholeSeconds(now())};
  if (src.Floorplan) {
    // Through its JSON form, so exactly what the file holds is copied.
    auto text = base::MarshalJSON(base::Json(*src.Floorplan));
    if (!text) return {Venue{}, text.error()};
    auto copy = base::DecodeJSON<Floorplan>(*text);
    if (!copy) return {Venue{}, copy.error()};
    const std::string dir = FloorplanDir();
    std::string copied;
    if (!copy->Image.empty() && base::IsBareName(copy->Image)) {
      // The copy's files are named after its new ID, such as "hall-copy.jpg". The kept photo below
      // gets ".original" in between, so the two can't collide even with the same extension.
      const std::string to = v.ID + Extension(copy->Image);
      if (auto err = CopyPhoto(dir, copy->Image, to)) {
        return {Venue{}, base::Wrap(err, "couldn't copy the photo")};
      }
      copy->Image = copied = to;
    }
    if (copy->Square && !copy->Square->Image.empty() && base::IsBareName(copy->Square->Image)) {
      const std::string to = v.ID + ".original" + Extension(copy->Square->Image);
      if (auto err = CopyPhoto(dir, copy->Square->Image, to)) {
        // No venue will be stored for this attempt, so the first photo, already copied, would be
        // left without an owner.
        if (!copied.empty()) {
          std::error_code ec;
          std::filesystem::remove(dir + "/" + copied, ec);
        }
        return {Venue{}, base::Wrap(err, "couldn't copy the photo")};
      }
      copy->Square->Image = to;
    }
    copy->Updated = WholeSeconds(now());
    v.Floorplan = std::move(*copy);
  }
  data_.Venues.push_back(v);
  data_.HeldVenues = true;
  return {v, save()};
}

// ---- Trash ----

bool Venues::purgeLocked() {
  const base::Time t = now();
  bool dropped = false;
  std::vector<Trashed> keep;
  for (Trashed& e : data_.Trash) {
    if (t.Sub(e.Deleted) < kTrashTime) {
      keep.push_back(std::move(e));
      continue;
    }
    dropped = true;
    if (e.Venue.Floorplan) removePhotos(*e.Venue.Floorplan);
  }
  data_.Trash = std::move(keep);
  return dropped;
}

void Venues::Purge() {
  base::MutexLock lock(mu_);
  if (load()) return;
  if (purgeLocked()) (void)save();  // the next save writes it
}

base::Result<std::vector<Gig>> Venues::Delete(std::string_view id) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return std::unexpected(err);
  auto i = find(id);
  if (!i) return std::unexpected(Gone());
  if (data_.Venues[*i].ID == data_.Current) return std::unexpected(ErrFloorplanInUse);
  Trashed entry{.Venue = data_.Venues[*i], .Deleted = now(), .Default = data_.Default == id};
  std::vector<Gig> gigs;
  // The use is copied into the trash entry before the erase, which ends the iterator's life and
  // hands back the next one.
  for (auto it = data_.Uses.begin(); it != data_.Uses.end();) {
    if (it->second.Venue != id) {
      ++it;
      continue;
    }
    gigs.push_back({.Key = it->first, .Label = it->second.Label, .Date = it->second.Date});
    entry.Uses.insert(*it);
    it = data_.Uses.erase(it);
  }
  if (entry.Default) data_.Default.clear();
  data_.Venues.erase(data_.Venues.begin() + static_cast<std::ptrdiff_t>(*i));
  data_.Trash.push_back(std::move(entry));
  // Comes before the save so that one write covers the new entry and the expired ones.
  purgeLocked();
  if (auto err = save()) return std::unexpected(err);
  armPurge();
  return gigs;
}

std::pair<Venue, base::Error> Venues::Restore(std::string_view id) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return {Venue{}, err};
  // The timer may not have fired yet, so expired entries are dropped first and can't be restored
  // late.
  purgeLocked();
  auto e = std::find_if(data_.Trash.begin(), data_.Trash.end(), [&](const Trashed& t) { return t.Venue.ID == id; });
  if (e == data_.Trash.end()) return {Venue{}, base::NewError("it's too late to put that floorplan back")};
  Venue v = e->Venue;
  // Another venue may have taken the name while this one was in the trash. The name gives way; the
  // ID stays, as the uses refer to it.
  if (nameTaken(v.Name, "")) v.Name = uniqueName(v.Name);
  data_.Venues.push_back(v);
  data_.HeldVenues = true;
  // A gig that chose another floorplan meanwhile keeps its newer choice.
  for (const auto& [gig, use] : e->Uses) data_.Uses.try_emplace(gig, use);
  pruneUses();
  if (e->Default && data_.Default.empty()) data_.Default = v.ID;
  data_.Trash.erase(e);
  return {v, save()};
}

std::pair<UseState, base::Error> Venues::Use(std::string_view id, std::string_view gig, std::string_view label,
                                             std::string_view date, bool make_default) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return {UseState{}, err};
  if (!find(id)) return {UseState{}, Gone()};
  // Taken before anything changes, because UndoUse puts back exactly these values. Had stays empty
  // if the gig had no floorplan, which tells the undo to erase the use.
  UseState state{.Current = data_.Current, .Gig = std::string(gig), .Default = data_.Default};
  data_.Current = std::string(id);
  if (!gig.empty()) {
    const std::string key(gig);
    if (auto it = data_.Uses.find(key); it != data_.Uses.end()) state.Had = it->second;
    data_.Uses[key] = GigUse{
        .Venue = std::string(id), .Label = std::string(label), .Date = std::string(date), .Set = WholeSeconds(now())};
    pruneUses();
  }
  if (make_default) data_.Default = std::string(id);
  return {state, save()};
}

void Venues::pruneUses() {
  if (data_.Uses.size() <= kMaxUses) return;
  std::vector<std::pair<base::Time, std::string>> by_set;
  by_set.reserve(data_.Uses.size());
  for (const auto& [key, use] : data_.Uses) by_set.emplace_back(use.Set, key);
  // Oldest Set first. Set holds whole seconds, so uses made in the same second are ordered by key
  // and the smaller key goes first. With one use too many, one is erased.
  std::sort(by_set.begin(), by_set.end());
  for (size_t k = 0; data_.Uses.size() > kMaxUses; ++k) data_.Uses.erase(by_set[k].second);
}

base::Error Venues::UndoUse(const UseState& state) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return err;
  // Checked before the first change, so a refused undo leaves the data untouched. An empty Current
  // passes and leaves no venue in use.
  if (!state.Current.empty() && !find(state.Current)) {
    return base::NewError("the floorplan that was in use isn't here any more");
  }
  data_.Current = state.Current;
  if (!state.Gig.empty()) {
    if (state.Had) {
      data_.Uses[state.Gig] = *state.Had;
    } else {
      data_.Uses.erase(state.Gig);
    }
  }
  // A former default that is gone is skipped and the present one stays; an empty one clears it.
  if (state.Default.empty() || find(state.Default)) data_.Default = state.Default;
  // The state comes back from a page: undos must not grow the uses past
  // their limit either.
  pruneUses();
  return save();
}

base::Error Venues::SetDefault(std::string_view id) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return err;
  if (!id.empty() && !find(id)) return Gone();
  data_.Default = std::string(id);
  return save();
}

base::Error Venues::Discard(std::string_view id) {
  base::MutexLock lock(mu_);
  if (auto err = load()) return err;
  auto i = find(id);
  // A missing venue and the one in use both count as success with nothing done. Unlike Delete,
  // this goes past the trash, so Restore can't bring the venue back.
  if (!i || data_.Venues[*i].ID == data_.Current) return {};
  // The plan is moved out before its venue is erased, as its photos are looked at only after that.
  std::optional<Floorplan> fp = std::move(data_.Venues[*i].Floorplan);
  data_.Venues.erase(data_.Venues.begin() + static_cast<std::ptrdiff_t>(*i));
  if (fp) removePhotos(*fp);
  return save();
}

}  // namespace tovanel::stage::floor
