#include "internal/stage/power/edits.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "internal/base/listsave.h"
#include "internal/base/text.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/power/loads.h"
#include "internal/stage/power/power_internal.h"
#include "internal/stage/power/view.h"
#include "internal/stage/service.h"

namespace tovanel::stage::power {

namespace {

constexpr double kMostWatts = 20000;
// A player's or the playback's power needs are counted to this at most.
constexpr int64_t kMostNeeds = 20;

int64_t editsRound(double v) { return static_cast<int64_t>(tovanel::power::RoundHalfAway(v)); }

bool editsEmpty(const tovanel::power::Plan& p) {
  return p.Circuits.empty() && p.Assign.empty() && p.Skip.empty() && p.Count.empty();
}

// The n of a "p:Name:n" or "pb:n" key. It comes from a request: a number
// too big to hold is out of range like any other, and one that doesn't read
// is 0.
base::Result<int64_t> editsNeed(std::string_view text) {
  auto n = base::ParseInt(text);
  if (n) return *n;
  if (base::Is(n.error(), base::ErrRange))
    return std::unexpected(base::NewError("that power need isn't there any more"));
  return 0;
}

// Where a key's power record lives in the band file: a list of needs and
// the record's place in it, which may be one past the end (a record not
// made yet). Plot gear keeps its record first in its list.
struct PowerSlot {
  std::vector<band::Power>* needs = nullptr;
  size_t at = 0;
};

base::Result<PowerSlot> editsSlot(band::File& f, std::string_view first, std::string_view rest) {
  auto needAt = [](std::vector<band::Power>& needs, std::string_view text) -> base::Result<PowerSlot> {
    auto n = editsNeed(text);
    if (!n) return std::unexpected(n.error());
    const auto size = static_cast<int64_t>(needs.size());
    if (*n < 0 || *n > size || *n > kMostNeeds) {
      return std::unexpected(base::NewError("that power need isn't there any more"));
    }
    return PowerSlot{.needs = &needs, .at = static_cast<size_t>(*n)};
  };
  if (first == "e") {
    // The loads name gear that had no id by the id given here (PowerLoads).
    floor::ensureIDs(f);
    auto gear =
        std::find_if(f.Equipment.begin(), f.Equipment.end(), [&](const band::Equipment& e) { return e.ID == rest; });
    if (gear == f.Equipment.end()) return std::unexpected(base::NewError("that gear isn't on the plot any more"));
    return PowerSlot{.needs = &gear->Power, .at = 0};
  }
  if (first == "p") {
    const size_t last = rest.rfind(':');
    if (last == std::string_view::npos) return std::unexpected(base::NewError("that power need isn't there any more"));
    const std::string_view name = rest.substr(0, last);
    auto who =
        std::find_if(f.Musicians.begin(), f.Musicians.end(), [&](const band::Musician& m) { return m.Name == name; });
    if (who == f.Musicians.end()) return std::unexpected(base::Errorf("{} isn't in the band any more", name));
    return needAt(who->Power, rest.substr(last + 1));
  }
  if (first == "pb") {
    if (!f.Playback) return std::unexpected(base::NewError("there's no playback rig"));
    return needAt(f.Playback->Power, rest);
  }
  return std::unexpected(base::NewError("that isn't something that plugs in"));
}

std::pair<std::string_view, std::string_view> editsKey(std::string_view key) {
  const size_t colon = key.find(':');
  return {key.substr(0, colon), colon == std::string_view::npos ? std::string_view() : key.substr(colon + 1)};
}

}  // namespace

base::Error editRoomGear(const Service& svc, const std::function<base::Error(floor::Floorplan&)>& fn) {
  if (!svc.Venues) return base::NewError("the room's gear needs the venue list");
  auto venue = svc.Venues->Current();
  if (!venue || !venue->Floorplan) return base::NewError("there's no floorplan for this room yet");
  auto synced = [&](floor::Floorplan& fp) -> base::Error {
    fp.syncItems();
    return fn(fp);
  };
  return svc.Venues->EditFloorplan("", synced).second;
}

base::Result<band::Power> PowerAnswer::Resolve(const tovanel::power::Region& region) const {
  tovanel::power::Entry entry;
  const bool has = !Kind.empty() && tovanel::power::Lib().Get(Kind, entry);
  if (!Kind.empty() && !has)
    return std::unexpected(base::Errorf("there's no {} in the gear power library", base::Quote(Kind)));
  const double share = has && entry.MaxW > 0 ? entry.TypicalW / entry.MaxW : 0.6;
  if (From == "none") return band::Power{.Kind = Kind, .From = "none"};
  if (From == "label" || From == "amps") {
    const double w =
        From == "label" ? Watts : static_cast<double>(tovanel::power::Watts(Amps, static_cast<double>(region.Volts)));
    if (!(w > 0 && w <= kMostWatts))
      return std::unexpected(base::NewError("type the number on the label: watts, VA or amps"));
    return band::Power{.Outlets = 1,
                       .Watts = std::max<int64_t>(1, editsRound(share * w)),
                       .Kind = Kind,
                       .Peak = editsRound(w),
                       .From = From};
  }
  if (From == "meter") {
    if (!(Watts > 0 && Watts <= kMostWatts))
      return std::unexpected(base::NewError("type what the meter showed, in watts"));
    const double factor = has && entry.TypicalW > 0 ? std::clamp(entry.MaxW / entry.TypicalW, 1.0, 3.0) : 1.5;
    return band::Power{
        .Outlets = 1, .Watts = editsRound(Watts), .Kind = Kind, .Peak = editsRound(Watts * factor), .From = "meter"};
  }
  if (From == "typical" || From == "maker") {
    if (!has) return std::unexpected(base::NewError("pick what it is, so we can use its typical draw"));
    if (entry.Amp && AmpW > 0) {
      const tovanel::power::AmpWatts w = tovanel::power::AmpDraw(AmpW, std::max<int64_t>(1, Channels), Class);
      return band::Power{
          .Outlets = 1, .Watts = editsRound(w.Typical), .Kind = Kind, .Peak = editsRound(w.Peak), .From = "typical"};
    }
    // The draw itself is read from the library when the loads are counted.
    return band::Power{.Outlets = 1, .Kind = Kind, .From = entry.Maker.Empty() ? "typical" : "maker"};
  }
  return std::unexpected(base::NewError("how was it found: from its label, a meter, or a typical figure"));
}

std::pair<tovanel::power::Plan, base::Error> SetPowerPlan(const Service& svc, tovanel::power::Plan plan, const tovanel::power::Region& region) {
  if (base::Error err = tovanel::power::Plan(plan).Check(region)) return {tovanel::power::Plan{}, err};
  tovanel::power::Plan before;
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    before = f.PowerPlan.value_or(tovanel::power::Plan{});
    // A new circuit's id goes on from the highest the band file ever gave
    // (raised over the circuits as loaded): a removed circuit's id never
    // names another, a plan cleared away included.
    plan.CircuitsLastID = std::max(plan.CircuitsLastID, f.CircuitsLastID);
    if (base::Error bad = plan.Check(region)) return bad;
    // The band file keeps the mark; the plan holds none of its own.
    f.CircuitsLastID = plan.CircuitsLastID;
    plan.CircuitsLastID = 0;
    floor::ensureIDs(f);
    if (editsEmpty(plan)) {
      f.PowerPlan.reset();
    } else {
      f.PowerPlan = plan;
    }
    return {};
  });
  return {before, err};
}

