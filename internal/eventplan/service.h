#pragma once
// The events edition on the stage: one Service per web server, made by the
// composition root from the one events store (events.json beside
// services.json), the stage service whose band file in use is the event's
// setup, the Mic Check's listening session and the feedback guard. The
// events pages and any trigger from outside use only the face below.
//
//   auto events = std::make_shared<eventplan::Service>(eventplan::Service::Parts{.Stage = stage, .Events = store});
//   auto went = events->Go(ctx, {.EventID = "2026-06-20", .SegmentID = "s1", .Rev = 3});
//   if (!went && base::Is(went.error(), eventplan::ErrDoneAlready)) ...  // another device was first
//   auto on = events->PutSetupOnStage("my-smith-wedding", "2026-06-20");
//   auto pdf = events->PrintRunOfShow("2026-06-20", "A4");
//
// Every call reads the stage afresh; the refusals are the sentinels below,
// the store's and the records of live.h and check.h, told apart with
// base::Is and base::As.
//
// Locks: the live lock is the events edition's own, private to the Service.
// A GO, a switch of the Live page and a trim each take it once, from the
// room they plan in to the live state stored after the console took the
// change, so two of them never interleave: the second plans from what the
// first left on the console and in the store. It comes before the store's
// and the change service's own locks; the Mic Check's session is never
// taken under it. No public method may be called under it (EXCLUDES); the
// helpers that need it say so (REQUIRES), and only under it is the live
// state written.
//
// The next GO is planned ahead under the live lock as soon as a GO, a
// switch or a trim has landed, and at a look at the Live page when what
// that plan read has moved (the run of show edited, at start), and held
// with what it read. A GO of that segment sends the writes it holds while
// all of it stands, and plans afresh otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/assistant/context.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/eventplan/check.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/live.h"
#include "internal/eventplan/sound.h"
#include "internal/stage/patch/assign.h"
#include "internal/stage/roster/bandhome.h"

namespace tovanel::base {
class Logger;
}
namespace tovanel::stage {
class Service;
}
namespace tovanel::feedback {
struct Engine;
}

namespace tovanel::eventplan {

class Store;

// ---- Refusals ----

inline constexpr std::string_view kNoEventStore =
    "the run of show is kept next to the assistant's undo history (assistant.journal): turn that on in the config";
inline const base::Error ErrNoStore = base::NewError(std::string(kNoEventStore));
inline const base::Error ErrNoLive =
    base::NewError("the Live page needs the state cache and the assistant (both on by default)");
inline const base::Error ErrRunChanged =
    base::NewError("the run of show changed on another device: here it is as it is now");
inline const base::Error ErrNoSegment = base::NewError("that segment isn't in the run of show any more");
inline const base::Error ErrNotSpeech = base::NewError("that isn't one of the setup's speech mics");
inline const base::Error ErrTrimStep = base::NewError("a trim goes 1 dB at a time");
inline const base::Error ErrTrimUnread = base::NewError("Tovanel hasn't read this mic's trim yet");
inline const base::Error ErrNoGuard = base::NewError("the feedback guard isn't running");
inline const base::Error ErrNoStage =
    base::NewError("putting a setup on stage needs the state cache and the assistant (both on by default)");
inline const base::Error ErrNoOwnSetup = base::NewError("this template has no setup of its own: choose one on Stage");
inline const base::Error ErrCheckNeeds =
    base::NewError("Mic Check needs the state cache and the assistant (both on by default)");
// The same want where the line check itself is not asked (marks, a swap's
// undo).
inline const base::Error ErrCheckNeedsStage = base::NewError("Mic Check needs the state cache and the assistant");
inline const base::Error ErrInputGone = base::NewError("that input isn't in the setup any more");
inline const base::Error ErrNoCheckMeters = base::NewError(
    "the meters aren't coming in from the WING, so Tovanel can't listen: check the Back Panel, or mark each mic by "
    "ear");
inline const base::Error ErrNotListening = base::NewError("not listening to that mic: start again");
inline const base::Error ErrChooseChannel = base::NewError("choose the mic and the channel it answered on");
inline const base::Error ErrNoSwap = base::NewError("there's no such swap");
inline const base::Error ErrSwapUndone = base::NewError("that swap was undone already");
inline const base::Error ErrSwapMoved =
    base::NewError("the setup has changed since the swap: check the inputs on the Patch Bay");

// The name (band) of the band file on stage, "" without a stage, a band
// file or when it doesn't load.
std::string CurrentSetupName(const stage::Service* stage);
// The setup on stage sorted into speech, panel, music and mics; four empty
// lists without a band file or when it doesn't load.
eventplan::Setup SetupOnStage(const stage::Service* stage);

// The events pages' view: the runs of show and templates, the day and time
// by the store's clock, the setup on stage and the rack lock.
struct PlansView {
  eventplan::View View{};
  base::Time Now{};  // local
  std::string SetupName{};
  bool Locked = false;
};

struct SetupPut {
  std::string Band{};  // the setup's band name
  std::string File{};  // its band file in the own templates' folder
  bool Existed = false;
  // The patch bay's quiet assignment of its inputs to the nearest stage
  // box, when one was made.
  std::optional<stage::patch::Assigned> Assigned{};
};

// The printer failed to lay out the sheet: the server's own failure, not
// the request's.
struct PrintFailed {
  std::string Why{};
  std::string Message() const { return Why; }
};

// A template name another own template has: ErrTemplateExists, which
// base::Is sees through to, with that template (the page offers to
// replace it).
struct TemplateTaken {
  eventplan::Template Current{};
  std::string Message() const { return ErrTemplateExists.Message(); }
};

struct PrintedRun {
  eventplan::Event Event{};
  std::string PDF{};
};

struct ServiceForTests;

class Service {
 public:
  // What the events edition works on, handed in by the composition root.
  struct Parts {
    // The stage service: its rack lock, its band file in use (the event's
    // setup), its assistant and meters; may be absent.
    std::shared_ptr<stage::Service> Stage{};
    // The events store; absent: every call fails with ErrNoStore.
    std::shared_ptr<eventplan::Store> Events{};
    // Where band files go and how one is put on stage.
    stage::roster::BandHome Home{};
    std::shared_ptr<base::Logger> Log{};
    // Ends a macro still playing before a live plan goes to the console;
    // may be absent (no macros).
    std::function<void()> FinishPlaying{};
    // The Mic Check's listening session, one per web server.
    std::shared_ptr<MicCheck> Check = std::make_shared<MicCheck>();
    // The feedback guard: the Live page's per-mic switch; absent when the
    // engine runs none.
    std::shared_ptr<feedback::Engine> Guard{};
  };
  explicit Service(Parts parts);
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // ---- Small reads ----

