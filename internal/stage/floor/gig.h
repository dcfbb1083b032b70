#pragma once
// Which gig is current: the occasion a floorplan chosen now is kept for, by
// edition. The stores it reads (service plans, event plans, the line-up)
// live above the stage, so they come in as functions.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "internal/stage/floor/venue.h"

namespace tovanel::base {
class Clock;
}

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::floor {


// One dated occasion of another edition's plans (a service, an event), as
// the gig rule reads it.
struct Occasion {
  std::string ID{};
  std::string Date{};  // YYYY-MM-DD
  std::string Title{};
};

// A store of dated occasions. Unset functions mean the store is not there.
struct Occasions {
  std::function<base::Time()> Now{};  // the store's own clock
  // The first occasion of that date whose run is not finished, else the
  // last of that date; none when the date has none (service plans only).
  std::function<base::Result<std::optional<Occasion>>(std::string_view date)> Today{};
  // Every occasion, in ascending date order.
  std::function<base::Result<std::vector<Occasion>>()> View{};
};

// The venue and festival editions' line-up, as far as the gig rule reads it.
struct LineupSummary {
  std::string Date{};  // YYYY-MM-DD, may be empty
  size_t Acts = 0;
};

// Where the current gig comes from, per edition: the service plans
// (standard, church), the event plans (events) and the line-up (venue,
// festival); the theater's is the band file in use. Unset: no gig.
struct GigSources {
  Occasions Services{};
  Occasions Events{};
  std::function<LineupSummary()> Lineup{};
  base::Clock* clock = nullptr;  // the engine's local clock for "today"; the system clock when null
};

// The current occasion of the edition (an edition's id, not ""), or none;
// stage is read for the theater's band file and may be null.
std::optional<Gig> CurrentGig(const GigSources& from, const Service* stage, std::string_view edition);
// A YYYY-MM-DD date in words, "Mon, Jan 2"; any other text unchanged.
std::string GigDate(std::string_view date);

}  // namespace tovanel::stage::floor
