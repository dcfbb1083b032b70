#pragma once
// The events edition on the stage: the one events store (events.json beside
// services.json), the stage service whose band file in use is the event's
// setup, the Mic Check's listening session and the feedback guard, as the
// composition root hands them over. What the pages, and any trigger from
// outside, ask of the events edition goes through here:
//
//   eventplan::Service events{.Stage = core.Stage, .Events = core.Events, .Check = check};
//   auto on = eventplan::PutSetupOnStage(events, "my-smith-wedding", "2026-06-20");
//   auto pdf = eventplan::PrintRunOfShow(events, "2026-06-20", "A4");
//
// A Service holds nothing between calls and may be copied: the store and
// the Mic Check's session lock themselves, and every call reads the stage
// afresh. Its refusals are the sentinels below and the store's; the web
// room tells them apart with base::Is.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/base/error.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/sound.h"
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
class MicCheck;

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

struct Service {
  // The stage service: its rack lock, its band file in use (the event's
  // setup), its assistant and meters; may be absent.
  std::shared_ptr<stage::Service> Stage{};
  // The events store; absent: every call fails with ErrNoStore.
  std::shared_ptr<Store> Events{};
  // Where band files go and how one is put on stage.
  stage::BandHome Home{};
  std::shared_ptr<base::Logger> Log{};
  // Ends a macro still playing before a live plan goes to the console; may
  // be absent (no macros).
  std::function<void()> FinishPlaying{};
  // The Mic Check's listening session, one per web server.
  std::shared_ptr<MicCheck> Check{};
  // The feedback guard: the Live page's per-mic switch; absent when the
  // engine runs none.
  std::shared_ptr<feedback::Engine> Guard{};

  // The store, or ErrNoStore.
  base::Result<eventplan::Store*> StoreOr() const;
  // The stage's rack lock holds the plans (never the show).
  bool RackLocked() const;
};

// The name (band) of the band file on stage, "" without a stage, a band
// file or when it doesn't load.
std::string CurrentSetupName(const stage::Service* stage);
// The setup on stage sorted into speech, panel, music and mics; four empty
// lists without a band file or when it doesn't load.
eventplan::Setup SetupOnStage(const stage::Service* stage);
// The folder the template set-ups write to: "my-templates" in the bands
// folder (the configuration's, else beside events.json).
std::string TemplateBandsDir(const Service& s);

// ---- Own templates with the setup on stage ----

// Keeps the event as an own template with the band file on stage (none
// when there is none or it doesn't load): Store::SaveTemplate.
std::pair<eventplan::Template, base::Error> SaveTemplate(const Service& s, std::string_view event_id,
                                                         std::string_view name, bool replace);

struct SetupPut {
  std::string Band{};  // the setup's band name
  std::string File{};  // its band file in TemplateBandsDir
  bool Existed = false;
};
// The template's setup put on stage as a band file of its own, named for
// the template and the event's date (the template alone without an event):
// created whole (a temporary file linked into place, never over another),
// so two set-ups at once write it once and the stage never loads half a
// file; one already there is used as it stands. ErrNoStage without the
// stage.
base::Result<SetupPut> PutSetupOnStage(const Service& s, std::string_view template_id, std::string_view event_id);

// ---- The print ----

// The printer failed to lay out the sheet: the server's own failure, not
// the request's.
struct PrintFailed {
  std::string Why{};
  std::string Message() const { return Why; }
};

struct PrintedRun {
  eventplan::Event Event{};
  std::string PDF{};
};
// The event's run of show on the setup on stage as a PDF on the paper
// (letter unless A4); a PrintFailed record when the printer failed.
base::Result<PrintedRun> PrintRunOfShow(const Service& s, std::string_view event_id, std::string_view paper);

}  // namespace tovanel::eventplan
