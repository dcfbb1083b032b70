// One step of a service as a console plan, nothing written; and the live
// state brought in line with undos made anywhere else.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/golive/run.h"
#include "internal/golive/run_internal.h"
#include "internal/serviceplan/store.h"
#include "internal/stage/service.h"

namespace tovanel::golive {

std::pair<cues::Changes, bool> StepChanges(const cues::Cue* cue, const serviceplan::Step& step) {
  if (!step.Cue.empty() && cue) return {cue->Changes, true};
  return {cues::Changes{}, step.Kind == "cue"};
}

std::pair<cues::Changes, bool> StepChanges(const cues::Library& lib, const serviceplan::Step& step) {
  return StepChanges(step.Cue.empty() ? nullptr : lib.Cue(step.Cue), step);
}

base::Error CueRefusal(const base::Error& err) {
  const stage::goplan::CueRefused* refused = base::As<stage::goplan::CueRefused>(err);
  if (!refused) return PlanErr{.Err = err, .Plan = std::nullopt}.Make();
  stage::goplan::GoPlan plan = refused->Plan;
  WordsNow(plan);
  return PlanErr{.Err = refused->Err, .Plan = std::move(plan)}.Make();
}

base::Result<StepPlanned> PlanStep(const Run::Parts& p, const cues::Library& lib, const serviceplan::Service& service,
                                   const live::ServiceState& state, const serviceplan::Step& step,
                                   bool words_after) {
  return PlanStep(p, step.Cue.empty() ? nullptr : lib.Cue(step.Cue), service, state, step, words_after);
}

base::Result<StepPlanned> PlanStep(const Run::Parts& p, const cues::Cue* cue, const serviceplan::Service& service,
                                   const live::ServiceState& state, const serviceplan::Step& step,
                                   bool words_after) {
  const stage::goplan::MacroNamer names = [&p](std::string_view id) { return stage::goplan::GoCueName(p.Macros, id); };
  auto [changes, by_cue] = StepChanges(cue, step);
  if (by_cue) {
    // Only house music asks for the card.
    const bool house = !changes.House.empty() || changes.Track > 0;
    auto planned = stage::goplan::PlanCue(
        *p.Stage, changes,
        stage::goplan::CueOptions{
            .MacroName = names, .NoHouseCard = house && !stage::goplan::HasHouseCard(p.Stage.get()), .WordsAfter = words_after},
        state);
    if (!planned) return std::unexpected(CueRefusal(planned.error()));
    return StepPlanned{.Changes = std::move(changes), .Plan = std::move(*planned)};
  }

  std::vector<serviceplan::Action> actions;
  if (step.Point >= 0 && static_cast<size_t>(step.Point) < service.Timeline.size()) {
    actions = service.Timeline[static_cast<size_t>(step.Point)].Effective();
  }
  auto plan = stage::goplan::PlanActions(*p.Stage, actions, names, words_after);
  if (!plan) return std::unexpected(PlanErr{.Err = plan.error(), .Plan = std::nullopt}.Make());

  cues::Changes out;
  if (plan->Shutdown) {
    // Whatever a lead ducked comes back with the shutdown, or it would stay
    // down into the next service.
    for (const auto& [path, value] : state.Ducked) plan->Changes.push_back({.Path = path, .Value = value});
    out.Do = {"shutdown"};
  } else {
    plan->Lead = state.Lead;
    plan->Ducked = state.Ducked;
  }
  return StepPlanned{.Changes = std::move(out), .Plan = std::move(*plan)};
}

// With log, the whole state; without, an empty cue log unless an undo
// moved the state: what a step reads before its writes, which never reads
// the log.
base::Result<live::ServiceState> Run::followUndos(std::string_view service_id, bool log) const {
  base::Result<live::ServiceState> state = log ? states_->State(service_id) : states_->StateForMove(service_id);
  if (!state) return state;
  const assistant::Service* change = parts_.Stage ? parts_.Stage->Assistant.get() : nullptr;
  if (!change || !change->Journal) return state;
  std::shared_ptr<assistant::Journal> journal = change->Journal;
  // An entry the journal no longer holds counts as still applied.
  auto undone = [journal](int64_t id) {
    const std::optional<int64_t> by = journal->UndoneBy(id);
    return by && *by != 0;
  };
  // Most reads find nothing undone, and the states file is written only
  // when something really moves back; asked without a copy of the state,
  // whose cue log alone may hold hundreds of lines.
  if (!state->Follows(undone)) return state;
  return states_->UpdateState(service_id, [&undone](live::ServiceState& st) { st.Follow(undone); });
}

}  // namespace tovanel::golive
