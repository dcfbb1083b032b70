/*
 * Gets a change past a missing current place. WithVenue tries the change first and turns to
 * EnsureVenue only on ErrNoPlace, so other errors go straight back. EnsureVenue prefers a venue
 * that is already listed and adds one as the last resort.
 */
#include "internal/stage/web/venue.h"

#include "internal/base/log.h"
#include "internal/base/text.h"
#include "internal/stage/errors.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"

namespace tovanel::stage::web {

std::pair<std::string, base::Error> EnsureVenue(Service* svc, const PlaceNames& names,
                                                const std::shared_ptr<base::Logger>& log) {
  if (svc == nullptr || !svc->Venues) return {"", ErrNoPlace};
  Venues& venues = *svc->Venues;
  if (venues.Current()) return {"", {}};
  // A list that fails to load or is empty falls through to adding a venue.
  if (auto list = venues.List(); list && !list->Venues.empty()) {
    auto [v, err] = venues.Select(list->Venues.back().ID);
    return {err ? "" : v.Name, err};
  }
  std::string name;
  // An unset Console or a blank name leaves this empty, and the edition decides below.
  if (names.Console) name = std::string(base::TrimSpaceUnicode(names.Console()));
  if (name.empty()) {
    const std::string edition = names.Edition ? names.Edition() : std::string();
    name = "This " + std::string(edition == "church" ? "church" : edition == "theater" ? "theater" : "venue");
  }
  auto [v, err] = venues.Add(name, "");
  if (err) return {"", err};
  base::LoggerOr(log).Info("admin: place named for the first change", {{"name", v.Name}});
  return {v.Name, {}};
}

std::pair<std::string, base::Error> WithVenue(Service* svc, const PlaceNames& names,
                                              const std::shared_ptr<base::Logger>& log,
                                              const std::function<base::Error()>& change) {
  base::Error err = change();
  if (!base::Is(err, ErrNoPlace)) return {"", err};
  auto [name, ensured] = EnsureVenue(svc, names, log);
  if (ensured) return {"", ensured};
  // The name goes back even if this second run fails, as the place stays current.
  return {name, change()};
}

}  // namespace tovanel::stage::web
