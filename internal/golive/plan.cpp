// One step of a service as a console plan, nothing written; and the live
// state brought in line with undos made anywhere else.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/log.h"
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

namespace {

// How far back the journal is searched for a move the run never recorded:
// the engine dies right after the move's entry, so it is among the newest.
constexpr int64_t kLookBack = 50;

// A move of the run as its journal entry names it (the reasons a step
// gives its entry), none for any other entry.
struct NamedMove {
  std::string How, Name, Who;
};
std::optional<NamedMove> namedMove(std::string_view reason) {
  NamedMove out;
  if (constexpr std::string_view handoff = "Handoff, "; reason.starts_with(handoff)) {
    const size_t colon = reason.find(": ", handoff.size());
    if (colon == std::string_view::npos) return std::nullopt;
    out.Who = std::string(reason.substr(handoff.size(), colon - handoff.size()));
    reason.remove_prefix(colon + 2);
  }
  static constexpr std::pair<std::string_view, std::string_view> kHows[] = {
      {"GO: ", "go"}, {"Back to ", "back"}, {"Jump to ", "jump"}, {"Go Live: ", "prompt"}};
  for (const auto& [prefix, how] : kHows) {
    if (!reason.starts_with(prefix)) continue;
    out.How = std::string(how);
    out.Name = std::string(reason.substr(prefix.size()));
    return out;
  }
  return std::nullopt;
}

// The newest journal entry the state knows of: its records', its log's and
// what its last move took back.
int64_t newestKnown(const live::ServiceState& st) {
  int64_t out = st.AtEntry;
  for (const live::Pos& p : st.Steps) out = std::max(out, p.Entry);
  for (const cues::LogEntry& l : st.LogEntries) {
    out = std::max(out, l.Entry);
    for (int64_t id : l.TookBack) out = std::max(out, id);
  }
  if (st.TookBack) {
    for (int64_t id : st.TookBack->Undos) out = std::max(out, id);
  }
  return out;
}

// The step of the service a move's entry led to, when the entry fits where
// the state stands: a GO to the step after it, a Back to it (its own entry
// undone already) or to the one before, a jump anywhere.
const serviceplan::Step* movedTo(const std::vector<serviceplan::Step>& steps, const live::ServiceState& st,
                                 const NamedMove& m) {
  const int64_t at = st.At.empty() ? -1 : serviceplan::Index(steps, st.At);
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].Name != m.Name) continue;
    const auto t = static_cast<int64_t>(i);
    if (m.How == "go" ? t == at + 1 : m.How == "back" ? (t == at || t == at - 1) : true) return &steps[i];
  }
  return nullptr;
}

}  // namespace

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
  auto undone = [journal](int64_t id) -> int64_t { return journal->UndoneBy(id).value_or(0); };
  // Most reads find nothing undone, and the states file is written only
  // when something really moves back; asked without a copy of the state,
  // whose cue log alone may hold hundreds of lines.
  if (state->Follows(undone)) {
    state = states_->UpdateState(service_id, [&undone](live::ServiceState& st) { st.Follow(undone); });
    if (!state) return state;
  }
  return recordCutOff(service_id, std::move(*state), *journal);
}

// The engine killed between a move's writes and its record in golive.json
// leaves the console on the step and the journal holding its entry (its
// read-back completed at the next start): every screen would show the step
// before, and a Back would take back the step before's entry while the
// console keeps this one's. The newest move entry after everything the
// state knows of, still standing and fitting where the state stands, is
// that move: recorded now, so the page shows it done with its Undo and a
// Back or an Undo puts the console back.
base::Result<live::ServiceState> Run::recordCutOff(std::string_view service_id, live::ServiceState state,
                                                   const assistant::Journal& journal) const {
  const int64_t known = newestKnown(state), newest = journal.Newest();
  // Nothing of a service not started is searched: an entry of that name
  // may be another day's.
  if (newest <= known || (state.At.empty() && state.Steps.empty())) return state;
  std::optional<assistant::Entry> cut;
  std::optional<NamedMove> named;
  for (assistant::Entry& e : journal.Entries(static_cast<int>(std::min(kLookBack, newest - known)))) {
    if (e.ID <= known) break;
    if (e.Undoes != 0) continue;
    named = namedMove(e.Reason);
    if (!named) continue;
    // Only the newest move can be the one cut off.
    if (e.UndoneBy == 0) cut = std::move(e);
    break;
  }
  if (!cut) return state;
  auto service = states_->Get(service_id);
  if (!service) return state;
  const std::vector<serviceplan::Step> steps = service->Sequence();
  const serviceplan::Step* to = movedTo(steps, state, *named);
  if (!to) return state;
  // The log the read for a move leaves out: an entry from before its last
  // line (one it dropped, as it keeps only its newest) isn't the cut-off
  // one, and a state without a log was put there (a restore), not moved.
  auto whole = states_->State(service_id);
  if (!whole || whole->LogEntries.empty() || cut->Time.Before(whole->LogEntries.back().At)) return state;
  if (newestKnown(*whole) >= cut->ID) return state;

  base::LoggerOr(parts_.Log).Info("admin: go live step recorded from the journal",
                                  {{"service", std::string(service_id)}, {"step", to->ID}, {"entry", cut->ID}});
  const serviceplan::Point* point =
      to->Kind == "anchor" && to->Point >= 0 && static_cast<size_t>(to->Point) < service->Timeline.size()
          ? &service->Timeline[static_cast<size_t>(to->Point)]
          : nullptr;
  const base::Time at = cut->Time.UTC().Truncate(std::chrono::seconds(1));
  return states_->UpdateState(service_id, [&](live::ServiceState& st) {
    live::Pos record = st.Before();
    record.To = to->ID;
    record.Entry = cut->ID;
    if (point) {
      if (!st.Done(point->ID)) {
        st.DonePoints.push_back(point->ID);
        record.Done = point->ID;
      }
      if (point->Kind == "start" && !st.StartedAt) {
        st.StartedAt = at;
        record.Started = true;
      }
    }
    st.Moved(record);
    st.Log(cues::LogEntry{.At = at,
                          .ID = to->ID,
                          .Name = to->Name,
                          .Kind = to->Kind,
                          .How = named->How,
                          .Section = to->Section,
                          .Planned = to->Kind == "anchor" ? to->Time : "",
                          .Entry = cut->ID,
                          .Who = named->Who,
                          .TookBack = {}});
  });
}

}  // namespace tovanel::golive
