#pragma once
// What the events routes' files share (this folder's .cpp files only).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/assistant/values.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/sound.h"
#include "internal/httpd/router.h"
#include "internal/showweb/events/events.h"

namespace tovanel::showweb::eventroutes {

using On = admin::Routes<EventPages>;

// Each file's routes, registered by EventRoutes in the table's order.
void RoutePlans(On& on);
void RouteLive(On& on);
void RouteControls(On& on);
void RouteCheck(On& on);
void RouteTemplates(On& on);
void RoutePrint(On& on);

// The start of a route that changes the plans: the show-mode refusal,
// then the store; none once one of them answered.
eventplan::Store* EventChange(const EventPages& p, httpd::ResponseWriter& w);

// What every live route works in, made for one request: the store, the
// setup on stage sorted, the console's values when it was made, the
// settings and the live state (with what was put back by hand forgotten).
struct EventRoom {
  eventplan::Store* Store = nullptr;
  stage::Service* Stage = nullptr;
  eventplan::Setup Setup{};
  std::shared_ptr<const assistant::Values> Values{};
  eventplan::Settings Settings{};
  eventplan::Live Live{};

  // The music under speech through the stage's rebalance: the planner's
  // duck.
  base::Result<eventplan::DuckChanges> Duck(const std::vector<std::string>& speech,
                                            const std::vector<std::string>& music, double depth) const;
  // A planner over the room with its duck; the room must outlive it.
  eventplan::Planner Planner() const;
  // The live view's rows of the inputs: each input's keys, its label,
  // open, and fader_db when the console reported it.
  base::Json Mics(const std::vector<eventplan::Input>& inputs) const;
};

// The room, or none once the answer is written.
std::optional<EventRoom> MakeRoom(const EventPages& p, httpd::ResponseWriter& w);
// Each speech row's trim from its soundcheck base (trim_db), where the
// console reported the trim.
void MicExtras(const EventPages& p, const EventRoom& room, base::Json& rows);

// Where today's run of show stands at now ("HH:MM"): the places of the
// segment due, the next to come and the current one.
struct DueWalk {
  std::optional<size_t> Due{};
  std::optional<size_t> Next{};
  std::optional<size_t> Current{};
};
DueWalk WalkSegments(const std::vector<eventplan::Segment>& segments, const std::vector<std::string>& done,
                     std::string_view now);

// Answers a live plan: the plan alone for a preview, else its changes as
// one journal entry, its records folded into the live state, one log
// line. on_change_failed runs before the 422 of a console change that
// failed; false then.
bool ApplyEvent(const EventPages& p, httpd::ResponseWriter& w, httpd::Request& r, const EventRoom& room,
                std::string_view reason, const eventplan::Plan& plan, bool preview,
                const std::function<void()>& on_change_failed = {});

}  // namespace tovanel::showweb::eventroutes
