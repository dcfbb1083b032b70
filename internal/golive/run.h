#pragma once
// Go Live: today's service run on the day with one GO. One Run per server,
// made by the composition root with what it works on, and shared by the
// Go Live page, the stage manager's Go link and the outside triggers (OSC,
// console buttons, the Stream Deck, MIDI), which use only the face below.
// The server's clock, not a device's, says which time point is due. A step
// is planned and carried out as one journal entry with its cue macros,
// then house music on SD card 2 and a backup; a step undone anywhere moves
// the show back the next time anyone reads it.
//
//   auto run = std::make_shared<golive::Run>(golive::Run::Parts{.Services = plans, .Stage = stage, ...});
//   auto moved = run->Step(ctx, {.How = "go", .At = at});     // today's service, from where the page saw it
//   if (!moved && base::As<golive::MoveErr>(moved.error())) ... // the move was refused, with where the run stands
//   else if (!moved) ...                                      // no service today, or the plans can't be read
//
// Locks: the step lock is Go Live's one lock, shared by every page, phone
// and trigger of one server and private to the Run. A move, a lead switch
// or a press takes it once, from its look-up of the service to its record
// in golive.json, so two GOs never interleave; a view holds it only while
// following undos and, when the next GO's plan held no longer stands (the
// plans or the show edited since, at start), while planning it again.
// Only under it is golive.json written. It comes before
// the plan store's, the macro manager's and the change service's own locks.
// No public method may be called under it (EXCLUDES), so none is entered
// twice; every helper that needs it says so (REQUIRES), and the compiler
// holds both to it. The reads that need none (find, edition, words) run
// with or without it.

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

#include "internal/assistant/context.h"
#include "internal/assistant/journal.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/cues/cue.h"
#include "internal/cues/library.h"
#include "internal/cues/log.h"
#include "internal/golive/live/state.h"
#include "internal/serviceplan/service.h"
#include "internal/stage/goplan/cuemacros.h"
#include "internal/stage/goplan/goplan.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::console {
class Backups;
}
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::stage {
class Service;
}

