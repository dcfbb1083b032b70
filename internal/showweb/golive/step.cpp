// Moving a running service along its run with one GO key: GO, Back and a
// jump from the step list, and a due time point's Go. Each move plans its
// target step afresh, applies it as one journal entry and records in
// golive.json what it changed, so a later Back (or an undo made anywhere)
// puts the show back where it was. The state in hand is always replaced by
// the one the store hands back.

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/assistant/modelmemo.h"
#include "internal/base/log.h"
#include "internal/cues/web/web.h"
#include "internal/httpd/router.h"
#include "internal/serviceplan/store.h"
#include "internal/serviceplan/web/web.h"
#include "internal/showweb/golive/golive.h"
#include "internal/stage/errors.h"
#include "internal/stage/roster/peoplewords.h"
#include "internal/stage/service.h"

namespace tovanel::showweb::golive {

namespace {

constexpr std::string_view kManager = " (stage manager)";

// Builds the journal reason. With how "go", a step named Welcome and who "Desk (stage manager)" it
// gives "Handoff, Desk: GO: Welcome"; an empty who gives just "GO: Welcome". An unknown how adds
// no prefix.
std::string reasonOf(std::string_view how, std::string_view name, std::string_view who) {
  std::string prefix;
  if (how == "go") prefix = "GO: ";
  if (how == "back") prefix = "Back to ";
  if (how == "jump") prefix = "Jump to ";
  if (how == "prompt") prefix = "Go Live: ";
  std::string reason = prefix + std::string(name);
  if (who.empty()) return reason;
  std::string person(who);
  // The ends_with check also guards the subtraction: without it, a name shorter than the suffix
  // would wrap around to a huge size.
  if (person.ends_with(kManager)) person.resize(person.size() - kManager.size());
  return "Handoff, " + person + ": " + reason;
}

// Who a channel is, for the lead choices: the person on it when the
// console can be read, else the cue pages' name for it.
std::function<std::string(std::string_view)> leadNamer(const Context& c) {
  if (c.Stage && c.Stage->Assistant && c.Stage->Assistant->Cache) {
    // Held by shared_ptr because the returned function outlives this scope, and its copies then
    // share one set of words.
    auto words = std::make_shared<stage::PeopleWords>(
        stage::MakePeopleWords(*c.Stage, c.Stage->Assistant->SharedModel()->Shared()));
    return [words](std::string_view path) { return words->Person(path); };
  }
  cues::web::Context pages{.Stage = c.Stage, .Services = c.Services};
  if (c.Macros && c.Macros->Name) pages.Macros = cues::web::CueMacros{.List = {}, .Name = c.Macros->Name};
  return cues::web::CueNamer(pages);
}

// The song's lead choices after a step with these changes; none for none.
std::optional<std::vector<cues::Lead>> leadsOf(const cues::Changes& ch, const serviceplan::ServiceState& st,
                                               const std::function<std::string(std::string_view)>& name) {
  // An empty list clears the choices, while no lead change keeps the current ones. A new lead goes
  // first, ahead of the alternatives the changes bring.
  if (ch.Has("shutdown") || ch.Lead == "off") return std::vector<cues::Lead>{};
  if (ch.Lead.empty()) return st.Leads;
  std::vector<cues::Lead> out{{.Label = name(ch.Lead) + " (the lead)", .Path = ch.Lead}};
  for (const cues::Lead& l : ch.Leads) out.push_back(l);
  return out;
}

// Puts ". " between messages and nothing after the last. No messages give "", which keeps
// "warning" out of the answer.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : ". ") + p;
  return out;
}

bool monitorRefusal(const base::Error& err) { return base::Is(err, stage::ErrWouldChangeMonitor); }

}  // namespace

// Goes through the journal's own encoder and parses the text again, so the answer carries an entry
// in the same form that encoder gives it.
base::Json EntryOrNull(const std::optional<assistant::Entry>& e) {
  if (!e) return nullptr;
  return base::Json::parse(assistant::EncodeEntry(*e));
}