  // The store, for what the plan pages read and edit of the runs of show,
  // the settings and own templates (it checks and locks each itself);
  // ErrNoStore without one.
  base::Result<eventplan::Store*> Events() const EXCLUDES(mu_);
  // The stage's rack lock holds the plans (never the show).
  bool RackLocked() const EXCLUDES(mu_);
  const std::shared_ptr<base::Logger>& Logger() const EXCLUDES(mu_) { return parts_.Log; }
  // The events pages' view; ErrNoStore, the store's error.
  base::Result<PlansView> Plans() const EXCLUDES(mu_);
  // The folder the template set-ups write to: "my-templates" in the bands
  // folder (the configuration's, else beside events.json).
  std::string TemplateBandsDir() const EXCLUDES(mu_);

  // ---- Own templates with the setup on stage, and the print ----

  // Keeps the event as an own template with the band file on stage (none
  // when there is none or it doesn't load): Store::SaveTemplate, whose
  // name taken answers a TemplateTaken.
  base::Result<eventplan::Template> SaveTemplate(std::string_view event_id, std::string_view name, bool replace) const
      EXCLUDES(mu_);
  // The template's setup put on stage as a band file of its own, named for
  // the template and the event's date (the template alone without an
  // event): created whole (a temporary file linked into place, never over
  // another), so two set-ups at once write it once and the stage never
  // loads half a file; one already there is used as it stands. Its inputs
  // then go to the nearest stage box as for any band put on stage.
  // ErrNoStage without the stage.
  base::Result<SetupPut> PutSetupOnStage(std::string_view template_id, std::string_view event_id) const EXCLUDES(mu_);
  // The event's run of show on the setup on stage as a PDF on the paper
  // (letter unless A4); a PrintFailed record when the printer failed.
  base::Result<PrintedRun> PrintRunOfShow(std::string_view event_id, std::string_view paper) const EXCLUDES(mu_);

  // ---- The live run of show (each change takes the live lock once) ----

