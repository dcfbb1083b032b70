#pragma once
// What the cue pages share with their tests: the Go panel the preview plans
// with, and the preview's planner of one cue.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/admin/server.h"
#include "internal/base/error.h"
#include "internal/cues/cue.h"
#include "internal/httpd/router.h"
#include "internal/serviceplan/golive.h"
#include "internal/serviceplan/service.h"
#include "internal/stage/golive/golive.h"
#include "internal/toolsweb/toolsweb.h"

namespace tovanel::serviceplan {
class Store;
}

namespace tovanel::toolsweb {

// The most groups and the most cues one search answers.
inline constexpr int64_t kMostFound = 50;

// Who plans a cue and from where: the Go panel button's kind and id (empty
// for a library cue), the service's panel, the macros' names, and whether
// the console lacks the card that plays house music.
struct CuePress {
  std::string Kind{};
  std::string ButtonID{};
  std::vector<serviceplan::Button> Panel{};
  stage::MacroNamer MacroName{};
  bool NoHouseCard = false;

  // The pressed button's label, else "this button".
  std::string SelfLabel() const;
};

// What the cue would change on the console now, planned as Go Live plans a
// cue's own changes (the time-point actions, unmutes, mutes, levels, the
// other speakers' mics, macros, house music, a backup) and finished as Go
// Live finishes a step; nothing is sent. The lead vocal's switch is not
// planned here.
base::Result<stage::GoPlan> PlanCue(const stage::Service& svc, const cues::Changes& c, const CuePress& press,
                                    const serviceplan::ServiceState& state);

// The service whose Go panel is in use now: today's (the store's clock),
// else the first dated today or later, else the last one; none without
// services or when the plans can't be read.
std::optional<serviceplan::Service> PanelService(serviceplan::Store& plans);

// Whether the console reports the card that plays house music.
bool HasHouseCard(const stage::Service& svc);

// GET and POST /api/services/import.
void RouteRundown(const Pages& pages, admin::Server& srv, httpd::Router& t);

}  // namespace tovanel::toolsweb