void to_json(base::Json& j, const StepResult& v) {
  j = base::Json{{"entry", EntryOrNull(v.Entry)}, {"plan", v.Plan}, {"state", v.State}, {"run", v.Run}};
  if (!v.Warning.empty()) j["warning"] = v.Warning;
  if (v.OpenPanel) j["open_panel"] = true;
}

void to_json(base::Json& j, const Stepped& v) {
  j = base::Json{{"error", v.Error}};
  if (v.Run) j["run"] = *v.Run;
  // Three cases reach the page: no "plan" key when the failure had nothing to do with a plan, null
  // when planning gave none, and the plan itself when it was refused.
  if (v.WithPlan) j["plan"] = v.Plan ? base::Json(*v.Plan) : base::Json(nullptr);
}

// Turns a move into an index in steps, with -1 for a run that hasn't begun. With five steps, GO
// from an empty at gives 0, and GO from index 4 is refused because 5 >= 5.
base::Result<int64_t> StepTarget(const std::vector<serviceplan::Step>& steps, std::string_view at,
                                 std::string_view how, std::string_view to) {
  const int64_t c = at.empty() ? -1 : serviceplan::Index(steps, at);
  const auto count = static_cast<int64_t>(steps.size());
  if (how == "go") {
    if (c + 1 >= count) return std::unexpected(base::NewError("that was the last cue: there's nothing after it"));
    return c + 1;
  }
  if (how == "back") {
    // Covers both standing on the first step and a run not yet begun, where c is -1.
    if (c <= 0) return std::unexpected(base::NewError("this is the first cue: there's nothing before it"));
    return c - 1;
  }
  if (how == "jump") {
    const int64_t t = serviceplan::Index(steps, to);
    if (t < 0) return std::unexpected(base::NewError("that cue isn't on the timeline any more"));
    return t;
  }
  return std::unexpected(base::NewError(R"(do is "go", "back" or "jump")"));
}

