#pragma once
// Boxes that left a console port, from the watch that notices it to the
// clean-up of the console, the box taken out of the plan or kept in it,
// its routing put back when it returns, and the undo:
//
//   // the watch, a task of the engine's run:
//   stage::devices::WatchDevices(svc, stop);                      // reads the ports every few seconds
//   // the devices page:
//   for (const stage::devices::DeviceEvent& e : stage::devices::DeviceStoreOf(svc).Devices()) show(e.Words);
//   auto plan = stage::devices::Cleanup(svc, "B", {}, {});        // the preview
//   auto [fresh, entry, err] = stage::devices::ApplyCleanup(svc, ctx, "B", {}, {}, plan->Token);
//   stage::devices::UndoDevice(svc, ctx, entry.ID);               // console, event and records back
//   auto kept = stage::devices::KeepInPlan(svc, "B");             // later: the box stays, parked
//   stage::devices::UndoDevice(svc, ctx, kept->Undo);             // its negative key, once
//   auto lay = stage::devices::RemoveLayout(svc, "B", false, {});  // or: out of the plan, previewed
//   auto [l, key, e] = stage::devices::ApplyRemove(svc, ctx, "B", false, {}, lay->Token);
//   auto back = stage::devices::Restore(svc, "B", {});            // once a kept box is back
//   auto [r, undo, e2] = stage::devices::ApplyRestore(svc, ctx, "B", {}, back->Token);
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
// Locks: see store.h. Nothing here holds the band-file or venue
// lock while it calls the store.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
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
#include "internal/base/record.h"
#include "internal/stage/devices/store.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/unplug/unplug.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::devices {


// ---- What changed on a port ----

// The models lost (in before's order) and found (in after's order):
// StageConnect compares as a collection, an AES50 port by chain order.
std::pair<std::vector<std::string>, std::vector<std::string>> lostAndFound(std::string_view port,
                                                                           const std::vector<std::string>& before,
                                                                           const std::vector<std::string>& after);

