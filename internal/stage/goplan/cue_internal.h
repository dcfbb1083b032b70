#pragma once
// What planning one cue keeps while it runs, shared by the frame (cue.cpp)
// and the lead vocal's two steps (lead.cpp).

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/service.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/golive/live/state.h"
#include "internal/stage/goplan/goplan.h"
#include "internal/stage/routingreads.h"

namespace tovanel::stage::goplan {

// What a plan reads of the console, for a model of just that part of it
// (touchedModel).
struct Touch {
  // Strips (and input sockets) read for their label, fader, mute, DCAs and
  // routes, with every strip their signal reaches before the matrices.
  std::vector<std::string> Strips{};
  // Values read under these prefixes as they are.
  std::vector<std::string> Paths{};
  // The strips' sends to the matrices read too.
  bool Matrices = false;

  void strips(const std::vector<std::string>& paths);
  // The mains, with every strip's assignments to them, so that mainsInUse
  // answers as on the whole console.
  void mains();
  // Every strip's label, fader, mute and routes, the matrices' included:
  // what the rooms, the mix typer and a monitor check read of the console
  // (never a strip's EQ or dynamics).
  void routing();
  // Each strip's EQ, for the lead's gentle cut on the other vocals.
  void eq(const std::vector<std::string>& strips);
};

// The console as far as the touch reads it, from the live cache; every
// strip it doesn't read is an empty console's. A GO plans on it so that its
// writes don't wait for the model of the whole console. With reads, a touch
// of the routing reads again only what moved in the cache since the last.
std::shared_ptr<const assistant::Model> touchedModel(const assistant::Service& change, const Touch& touch,
                                                     const assistant::Values* before = nullptr,
                                                     RoutingReads* reads = nullptr);
// Whether a time point's action or a cue's "do" finds what it acts on in
// the rooms, which the routing of the whole console says (Touch::routing).
bool needsRooms(std::string_view kind);
// The rooms as the rooms view lists them, found on the model given (read
// with Touch::routing), read once.
RoomsOnce roomsOn(const Service& svc, std::shared_ptr<const assistant::Model> model);
// HouseStrip from the names in the live cache alone.
std::string HouseStripOf(const assistant::Service& change);

struct CueRun {
  const Service& svc;
  const CueOptions& opts;
  const golive::live::ServiceState& state;
  const assistant::Model& model;  // the console as planning began
  const band::File* file = nullptr;
  levels::Planner p;
  GoPlan plan{};
  std::string lead{};
  bool shutdown = false;
  std::vector<std::string> outputs{};
  std::vector<std::string> channels{};
  std::vector<std::string> broughtBack{};  // the channels the earlier ducking came back on

  // The model with everything wanted so far laid over the console, built
  // again only once the planner has taken a value since the last one, and
  // then from it, reading again only the strips whose wanted values moved.
  std::shared_ptr<const assistant::Model> wanted();
  // The matrices the mix typer calls somebody's monitor mix on this model:
  // typed once a plan, and again only for a model whose labels differ (the
  // typer reads nothing else of it).
  const std::set<std::string>& monitors(const assistant::Model& on);
  // The error with the plan, unfinished, as a CueRefused.
  base::Error refuse(base::Error err) { return base::MakeError(CueRefused{.Err = err, .Plan = std::move(plan)}, err); }

  std::shared_ptr<const assistant::Model> lastWanted{};
  size_t lastWantedAt = 0;  // the planner's sets when lastWanted was built
  std::optional<std::set<std::string>> lastMonitors{};
  std::vector<std::string> lastTyped{};  // the labels lastMonitors was typed on
};

// The earlier lead's ducking, carried over or brought back; the refusal
// when bringing it back would change a monitor mix, none to go on.
base::Error planDuckingBack(CueRun& run);
// The lead boosted and the other vocals ducked; the refusal when planning
// ends here, none to go on.
base::Error planLead(CueRun& run);

// The monitor refusal: the error's text with the check's sentence.
base::Error monitorRefusal(const std::string& sentence);

}  // namespace tovanel::stage::goplan
