#pragma once
// The power page's edits: the circuit plan, and the answer about how a
// load's draw was found. Each answers what it replaced, so that sending that
// value back is the undo.
//
//   auto [before, err] = stage::power::SetPowerPlan(svc, plan, power::RegionOf(region));
//   auto [was, split, err] = stage::power::SplitPower(svc, power::RegionOf(region));
//   auto rec = stage::power::PowerAnswer{.From = "label", .Watts = 300}.Resolve(region);
//   auto [was, err] = stage::power::SetLoadPower(svc, "p:Ana:0", *rec);
//   stage::power::RestoreLoadPower(svc, "p:Ana:0", was);   // the undo

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/power/library.h"
#include "internal/power/plan.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::power {


// The user's answer about one load, as the power page sends it.
struct PowerAnswer {
  std::string Key{};   // not used: the page sends the key again beside it
  std::string From{};  // label, amps, meter, typical, maker or none
  double Watts = 0;    // label watts or VA, or the meter's watts
  double Amps = 0;     // the amps on the label
  std::string Kind{};  // a gear power library entry
  double AmpW = 0;     // an amplifier's rated watts per channel
  int64_t Channels = 0;
  std::string Class{};  // an amplifier's class: "ab" (any case) or another

  // The power record the answer stands for. Pure: reads only the library.
  base::Result<band::Power> Resolve(const tovanel::power::Region& region) const;

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("key", &PowerAnswer::Key, "the load's key"),
                        base::Field("from", &PowerAnswer::From, "how the draw was found"),
                        base::Field("watts", &PowerAnswer::Watts, o, "the number typed"),
                        base::Field("amps", &PowerAnswer::Amps, o, "the amps on the label"),
                        base::Field("kind", &PowerAnswer::Kind, o, "what the gear is"),
                        base::Field("amp_w", &PowerAnswer::AmpW, o, "an amplifier's rated watts per channel"),
                        base::Field("channels", &PowerAnswer::Channels, o, "an amplifier's channels"),
                        base::Field("class", &PowerAnswer::Class, o, "an amplifier's class"));
  }
};

// Checks the plan against the region (tidying it) and stores it; an empty
// plan removes power_plan. Answers the plan stored before.
std::pair<tovanel::power::Plan, base::Error> SetPowerPlan(const Service& svc, tovanel::power::Plan plan, const tovanel::power::Region& region);

// The plan and a circuit as the web API and the band file key them, and
// the plan's version, which a page's save of the whole plan sends back.
base::Json PowerCircuitJSON(const tovanel::power::Circuit& c);
base::Json PowerPlanJSON(const tovanel::power::Plan& p);
std::string PowerPlanVersion(const tovanel::power::Plan& p);
// The whole plan replaces the plan read at version, under the service's
// list saves: a plan changed since is refused with this sentence, and one
// whose view can't be read with the view's error; nothing is written.
inline const base::Error ErrPowerPlanStale =
    base::NewError("someone else changed the circuit plan since you opened it: reload to see theirs");
// The parts of the plan a save sent: the ones it left out stay as stored.
struct PlanParts {
  bool Circuits = true, Assign = true, Skip = true, Count = true;
};
std::pair<tovanel::power::Plan, base::Error> SetPowerPlanAt(const Service& svc, tovanel::power::Plan plan, const tovanel::power::Region& region,
                                                   const std::optional<std::string>& version, PlanParts sent = {});

// Spreads the loads over the circuits (power::Split, stage left to
// right, lighting apart), keeping the plan's skipped keys, and stores the
// result even when it is empty. Answers the plan stored before and the new
// one; a result that fails the plan's check saves nothing.
std::tuple<tovanel::power::Plan, tovanel::power::Plan, base::Error> SplitPower(const Service& svc, const tovanel::power::Region& region);

// Stores (or, with none, clears) the answer on the load's power record,
// wherever its key says it lives. Answers the record that was there; none
// when the load had none and the answer made it.
std::pair<std::optional<band::Power>, base::Error> SetLoadPower(const Service& svc, std::string_view key,
                                                                const std::optional<band::Power>& record);

// The undo of SetLoadPower: puts back the record it answered exactly as it
// was, whatever the gear power library holds now, or, given none (the
// load had no record), takes away the record the answer made. Answers the
// record that was there; none when there was nothing to take back.
std::pair<std::optional<band::Power>, base::Error> RestoreLoadPower(const Service& svc, std::string_view key,
                                                                    const std::optional<band::Power>& before);

// The floorplan side of SetLoadPower: the console (first is "console") or
// the room's gear of that item id.
std::pair<std::optional<band::Power>, base::Error> setRoomPower(const Service& svc, std::string_view first,
                                                                std::string_view id,
                                                                const std::optional<band::Power>& record);

}  // namespace tovanel::stage::power