namespace tovanel::golive {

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

// ---- Refusals ----
// Each is one value; the pages recognise it with base::Is and answer with
// the error's own text (which may say more than the sentinel's).

// No service of that id, or none today (the words name the edition's plan).
inline const base::Error ErrNoService = base::NewError("there's no service planned for today");
// The service found isn't today's, for a due point's Go.
inline const base::Error ErrNotToday = base::NewError("that isn't today's service");
// The move goes nowhere (past the last step, before the first, a step gone).
inline const base::Error ErrNowhere = base::NewError("that cue isn't on the timeline any more");
// The time point or Go panel button is gone from the service.
inline const base::Error ErrPointGone = base::NewError("that time point isn't on today's timeline any more");
inline const base::Error ErrNoButton = base::NewError("that button isn't on the Go panel any more");
inline const base::Error ErrOnlySongLeads = base::NewError("only a song has leads");
// A press's plan didn't apply on the console (its text is the apply's).
inline const base::Error ErrApplyFailed = base::NewError("the plan wasn't applied");
// The plan changed since the asker read it.
inline const base::Error ErrPlanChanged = base::NewError("the plan changed on another device: here it is as it is now");
// The cue log is kept with the service plans, which aren't here.
inline const base::Error ErrNoLog =
    base::NewError("the service plan needs the assistant's journal (assistant.journal), where it's kept");

// The plan store or the live state couldn't be read or written: the cause
// is the store's error, which base::Is and base::As see through to.
struct StoreErr {
  base::Error Err{};
  std::string Message() const { return Err.Message(); }
};
// A failure of planning or applying that carries its plan, which the page
// shows beside the error.
struct PlanErr {
  base::Error Err{};
  std::optional<stage::goplan::GoPlan> Plan{};
  std::string Message() const { return Err.Message(); }
  // The error carrying this record; base::Is sees through to Err.
  base::Error Make() const;
};

// ---- The run as every device shows it ----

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

// The next planned service after today.
struct Upcoming {
  std::string ID{};
  std::string Title{};
  std::string Date{};
  std::string Time{};
  int64_t Steps = 0;
};
void to_json(base::Json& j, const Upcoming& v);

// The time point due now, with the words and plan of its Go (none while
// the console is still being read or the plan is refused).
struct Due {
  serviceplan::Point Point{};
  std::vector<std::string> Words{};
  std::optional<stage::goplan::GoPlan> Plan{};
};
// What the Go Live page polls: the server's time, today's service with
// its live state and run, the point due and the next, the rack lock, the
// opened rooms muted again, and on a day without a service the next one.
struct View {
  bool Enabled = false;  // false: no service plans here, and nothing else is set
  base::Time Now{};
  bool Locked = false;
  std::optional<serviceplan::Service> Service{};
  live::ServiceState State{};
  RunView Run{};
  std::optional<serviceplan::Point> Next{};
  std::optional<struct Due> Due{};
  std::vector<std::pair<std::string, std::string>> RoomAlerts{};  // path and name
  std::optional<struct Upcoming> Upcoming{};
  // What the page warns of the console, as a sentence: the last press not
  // confirmed, the console not answering or being read again; "" for none.
  std::string Console{};
};
void to_json(base::Json& j, const View& v);

// Where the run of the Go panel's service stands, for the stage manager's
// phone: none without a service.
struct Showing {
  base::Time Now{};
  std::optional<serviceplan::Service> Service{};
  RunView Run{};
};

// The Go panel as the page edits it: the service's buttons and state, the
// channels and macros a button can act on.
struct Panel {
  std::optional<serviceplan::Service> Service{};
  std::optional<live::ServiceState> State{};
  std::string Template{};  // the service's template's name, "" for none
  bool Locked = false;
  std::vector<stage::goplan::PanelChannel> Channels{};
  std::vector<std::pair<std::string, std::string>> Cues{};  // id and name
};
void to_json(base::Json& j, const Panel& v);

// A panel saved from an old version: the store's refusal (which base::Is
// sees through to), with the service as it is now.
struct StalePanelErr {
  base::Error Err{};
  serviceplan::Service Current{};
  std::string Message() const { return Err.Message(); }
};

// The cue log of a service, as stored: the show's record, not where it
// stands now. No service: an empty report.
struct CueLog {
  std::optional<serviceplan::Service> Service{};
  cues::Report Report{};
};

// ---- Moving along the run ----

// Which service a call acts on: the one of that id, or today's for "";
// with Panel, the Go panel's (today's, else the next, else the latest), as
// the stage manager's link and the triggers step it.
struct Which {
  std::string ID{};
  bool Panel = false;
};

// A move of the run: "go", "back" or "jump" (to that step's id), from the
// step at where the asker saw the run; an outside GO, with no at, is never
// stale. who names the person behind a move from a handoff link ("" for
// the page).
struct Move {
  struct Which Which{};
  std::string How{};
  std::string To{};
  std::optional<std::string> At{};
  std::string Who{};
};

// What a move, a lead switch, a due point's Go or a press did.
struct Moved {
  serviceplan::Service Service{};
  std::optional<assistant::Entry> Entry{};  // none when the console didn't change
  stage::goplan::GoPlan Plan{};
  live::ServiceState State{};         // as stored after it
  RunView Run{};                      // where the run stands now (not drawn for a press)
  std::string Warning{};              // what went wrong after the console change, in words
  bool OpenPanel = false;
  std::string Said{};  // the step's name, the lead's label or the button's label
};
// The answer of a move or lead switch as the pages take it.
void to_json(base::Json& j, const Moved& v);
// The whole journal entry as the pages take it, null for none.
base::Json EntryJSON(const std::optional<assistant::Entry>& e);

// A move refused, apart from its service's refusals: the asker saw an old
// position (live::ErrMoved) or the move goes nowhere (ErrNowhere
// with the sentence the page shows), each with where the run stands. A
// live state that can't be read is a StoreErr in Err; a failure to plan or
// apply is a PlanErr in Err, with its plan, maybe none. base::Is and
// base::As see through it to Err.
struct MoveErr {
  base::Error Err{};
  std::optional<RunView> Run{};  // where the run stands, for an old position or a move that goes nowhere
  std::string Message() const { return Err.Message(); }
  // The error carrying this record.
  base::Error Make() const;
};

// The lead a switch hands the song to: one of its leads' paths, or with a
// name its first lead whose label, then whose strip's console name, holds
// that name (any case, trimmed).
struct LeadPick {
  std::string Path{};
  std::optional<std::string> Name{};
};
// The Go panel button pressed: of that id, or with a name the first whose
// id or label (any case, trimmed) it is.
struct ButtonPick {
  std::string ID{};
  std::optional<std::string> Name{};
};

// ---- Go Live on one server ----

// "show" and "Set list" in the standard edition (or none), else "service"
// and "Service".
struct PlanWords {
  std::string Plan;
  std::string Page;
};

// The due point's refusals beside the plain ones: the service changed
// since the asker read it, the point was done, the run is on GO.
struct ChangedErr {
  serviceplan::Service Current{};
  std::string Message() const { return ErrPlanChanged.Message(); }
};
struct DoneErr {
  std::string Text{};
  live::ServiceState State{};
  std::string Message() const { return Text; }
};
struct RunningErr {
  std::string Text{};
  RunView Run{};
  std::string Message() const { return Text; }
};

struct RunForTests;
struct StepPlanned;

class Run {
 public:
  // What the run works on, handed in by the composition root.
  struct Parts {
    // The service plans with the cue library; absent: Go Live is off.
    std::shared_ptr<serviceplan::Store> Services{};
    // The stage service and its change service; absent: nothing is planned.
    std::shared_ptr<stage::Service> Stage{};
    std::optional<stage::goplan::GoMacros> Macros{};
    // Console backups; absent: a step's backup is a warning.
    std::shared_ptr<console::Backups> Backups{};
    // The edition's id; unset: the stage service's, else "standard".
    std::function<std::string()> Edition{};
    // Where the backups after a step run; none: a backup is taken in place.
    std::shared_ptr<Tasks> Background = std::make_shared<Tasks>();
    std::shared_ptr<base::Logger> Log{};
  };
  explicit Run(Parts parts);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // ---- What the pages read (a view holds the lock only while following undos) ----