// The plan's boxes: the current floorplan's drop points and the band
// file's stage boxes, each possibly empty.
struct PlanBoxes {
  std::vector<floor::DropPoint> Drops{};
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
// stable reading, else the cached values; none when nothing answers. read
// (when given) says whether the console answered a fresh read, so a port
// it doesn't report is told apart from a console that isn't read yet.
std::optional<PortSeen> portNow(const Service& svc, std::string_view port, bool* read = nullptr);
// A port as a request names it, trimmed and in upper case: A, B, C or SC;
// any other is refused naming the ports there are.
base::Result<std::string> devicePort(std::string_view text);
// What the port had (the waiting "clean" event's, else the plan's boxes)
// and what it has now.
base::Result<std::pair<PortSeen, PortSeen>> cleanupBasis(const Service& svc, const std::string& port,
                                                         const band::File* f);
// Whether the plan still has something of the gone device.
bool planHasGone(const Service& svc, const band::File* f, const std::string& port, const unplug::CleanupPlan& plan);
// The StageConnect clean-up: sources off, outputs off, input sockets back
// to their defaults, with the record to restore from. Never fails.
unplug::CleanupPlan planCleanupSC(const assistant::Values& values, const band::File* f, const PortSeen& basis,
                          const PortSeen& now);
// Whether the clean-up changes what points at the gone device (a strip's
// input, an output's source), not only the settings of its port's input
// sockets going back to the console's own.
bool pointsAtGone(const unplug::CleanupPlan& plan);
// The preview; gone picks among boxes the console can't tell apart,
// phantom are the sockets ticked for 48V (both AES50 only).
base::Result<unplug::CleanupPlan> Cleanup(const Service& svc, std::string_view port, const std::vector<std::string>& gone,
                                  const std::vector<std::string>& phantom);
// Plans again and, when the token still matches, sends the changes as one
// journal entry, keeps the records and moves the event on. A stale token
// answers the fresh plan with ErrConsoleChanged; a re-plan that fails
// answers no plan.
std::tuple<std::optional<unplug::CleanupPlan>, assistant::Entry, base::Error> ApplyCleanup(
    const Service& svc, const assistant::Context& ctx, std::string_view port, const std::vector<std::string>& gone,
    const std::vector<std::string>& phantom, std::string_view token);

// ---- The plan refitted to a changed chain ----

// A source that loses its socket: its place among SourceRefs of the
// refitted file, and its socket text, which stays as it was.
struct LostSource {
  size_t Ref = 0;
  std::string Who{};
  std::string Name{};
  std::string Socket{};
};

// How the plan must change to fit the chain the console reports on one
// AES50 port; nothing stored is touched.
struct Refit {
  std::optional<band::File> file{};              // the refitted copy; none without a band file
  std::vector<floor::DropPoint> drops{};                // the floorplan's drop points after, gone ones left out
  std::map<int64_t, int64_t> in{};               // old input channel → new; 0: leaves the plan
  std::map<int64_t, int64_t> out{};              // old output channel → new; 0: nothing takes it
  std::vector<unplug::ShiftBox> before{};                // the planned boxes of the port in chain order
  std::vector<unplug::ShiftBox> after{};                 // the present planned boxes in the console's order, then the parked
  std::vector<std::string> parked{};             // labels of planned boxes kept though not connected
  std::vector<LostSource> lost{};                // sources whose box leaves the plan, in SourceRefs order
  std::map<std::string, std::string> lostMon{};  // musician → old monitor output
  bool changed = false;
  std::vector<std::string> lines{};
};

// The refit of the plan (the band file, the floorplan's drop points) on
// port to the models the console reports there now; gone are the labels
// taken out of the plan (none: every planned box stays, the missing ones
// parked behind the present). Never fails; changes none of its arguments.
// A channel that would land past 48 maps to 0: what was on it is lost.
Refit refitPlan(const band::File* file, const std::vector<floor::DropPoint>& drops, std::string_view port,
                const std::vector<std::string>& now, const std::vector<std::string>& gone);

// "A.5" for one socket, "A.5-6" for n of them.
std::string portSpan(std::string_view port, int64_t first, int64_t n);

// An input socket in words on the boxes given: "Drums socket 3", "the
// WING, local input 3", else as PlugWords says it; "no socket" for none.
std::string physName(const std::vector<unplug::ShiftBox>& boxes, std::string_view console, std::string_view socket);
// An output socket in words: "Drums outputs 1 and 2", "the WING, output
// 3", "StageConnect channel 4", else as outName says it.
std::string physOut(const std::vector<unplug::ShiftBox>& boxes, std::string_view console, std::string_view socket);
// 1, 2, 3 "1, 2 and 3".
std::string numsWords(const std::vector<int64_t>& numbers);

// ---- Free outputs and monitor routes ----

// A block of n adjacent free outputs for a monitor that lost its own: on
// the refit's present boxes of port (nearest the spot first, else in
// chain order), then the console's LCL and (with aux inputs) AUX 1 to 8;
// pairs start on a candidate's odd outputs. An output is free when it is
// not taken, not locked, reported by the console and patched to nothing.
// Empty when none fits, and for a width of 0.
std::string freeOutput(const Service& svc, const assistant::Values& values, const Refit& rf, const floor::Floorplan* plan,
                       std::string_view port, int64_t n, const std::set<std::string>& taken,
                       const std::optional<floor::Point>& spot);

// What the j-th socket (0 or 1) of a monitor fed from path carries: bus 3
// gives BUS 5 and 6, main 1 MAIN 1 and 2; none for another path.
std::optional<std::pair<std::string, double>> monRoute(std::string_view path, int j);

// ---- Taking a gone box out of the plan ----

// One input or monitor of a person that moves.
struct LayoutItem {
  std::string What{};    // `what`: the console name, or the monitor word
  std::string Kind{};    // `kind`: "input" or "output"
  std::string Before{};  // `before`
  std::string After{};   // `after`: "no socket left" / "no output left" when Short
  bool Short = false;    // `short`, omitted when false
  bool Phan = false;     // `phantom`, omitted when false: the source asks for 48V

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using I = LayoutItem;
    return base::Fields(base::Field("what", &I::What, ""), base::Field("kind", &I::Kind, ""),
                        base::Field("before", &I::Before, ""), base::Field("after", &I::After, ""),
                        base::Field("short", &I::Short, o, ""), base::Field("phantom", &I::Phan, o, ""));
  }
};

// One person's card.
struct LayoutPerson {
  std::string Name{};               // `name`
  std::string Color{};              // `color`, omitted when empty
  std::vector<LayoutItem> Items{};  // `items`

  static constexpr auto Fields() {
    using P = LayoutPerson;
    return base::Fields(base::Field("name", &P::Name, ""), base::Field("color", &P::Color, base::kOmitEmpty, ""),
                        base::Field("items", &P::Items, ""));
  }
};

// An input or monitor with no place left.
struct LayoutShort {
  std::string Who{};   // `who`
  std::string What{};  // `what`

  static constexpr auto Fields() {
    return base::Fields(base::Field("who", &LayoutShort::Who, ""), base::Field("what", &LayoutShort::What, ""));
  }
};

