#pragma once
// Go Live's run: today's service on the day. The server's clock, not a
// device's, says which time point is due; a step is planned (PlanGoStep)
// and carried out (ApplyGoPlanAs) as one journal entry with its cue macros,
// house music on SD card 2 and a backup; a step undone anywhere moves the
// show back the next time anyone reads it (FollowUndos).
//
//   auto go = std::make_shared<stage::GoLive>();       // one per server, made by the composition root
//   go->Services = plans; go->Stage = stage; go->Macros = stage::GoMacrosOf(manager);
//
//   auto moved = stage::MoveGoLive(*go, ctx, "", "go", "", at, "");   // takes the step lock
//   stage::GoLive::Hold hold(*go);                                     // or holds it across several:
//   auto state = stage::FollowUndos(*go, service.ID);
//   auto planned = stage::PlanGoStep(*go, lib, service, state.first, step);
//   auto [entry, err] = stage::ApplyGoPlanAs(*go, ctx, who, "GO: " + step.Name, *planned.Plan);
//   if (stage::GoFailed(entry, err)) ...                  // else err's text is a warning
//
// Locks: GoLive's step lock is Go Live's one lock, shared by every page,
// phone and trigger of one server, private to GoLive and taken through
// GoLive::Hold. A move, a lead switch or a press takes it once, around its
// look-up of the service and its record in golive.json (the functions
// marked EXCLUDES below); the view and a phone's state hold it only while
// following undos. It comes before the plan store's, the macro manager's
// and the change service's own locks; the functions marked REQUIRES never
// take it themselves, and the compiler holds both to it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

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
namespace tovanel::macros {
class Manager;
}
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::stage {

class Service;

// A macro's end values, and whether they can be set in one go (a snap
// without a fade): then they join the step's own journal entry.
struct GoSnapped {
  std::vector<assistant::SetRequest> Changes{};
  bool InOneGo = false;
};

// The macro manager as Go Live reaches it; every field must be set.
struct GoMacros {
  // Unknown id: "no such cue: choose another on the Go panel or the timeline".
  std::function<base::Result<GoSnapped>(std::string_view id)> Snap{};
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
std::optional<GoMacros> GoMacrosOf(std::shared_ptr<macros::Manager> m);

// Work that outlives the request that started it (the backup after a
// step): each runs on a thread of its own, ended and joined when this goes,
// so a server that stops never leaves one behind.
class GoTasks {
 public:
  GoTasks() = default;
  GoTasks(const GoTasks&) = delete;
  GoTasks& operator=(const GoTasks&) = delete;
  ~GoTasks();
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

// Go Live on one server: the services it works on and its one lock.
// Made once by the composition root and shared by the pages, the stage
// manager's link and the outside triggers; not copied.
struct GoLive {
  // The service plans with the cue library; absent: Go Live is off.
  std::shared_ptr<serviceplan::Store> Services{};
  // The stage service and its change service; absent: nothing is planned.
  std::shared_ptr<stage::Service> Stage{};
  std::optional<GoMacros> Macros{};
  // Console backups; absent: a step's backup is a warning.
  std::shared_ptr<console::Backups> Backups{};
  // The edition's id; unset: the stage service's, else "standard".
  std::function<std::string()> Edition{};
  // Where the backups after a step run; none: a backup is taken in place.
  std::shared_ptr<GoTasks> Tasks = std::make_shared<GoTasks>();
  std::shared_ptr<base::Logger> Log{};

  // The step lock as the annotations name it (REQUIRES(c.StepLock())):
  // const, so it is taken only through a Hold.
  const base::Mutex& StepLock() const RETURN_CAPABILITY(mu_) { return mu_; }

  // Holds the step lock for its scope: a caller that looks the service up
  // and steps it in one go (the stage manager's link, the triggers).
  class SCOPED_CAPABILITY Hold {
   public:
    explicit Hold(const GoLive& c) ACQUIRE(c.mu_) : lock_(c.mu_) {}
    ~Hold() RELEASE() {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    base::MutexLock lock_;
  };

 private:
  // Guards the run of the service: held from a move's look-up of the
  // service to its record in golive.json, so two GOs never interleave.
  // Not re-entrant.
  mutable base::Mutex mu_{};
};

// ---- Go Live's refusals ----
// Each is one value; the pages recognise it with base::Is and answer with
// the error's own text (which may say more than the sentinel's).

// No service of that id, or none today (the words name the edition's plan).
inline const base::Error ErrGoNoService = base::NewError("there's no service planned for today");
// The service found isn't today's, for a due point's Go.
inline const base::Error ErrGoNotToday = base::NewError("that isn't today's service");
// The move goes nowhere (past the last step, before the first, a step gone).
inline const base::Error ErrGoNowhere = base::NewError("that cue isn't on the timeline any more");
// The time point or Go panel button is gone from the service.
inline const base::Error ErrGoPointGone = base::NewError("that time point isn't on today's timeline any more");
inline const base::Error ErrGoNoButton = base::NewError("that button isn't on the Go panel any more");
inline const base::Error ErrGoOnlySongLeads = base::NewError("only a song has leads");
// A press's plan didn't apply on the console (its text is the apply's).
inline const base::Error ErrGoApplyFailed = base::NewError("the plan wasn't applied");
// The plan changed since the asker read it.
inline const base::Error ErrGoPlanChanged =
    base::NewError("the plan changed on another device: here it is as it is now");

// The plan store or the live state couldn't be read or written: the cause
// is the store's error, which base::Is and base::As see through to.
struct GoStoreErr {
  base::Error Err{};
  std::string Message() const { return Err.Message(); }
};
base::Error GoStoreFailed(const base::Error& err);

// ---- Applying a plan ----

// The plan was applied (or changed nothing on the console) and something
// after the console change failed: the step is done, with a warning.
struct GoAfterErr {
  std::string Text{};  // the warnings joined by "; "
  std::string Message() const { return Text; }
};

// A failure of planning or applying that carries its plan, which the page
// shows beside the error.
struct ErrGoStepPlan {
  base::Error Err{};
  std::optional<stage::GoPlan> Plan{};
  std::string Message() const { return Err.Message(); }
  // The error carrying this record; base::Is sees through to Err.
  base::Error Make() const;
};

// The macro's name, "" without a macro manager or such a macro.
std::string GoCueName(const std::optional<GoMacros>& macros, std::string_view id);

// The plan's cue macros: the snapshot ones merged into its changes (their
// end values appended), the others to run. Both in cue order.
struct GoCued {
  std::vector<std::string> Run{};
  std::vector<std::string> Merged{};
};
base::Result<GoCued> GoWithCues(const std::optional<GoMacros>& macros, stage::GoPlan& plan);

// Carries the plan out: its changes with the merged cue macros as one
// journal entry (recorded for actor, "" for the change service's own) with
// the reason, then the macros that play over time, then SD card 2, then a
// backup in the background. The entry is none when nothing changed on the
// console. An error that isn't a GoAfterErr means nothing was applied.
// Needs c.Stage.
std::pair<std::optional<assistant::Entry>, base::Error> ApplyGoPlanAs(const GoLive& c, const assistant::Context& ctx,
                                                                      std::string_view actor, std::string_view reason,
                                                                      stage::GoPlan& plan) REQUIRES(c.StepLock());
// The same under the change service's own actor.
std::pair<std::optional<assistant::Entry>, base::Error> ApplyGoPlan(const GoLive& c, const assistant::Context& ctx,
                                                                    std::string_view reason, stage::GoPlan& plan)
    REQUIRES(c.StepLock());
// Whether the apply failed: an error, no entry, and no GoAfterErr in it.
bool GoFailed(const std::optional<assistant::Entry>& entry, const base::Error& err);

// ---- Planning a step ----

struct GoStepPlanned {
  cues::Changes Changes{};  // the cue's, or only Do = shutdown for a shutdown
  std::optional<stage::GoPlan> Plan{};
  base::Error Err{};  // may come with a plan (a monitor mix would change)
};
// One step as a plan, nothing written: a cue step through the cue planner,
// a time point's step through its actions. With words_after (a GO), the
// plan's lines and levels are left to its Later (stage::WordsNow). Needs
// c.Stage.
GoStepPlanned PlanGoStep(const GoLive& c, const cues::Library& lib, const serviceplan::Service& service,
                         const serviceplan::ServiceState& state, const serviceplan::Step& step,
                         bool words_after = false);
// The same with the step's cue from the library already in hand (null: the
// library has none of that id).
GoStepPlanned PlanGoStep(const GoLive& c, const cues::Cue* cue, const serviceplan::Service& service,
                         const serviceplan::ServiceState& state, const serviceplan::Step& step, bool words_after);

// ---- Following undos ----

// The service's live state with every step whose journal entry was undone
// elsewhere taken back; written only when something was. Needs c.Services.
std::pair<serviceplan::ServiceState, base::Error> FollowUndos(const GoLive& c, std::string_view service_id)
    REQUIRES(c.StepLock());
// The same with an empty cue log unless an undo moved the state: what a
// step reads before its writes, which never reads the log.
std::pair<serviceplan::ServiceState, base::Error> FollowUndosToStep(const GoLive& c, std::string_view service_id)
    REQUIRES(c.StepLock());

// ---- The run of a service ----

// One step as the pages see it.
struct GoStepView {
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
struct GoAnchorView {
  std::string ID{};
  std::string Name{};
  std::string Time{};
  base::Time At{};
};

struct GoLeadView {
  std::string Label{};
  std::string Path{};
  bool On = false;
};

// Where a service's one-GO run stands.
struct GoRunView {
  std::string At{};
  int64_t Position = 0;
  int64_t Count = 0;
  std::optional<GoStepView> Section{};
  std::optional<GoStepView> Prev{};
  std::optional<GoStepView> Current{};
  std::optional<GoStepView> Next{};
  std::vector<GoStepView> After{};
  std::optional<GoAnchorView> Anchor{};
  std::vector<GoStepView> Steps{};
  std::string Lead{};
  std::vector<GoLeadView> Leads{};
  int64_t Log = 0;
  std::optional<cues::LogEntry> Last{};
};

void to_json(base::Json& j, const GoStepView& v);
void to_json(base::Json& j, const GoAnchorView& v);
void to_json(base::Json& j, const GoLeadView& v);
void to_json(base::Json& j, const GoRunView& v);

// The changes the step's library cue makes, and whether the step is
// summarised by a cue at all (a cue step always is).
std::pair<cues::Changes, bool> GoStepChanges(const cues::Library& lib, const serviceplan::Step& step);
// The same with the step's cue in hand (null when the library has none).
std::pair<cues::Changes, bool> GoStepChanges(const cues::Cue* cue, const serviceplan::Step& step);
// What the step does, in words.
std::string GoStepSummary(const cues::Library& lib, const serviceplan::Service& service, const serviceplan::Step& step,
                          const std::function<std::string(std::string_view)>& names);
// The run; never fails. Needs c.Services (its clock's zone).
GoRunView GoRunOf(const GoLive& c, const cues::Library& lib, const serviceplan::Service& service,
                  const serviceplan::ServiceState& state);

// ---- Moving along the run ----

// The answer of every move and lead switch.
struct GoStepResult {
  std::optional<assistant::Entry> Entry{};  // none when the console didn't change
  stage::GoPlan Plan{};
  serviceplan::ServiceState State{};  // as stored after the move
  GoRunView Run{};
  std::string Warning{};  // the move's warnings joined by ". "
  bool OpenPanel = false;
};
void to_json(base::Json& j, const GoStepResult& v);
// The whole journal entry as the pages take it, null for none.
base::Json GoEntryJSON(const std::optional<assistant::Entry>& e);

// The step a move goes to from the step at: "go", "back" or "jump" (to
// that step's id). The refusal is the sentence the page shows.
base::Result<int64_t> GoStepTarget(const std::vector<serviceplan::Step>& steps, std::string_view at,
                                   std::string_view how, std::string_view to);

// The move itself, from state (followed already) to the step at target in
// the service's run, steps (its Sequence, made once by the caller): with
// takes_back the current step's lead switches, newest first, and then its
// own entry are undone; then the target is planned, applied as one journal
// entry and recorded in golive.json and the cue log. how is "go", "back", "jump" or "prompt"; who names the person
// behind a move from a handoff link ("" for the page). A failure to plan or
// apply is an ErrGoStepPlan. Needs c.Services and c.Stage.
base::Result<GoStepResult> GoStep(const GoLive& c, const assistant::Context& ctx, const serviceplan::Service& service,
                                  const std::vector<serviceplan::Step>& steps, serviceplan::ServiceState state,
                                  int64_t target, std::string_view how, bool takes_back, std::string_view who)
    REQUIRES(c.StepLock());

// A move asked for by a person or a device, refused when the asker saw an
// old position (at: serviceplan::ErrMoved) or the move goes nowhere
// (ErrGoNowhere with the sentence the page shows). A live state that can't
// be read is a GoStoreErr; a failure to plan or apply comes with its plan,
// maybe none.
struct GoStepped {
  GoStepResult Result{};
  base::Error Err{};               // none: the move was made
  std::optional<GoRunView> Run{};  // where the run stands, for a move refused
  bool WithPlan = false;           // a failure to plan or apply: its plan, maybe none
  std::optional<stage::GoPlan> Plan{};
};
GoStepped GoStepFrom(const GoLive& c, const assistant::Context& ctx, const serviceplan::Service& service,
                     std::string_view how, std::string_view to, std::string_view at, std::string_view who)
    REQUIRES(c.StepLock());

// Hands the song's lead to another of its leads (a path of the state's
// leads), as one journal entry that one undo takes back. Needs c.Services
// and c.Stage.
base::Result<GoStepResult> SwitchGoLead(const GoLive& c, const assistant::Context& ctx,
                                        const serviceplan::Service& service, std::string_view path)
    REQUIRES(c.StepLock());

// ---- Today's service ----

// "show" and "Set list" in the standard edition (or none), else "service"
// and "Service": what a plan is called and the page it is planned on.
struct GoPlanWords {
  std::string Plan;
  std::string Page;
};
GoPlanWords PlanWordsOf(const GoLive& c);

// The service a Go Live action acts on: the one of that id, or today's for
// "". Refusals: ErrGoNoService, ErrGoNotToday (today_only), each with the
// page's sentence; a plan store failure is a GoStoreErr. Needs c.Services.
// Takes no lock: it only reads, and a move looks the service up again under
// the step lock.
base::Result<serviceplan::Service> GoService(const GoLive& c, std::string_view id, bool today_only);

// The next planned service after today.
struct GoUpcoming {
  std::string ID{};
  std::string Title{};
  std::string Date{};
  std::string Time{};
  int64_t Steps = 0;
};
void to_json(base::Json& j, const GoUpcoming& v);
std::optional<GoUpcoming> GoUpcomingService(const GoLive& c, std::string_view today);

// ---- What the pages, the phones and the triggers ask for (each takes the step lock) ----

// FollowUndos under the step lock, for a view that only reads.
std::pair<serviceplan::ServiceState, base::Error> FollowUndosLocked(const GoLive& c, std::string_view service_id)
    EXCLUDES(c.StepLock());

// A move of the service of that id ("" for today's): GoService's refusal,
// or the move as GoStepFrom has it.
base::Result<GoStepped> MoveGoLive(const GoLive& c, const assistant::Context& ctx, std::string_view service_id,
                                   std::string_view how, std::string_view to, std::string_view at, std::string_view who)
    EXCLUDES(c.StepLock());

// What a move, a lead switch or a press was made on.
struct GoMoved {
  serviceplan::Service Service{};
  GoStepResult Result{};
};

// A due time point's Go on today's service, seen at revision rev. Refusals:
// GoService's; GoChangedErr (the service as it is now); ErrGoPointGone;
// GoDoneErr (with the state); GoRunningErr while the run is on GO (with
// the run); a live state that can't be read is a GoStoreErr; a failure to
// plan or apply is an ErrGoStepPlan, others GoStep's own.
base::Result<GoMoved> GoDuePoint(const GoLive& c, const assistant::Context& ctx, std::string_view service_id,
                                 std::string_view point_id, int64_t rev) EXCLUDES(c.StepLock());

struct GoChangedErr {
  serviceplan::Service Current{};
  std::string Message() const { return ErrGoPlanChanged.Message(); }
};
struct GoDoneErr {
  std::string Text{};
  serviceplan::ServiceState State{};
  std::string Message() const { return Text; }
};
struct GoRunningErr {
  std::string Text{};
  GoRunView Run{};
  std::string Message() const { return Text; }
};

// SwitchGoLead on the service of that id ("" for today's), after
// GoService's refusal.
base::Result<GoMoved> SwitchGoLeadOf(const GoLive& c, const assistant::Context& ctx, std::string_view service_id,
                                     std::string_view path) EXCLUDES(c.StepLock());

// A Go panel button pressed: one journal entry and a line of the cue log.
struct GoPressed {
  serviceplan::Service Service{};
  std::optional<assistant::Entry> Entry{};
  stage::GoPlan Plan{};
  serviceplan::ServiceState State{};  // as stored after the press
  std::string Warning{};
};
// Presses the button of that id on the service of that id ("" for
// today's), with the lead chosen ("" for the button's own). Refusals:
// GoService's; ErrGoNoButton; ErrGoOnlySongLeads; a failure to plan or
// apply is an ErrGoStepPlan with its plan; the live state's store a
// GoStoreErr.
base::Result<GoPressed> PressGoButton(const GoLive& c, const assistant::Context& ctx, std::string_view service_id,
                                      std::string_view button_id, std::string_view lead) EXCLUDES(c.StepLock());

// CueNamer with c's stage service and macros.
std::function<std::string(std::string_view)> GoNamer(const GoLive& c);

}  // namespace tovanel::stage