  // The live view at the store's clock; what was put back by hand on the
  // console is forgotten on disk at once. ErrNoStore, ErrNoLive without a
  // stage or its assistant, the band file's error, the store's.
  base::Result<LiveNow> Live() const EXCLUDES(mu_);
  // One GO of a segment: the segment claimed in the store's memory (which
  // decides between two devices), its plan to the console, and only then
  // events.json written with the mark, the cue line and the live state; a
  // console change that fails takes the claim back. Refusals: the room's;
  // StaleRun (ErrRunChanged); ErrNoSegment; ErrDoneAlready (as "<name> was
  // done already"); ConsoleFailed with its plan; the store's.
  base::Result<LiveChange> Go(const assistant::Context& ctx, const GoRequest& go) const EXCLUDES(mu_);
  // One of the Live page's switches, through the same apply path as a GO:
  // ErrNotSpeech for a mic that isn't one of the setup's speech mics.
  base::Result<LiveChange> Switch(const assistant::Context& ctx, const LiveSwitch& what) const EXCLUDES(mu_);
  // A speech mic's trim a decibel (step 1 or -1) from where it stands
  // within kTrimMax of its soundcheck level, or back to it (reset); the
  // first nudge keeps the soundcheck level it counts from. ErrNotSpeech,
  // ErrTrimStep, ErrTrimUnread, TrimLimit once it goes no further.
  base::Result<LiveChange> Trim(const assistant::Context& ctx, std::string_view path, double step, bool reset) const
      EXCLUDES(mu_);
  // The guard's watch on one speech mic's channel, its sensitivity kept:
  // the room's refusals, ErrNoGuard (before the mic is looked at),
  // ErrNotSpeech, the guard's error. The mic's label.
  base::Result<std::string> Guard(std::string_view path, bool on) const EXCLUDES(mu_);

  // ---- The Mic Check ----

  // The line check's inputs with their prompts; ErrCheckNeeds without a
  // stage, the line check's error (stage::ErrNoBandFile among them) else.
  base::Result<CheckList> CheckItems() const EXCLUDES(mu_);
  // Whether the meters come in live.
  bool CheckMetersLive() const EXCLUDES(mu_);
  // The last swap of the band file in use still in place; none else.
  std::optional<SwapShown> LastSwap() const EXCLUDES(mu_);
  // Listening for the input id of items from now on; ErrInputGone,
  // ErrNoCheckMeters (the session there was stays).
  base::Result<CheckItem> Listen(const CheckList& items, std::string_view id) const EXCLUDES(mu_);
  // The meters' verdict since listening began; ErrNotListening when another
  // input (or none) is listened to, also when a listen from another device
  // took the session meanwhile.
  base::Result<Heard> Hear(std::string_view id) const EXCLUDES(mu_);
  // The input marked heard and, when its peak was loud enough, its gain
  // set through auto gain and the soundcheck trim kept for the Live page;
  // ErrInputGone.
  base::Result<Confirmed> Confirm(const assistant::Context& ctx, const CheckList& items, std::string_view id) const
      EXCLUDES(mu_);
  // An input marked by hand ("reset-all": every mark forgotten);
  // ErrCheckNeedsStage.
  base::Error MarkCheck(std::string_view id, std::string_view state) const EXCLUDES(mu_);
  // The setup and the console made to follow the input id plugged into the
  // socket channel carries (the input there, if any, takes the checked
  // one's), recorded and the session ended; a preview says it and changes
  // nothing. A failure after the new sockets were written writes the old
  // ones back, and says so when that fails too (SwapNotApplied when the
  // console refused the re-patch). ErrChooseChannel for an input not in
  // items, or a channel off 1 to 40 or its own.
  base::Result<Swapped> SwapInputs(const assistant::Context& ctx, const CheckList& items, std::string_view id,
                                   int64_t channel, bool preview) const EXCLUDES(mu_);
  // The swap's sockets put back, and its console change undone through the
  // journal (re-patched when that undo fails), the session ended;
  // ErrNoStore, ErrCheckNeedsStage, ErrNoSwap, ErrSwapUndone, ErrSwapMoved
  // when the setup changed since, SwapPortsFailed.
  base::Result<SwapUndo> UndoSwap(const assistant::Context& ctx, std::string_view swap_id) const EXCLUDES(mu_);

 private:
  friend struct ServiceForTests;

  // Reads that take no lock and run under it too.
  base::Result<eventplan::Store*> store() const;
  base::Result<EventRoom> room() const;