// The plan without the gone boxes, previewed.
struct Layout {
  std::string Port{};                  // `port`
  std::string Box{};                   // `box`: the gone boxes in words
  std::string Words{};                 // `words`: how the sockets were chosen
  std::vector<LayoutPerson> People{};  // `people`
  std::vector<std::string> Boxes{};    // `boxes`: the refit's sentences
  std::vector<LayoutShort> Short{};    // `short`
  bool Leave = false;                  // `leave`
  std::vector<std::string> Lines{};    // `lines`: the console changes in words
  std::vector<unplug::PhantomBack> Phantom{};  // `phantom`
  std::vector<unplug::MixImpact> Impact{};     // `impact`
  int64_t Count = 0;                   // `count`
  std::string Token{};                 // `token`: empty when it can't be applied
  // Not in the JSON.
  Refit rf{};                                 // its file is the band file as the layout leaves it
  std::vector<assistant::SetRequest> reqs{};  // in the order to apply
  std::vector<std::string> gone{};            // the event's gone labels
  std::string reason{};                       // the journal's
  std::string Warning{};                      // applied: what the console left unsure, "" when confirmed

  static constexpr auto Fields() {
    using L = Layout;
    return base::Fields(base::Field("port", &L::Port, ""), base::Field("box", &L::Box, ""),
                        base::Field("words", &L::Words, ""), base::Field("people", &L::People, ""),
                        base::Field("boxes", &L::Boxes, ""), base::Field("short", &L::Short, ""),
                        base::Field("leave", &L::Leave, ""), base::Field("lines", &L::Lines, ""),
                        base::Field("phantom", &L::Phantom, ""), base::Field("impact", &L::Impact, ""),
                        base::Field("count", &L::Count, ""), base::Field("token", &L::Token, ""));
  }
};

void to_json(base::Json& j, const LayoutItem& v);
void to_json(base::Json& j, const LayoutPerson& v);
void to_json(base::Json& j, const LayoutShort& v);
void to_json(base::Json& j, const Layout& v);

// A kept name or tag holding an escaped byte ("\\2A") is not written back
// as it was read.
bool escapedText(const assistant::Value& v);
// The changes laid over the values as the model holds them; a change of
// no value is left out.
void layOver(assistant::Values& values, const std::vector<assistant::SetRequest>& reqs);

// Where a recorded feed ("/ch/7", "/ch/7:alt", "/io/in/USR/3") takes its
// input: the strip, and the paths of its socket group and number.
struct FeedPaths {
  std::string strip{};
  std::string grp{};
  std::string in{};
};
FeedPaths feedPaths(std::string_view feed);

// The kept record of group holding socket n, and n's number on its box
// (from 1); none and 0 when no record holds it.
std::pair<const unplug::GoneRecord*, int64_t> recordAt(const std::vector<unplug::GoneRecord>& recs, std::string_view group, int64_t n);
// The same for output n, counted from the record's OutFirst (1 when 0).
std::pair<const unplug::GoneRecord*, int64_t> recordOut(const std::vector<unplug::GoneRecord>& recs, std::string_view group, int64_t n);

// The AES50 layout from what was read: the fresh console values, the
// band file, the current floorplan (none without one), the waiting "ask"
// event and the models on the port now. Changes nothing.
Layout layoutFor(const Service& svc, const assistant::Values& values, const band::File& file, const floor::Floorplan* fp,
                 const DeviceEvent& ev, const std::vector<std::string>& now, bool leave,
                 const std::vector<std::string>& phantom);
// The StageConnect layout: only monitors move, to the console's outputs.
Layout removeLayoutSC(const Service& svc, const band::File& file, const assistant::Values& values,
                      const DeviceEvent& ev, bool leave);
// The preview of taking the gone boxes of an "ask" event out of the plan:
// leave keeps inputs and monitors without a place in the plan with no
// socket; phantom are the ticked 48V sockets.
base::Result<Layout> RemoveLayout(const Service& svc, std::string_view port, bool leave,
                                  const std::vector<std::string>& phantom);
// Plans again and, when the token still matches, sends the changes as one
// journal entry, writes the floorplan's drop points and the band file,
// drops the gone boxes' records and closes the event. A failed write
// undoes the entry and puts the floorplan back, and says what could not
// be put back. The key is the journal entry's id, else the memory's
// negative key.
std::tuple<std::optional<Layout>, int64_t, base::Error> ApplyRemove(const Service& svc, const assistant::Context& ctx,
                                                                    std::string_view port, bool leave,
                                                                    const std::vector<std::string>& phantom,
                                                                    std::string_view token);

// ---- Putting a returned box's routing back ----

