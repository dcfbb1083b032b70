/*
 * Reads and changes the current venue's floorplan through a FloorplanService built on demand from
 * the stage service. Reads work on a copy of the stored plan and fill in units, synced gear and
 * console inputs before handing it out. Writes run inside a Venues::EditFloorplan callback, and an
 * error from that callback becomes the result. The free functions at the end wrap the list saves
 * in SaveListAt, which gets the caller's version and a reader of the stored list. ConsoleRoomsHook
 * is state shared under a mutex and supplies the console's rooms.
 */
#include "internal/stage/floor/floorplan_service.h"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/base/listsave.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {

namespace {

base::Error NoVenueList() { return base::NewError(std::string(kNoVenueList)); }

}  // namespace

// The result borrows: it holds raw pointers into svc, and the ConsoleRooms closure captures svc by
// reference, so it must not outlive the stage service. With no reader set in the hook,
// ConsoleRooms stays empty and floorRooms returns no rooms.
FloorplanService Floorplans(const Service& svc) {
  FloorplanService fs{
      .Venues = svc.Venues.get(), .Assistant = svc.Assistant.get(), .Console = svc.Console, .Units = svc.Units};
  if (auto read = svc.State<ConsoleRoomsHook>().Get()) fs.ConsoleRooms = [read, &svc] { return read(svc); };
  return fs;
}

void ConsoleRoomsHook::Set(Reader r) {
  base::MutexLock lock(mu_);
  read_ = std::move(r);
}

// Returns a copy, so the caller runs the reader after the lock is released and a reader that takes
// its time doesn't block Set.
ConsoleRoomsHook::Reader ConsoleRoomsHook::Get() const {
  base::MutexLock lock(mu_);
  return read_;
}

// Tries the connected console, then the one stored on the plan, then wing-rack. A hardware word or
// stored model that consoleModel doesn't know falls through to the next step. The last return
// dereferences without a check, so consoleModel must keep knowing "wing-rack".
std::tuple<ConsoleModel, std::string, bool> FloorplanService::consoleIn(const Floorplan* fp) const {
  if (Console) {
    auto [name, hardware] = Console();
    if (!hardware.empty()) {
      if (auto m = consoleModel(hardware)) return {*m, name, true};
    }
  }
  if (fp != nullptr && fp->Console) {
    if (auto m = consoleModel(fp->Console->Model)) return {*m, fp->Console->Name, false};
  }
  return {*consoleModel("wing-rack"), "", false};
}

base::Result<ConsolePoint> FloorplanService::PlaceConsole(ConsolePoint c, ConsoleGiven given) const {
  if (Venues == nullptr) return std::unexpected(NoVenueList());
  if (Console) {
    auto [name, hardware] = Console();
    // A connected console overrides the model the caller sent, but its name does so only when it
    // isn't empty.
    if (auto m = hardware.empty() ? std::nullopt : consoleModel(hardware)) {
      c.Model = m->ID;
      if (!name.empty()) c.Name = name;
    }
  }
  ConsolePoint stored;
  auto [venue, err] = Venues->EditFloorplan("", [&](Floorplan& fp) -> base::Error {
    // Gaps are filled from the stored console before SetConsole replaces the record. With the
    // default ConsoleGiven both flags are true, so the caller's where and at win even when empty.
    if (fp.Console) {
      if (c.Model.empty()) c.Model = fp.Console->Model;
      if (c.Name.empty()) c.Name = fp.Console->Name;
      if (!given.Where) c.Where = fp.Console->Where;
      if (!given.At) c.At = fp.Console->At;
    }
    // Reached with no model from the caller, the connected console or the plan.
    if (c.Model.empty()) c.Model = "wing-rack";
    if (auto e = fp.SetConsole(c)) return e;
    // Taken from the plan rather than from c, because SetConsole tidies what it stores: " FOH "
    // comes back as "FOH".
    stored = *fp.Console;
    return {};
  });
  if (err) return std::unexpected(err);
  return stored;
}

base::Error FloorplanService::RemoveConsole() const {
  if (Venues == nullptr) return NoVenueList();
  return Venues
      ->EditFloorplan("",
                      [](Floorplan& fp) -> base::Error {
                        fp.Console.reset();
                        return {};
                      })
      .second;
}

std::pair<Venue, Floorplan> FloorplanService::floorplanOf(const Venue& v) const {
  Floorplan fp;
  if (v.Floorplan) {
    fp = *v.Floorplan;
  } else {
    // An engaged but empty list is written as [] in JSON, where an unset one is written as null.
    fp.Drops.emplace();
  }
  if (Units) fp.Units = Units();
  // The order matters: the drops are derived from the synced copy, with the model consoleIn picks
  // for it.
  fp.syncItems();
  fp.Wing = consoleDrops(std::get<0>(consoleIn(&fp)), fp.Console);
  return {v, std::move(fp)};
}

// No current venue is not an error: the result is then no venue, an empty plan with an engaged
// drops list, and no error. A missing venue list does give one.
std::tuple<std::optional<Venue>, Floorplan, base::Error> FloorplanService::currentFloorplan() const {
  if (Venues == nullptr) return {std::nullopt, Floorplan{}, NoVenueList()};
  auto current = Venues->Current();
  if (!current) {
    Floorplan empty;
    empty.Drops.emplace();
    return {std::nullopt, std::move(empty), {}};
  }
  auto [venue, fp] = floorplanOf(*current);
  return {std::move(venue), std::move(fp), {}};
}

