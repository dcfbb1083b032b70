#pragma once
// Boxes that left a console port, from the watch that notices it to the
// clean-up of the console and its undo:
//
//   // the watch, a task of the engine's run:
//   stage::WatchDevices(svc, stop);                      // reads the ports every few seconds
//   // the devices page:
//   for (const stage::DeviceEvent& e : stage::DeviceStoreOf(svc).Devices()) show(e.Words);
//   auto plan = stage::Cleanup(svc, "B", {}, {});        // the preview
//   auto [fresh, entry, err] = stage::ApplyCleanup(svc, ctx, "B", {}, {}, plan->Token);
//   stage::UndoDevice(svc, ctx, entry.ID);               // console, event and records back
//
// The watch commits a port's changed reading once it held for the grace
// (DeviceStore::Grace): boxes gone give a "clean" event, kept boxes back a
// "back" event. The clean-up plans against the event's reading before the
// change, sends one journal entry and moves the event to "ask". The unplug
// memory remembers, per action, the band file, floorplan and event before
// and after, so that they follow the journal's undo and redo
// (followUnplug) and an action without an entry can be undone by its
// negative key. The memory lives for the run only.
//
// Locks: see devices_store.h. Nothing here holds the band-file or venue
// lock while it calls the store.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/assistant/values.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/stage/devices_store.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/unplug/unplug.h"

namespace tovanel::stage {

class Service;

// ---- What changed on a port ----

// The models lost (in before's order) and found (in after's order):
// StageConnect compares as a collection, an AES50 port by chain order.
std::pair<std::vector<std::string>, std::vector<std::string>> lostAndFound(std::string_view port,
                                                                           const std::vector<std::string>& before,
                                                                           const std::vector<std::string>& after);

// The plan's boxes: the current floorplan's drop points and the band
// file's stage boxes, each possibly empty.
struct PlanBoxes {
  std::vector<DropPoint> Drops{};
  std::vector<band::StageBox> Boxes{};
};
PlanBoxes planBoxes(const Service& svc, const band::File* f);

// Fills a new "clean" event's words, boxes and plan_has from the plan read
// beforehand; lost are the models lostAndFound gave.
void describeEvent(DeviceEvent& ev, const PlanBoxes& plan, const std::vector<std::string>& lost);

// ---- The watch ----

// One fresh reading of every port the console reports; none when nothing
// was found (or there is no change service, cache or console client).
std::optional<std::map<std::string, PortSeen>> readPorts(const Service& svc);

// One pass over a reading: new ports, candidates and the grace, commits;
// saves when anything changed.
void observePorts(const Service& svc, const std::map<std::string, PortSeen>& reading);

// Where the watch gets its readings: readPorts unless given.
using PortReader = std::function<std::optional<std::map<std::string, PortSeen>>()>;

// The watch loop: a pass at once, then one per poll interval of the
// store's clock, until stop.
void WatchDevices(const Service& svc, std::stop_token stop, const PortReader& read = {});

// ---- The console clean-up ----

// What is on the port now (upper case): a fresh read, else the watch's
// stable reading, else the cached values; none when nothing answers.
std::optional<PortSeen> portNow(const Service& svc, std::string_view port);
// What the port had (the waiting "clean" event's, else the plan's boxes)
// and what it has now.
base::Result<std::pair<PortSeen, PortSeen>> cleanupBasis(const Service& svc, const std::string& port,
                                                         const band::File* f);
// Whether the plan still has something of the gone device.
bool planHasGone(const Service& svc, const band::File* f, const std::string& port, const CleanupPlan& plan);
// The StageConnect clean-up: sources off, outputs off, input sockets back
// to their defaults, with the record to restore from. Never fails.
CleanupPlan planCleanupSC(const assistant::Values& values, const band::File* f, const PortSeen& basis,
                          const PortSeen& now);
// The preview; gone picks among boxes the console can't tell apart,
// phantom are the sockets ticked for 48V (both AES50 only).
base::Result<CleanupPlan> Cleanup(const Service& svc, std::string_view port, const std::vector<std::string>& gone,
                                  const std::vector<std::string>& phantom);
// Plans again and, when the token still matches, sends the changes as one
// journal entry, keeps the records and moves the event on. A stale token
// answers the fresh plan with ErrConsoleChanged; a re-plan that fails
// answers no plan.
std::tuple<std::optional<CleanupPlan>, assistant::Entry, base::Error> ApplyCleanup(
    const Service& svc, const assistant::Context& ctx, std::string_view port, const std::vector<std::string>& gone,
    const std::vector<std::string>& phantom, std::string_view token);

// ---- The unplug memory and undo ----

// The part of a floorplan an unplug action changes.
struct FPBoxes {
  std::vector<DropPoint> Drops{};
  std::vector<FloorItem> Items{};
  std::vector<FloorCable> Cables{};
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> Hand{};
};
FPBoxes snapFP(const Floorplan& fp);

// One action's before and after, beyond the console.
struct UnplugMemo {
  std::string Port{};  // empty: the event is left alone
  std::optional<DeviceEvent> EvBefore{};
  std::optional<DeviceEvent> EvAfter{};
  std::optional<band::File> BandBefore{};
  std::optional<band::File> BandAfter{};
  std::string Venue{};
  std::optional<FPBoxes> FPBefore{};
  std::optional<FPBoxes> FPAfter{};
  std::vector<GoneRecord> Records{};   // dropped by the action; kept again on undo
  std::vector<std::string> DropRecs{};  // their labels; dropped again on redo
};

// At most this many actions are remembered.
inline constexpr size_t kUnplugMemos = 20;

inline const base::Error ErrNothingToPutBack = base::NewError(
    "there's nothing to put back: the change was made before Tovanel last started, or it was already put back");

// Stores the memo under the journal entry's id, or under the next negative
// key for id 0; the key, which the action answers as its undo id.
int64_t rememberUnplug(const Service& svc, int64_t id, UnplugMemo memo);
// Puts the memo's before (back) or after side in place: band file,
// floorplan, event, records, stopping at the first failure.
base::Error putPlan(const Service& svc, bool back, const UnplugMemo& memo);
// Sets the venue's drop points, items, cables and hand-set sockets to
// copies of the snapshot's.
base::Error putFloorplan(const Service& svc, const std::string& venue, const FPBoxes& fp);
// The journal's undo or redo ("undo", "redo") of an entry: the action's
// band file, floorplan and event follow. A failure is logged.
void followUnplug(const Service& svc, const assistant::Entry& reversed, std::string_view kind);
// The devices page's Undo: a journal entry (above 0) through the change
// service, else the memo of that key, once.
base::Error UndoDevice(const Service& svc, const assistant::Context& ctx, int64_t id);

}  // namespace tovanel::stage