// The preview of putting back what the console had for boxes back on a
// port.
struct RestorePlan {
  std::string Port{};                  // `port`
  std::string Words{};                 // `words`: the event's
  std::vector<std::string> Lines{};    // `lines`: the console changes in words
  std::vector<std::string> Boxes{};    // `boxes`: each box back, then the plan's changes
  std::vector<unplug::PhantomBack> Phantom{};  // `phantom`
  std::vector<unplug::MixImpact> Impact{};     // `impact`: against before the unplug
  int64_t Count = 0;                   // `count`
  std::string Token{};                 // `token`
  // Not in the JSON.
  std::optional<Refit> rf{};                  // only when the plan must follow the chain
  std::vector<assistant::SetRequest> reqs{};  // in the order to apply, 48V last
  std::string reason{};                       // the journal's
  std::string Warning{};                      // applied: what the console left unsure, "" when confirmed

  static constexpr auto Fields() {
    using R = RestorePlan;
    return base::Fields(base::Field("port", &R::Port, ""), base::Field("words", &R::Words, ""),
                        base::Field("lines", &R::Lines, ""), base::Field("boxes", &R::Boxes, ""),
                        base::Field("phantom", &R::Phantom, ""), base::Field("impact", &R::Impact, ""),
                        base::Field("count", &R::Count, ""), base::Field("token", &R::Token, ""));
  }
};
void to_json(base::Json& j, const RestorePlan& v);

// The preview for a port whose event is at "back"; phantom are the ticked
// 48V sockets. Changes nothing.
base::Result<RestorePlan> Restore(const Service& svc, std::string_view port, const std::vector<std::string>& phantom);
// Plans again and, when the token still matches, sends the changes as one
// journal entry (none when nothing differs), brings the band file and
// floorplan in line with the chain, drops the port's records and closes
// the event. A plan write that fails after the console's is reported, and
// the event and records stay, so a second apply finishes it. The key is
// the journal entry's id, else the memory's negative key.
std::tuple<std::optional<RestorePlan>, int64_t, base::Error> ApplyRestore(const Service& svc,
                                                                          const assistant::Context& ctx,
                                                                          std::string_view port,
                                                                          const std::vector<std::string>& phantom,
                                                                          std::string_view token);

// ---- Keeping a gone box in the plan ----

// What keeping a box in the plan did.
struct KeepResult {
  std::string Words{};               // `words`
  std::vector<std::string> Lines{};  // `lines`: the refit's sentences, [] when nothing changed
  int64_t Undo = 0;                  // `undo`, omitted when 0: the memory's negative key

  static constexpr auto Fields() {
    return base::Fields(base::Field("words", &KeepResult::Words, ""), base::Field("lines", &KeepResult::Lines, ""),
                        base::Field("undo", &KeepResult::Undo, base::kOmitEmpty, ""));
  }
};
void to_json(base::Json& j, const KeepResult& v);

// "StageConnect" for SC, else "AES50 " and the letter.
std::string portWords(std::string_view port);
// The refusal of a request that names no port: the port check's, and a
// route's that needs the field.
inline constexpr std::string_view kSayWhichPort = "say which port: A, B, C or SC";

// Settles an "ask" event by keeping its boxes in the plan as not
// connected: the plan is refitted to the chain as it is now (the gone
// boxes parked behind the present ones), the floorplan and band file are
// written when that changes anything, the event is closed and the kept
// records stay for a later restore. A failed save puts the floorplan back.
base::Result<KeepResult> KeepInPlan(const Service& svc, std::string_view port);

// Run first inside the band-file edit of an unplug action, so tests can
// make its save fail after the floorplan was written (the service's
// State<UnplugSaveHook>()); empty in the engine.
struct UnplugSaveHook {
  std::function<base::Error()> Fail;
};

// ---- The unplug memory and undo ----

// The part of a floorplan an unplug action changes.
struct FPBoxes {
  std::vector<floor::DropPoint> Drops{};
  std::vector<floor::FloorItem> Items{};
  std::vector<floor::FloorCable> Cables{};
  std::map<std::string, std::map<std::string, std::map<std::string, std::string>>> Hand{};
};
FPBoxes snapFP(const floor::Floorplan& fp);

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
  std::vector<unplug::GoneRecord> Records{};    // dropped by the action; kept again on undo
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
// service, else the memo of that key, once. An undo the console took but
// didn't confirm is done: warning, when given, gets what is unsure ("" when
// confirmed).
base::Error UndoDevice(const Service& svc, const assistant::Context& ctx, int64_t id, std::string* warning = nullptr);

}  // namespace tovanel::stage::devices