// The order matters: take back the current step if asked, plan the target against what is left,
// apply the plan, then store the move. A failed undo only adds a warning; a refused plan or a
// failed apply ends the step before the move is recorded. The handlers here call it with Mu()
// held.
base::Result<StepResult> GoStep(const Context& c, const assistant::Context& ctx, const serviceplan::Service& service,
                                serviceplan::ServiceState state, int64_t target, std::string_view how,
                                bool takes_back, std::string_view who) {
  auto [lib, lib_err] = c.Services->Library();
  if (lib_err) return std::unexpected(lib_err);
  const std::vector<serviceplan::Step> steps = service.Sequence();
  // Go passes the result of Index straight in, so a point without a step arrives here as a
  // negative target.
  if (target < 0 || target >= static_cast<int64_t>(steps.size())) {
    return std::unexpected(base::NewError("that cue isn't on the timeline any more"));
  }
  const serviceplan::Step& step = steps[static_cast<size_t>(target)];
  const int64_t cur = serviceplan::Index(steps, state.At);
  // Read before anything is unwound, since unwinding changes state.At and the warning below must
  // still name the step being left.
  const std::string current = cur >= 0 ? steps[static_cast<size_t>(cur)].Name : state.At;

  std::vector<std::string> warnings;
  std::vector<int64_t> took_back;
  const assistant::Service* change = c.Stage && c.Stage->Assistant ? c.Stage->Assistant.get() : nullptr;
  if (takes_back && change) {
    // The lead switches made on this step first, newest first: its own
    // entry can't be undone while a later switch still stands over it.
    while (!state.Steps.empty()) {
      const serviceplan::Pos& top = state.Steps.back();
      // Stops at the first record that isn't a lead switch on this step. With the step's own move,
      // then switches 41 and 42 on the stack, 42 is undone, then 41, and the move is left to the
      // block below.
      if (!top.Switch || top.To != state.At || top.Entry == 0) break;
      const int64_t id = top.Entry;
      auto [undone, err] = change->Undo(ctx, id, false);
      if (err) {
        // The loop ends here but the step does not: its own entry is still tried below, which can
        // add a second warning.
        warnings.push_back(fmt::format("the lead couldn't be put back ({})", err.Message()));
        break;
      }
      took_back.push_back(id);
      // The record leaves the store right after its undo, and the copy is refreshed, so the next
      // pass looks at the record underneath.
      auto [st, st_err] = c.Services->UpdateState(service.ID, [](serviceplan::ServiceState& s) { s.Unwind(); });
      if (st_err) return std::unexpected(st_err);
      state = std::move(st);
    }
    // Zero means there is no journal entry to undo, as when a move was stored without one.
    if (state.AtEntry != 0) {
      // A macro still fading would write over the values put back.
      if (c.Macros && c.Macros->Finish) c.Macros->Finish();
      const int64_t id = state.AtEntry;
      auto [undone, err] = change->Undo(ctx, id, false);
      if (err) {
        warnings.push_back(fmt::format("{} couldn't be taken back, so it stays ({})", current, err.Message()));
      } else {
        took_back.push_back(id);
        // Unwinding the local copy first tells whether there is a record to remove. Only then is
        // the store changed, and its answer replaces the copy.
        if (state.Unwind()) {
          auto [st, st_err] = c.Services->UpdateState(service.ID, [](serviceplan::ServiceState& s) { s.Unwind(); });
          if (st_err) return std::unexpected(st_err);
          state = std::move(st);
        }
      }
    }
  }

  // Planned only after the undos, from the unwound state; planning earlier would work from values
  // that were about to be put back.
  StepPlanned planned = PlanStep(c, lib, service, state, step);
  if (planned.Err || !planned.Plan) {
    base::Error err = planned.Err ? planned.Err : base::NewError("the step couldn't be planned");
    return std::unexpected(ErrStepPlan{.Err = err, .Plan = planned.Plan}.Make());
  }
  // Only the plan is moved out. planned itself must stay alive, because changes below refers to
  // its Changes inside the store update.
  stage::GoPlan plan = std::move(*planned.Plan);

  const std::string reason = reasonOf(how, step.Name, who);
  auto [entry, apply_err] = ApplyPlanAs(c, ctx, who, reason, plan);
  if (Failed(entry, apply_err)) return std::unexpected(ErrStepPlan{.Err = apply_err, .Plan = plan}.Make());
  // An error that gets this far didn't fail the step, so it is shown as a warning and the move is
  // still recorded.
  if (apply_err) warnings.push_back(apply_err.Message());

  const base::Time now = c.Services->Clock().UTC().Truncate(std::chrono::seconds(1));
  // Taken before the update, so it describes the show ahead of this move. The update then marks on
  // it what the move itself changed.
  serviceplan::Pos record = state.Before();
  record.To = step.ID;
  record.Entry = entry ? entry->ID : 0;

  const auto name = leadNamer(c);
  const cues::Changes& changes = planned.Changes;
  // Stays null unless the step is an anchor whose Point is a valid index in the timeline, so other
  // steps never mark a point done or start the service.
  const serviceplan::Point* point =
      step.Kind == "anchor" && step.Point >= 0 && static_cast<size_t>(step.Point) < service.Timeline.size()
          ? &service.Timeline[static_cast<size_t>(step.Point)]
          : nullptr;
  auto [stored, store_err] = c.Services->UpdateState(service.ID, [&](serviceplan::ServiceState& st) {
    st.Lead = plan.Lead;
    st.Ducked = plan.Ducked;
    if (auto leads = leadsOf(changes, st, name)) st.Leads = std::move(*leads);
    // Must follow the line above, which keeps the old choices when the lead doesn't change. A step
    // outside a group then drops them.
    if (step.Group.empty() && changes.Lead.empty()) st.Leads.clear();
    if (point) {
      // Done is recorded only when this move marked the point. Passing a point that was already
      // done leaves the record without it, so going back doesn't count it as this move's doing.
      if (!st.Done(point->ID)) {
        st.DonePoints.push_back(point->ID);
        record.Done = point->ID;
      }
      if (point->Kind == "start") {
        // A second pass over the start point keeps the first start time, while the rooms are taken
        // from the new plan each time.
        if (!st.StartedAt) {
          st.StartedAt = now;
          record.Started = true;
        }
        st.Rooms = plan.Rooms;
        st.Finished = false;
      }
    }
    // Comes after the start and lead handling so that a shutdown wins: it clears the lead and
    // ducked values set above.
    if (plan.Shutdown) {
      if (!st.Finished) record.Finished = true;
      st.Finished = true;
      st.Pressed.clear();
      st.Lead.clear();
      st.Ducked.clear();
      st.Leads.clear();
    }
    // The record is stored by this call, so Done, Started and Finished have to be filled in before
    // it.
    st.Moved(record);
    st.Log(cues::LogEntry{.At = now,
                          .ID = step.ID,
                          .Name = step.Name,
                          .Kind = step.Kind,
                          .How = std::string(how),
                          .Section = step.Section,
                          .Planned = step.Kind == "anchor" ? step.Time : "",
                          .Entry = record.Entry,
                          .Who = std::string(who),
                          .TookBack = took_back});
  });
  if (store_err) return std::unexpected(store_err);

  base::LoggerOr(c.Log).Info("admin: go live step", {{"service", service.ID},
                                                    {"step", step.ID},
                                                    {"how", how},
                                                    {"changes", static_cast<int64_t>(plan.Changes.size())},
                                                    {"who", who}});
  // Run is built from stored, since the local state still stands on the step before this move.
  StepResult out{.Entry = std::move(entry),
                 .Plan = plan,
                 .State = stored,
                 .Run = RunOf(c, lib, service, stored),
                 .Warning = joined(warnings),
                 .OpenPanel = plan.OpenPanel};
  return out;
}

