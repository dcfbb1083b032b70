#pragma once
// What the run's files share and its tests reach: a step as a plan, the
// run drawn from copies, and the small rules a move follows. None of it
// writes golive.json or takes the step lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/golive/run.h"
#include "internal/serviceplan/store.h"

namespace tovanel::golive {

// A step as a plan, nothing written.
struct StepPlanned {
  cues::Changes Changes{};  // the cue's, or only Do = shutdown for a shutdown
  stage::goplan::GoPlan Plan{};
};
// A GO planned before anyone pressed it, with what it read: the store's
// versions, the console's move mark, and what the plan says it follows
// from (its Reads: the console's values, the band file and the mix types).
// Taken at the GO only while all of them stand.
struct Run::Armed {
  int64_t Day = 0;        // the day it was armed on, in the clock's offset then
  std::string TodayID{};  // the service a GO naming none finds then, "" for none
  std::string PanelID{};  // the same for the Go panel's GO
  serviceplan::Store::Versions Versions{};
  uint64_t Mark = 0;
  int64_t Newest = 0;  // the journal's newest entry then, which found the last press read back
  serviceplan::Service Service{};
  std::vector<serviceplan::Step> Steps{};
  live::ServiceState State{};  // as a move reads it (Store::StateForMove)
  int64_t Target = 0;
  StepPlanned Planned{};
};

// The library as the run of the service names it (its steps' cues and
// groups), for its words after a step; an unreadable library is an empty
// one.
cues::Library RunLibrary(const Run::Parts& p, const serviceplan::Service& service);
// The service whose Go panel is in use: the one of that id, else the store's
// (Store::PanelOn, by its clock's date).
base::Result<std::optional<serviceplan::Service>> PanelService(serviceplan::Store& plans, std::string_view id = "");

// The cue planner's refusal as a PlanErr, with the plan it came with
// (stage::goplan::CueRefused), its words worked out.
base::Error CueRefusal(const base::Error& err);
// One step as a plan: a cue step through the cue planner, a time point's
// step through its actions. With words_after (a GO), the plan's lines and
// levels are left to its Later (stage::WordsNow). The refusal is a PlanErr,
// with the plan when one came with it (a monitor mix would change), its
// words worked out. Needs p.Stage.
base::Result<StepPlanned> PlanStep(const Run::Parts& p, const cues::Library& lib, const serviceplan::Service& service,
                                   const live::ServiceState& state, const serviceplan::Step& step,
                                   bool words_after = false);
// The same with the step's cue from the library already in hand (null: the
// library has none of that id).
base::Result<StepPlanned> PlanStep(const Run::Parts& p, const cues::Cue* cue, const serviceplan::Service& service,
                                   const live::ServiceState& state, const serviceplan::Step& step,
                                   bool words_after);

// The changes the step's library cue makes, and whether the step is
// summarised by a cue at all (a cue step always is).
std::pair<cues::Changes, bool> StepChanges(const cues::Library& lib, const serviceplan::Step& step);
std::pair<cues::Changes, bool> StepChanges(const cues::Cue* cue, const serviceplan::Step& step);
// What the step does, in words.
std::string StepSummary(const cues::Library& lib, const serviceplan::Service& service, const serviceplan::Step& step,
                        const std::function<std::string(std::string_view)>& names);
// The run; never fails. Its clock's zone is p.Services'.
RunView RunOf(const Run::Parts& p, const cues::Library& lib, const serviceplan::Service& service,
              const live::ServiceState& state);
// stage::CueNamer with p's stage service and macros.
std::function<std::string(std::string_view)> NamerOf(const Run::Parts& p);

// The step a move goes to from the step at: "go", "back" or "jump" (to
// that step's id). The refusal is the sentence the page shows.
base::Result<int64_t> StepTarget(const std::vector<serviceplan::Step>& steps, std::string_view at,
                                 std::string_view how, std::string_view to);

// The due time point of a running service at now ("HH:MM"): the last one
// that acts, is not done, has come, and comes after the last done point of
// those that have come; none when the state is finished. lib may be null.
const serviceplan::Point* DueIn(const serviceplan::Service& s, const live::ServiceState& state, std::string_view now,
                                const cues::Library* lib);

// The store's error as a StoreErr; none for none.
base::Error StoreFailed(const base::Error& err);

}  // namespace tovanel::golive