  // Why Go Live can't run here (stage::ErrGoLiveNeeds' words), none when it can.
  base::Error Needs() const EXCLUDES(mu_);
  // The page's view; a plan store failure is its error.
  base::Result<golive::View> View() const EXCLUDES(mu_);
  // The Go panel's service's run, for the stage manager's phone.
  base::Result<Showing> Phone() const EXCLUDES(mu_);
  // The Go panel of the service of that id ("" for the panel's own).
  base::Result<golive::Panel> Panel(std::string_view service_id) const EXCLUDES(mu_);
  // Saves the service's panel seen at rev (in_template: its template's too):
  // the service as saved, or the store's refusal (a StalePanelErr for an
  // old version).
  base::Result<serviceplan::Service> SavePanel(std::string_view service_id, int64_t rev,
                                               const std::vector<serviceplan::Button>& buttons,
                                               bool in_template) const EXCLUDES(mu_);
  // The cue log of the service of that id ("" for the panel's own); ErrNoLog without service plans.
  base::Result<CueLog> Log(std::string_view service_id) const EXCLUDES(mu_);

  // ---- What moves the run (each takes the step lock once) ----

  // A move; the service's refusal (ErrNoService, ErrNotToday, a StoreErr)
  // is the error as it is, the move's own a MoveErr. Every press (a move,
  // an Undo, a lead switch, a Go panel button) first reads again what the
  // console never read back of the last one, and is refused with
  // assistant::ErrLastUnconfirmed while it doesn't answer.
  base::Result<Moved> Step(const assistant::Context& ctx, const Move& move) const EXCLUDES(mu_);
  // As Step, and landed runs on the move made, still under the step lock
  // and before the next GO is planned: what must keep the moves' order
  // (an outside GO's song tempo, which two quick GOs or a page's GO in
  // between would otherwise set out of turn). It must not call the run.
  base::Result<Moved> Step(const assistant::Context& ctx, const Move& move,
                           const std::function<void(Moved& done)>& landed) const EXCLUDES(mu_);
  // Takes the run's newest move back as one step: the move the asker saw
  // at where the run stands (at), with its journal entry (0 for a move that
  // changed nothing on the console). Its lead switches and its own entry
  // are undone, and what it took back first (a Back, a jump to the step on
  // now or before it) is put back, so the run, the console and the cue log
  // stand where the move began. Refused as a move is, with a MoveErr, when
  // the asker saw another position or another move (live::ErrMoved,
  // with the run); an undo the console refuses is a MoveErr too, what was
  // undone before it staying undone; what couldn't be put back is a warning.
  base::Result<Moved> Undo(const assistant::Context& ctx, const struct Which& which, std::string_view at,
                           int64_t entry) const EXCLUDES(mu_);
  // An undo of that journal entry asked elsewhere (Recent changes): when it
  // is the own entry of the move the run of the service in use stands on,
  // that move's Undo as above, so a Back's or a jump's undo puts back what
  // it took back too; none for any other entry, which the journal undoes
  // as any change.
  std::optional<base::Result<Moved>> UndoEntry(const assistant::Context& ctx, int64_t entry) const EXCLUDES(mu_);
  // A due time point's Go on today's service, seen at revision rev.
  // Refusals: the service's; ChangedErr; ErrPointGone; DoneErr; RunningErr
  // while the run is on GO; a StoreErr; a PlanErr, else a step's own.
  base::Result<Moved> DuePoint(const assistant::Context& ctx, std::string_view service_id, std::string_view point_id,
                               int64_t rev) const EXCLUDES(mu_);
  // Hands the song's lead to another of its leads, as one journal entry
  // that one undo takes back.
  base::Result<Moved> Lead(const assistant::Context& ctx, const struct Which& which, const LeadPick& lead) const
      EXCLUDES(mu_);
  // Presses a Go panel button, with the lead chosen ("" for the button's
  // own): one journal entry and a line of the cue log. Refusals: the
  // service's; ErrNoButton; ErrOnlySongLeads; a PlanErr with its plan
  // (ErrApplyFailed when the console refused it or, for a button that
  // writes nothing, is known gone; assistant::ErrLastUnconfirmed with no
  // plan while the last press isn't read back and the console doesn't
  // answer); a StoreErr.
  base::Result<Moved> Press(const assistant::Context& ctx, const struct Which& which, const ButtonPick& button,
                            std::string_view lead) const EXCLUDES(mu_);