std::tuple<Floorplan, bool, base::Error> FloorplanService::SetFloorItems(
    std::vector<FloorItem> items, const std::map<std::string, std::string>& links) const {
  if (Venues == nullptr) return {Floorplan{}, false, NoVenueList()};
  if (!Venues->Current()) return {Floorplan{}, false, ErrNoPlace};
  std::map<std::string, std::string> names;
  for (const FloorItem& it : items) {
    // The console's rooms are read only if an item links to a room, and once names is filled the
    // remaining items skip the read.
    if (it.Room.empty() || !names.empty()) continue;
    for (const FloorRoom& r : floorRooms(nullptr)) names[r.Mix] = r.Name;
  }
  bool moved = false;
  auto [venue, err] = Venues->EditFloorplan("", [&](Floorplan& fp) -> base::Error {
    auto m = fp.SetItems(std::move(items), links, names);
    if (!m) return m.error();
    moved = *m;
    return {};
  });
  if (err) return {Floorplan{}, false, err};
  return {venue.Floorplan.value_or(Floorplan{}), moved, {}};
}

std::vector<FloorRoom> FloorplanService::floorRooms(const Floorplan* fp) const {
  if (!ConsoleRooms) return {};
  std::vector<FloorRoom> out = ConsoleRooms();
  if (fp == nullptr) return out;
  for (FloorRoom& f : out) {
    auto it = std::find_if(fp->Rooms.begin(), fp->Rooms.end(), [&](const RoomPlace& p) { return p.Mix == f.Mix; });
    if (it == fp->Rooms.end()) continue;
    // The assignment below copies the whole RoomPlace part, the stored name included, so the
    // console's own name is kept aside and put back. Num, Muted and Outs belong to FloorRoom and
    // are untouched.
    const std::string name = f.Name;
    static_cast<RoomPlace&>(f) = *it;
    f.Mix = it->Mix;
    f.Name = name;
  }
  return out;
}

namespace {

// The plan's list of that field as stored now, for its version.
template <class T>
base::Json StoredNow(const Service& svc, std::vector<T> Floorplan::*field) {
  // No venue list, no current venue and no plan all count as an empty list, so a first save is
  // compared with the version of [].
  std::optional<Venue> v = svc.Venues ? svc.Venues->Current() : std::nullopt;
  if (!v || !v->Floorplan) return base::Json::array();
  return (*v->Floorplan).*field;
}

// Defers the read until the returned function is called, so the list is the one stored at that
// moment and not when the save was prepared. It holds svc by reference.
template <class T>
std::function<base::Result<base::Json>()> ListNow(const Service& svc, std::vector<T> Floorplan::*field) {
  return [&svc, field]() -> base::Result<base::Json> { return StoredNow(svc, field); };
}

}  // namespace

// Uses the same StoredNow as the saves below, so a version handed out here is comparable with the
// list they read.
base::Json FloorListVersions(const Service& svc) {
  return base::Json{{"items", base::ListVersion(StoredNow(svc, &Floorplan::Items))},
                    {"areas", base::ListVersion(StoredNow(svc, &Floorplan::Areas))},
                    {"cables", base::ListVersion(StoredNow(svc, &Floorplan::Cables))}};
}

// The callback fills out, plan and moved flag included. If SaveListAt returns an error without
// running it, out still holds an empty plan and false beside that error.
std::tuple<Floorplan, bool, base::Error> SetFloorItemsAt(const Service& svc, std::vector<FloorItem> items,
                                                         const std::map<std::string, std::string>& links,
                                                         const std::optional<std::string>& version) {
  std::tuple<Floorplan, bool, base::Error> out;
  std::get<2>(out) = svc.SaveListAt(version, ErrFloorplanStale, ListNow(svc, &Floorplan::Items), [&] {
    out = Floorplans(svc).SetFloorItems(std::move(items), links);
    return std::get<2>(out);
  });
  return out;
}

// The venue in the result is the one EditFloorplan returned, or a default Venue when the callback
// didn't run.
std::pair<Venue, base::Error> SetFloorCablesAt(const Service& svc, std::vector<FloorCable> cables,
                                               const std::optional<std::string>& version) {
  std::pair<Venue, base::Error> out;
  out.second = svc.SaveListAt(version, ErrFloorplanStale, ListNow(svc, &Floorplan::Cables), [&] {
    out = svc.Venues->EditFloorplan("", [&](Floorplan& fp) { return fp.SetCables(std::move(cables)); });
    return out.second;
  });
  return out;
}

// Works as SetFloorCablesAt does, but the version is compared with the areas list.
std::pair<Venue, base::Error> SetFloorAreasAt(const Service& svc, std::vector<FloorArea> areas,
                                              const std::optional<std::string>& version) {
  std::pair<Venue, base::Error> out;
  out.second = svc.SaveListAt(version, ErrFloorplanStale, ListNow(svc, &Floorplan::Areas), [&] {
    out = svc.Venues->EditFloorplan("", [&](Floorplan& fp) { return fp.SetAreas(std::move(areas)); });
    return out.second;
  });
  return out;
}

}  // namespace tovanel::stage::floor
