#pragma once
// The place a change needs when none is chosen: what keeps something with
// the place (a socket's use, a room) names one on the way rather than
// asking first.

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "internal/base/error.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::floor {


// What a place made on the way is called: the connected console's name
// (Console, "" for none), else "This church", "This theater" or "This
// venue" for the edition in use.
struct NewPlace {
  std::function<std::string()> Console{};
  std::function<std::string()> Edition{};
  std::shared_ptr<base::Logger> Log{};
};

// The chosen place, else the newest listed one chosen, else a new one made
// and chosen (logged "admin: place named for the first change"). Answers the
// name of the place chosen or made here, "" when one was chosen already;
// ErrNoPlace without a venue list.
std::pair<std::string, base::Error> EnsureVenue(Service* svc, const NewPlace& place);
// change, and once more after EnsureVenue when it failed for want of a
// place. Answers the name EnsureVenue gave ("" when it was not needed).
std::pair<std::string, base::Error> WithVenue(Service* svc, const NewPlace& place,
                                              const std::function<base::Error()>& change);

}  // namespace tovanel::stage::floor
