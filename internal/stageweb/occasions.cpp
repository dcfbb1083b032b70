// The service plans as the gig rule reads them: the store's clock, today's
// service and every service.

#include <optional>
#include <string_view>
#include <vector>

#include "internal/serviceplan/store.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

// Wraps the plan store in three callbacks that each keep a shared hold on it, so it lives as long
// as they do; a null store gives a default Occasions instead.
Occasions PlanOccasions(const std::shared_ptr<serviceplan::Store>& plans) {
  if (!plans) return {};
  auto of = [](const serviceplan::Service& s) { return Occasion{.ID = s.ID, .Date = s.Date, .Title = s.Title}; };
  Occasions o;
  o.Now = [plans] { return plans->Clock(); };
  o.Today = [plans, of](std::string_view date) -> base::Result<std::optional<Occasion>> {
    auto today = plans->Today(date);
    if (!today) return std::unexpected(today.error());
    // A date without a service is a success holding nullopt, while a failed read comes back above
    // as an error; callers have to test both.
    if (!*today) return std::nullopt;
    return of(**today);
  };
  o.View = [plans, of]() -> base::Result<std::vector<Occasion>> {
    auto view = plans->View();
    if (!view) return std::unexpected(view.error());
    std::vector<Occasion> all;
    for (const auto& s : view->Services) all.push_back(of(s));
    return all;
  };
  return o;
}

}  // namespace tovanel::stageweb
