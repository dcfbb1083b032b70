#pragma once
// Whether the show is live: while it is, the pages that change what people
// hear ask first.

#include <functional>
#include <memory>
#include <string>

namespace tovanel::serviceplan {
class Store;
}  // namespace tovanel::serviceplan

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::goplan {


// Why the show is live now: "The rack is locked" while the stage's rack is,
// else while today's service by the store's clock has been started or
// stands at a step and isn't finished, its title in double quotes and
// " is running"; "" otherwise, also when a look-up fails. Holds the stage
// service weakly: the stage keeps the function while auto gain runs.
std::function<std::string()> LiveWhyOf(const std::shared_ptr<Service>& stage,
                                       const std::shared_ptr<serviceplan::Store>& plans);

}  // namespace tovanel::stage::goplan