std::tuple<tovanel::power::Plan, tovanel::power::Plan, base::Error> SplitPower(const Service& svc, const tovanel::power::Region& region) {
  auto got = PowerLoads(svc);
  if (!got) return {tovanel::power::Plan{}, tovanel::power::Plan{}, got.error()};
  const std::string edition = svc.Edition ? svc.Edition() : "";
  tovanel::power::Plan before;
  tovanel::power::Plan after;
  // The plan is read again under the edit lock, so a plan stored since the
  // loads were collected is the one split and answered.
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    before = f.PowerPlan.value_or(tovanel::power::Plan{});
    tovanel::power::Plan from = before;
    from.CircuitsLastID = std::max(from.CircuitsLastID, f.CircuitsLastID);
    after = tovanel::power::Split(got->Loads, effective(got->Loads, edition, from), region);
    after.Skip = before.Skip;
    if (base::Error bad = after.Check(region)) return bad;
    f.CircuitsLastID = std::max(f.CircuitsLastID, after.CircuitsLastID);
    after.CircuitsLastID = 0;
    floor::ensureIDs(f);
    f.PowerPlan = after;
    return {};
  });
  return {before, after, err};
}

std::pair<std::optional<band::Power>, base::Error> SetLoadPower(const Service& svc, std::string_view key,
                                                                const std::optional<band::Power>& record) {
  if (record) {
    if (base::Error err = floor::checkPower(*record)) return {std::nullopt, err};
  }
  const auto [first, rest] = editsKey(key);
  if (first == "f" || first == "console") return setRoomPower(svc, first, rest, record);

  std::optional<band::Power> before;
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    auto slot = editsSlot(f, first, rest);
    if (!slot) return slot.error();
    std::vector<band::Power>& needs = *slot->needs;
    if (slot->at == needs.size()) {
      if (!record) return {};
      // A record made here answers none before it, so its undo takes it
      // away again.
      needs.push_back(band::Power{.Outlets = 1});
    } else {
      before = needs[slot->at];
    }
    band::Power* rec = &needs[slot->at];
    if (record) {
      rec->Watts = record->Watts;
      rec->Peak = record->Peak;
      rec->Kind = record->Kind;
      rec->From = record->From;
      if (record->From == "none") {
        rec->Outlets = 0;
      } else if (rec->Outlets == 0) {
        rec->Outlets = 1;
      }
      rec->Assumed = false;
    } else {
      rec->Watts = 0;
      rec->Peak = 0;
      rec->Kind.clear();
      rec->From.clear();
    }
    return {};
  });
  if (err) return {std::nullopt, err};
  return {before, {}};
}

