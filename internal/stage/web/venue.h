#pragma once
// A place made current on the way, for the routes whose change is kept with
// the current place.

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
}

namespace tovanel::stage::web {

// What names a place made on the way: the connected console's own name
// ("" or unset: none) and the edition in use (unset: "").
struct PlaceNames {
  std::function<std::string()> Console{};
  std::function<std::string()> Edition{};
};

// Makes a place current when none is: the last listed venue, else a new one
// named after the connected console ("This venue", "This church" or "This
// theater" without one). Answers the name of the place it made current
// ("" when one already was) and the error.
std::pair<std::string, base::Error> EnsureVenue(Service* svc, const PlaceNames& names,
                                                const std::shared_ptr<base::Logger>& log);
// Runs change; when it fails for want of a current place, makes one current
// and runs it once more. Answers the name of a place made current on the
// way and the change's error. change must be safe to run again.
std::pair<std::string, base::Error> WithVenue(Service* svc, const PlaceNames& names,
                                              const std::shared_ptr<base::Logger>& log,
                                              const std::function<base::Error()>& change);

}  // namespace tovanel::stage::web
