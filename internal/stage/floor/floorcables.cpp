// The drawn cables and re-routes a floorplan keeps, and the slack added to
// every run. The whole list is checked before it replaces the old one, so a
// refused save leaves the plan's cables as they were.

#include <fmt/format.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/ids.h"
#include "internal/base/text.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/floorplan_internal.h"

namespace tovanel::stage::floor {

namespace {

constexpr size_t kMaxFloorCables = 400;
constexpr size_t kMaxCableBends = 40;
constexpr size_t kMaxCableKey = 200;
constexpr size_t kMaxCableID = 40;

// The kinds a drawn cable may be; a re-route keeps whatever its run is.
bool drawnCableKind(std::string_view kind) {
  return kind == "xlr" || kind == "speaker" || kind == "cat" || kind == "ultranet" || kind == "power";
}

}  // namespace

base::Error Floorplan::SetCables(std::vector<FloorCable> cables) {
  if (cables.size() > kMaxFloorCables) return base::Errorf("a floorplan keeps {} cables at most", kMaxFloorCables);
  std::set<std::string> gear, keys, ids;
  for (const FloorItem& it : Items) gear.insert(it.ID);
  std::vector<FloorCable> out;
  out.reserve(cables.size());
  for (FloorCable& c : cables) {
    c.Kind = base::ToLower(base::TrimSpace(c.Kind));
    c.Key = std::string(base::TrimSpace(c.Key));
    if (c.Bends.size() > kMaxCableBends) return base::NewError("a cable has 40 bends at most");
    if (c.Key.size() > kMaxCableKey) return base::NewError("that cable's name is too long");
    if (!c.Key.empty() && keys.contains(c.Key)) return base::NewError("a run is re-routed once");
    if (c.Key.empty()) {
      if (!gear.contains(c.From) || !gear.contains(c.To) || c.From == c.To) {
        return base::NewError("a cable goes between two pieces of gear on the plan");
      }
      if (!drawnCableKind(c.Kind)) {
        return base::Errorf("a cable is XLR, speaker, AES50, Ultranet or power, not {}", base::Quote(c.Kind));
      }
    } else {
      // A re-route follows its run's ends, whatever ends it was sent with.
      keys.insert(c.Key);
      c.From.clear();
      c.To.clear();
    }
    for (Point& b : c.Bends) b = clampPoint(b);
    if (c.ID.empty() || c.ID.size() > kMaxCableID || ids.contains(c.ID)) {
      c.ID.clear();
    } else {
      ids.insert(c.ID);
    }
    out.push_back(std::move(c));
  }
  // A new cable takes the next number above every one given and every one
  // kept anywhere in the list (a number below may be a removed one's).
  for (const std::string& id : ids) base::RaiseIDMark(CablesLastID, "c", id);
  for (FloorCable& c : out) {
    if (!c.ID.empty()) continue;
    c.ID = base::NextID("c", CablesLastID, [&](std::string_view x) { return ids.contains(std::string(x)); });
    ids.insert(c.ID);
  }
  Cables = std::move(out);
  return {};
}

base::Error Floorplan::SetSlack(double ends, double stand) {
  const auto fits = [](double v) { return v >= 0 && v <= 10; };  // false for NaN too
  if (!fits(ends) || !fits(stand)) return base::NewError("slack is between 0 and 10 meters");
  Slack = CableSlack{.Ends = floorplan_detail::RoundTo(ends, 100), .Stand = floorplan_detail::RoundTo(stand, 100)};
  return {};
}

}  // namespace tovanel::stage::floor