std::pair<std::optional<band::Power>, base::Error> RestoreLoadPower(const Service& svc, std::string_view key,
                                                                    const std::optional<band::Power>& before) {
  // The record was in the file as it is: a kind the library doesn't hold
  // (any more) is put back too.
  if (before) {
    if (base::Error err = floor::checkStoredPower(*before)) return {std::nullopt, err};
  }
  const auto [first, rest] = editsKey(key);
  if (first == "f" || first == "console") return setRoomPower(svc, first, rest, before);

  std::optional<band::Power> was;
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    auto slot = editsSlot(f, first, rest);
    if (!slot) return slot.error();
    std::vector<band::Power>& needs = *slot->needs;
    const auto at = static_cast<std::ptrdiff_t>(slot->at);
    if (slot->at < needs.size()) {
      was = needs[slot->at];
      if (before) {
        needs[slot->at] = *before;
      } else {
        // The answer made this record: taking it back leaves none.
        needs.erase(needs.begin() + at);
      }
    } else if (before) {
      needs.push_back(*before);
    }
    return {};
  });
  if (err) return {std::nullopt, err};
  return {was, {}};
}

std::pair<std::optional<band::Power>, base::Error> setRoomPower(const Service& svc, std::string_view first,
                                                                std::string_view id,
                                                                const std::optional<band::Power>& record) {
  std::optional<band::Power> before;
  base::Error err = editRoomGear(svc, [&](floor::Floorplan& fp) -> base::Error {
    auto item = std::find_if(fp.Items.begin(), fp.Items.end(),
                             [&](const floor::FloorItem& it) { return first == "console" ? it.Console : it.ID == id; });
    if (item == fp.Items.end()) return base::NewError("that gear isn't on the floorplan any more");
    before = item->Power;
    item->Power = record;
    return {};
  });
  return {before, err};
}

base::Json PowerCircuitJSON(const tovanel::power::Circuit& c) {
  base::Json j = {{"id", c.ID}, {"name", c.Name}};
  if (!c.Where.empty()) j["where"] = c.Where;
  j["breaker"] = c.Breaker;
  if (!c.Use.empty()) j["use"] = c.Use;
  return j;
}

base::Json PowerPlanJSON(const tovanel::power::Plan& p) {
  base::Json circuits = base::Json::array();
  for (const auto& c : p.Circuits) circuits.push_back(PowerCircuitJSON(c));
  base::Json j = {{"circuits", std::move(circuits)},
                  {"assign", p.Assign.empty() ? base::Json::object() : base::Json(p.Assign)}};
  if (!p.Skip.empty()) j["skip"] = p.Skip;
  if (!p.Count.empty()) j["count"] = p.Count;
  return j;
}

std::string PowerPlanVersion(const tovanel::power::Plan& p) { return base::ListVersion(PowerPlanJSON(p)); }

std::pair<tovanel::power::Plan, base::Error> SetPowerPlanAt(const Service& svc, tovanel::power::Plan plan, const tovanel::power::Region& region,
                                                   const std::optional<std::string>& version, PlanParts sent) {
  base::MutexLock turn(svc.ListSaves());
  // Read with a version or without: a plan that can't be viewed is not
  // saved over either.
  auto now = PowerViewOf(svc, region);
  if (!now) return {tovanel::power::Plan{}, now.error()};
  if (base::Error err = base::CheckListVersion(version, PowerPlanJSON(now->Plan), ErrPowerPlanStale)) {
    return {tovanel::power::Plan{}, err};
  }
  if (!sent.Circuits) plan.Circuits = now->Plan.Circuits;
  if (!sent.Assign) plan.Assign = now->Plan.Assign;
  if (!sent.Skip) plan.Skip = now->Plan.Skip;
  if (!sent.Count) plan.Count = now->Plan.Count;
  return SetPowerPlan(svc, std::move(plan), region);
}

}  // namespace tovanel::stage::power