  // ---- Small reads ----

  // The service a call acts on, read without the lock (a move reads it
  // again under it). Refusals: ErrNoService (with the page's sentence),
  // ErrNotToday (today_only), a StoreErr.
  base::Result<serviceplan::Service> Service(const struct Which& which, bool today_only = false) const
      EXCLUDES(mu_) {
    return find(which, today_only);
  }
  // The edition's id: the one handed in, else the stage service's; "" for neither.
  std::string Edition() const EXCLUDES(mu_) { return edition(); }
  // The rack lock, the macros' or the stage's.
  bool RackLocked() const EXCLUDES(mu_);
  const std::shared_ptr<base::Logger>& Logger() const EXCLUDES(mu_) { return parts_.Log; }

 private:
  friend struct RunForTests;

  // Reads that take no lock and run under it too: the service a call acts
  // on, the edition and what a plan is called and the page it is planned on.
  base::Result<serviceplan::Service> find(const struct Which& which, bool today_only) const;
  std::string edition() const;
  PlanWords words() const;

  base::Result<live::ServiceState> followUndos(std::string_view service_id, bool log) const REQUIRES(mu_);
  // The state with the move the journal holds and golive.json doesn't (the
  // engine stopped between the two) recorded; as it was when there's none.
  base::Result<live::ServiceState> recordCutOff(std::string_view service_id, live::ServiceState state,
                                                const assistant::Journal& journal) const REQUIRES(mu_);
  // followUndos under the lock, for the reads: a step taking its own entry
  // back is then never unwound twice.
  base::Result<live::ServiceState> followedState(std::string_view service_id) const EXCLUDES(mu_);
  // View::Console's words, from what the run and the change service know
  // already: nothing is asked of the console.
  std::string consoleWords() const EXCLUDES(mu_);
  // Undo on the service found.
  base::Result<Moved> undoMove(const assistant::Context& ctx, const serviceplan::Service& found, std::string_view at,
                               int64_t entry) const REQUIRES(mu_);
  base::Result<Moved> stepFrom(const assistant::Context& ctx, const serviceplan::Service& service,
                               const Move& move) const REQUIRES(mu_);
  // ahead: the target's plan made beforehand (armed), for a GO whose last
  // press is read back already; none plans it here.
  base::Result<Moved> step(const assistant::Context& ctx, const serviceplan::Service& service,
                           const std::vector<serviceplan::Step>& steps, live::ServiceState state, int64_t target,
                           std::string_view how, bool takes_back, std::string_view who,
                           StepPlanned* ahead = nullptr) const REQUIRES(mu_);
  // The next GO, planned ahead (run_internal.h).
  struct Armed;
  // Plans the GO after where the run of which stands and holds it with
  // the versions of what it read, in place of the one held before; holds
  // nothing when the console's copy isn't confirmed (the last press not
  // read back, the cache not ready), for a step whose plan can't say what
  // it follows from (the rooms, the mains, house music, a time point) or
  // one a lock left a write out of. Called whenever a press has landed.
  void arm(const struct Which& which) const REQUIRES(mu_);
  // The move sent with the plan held for it: none when none is held for
  // it or anything the plan read changed since (the move is then planned
  // afresh). The held plan goes either way.
  std::optional<base::Result<Moved>> armedGo(const assistant::Context& ctx, const Move& move) const REQUIRES(mu_);
  // Whether nothing the held plan read has changed since: the store's
  // versions, the console where the plan follows from it, the band file
  // and the mix types a lead's plan read, no lock over a write and, dated,
  // today's date (which a GO naming no service finds its service by).
  bool stands(const Armed& armed, bool dated) const REQUIRES(mu_);
  // Plans the GO of the service's run again unless the plan held for it
  // stands: a view's part, so that an edit or a start is planned before
  // the next GO.
  void rearm(const std::string& service_id) const EXCLUDES(mu_);
  base::Result<Moved> switchLead(const assistant::Context& ctx, const serviceplan::Service& service,
                                 const LeadPick& lead) const REQUIRES(mu_);
  // A plan carried out: its journal entry, none when the console didn't
  // change, and what failed after the console change, in words ("" for
  // nothing): the step is done, with a warning. A plan that writes nothing
  // is refused with assistant::ErrConsoleGone while the console is known
  // gone and silent, as the change service refuses one that writes.
  struct Applied {
    std::optional<assistant::Entry> Entry{};
    std::string Warning{};  // the warnings joined by "; "
  };
  base::Result<Applied> apply(const assistant::Context& ctx, std::string_view actor, std::string_view reason,
                              stage::goplan::GoPlan& plan) const REQUIRES(mu_);
  // Reads again what the console never read back of the run's last press
  // (last_), so the plan made next starts from what the console holds:
  // assistant::ErrLastUnconfirmed, naming that press, while it doesn't
  // answer, nothing changed. What a press made becomes the last with
  // pressed.
  base::Error confirmLast(const assistant::Context& ctx) const REQUIRES(mu_);
  void pressed(std::vector<int64_t> entries, std::string what) const REQUIRES(mu_);

  const Parts parts_;
  // Guards the run of each service: held from a move's look-up of the
  // service to its record in golive.json, so two GOs never interleave.
  // Not re-entrant.
  mutable base::Mutex mu_;
  // The live states as a move writes them: only under the lock.
  serviceplan::Store* const states_ GUARDED_BY(mu_);
  // The journal entries of the run's last press (a move with its undos, a
  // lead switch, a Go panel button, an Undo) and its name. Memory is
  // enough: a start reads the whole console into the cache again.
  mutable std::vector<int64_t> last_ GUARDED_BY(mu_);
  mutable std::string last_what_ GUARDED_BY(mu_);
  // The next GO's plan made when it became next; none while nothing is.
  mutable std::shared_ptr<Armed> armed_ GUARDED_BY(mu_);
};

}  // namespace tovanel::golive
