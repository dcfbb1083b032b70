#pragma once
// What planning one cue keeps while it runs, shared by the frame (cue.cpp)
// and the lead vocal's two steps (lead.cpp).

#include <optional>
#include <string>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/serviceplan/golive.h"
#include "internal/stage/golive/golive.h"

namespace tovanel::stage {

struct CueRun {
  const Service& svc;
  const CueOptions& opts;
  const serviceplan::ServiceState& state;
  const assistant::Model& model;  // the console as planning began
  const band::File* file = nullptr;
  Planner p;
  GoPlan plan{};
  std::string lead{};
  bool shutdown = false;
  std::vector<std::string> outputs{};
  std::vector<std::string> channels{};
  std::vector<std::string> broughtBack{};  // the channels the earlier ducking came back on

  // The model with everything wanted so far laid over the console.
  assistant::Model wanted() const { return p.model(); }
  // The plan, unfinished, with the error.
  GoPlanned refuse(base::Error err) { return {.Plan = std::move(plan), .Err = std::move(err)}; }
};

// The earlier lead's ducking, carried over or brought back; an answer when
// bringing it back would change a monitor mix.
std::optional<GoPlanned> planDuckingBack(CueRun& run);
// The lead boosted and the other vocals ducked; an answer when planning ends
// here.
std::optional<GoPlanned> planLead(CueRun& run);

// The monitor refusal: the error's text with the check's sentence.
base::Error monitorRefusal(const std::string& sentence);

}  // namespace tovanel::stage
