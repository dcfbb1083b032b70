/*
 * Runs a change that needs a current venue and, if it is refused for want of one, selects or adds
 * a venue and runs the change once more.
 */
#include "internal/stage/floor/firstplace.h"

#include <string>
#include <utility>

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::floor {

std::pair<std::string, base::Error> EnsureVenue(Service* svc, const NewPlace& place) {
  if (svc == nullptr || !svc->Venues) return {"", ErrNoPlace};
  Venues& venues = *svc->Venues;
  // An empty name without an error tells the caller that no place had to be chosen.
  if (venues.Current()) return {"", {}};
  // Venues that exist but aren't selected are used before a new one is made; the last in the list
  // wins.
  if (auto list = venues.List(); list && !list->Venues.empty()) {
    auto [v, err] = venues.Select(list->Venues.back().ID);
    return {err ? "" : v.Name, err};
  }
  std::string name;
  if (place.Console) name = std::string(base::TrimSpaceUnicode(place.Console()));
  // A console name of blanks alone counts as none. Edition "church" then gives "This church", and
  // no Edition gives "This venue".
  if (name.empty()) {
    const std::string edition = place.Edition ? place.Edition() : std::string();
    name = "This " + std::string(edition == "church" ? "church" : edition == "theater" ? "theater" : "venue");
  }
  auto [v, err] = venues.Add(name, "");
  if (err) return {"", err};
  base::LoggerOr(place.Log).Info("admin: place named for the first change", {{"name", v.Name}});
  return {v.Name, {}};
}

std::pair<std::string, base::Error> WithVenue(Service* svc, const NewPlace& place,
                                              const std::function<base::Error()>& change) {
  base::Error err = change();
  if (!base::Is(err, ErrNoPlace)) return {"", err};
  auto [name, ensured] = EnsureVenue(svc, place);
  if (ensured) return {"", ensured};
  // The second result goes back as it is, so the name can come with an error.
  return {name, change()};
}

}  // namespace tovanel::stage::floor