// Follows undos first, so at is compared with where the show really stands. Refusals for a stale
// or impossible move carry the current run, so the page can redraw from the answer. The caller
// holds Mu().
Stepped StepFrom(const Context& c, const assistant::Context& ctx, const serviceplan::Service& service,
                 std::string_view how, std::string_view to, std::string_view at, std::string_view who) {
  auto [state, follow_err] = Follow(c, service.ID);
  if (follow_err) return {.Status = 500, .Error = follow_err.Message()};
  auto [lib, lib_err] = c.Services->Library();
  (void)lib_err;  // an unreadable library is an empty one here
  // Stops a double GO. If two devices both show step 3 and both tap, the first moves to step 4 and
  // the second, still sending 3, gets 409.
  if (at != state.At) {
    return {.Status = 409, .Error = serviceplan::ErrMoved.Message(), .Run = RunOf(c, lib, service, state)};
  }
  const std::vector<serviceplan::Step> steps = service.Sequence();
  auto target = StepTarget(steps, state.At, how, to);
  if (!target) {
    return {.Status = 409, .Error = target.error().Message(), .Run = RunOf(c, lib, service, state)};
  }
  bool takes_back = how == "back";
  if (how == "jump") {
    const int64_t cur = serviceplan::Index(steps, state.At);
    // Jumping to the current step or an earlier one takes back the current step; from index 4,
    // targets 4 and 2 do, 6 doesn't. The steps in between aren't undone one by one.
    takes_back = cur >= 0 && *target <= cur;
  }
  auto done = GoStep(c, ctx, service, std::move(state), *target, how, takes_back, who);
  if (done) return {.Status = 200, .Result = std::move(*done)};
  Stepped out{.Status = 422, .Error = done.error().Message()};
  // Only planning and applying wrap their error this way. A store or library error answers 422
  // without a plan, and a monitor refusal becomes 409.
  if (const ErrStepPlan* sp = base::As<ErrStepPlan>(done.error())) {
    out.WithPlan = true;
    out.Plan = sp->Plan;
    if (monitorRefusal(sp->Err)) out.Status = 409;
  }
  return out;
}