  // The plan is moved into the answer; on_entry is told the change's
  // journal entry (0 for none) once it was made, before the live state is
  // stored.
  base::Result<LiveChange> apply(const assistant::Context& ctx, const EventRoom& room, std::string reason,
                                 eventplan::Plan plan, bool preview,
                                 const std::function<void()>& on_change_failed = {},
                                 const std::function<void(int64_t)>& on_entry = {}) const REQUIRES(mu_);
  // Records the segment GO the journal holds and events.json doesn't (the
  // engine stopped between the console's writes and the store's), with
  // everything its GO records in the live state, so the run stands where
  // the console does.
  void recordCutOff() const REQUIRES(mu_);
  // Follows in the live state each undo and redo of the run's own changes
  // (a GO, a Live page's change) the journal holds since the last followed,
  // so the record stands where the reversal left the console.
  void followReversals() const REQUIRES(mu_);
  base::Result<LiveChange> go(const assistant::Context& ctx, const EventRoom& room, const GoRequest& go) const
      REQUIRES(mu_);
  base::Result<LiveChange> trim(const assistant::Context& ctx, const EventRoom& room, std::string_view path,
                                double step, bool reset) const REQUIRES(mu_);
  // The live state changed under the lock: the store's UpdateLive.
  std::pair<eventplan::Live, base::Error> updateLive(const std::function<void(eventplan::Live&)>& change) const
      REQUIRES(mu_);
  // A room made under the lock, with what was put back by hand forgotten
  // on disk too.
  base::Result<EventRoom> forgottenRoom() const REQUIRES(mu_);
  // Reads again what the console never read back of the last live change
  // (last_), before a room is made to plan the next in: the refusal
  // (assistant::ErrLastUnconfirmed) names it while the console doesn't
  // answer, nothing changed. pressed makes a change's entry the last.
  base::Error confirmLast(const assistant::Context& ctx) const REQUIRES(mu_);
  void pressed(const std::optional<assistant::Entry>& entry, std::string what) const REQUIRES(mu_);
  // A GO's plan sent: the segment claimed, the plan applied, the claim
  // taken back when the console change fails. quiet: the mark of the
  // store's look that found the plan held standing (Store::Claim).
  base::Result<LiveChange> send(const assistant::Context& ctx, const EventRoom& room, const GoRequest& go,
                                const std::string& name, eventplan::Plan plan, uint64_t quiet = 0) const
      REQUIRES(mu_);

  // The next GO, planned ahead with what it read (live.cpp).
  struct Armed;
  // Plans the GO of today's segment due, else the next to come that acts,
  // and holds it in place of what was held; holds nothing while the
  // console's copy isn't confirmed (the last change not read back, the
  // console known gone, its copy being read again), for a plan that writes
  // nothing, that a lock cuts short or that read more than the paths it
  // followed from (the music's routing, the stage's rebalance).
  void arm() const REQUIRES(mu_);
  // Whether nothing the held plan read has changed since: the store's
  // version, the band file and the venue's source types, the console at
  // the paths it read and at the names the setup is sorted by, and no lock
  // on a path it writes. quiet, when given, gets the mark of the store's
  // look (Store::Version).
  bool stands(const Armed& armed, uint64_t* quiet = nullptr) const REQUIRES(mu_);
  // Whether nothing at all moved since nothing could be held: the store,
  // the band file, the source types, the console anywhere, the clock's
  // minute.
  bool nothingMoved(const Armed& armed) const REQUIRES(mu_);
  // Plans the next GO again unless the plan held stands and was made on
  // the setup seen: a look at the Live page's part, so that an edit, a
  // restored file or a start is planned before the GO.
  void rearm(const eventplan::Setup& seen) const EXCLUDES(mu_);
  // Whether a GO of the request sends the plan held: it is for that
  // segment at that revision, and it stands.
  bool heldFor(const Armed& armed, const GoRequest& go, uint64_t* quiet = nullptr) const REQUIRES(mu_);
  // The same for the plan held now, as the next GO would find it (tests).
  bool sendsHeld(const GoRequest& go) const EXCLUDES(mu_);
  // The segment the held plan is for, "" for none (tests).
  std::string armedSegment() const EXCLUDES(mu_);
  // The soundcheck trim a Mic Check gain leaves, kept for the Live page's
  // trims; takes the lock for its one write.
  void keepCheckTrim(int channel) const EXCLUDES(mu_);

  const Parts parts_;
  // Guards the live state as GOs, switches and trims change it: held from
  // the room a change plans in to the live state stored after it. Not
  // re-entrant.
  mutable base::Mutex mu_;
  // The store as the live changes write it: only under the lock.
  eventplan::Store* const live_ GUARDED_BY(mu_);
  // The journal entry of the last GO, switch or trim (0 for none) and its
  // name. Memory is enough: a start reads the whole console into the cache
  // again.
  mutable int64_t last_ GUARDED_BY(mu_) = 0;
  mutable std::string last_what_ GUARDED_BY(mu_);
  // The newest journal entry the live state has followed the reversals up
  // to (0: none yet, so a start looks back to the run's last change).
  mutable int64_t followed_ GUARDED_BY(mu_) = 0;
  // The next GO's plan made when it became next, or the marks at which
  // none could be; none while nothing is.
  mutable std::shared_ptr<Armed> armed_ GUARDED_BY(mu_);
};

}  // namespace tovanel::eventplan
