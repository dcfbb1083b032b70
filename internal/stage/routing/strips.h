#pragma once
// The Channel Strips page's drag: the band's inputs put on the console's
// channels in a new order. Every moved channel takes its whole setup with
// it, the band file's channel numbers follow, and on request so does the
// order of the source types. One journal entry on the console, undone
// from the page or from the journal itself.
//
//   auto plan = stage::routing::PlanStripOrder(svc, ids);                 // changes nothing
//   auto [fresh, undo, err] = stage::routing::ApplyStripOrder(svc, ctx, ids, remember, plan->Token);
//   stage::routing::UndoStripOrder(svc, ctx, *undo);                      // console, band file, type order
//
// The start-up code hands FollowReverse to the change service as its
// OnReverse hook, so an undo or redo in the journal renumbers the band
// file too.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::routing {


// One input changing channel.
struct OrderMove {
  std::string ID{};  // the line check's id: name "@" socket
  std::string Name{};
  int64_t From = 0;
  int64_t To = 0;
};
void to_json(base::Json& j, const OrderMove& v);

struct OrderPlan {
  std::vector<OrderMove> Moves{};              // in the order of the new list
  std::vector<std::string> Lines{};            // "Kick: channel 1 → 2"
  std::vector<std::string> TypeOrder{};        // type names, first appearance in the new list
  std::vector<std::string> TypeOrderBefore{};  // the same types in the store's order now
  bool TypesMove = false;                      // the store's order would change
  std::vector<std::string> Silent{};           // console names of the moved inputs
  int64_t SilentSec = 0;
  int64_t Writes = 0;
  std::vector<std::string> Notes{};
  std::string Token{};
  // Not sent: the reorder's console changes, every type id in the new
  // store order, and owner "/" source name → new channel for every listed
  // input.
  std::vector<assistant::SetRequest> Changes{};
  std::vector<std::string> NewTypeIDs{};
  std::map<std::string, int64_t> Channels{};
  // Applied: what the console left unsure of the move, "" when confirmed.
  std::string Warning{};
};
void to_json(base::Json& j, const OrderPlan& v);

// What the page holds after an apply and sends back to undo it.
struct OrderUndo {
  int64_t Entry = 0;                          // the console change's journal entry; 0 for none
  std::map<std::string, int64_t> Channels{};  // owner "/" source name → the channel it had before
  std::vector<std::string> TypeOrder{};       // type ids before; empty when the order stayed
};
void to_json(base::Json& j, const OrderUndo& v);
void from_json(const base::Json& j, OrderUndo& v);

// The plan for the line check's inputs (by id) in this order. Refused with
// ErrStripsChanged unless the list names every input on a channel exactly
// once; a locked channel on either side of a move stops it.
base::Result<OrderPlan> PlanStripOrder(const Service& svc, const std::vector<std::string>& ids);

// Plans again and applies: the console as one journal entry (put back
// whole when it stops part way), the band file's channels, and with
// remember the source-type order. expect: the plan's token, "" for no
// check. The undo record comes whenever something stayed changed.
std::tuple<std::optional<OrderPlan>, std::optional<OrderUndo>, base::Error> ApplyStripOrder(
    const Service& svc, const assistant::Context& ctx, const std::vector<std::string>& ids, bool remember,
    std::string_view expect);

// The journal's hook after an undo or redo ("undo", "redo") of an entry:
// an unplug action's band file, floorplan and device event follow first
// (followUnplug, devices/devices.h), then the band file's monitor entries
// of a monitor set-up (followMonitorStep, mixes/mixes.h), then the band
// file's channel numbers follow a reorder's entry back and forth.
// A band file that can't be read or saved then is logged, not returned.
void FollowReverse(const Service& svc, const assistant::Entry& reversed, std::string_view kind);

// Takes an apply back: the journal entry (not forced), the band file's
// channels and the source-type order, in that order; the first error stops.
// An undo the console took but didn't confirm is done, and the rest
// follows: warning, when given, gets what is unsure ("" when confirmed).
base::Error UndoStripOrder(const Service& svc, const assistant::Context& ctx, const OrderUndo& undo,
                           std::string* warning = nullptr);

}  // namespace tovanel::stage::routing