void Step(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  std::string id, how, to, at;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "service_id", id);
        base::ReadField(j, "do", how);
        base::ReadField(j, "to", to);
        base::ReadField(j, "at", at);
      })) {
    return;
  }
  // Taken after the body is read, so a slow request doesn't hold up other moves, and kept until
  // the answer is written.
  base::MutexLock hold(Mu());
  auto service = GoService(c, w, id, false);
  if (!service) return;
  // An empty who means the page's own GO, so the journal reason gets no handoff prefix.
  Stepped s = StepFrom(c, admin::ChangeContext(r), *service, how, to, at, "");
  if (s.Status != 200) return admin::WriteJSONStatus(w, s.Status, base::Json(s));
  admin::WriteJSON(w, base::Json(s.Result));
}

void Go(const Context& c, httpd::ResponseWriter& w, httpd::Request& r) {
  if (!Ready(c, w)) return;
  std::string id, point_id;
  int64_t rev = 0;
  if (!admin::DecodeWith(w, r, [&](const base::Json& j) {
        base::ReadField(j, "service_id", id);
        base::ReadField(j, "point_id", point_id);
        base::ReadField(j, "rev", rev);
      })) {
    return;
  }
  base::MutexLock hold(Mu());
  auto service = GoService(c, w, id, true);
  if (!service) return;
  // Checked under the lock, before the point is looked up, and answered with the current plan so
  // the page can replace its outdated one.
  if (rev != service->Rev) {
    return admin::WriteJSONStatus(
        w, 409,
        base::Json{{"error", "the plan changed on another device: here it is as it is now"}, {"current", *service}});
  }
  const serviceplan::Point* point = service->Point(point_id);
  if (!point) {
    return admin::WriteJSONStatus(w, 404, base::Json{{"error", "that time point isn't on today's timeline any more"}});
  }
  auto [state, follow_err] = Follow(c, service->ID);
  if (follow_err) return serviceplan::web::ServiceFail(w, follow_err);
  // Uses the state after undos have been followed, not the page's view of it.
  if (state.Done(point->ID)) {
    return admin::WriteJSONStatus(
        w, 409, base::Json{{"error", fmt::format("{} was done already", point->Name)}, {"state", state}});
  }
  // A point's own Go works only before the run has begun or after it has finished.
  if (!state.At.empty() && !state.Finished) {
    // The bar's GO stays the only way forward while the run is on it.
    auto [lib, lib_err] = c.Services->Library();
    (void)lib_err;
    RunView run = RunOf(c, lib, *service, state);
    const std::string on = run.Current ? run.Current->Name : state.At;
    std::string plan_word = "service";
    std::string edition = c.Edition ? c.Edition() : (c.Stage && c.Stage->Edition ? c.Stage->Edition() : "");
    if (edition.empty() || edition == "standard") plan_word = "show";
    return admin::WriteJSONStatus(
        w, 409,
        base::Json{{"error", fmt::format("the {} is running on GO ({} is on now): use GO on the bar, or jump to {} "
                                         "from the cue list",
                                         plan_word, on, point->Name)},
                   {"running", true},
                   {"run", run}});
  }
  const int64_t target = serviceplan::Index(service->Sequence(), point->ID);
  // Takes nothing back, and a missing step is refused inside GoStep. state is moved away here and
  // must not be read afterwards.
  auto done = GoStep(c, admin::ChangeContext(r), *service, std::move(state), target, "prompt", false, "");
  if (!done) {
    base::Json err{{"error", done.error().Message()}};
    if (const ErrStepPlan* sp = base::As<ErrStepPlan>(done.error())) {
      err["plan"] = sp->Plan ? base::Json(*sp->Plan) : base::Json(nullptr);
    }
    // Every GoStep failure answers 422 here, monitor refusals included, unlike StepFrom.
    return admin::WriteJSONStatus(w, 422, err);
  }
  // Adds the point and the remote address to the line GoStep has already logged for the same move.
  base::LoggerOr(c.Log).Info("admin: go live", {{"service", service->ID},
                                               {"point", point->ID},
                                               {"changes", static_cast<int64_t>(done->Plan.Changes.size())},
                                               {"remote", r.Remote.String()}});
  admin::WriteJSON(w, base::Json(*done));
}

}  // namespace tovanel::showweb::golive
