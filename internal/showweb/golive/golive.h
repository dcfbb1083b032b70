#pragma once
// Go Live: today's service run on the day. Every page asks the view (GET
// /api/golive) every few seconds, so the server's clock, not a device's,
// says which time point is due; a step is planned (PlanStep) and carried
// out (ApplyPlanAs) as one journal entry with its cue macros, house music
// on SD card 2 and a backup; a step undone anywhere moves the show back the
// next time anyone reads it (Follow).
//
//   golive::Context c{.Services = plans, .Stage = stage, .Macros = golive::MacrosOf(manager), ...};
//   routes.push_back(golive::Register(c));
//
//   base::MutexLock hold(golive::Mu());                // every step, once, first
//   auto state = golive::Follow(c, service.ID);
//   auto planned = golive::PlanStep(c, lib, service, state.first, step);
//   auto [entry, err] = golive::ApplyPlanAs(c, ctx, who, "GO: " + step.Name, *planned.Plan);
//   if (golive::Failed(entry, err)) ...                // else err's text is a warning
//
// Locks: Mu() is one lock for the whole process, shared by the live
// console's server and every planning session's. A Go Live step takes it
// after reading its request and holds it until its answer is written; the
// view holds it only while following undos. It comes before the plan
// store's, the macro manager's and the change service's own locks, and no
// function here takes it: the handler that starts the work takes it once.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/cues/cue.h"
#include "internal/cues/library.h"
#include "internal/serviceplan/golive.h"
#include "internal/serviceplan/service.h"
#include "internal/stage/golive/golive.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::console {
class Backups;
}
namespace tovanel::httpd {
class ResponseWriter;
class Request;
}  // namespace tovanel::httpd
namespace tovanel::macros {
class Manager;
}
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::showweb::golive {

// The one Go Live lock of the process. Not re-entrant.
base::Mutex& Mu();

// A macro's end values, and whether they can be set in one go (a snap
// without a fade): then they join the step's own journal entry.
struct Snapped {
  std::vector<assistant::SetRequest> Changes{};
  bool InOneGo = false;
};

// The macro manager as Go Live reaches it; every field must be set.
struct Macros {
  // Unknown id: "no such cue: choose another on the Go panel or the timeline".
  std::function<base::Result<Snapped>(std::string_view id)> Snap{};
  // Brings every macro still playing to its end and waits for its entry.
  std::function<void()> Finish{};
  // Its last run is now, with these values.
  std::function<void(std::string_view id)> MarkRan{};
  // Plays it confirmed (a loud macro isn't asked about again), changed
  // settings not skipped, under the change service's own actor.
  std::function<base::Error(const assistant::Context& ctx, std::string_view id)> Run{};
  // "" for no such macro.
  std::function<std::string(std::string_view id)> Name{};
  // The rack lock.
  std::function<bool()> Locked{};
  // Every macro as id and name, in the manager's order.
  std::function<std::vector<std::pair<std::string, std::string>>()> List{};
};

// The manager behind the interface; none for none.
std::optional<Macros> MacrosOf(std::shared_ptr<macros::Manager> m);

// Work that outlives the request that started it (the backup after a
// step): each runs on a thread of its own, ended and joined when this goes,
// so a server that stops never leaves one behind.
class Tasks {
 public:
  Tasks() = default;
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;
  ~Tasks();
  // Runs work with a stop token that is set when this goes.
  void Start(std::function<void(std::stop_token)> work) EXCLUDES(mu_);
  // Waits until every task started so far has ended (tests).
  void Wait() EXCLUDES(mu_);

 private:
  struct Task {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  base::Mutex mu_;
  std::vector<Task> tasks_ GUARDED_BY(mu_);
};

struct Context {
  // The service plans with the cue library; absent: Go Live is off.
  std::shared_ptr<serviceplan::Store> Services{};
  // The stage service and its change service; absent: nothing is planned.
  std::shared_ptr<stage::Service> Stage{};
  std::optional<golive::Macros> Macros{};
  // Console backups; absent: a step's backup is a warning.
  std::shared_ptr<console::Backups> Backups{};
  // The edition's id; unset: the stage service's, else "standard".
  std::function<std::string()> Edition{};
  // Where the backups after a step run; Register makes one when unset.
  std::shared_ptr<golive::Tasks> Tasks{};
  std::shared_ptr<base::Logger> Log{};
};

// ---- Applying a plan ----

// The plan was applied (or changed nothing on the console) and something
// after the console change failed: the step is done, with a warning.
struct AfterErr {
  std::string Text{};  // the warnings joined by "; "
  std::string Message() const { return Text; }
};

// A failure of planning or applying that carries its plan, which the page
// shows beside the error.
struct ErrStepPlan {
  base::Error Err{};
  std::optional<stage::GoPlan> Plan{};
  std::string Message() const { return Err.Message(); }
  // The error carrying this record; base::Is sees through to Err.
  base::Error Make() const;
};

// The macro's name, "" without a macro manager or such a macro.
std::string CueName(const Context& c, std::string_view id);

// The plan's cue macros: the snapshot ones merged into its changes (their
// end values appended), the others to run. Both in cue order.
struct Cued {
  std::vector<std::string> Run{};
  std::vector<std::string> Merged{};
};
base::Result<Cued> WithCues(const Context& c, stage::GoPlan& plan);

// Carries the plan out: its changes with the merged cue macros as one
// journal entry (recorded for actor, "" for the change service's own) with
// the reason, then the macros that play over time, then SD card 2, then a
// backup in the background. The entry is none when nothing changed on the
// console. An error that isn't an AfterErr means nothing was applied.
// Needs c.Stage; a service's step holds Mu().
std::pair<std::optional<assistant::Entry>, base::Error> ApplyPlanAs(const Context& c, const assistant::Context& ctx,
                                                                    std::string_view actor, std::string_view reason,
                                                                    stage::GoPlan& plan);
// The same under the change service's own actor.
std::pair<std::optional<assistant::Entry>, base::Error> ApplyPlan(const Context& c, const assistant::Context& ctx,
                                                                  std::string_view reason, stage::GoPlan& plan);
// Whether the apply failed: an error, no entry, and no AfterErr in it.
bool Failed(const std::optional<assistant::Entry>& entry, const base::Error& err);

// ---- Planning a step ----

// Whether the console holds the card that plays house music: the text of
// /cards/$type is exactly "WLIVE". False without a stage, change service or
// state cache.
bool HasHouseCard(const stage::Service* svc);

struct StepPlanned {
  cues::Changes Changes{};  // the cue's, or only Do = shutdown for a shutdown
  std::optional<stage::GoPlan> Plan{};
  base::Error Err{};  // may come with a plan (a monitor mix would change)
};
// One step as a plan, nothing written: a cue step through the cue planner,
// a time point's step through its actions. Needs c.Stage.
StepPlanned PlanStep(const Context& c, const cues::Library& lib, const serviceplan::Service& service,
                     const serviceplan::ServiceState& state, const serviceplan::Step& step);

// ---- Following undos ----

// The service's live state with every step whose journal entry was undone
// elsewhere taken back; written only when something was. Needs c.Services.
std::pair<serviceplan::ServiceState, base::Error> Follow(const Context& c, std::string_view service_id);

// ---- The run of a service ----

// One step as the pages see it.
struct StepView {
  std::string ID{};
  std::string Name{};
  std::string Kind{};
  std::string Time{};
  std::string Notes{};
  std::string Section{};
  std::string Group{};  // the cue group's name
  std::string Run{};
  std::string Cue{};
  std::string Summary{};
  int64_t Index = 0;
  bool Done = false;
};

// The next time point to count down to.
struct AnchorView {
  std::string ID{};
  std::string Name{};
  std::string Time{};
  base::Time At{};
};

struct LeadView {
  std::string Label{};
  std::string Path{};
  bool On = false;
};

// Where a service's one-GO run stands.
struct RunView {
  std::string At{};
  int64_t Position = 0;
  int64_t Count = 0;
  std::optional<StepView> Section{};
  std::optional<StepView> Prev{};
  std::optional<StepView> Current{};
  std::optional<StepView> Next{};
  std::vector<StepView> After{};
  std::optional<AnchorView> Anchor{};
  std::vector<StepView> Steps{};
  std::string Lead{};
  std::vector<LeadView> Leads{};
  int64_t Log = 0;
  std::optional<cues::LogEntry> Last{};
};

void to_json(base::Json& j, const StepView& v);
void to_json(base::Json& j, const AnchorView& v);
void to_json(base::Json& j, const LeadView& v);
void to_json(base::Json& j, const RunView& v);

// The changes the step's library cue makes, and whether the step is
// summarised by a cue at all (a cue step always is).
std::pair<cues::Changes, bool> StepChanges(const cues::Library& lib, const serviceplan::Step& step);
// What the step does, in words.
std::string StepSummary(const cues::Library& lib, const serviceplan::Service& service, const serviceplan::Step& step,
                        const std::function<std::string(std::string_view)>& names);
// The run; never fails. Needs c.Services (its clock's zone).
RunView RunOf(const Context& c, const cues::Library& lib, const serviceplan::Service& service,
              const serviceplan::ServiceState& state);

// ---- Moving along the run ----

// The answer of every move and lead switch.
struct StepResult {
  std::optional<assistant::Entry> Entry{};  // none when the console didn't change
  stage::GoPlan Plan{};
  serviceplan::ServiceState State{};  // as stored after the move
  RunView Run{};
  std::string Warning{};  // the move's warnings joined by ". "
  bool OpenPanel = false;
};
void to_json(base::Json& j, const StepResult& v);
// The whole journal entry as the pages take it, null for none.
base::Json EntryOrNull(const std::optional<assistant::Entry>& e);

// The step a move goes to from the step at: "go", "back" or "jump" (to
// that step's id). The refusal is the sentence the page shows.
base::Result<int64_t> StepTarget(const std::vector<serviceplan::Step>& steps, std::string_view at,
                                 std::string_view how, std::string_view to);

// The move itself, from state (followed already) to the step at target in
// the service's run: with takes_back the current step's lead switches,
// newest first, and then its own entry are undone; then the target is
// planned, applied as one journal entry and recorded in golive.json and the
// cue log. how is "go", "back", "jump" or "prompt"; who names the person
// behind a move from a handoff link ("" for the page). A failure to plan or
// apply is an ErrStepPlan. Needs c.Services and c.Stage; called under Mu().
base::Result<StepResult> GoStep(const Context& c, const assistant::Context& ctx, const serviceplan::Service& service,
                                serviceplan::ServiceState state, int64_t target, std::string_view how,
                                bool takes_back, std::string_view who);

// A move asked for by a person or a device, refused when the asker saw an
// old position (at) or the move goes nowhere. Status 200 with the result,
// else the status and the error object. Called under Mu().
struct Stepped {
  int Status = 200;
  StepResult Result{};
  std::string Error{};              // the refusal's sentence
  std::optional<RunView> Run{};     // where the run stands, for a move refused
  bool WithPlan = false;            // a failure to plan or apply: its plan, maybe none
  std::optional<stage::GoPlan> Plan{};
};
// The error object of a refused move.
void to_json(base::Json& j, const Stepped& v);
Stepped StepFrom(const Context& c, const assistant::Context& ctx, const serviceplan::Service& service,
                 std::string_view how, std::string_view to, std::string_view at, std::string_view who);

// POST /api/golive/step and POST /api/golive/go (a due time point's Go).
void Step(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
void Go(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);

// Hands the song's lead to another of its leads (a path of the state's
// leads), as one journal entry that one undo takes back. Needs c.Services
// and c.Stage; called under Mu().
base::Result<StepResult> SwitchLead(const Context& c, const assistant::Context& ctx,
                                    const serviceplan::Service& service, std::string_view path);

// POST /api/golive/lead; GET and POST /api/golive/panel, POST
// /api/golive/press (a Go panel button), GET /api/golive/log.
void Lead(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
void PanelView(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
void PanelSave(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
void Press(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);
void Log(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);

// ---- The view and today's service ----

// The service a Go Live action acts on: the one of that id, or today's for
// "". False: the 404, 409 or plan store failure is answered. Needs
// c.Services; called under Mu().
std::optional<serviceplan::Service> GoService(const Context& c, httpd::ResponseWriter& w, std::string_view id,
                                              bool today_only);

// The next planned service after today.
struct UpcomingView {
  std::string ID{};
  std::string Title{};
  std::string Date{};
  std::string Time{};
  int64_t Steps = 0;
};
void to_json(base::Json& j, const UpcomingView& v);
std::optional<UpcomingView> UpcomingService(const Context& c, std::string_view today);

// GET /api/golive.
void View(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);

// The Go Live readiness check: false when the refusal (404) is written.
bool Ready(const Context& c, httpd::ResponseWriter& w);

// GET /api/golive and the moves.
admin::RouteGroup Register(Context c);

}  // namespace tovanel::showweb::golive
