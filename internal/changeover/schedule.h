#pragma once
// The line-up on the clock: each act with a set time as a slot (set start
// and end, changeover start), and where the night stands at a moment.
// Pure: nothing here changes the line-up or acts on anything; "due" is a
// prompt for the desk.
//
//   auto slots = changeover::Slots(lineup, base::Zone::Local());
//   auto where = changeover::Locate(slots, base::Now(), lineup.Current,
//                                   lineup.Run && !lineup.Run->Finished ? lineup.Run->To : "");
//
// Set times are read on the night's date in the zone; one earlier than the
// set before it falls on the next day. A set time the zone's clock skips
// that night (a daylight-saving change) moves forward by the gap; one the
// clock shows twice is the earlier of the two instants.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"
#include "internal/changeover/lineup.h"

namespace tovanel::changeover {

struct Slot {
  changeover::Act Act{};
  int Index = 0;                 // the act's place among all acts, from 0
  base::Time Start{};            // in the zone Slots was given
  base::Time End{};              // Start plus its minutes (45 when none)
  base::Time ChangeoverStart{};  // Start less its changeover minutes (15 when none)
  bool operator==(const Slot&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("act", &Slot::Act, "the act"),
                        base::Field("index", &Slot::Index, "its place in the line-up"),
                        base::Field("start", &Slot::Start, "when the set starts"),
                        base::Field("end", &Slot::End, "when the set ends"),
                        base::Field("changeover_start", &Slot::ChangeoverStart, "when the changeover before it starts"));
  }
};

struct Where {
  std::string Phase{};  // "unscheduled", "before", "changeover", "set" or "after"
  std::optional<Slot> Now{};
  std::optional<Slot> Next{};
  bool Due = false;      // a changeover should be under way now
  int64_t EndsIn = 0;    // whole seconds until Now ends
  int64_t StartsIn = 0;  // whole seconds until Next starts
  bool Late = false;     // the set on the schedule now is neither set up nor coming on
  std::optional<Slot> Target{};
  bool operator==(const Where&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("phase", &Where::Phase, "where the night is"),
                        base::Field("now", &Where::Now, base::kOmitEmpty, "the set on the schedule now"),
                        base::Field("next", &Where::Next, base::kOmitEmpty, "the next set to start"),
                        base::Field("due", &Where::Due, "a changeover should be under way"),
                        base::Field("ends_in", &Where::EndsIn, base::kOmitEmpty, "seconds until the set ends"),
                        base::Field("starts_in", &Where::StartsIn, base::kOmitEmpty, "seconds until the next starts"),
                        base::Field("late", &Where::Late, base::kOmitEmpty, "the set now isn't set up"),
                        base::Field("target", &Where::Target, base::kOmitEmpty, "where a due changeover goes"));
  }
};
void to_json(base::Json& j, const Slot& v);
void to_json(base::Json& j, const Where& v);

// The acts with a usable set time, in running order; none without a date
// written YYYY-MM-DD.
std::vector<Slot> Slots(const Lineup& lineup, base::Zone zone);

// Where the night stands at now, for the act the console is set up for
// (current) and the act a changeover under way brings on (running, "" for
// none).
Where Locate(const std::vector<Slot>& slots, const base::Time& now, std::string_view current,
             std::string_view running);

}  // namespace tovanel::changeover
