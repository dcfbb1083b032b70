#pragma once
// The live run of show on the stage: the room every live call works in
// (the store, the setup's inputs sorted, the console's values, the
// settings and the live state), what is due now, one GO per segment, the
// Live page's controls, and the one apply path of a live plan.
//
//   auto room = eventplan::MakeRoom(events);            // read afresh for each call
//   auto go = eventplan::Go(events, ctx, *room, {.EventID = id, .SegmentID = "s1", .Rev = 3});
//   if (base::Is(go.Err, eventplan::ErrDoneAlready)) ...  // another device was first
//
// A GO sends the console its writes first: the segment is claimed in the
// store's memory (which decides between two devices), the plan goes to
// the console, and only then is events.json written, with the mark, the
// cue line and the live state together; a console change that fails takes
// the claim back. A room and its planner belong to one call.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/assistant/values.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/eventplan/eventplan.h"
#include "internal/eventplan/sound.h"
#include "internal/eventplan/store.h"

namespace tovanel::stage {
class Service;
}

namespace tovanel::eventplan {

struct Service;

// A trim goes at most this far (dB) from its soundcheck level.
inline constexpr int kTrimMax = 6;
// The panel's auto-mix takes at most this many mics.
inline constexpr int kAutomixMax = 16;

// What every live call works in, made for one call: the store, the setup
// on stage sorted, the console's values when it was made, the settings and
// the live state, with what was put back by hand on the console forgotten.
struct EventRoom {
  eventplan::Store* Store = nullptr;
  stage::Service* Stage = nullptr;
  eventplan::Setup Setup{};
  std::shared_ptr<const assistant::Values> Values{};
  eventplan::Settings Settings{};
  eventplan::Live Live{};
  // Live forgets a duck or a mute all put back by hand that the store
  // still holds: Forget does the same to the stored state.
  bool Forgotten = false;

  // The music under speech through the stage's rebalance: the planner's
  // duck.
  base::Result<DuckChanges> Duck(const std::vector<std::string>& speech, const std::vector<std::string>& music,
                                 double depth) const;
  // A planner over the room with its duck; the room must outlive it.
  eventplan::Planner Planner() const;
  // The live view's rows of the inputs: each input's keys, its label,
  // open, and fader_db when the console reported it.
  base::Json Mics(const std::vector<Input>& inputs) const;
  // Clears in l the duck and the mute all that were put back by hand.
  void Forget(eventplan::Live& l) const;
};

// The room; ErrNoStore, ErrNoLive without a stage or its assistant, the
// band file's error, the store's.
base::Result<EventRoom> MakeRoom(const Service& s);

// Each speech row's trim from its soundcheck base (trim_db), where the
// console reported the trim, and the feedback guard's switch (guard) for
// the channels it watches.
void MicExtras(const Service& s, const EventRoom& room, base::Json& rows);

// Where today's run of show stands at now ("HH:MM"): the places of the
// segment due, the next to come and the current one.
struct DueWalk {
  std::optional<size_t> Due{};
  std::optional<size_t> Next{};
  std::optional<size_t> Current{};
};
DueWalk WalkSegments(const std::vector<Segment>& segments, const std::vector<std::string>& done, std::string_view now);

// The live view at the store's clock: the room (with the put-back state
// stored forgotten), today's event to run with where it stands, and the
// plan and question of the segment due.
struct LiveNow {
  EventRoom Room{};
  base::Time Clock{};  // local
  std::optional<DayEvent> Day{};
  DueWalk Walk{};
  std::optional<eventplan::Plan> DuePlan{};
  std::string Question{};
};
base::Result<LiveNow> LiveView(const Service& s);

// A live plan, previewed or applied.
struct LiveChange {
  std::string Reason{};  // the journal's reason
  eventplan::Plan Plan{};
  // Not for a preview:
  std::optional<assistant::Entry> Entry{};
  eventplan::Live Live{};  // the live state after
  base::Error Err{};
  bool ConsoleFailed = false;  // Err is the console change's: Plan as it was sent
};

// The one apply path of a live plan: the plan alone for a preview, else a
// macro still playing finished, its changes as one journal entry, then its
// records (and the room's forgotten state) folded into the stored live
// state. on_change_failed runs before a console change that failed
// returns.
LiveChange Apply(const Service& s, const assistant::Context& ctx, const EventRoom& room, std::string reason,
                 const eventplan::Plan& plan, bool preview, const std::function<void()>& on_change_failed = {});

struct GoRequest {
  std::string EventID{};
  std::string SegmentID{};
  int64_t Rev = 0;
  bool Preview = false;
};
struct Went {
  LiveChange Change{};
  // With ErrRunChanged: the event as it is now.
  std::optional<Event> Current{};
};
// One GO of a segment as read at Rev: ErrRunChanged, ErrNoSegment, and
// ErrDoneAlready (as "<name> was done already") once it was done.
Went Go(const Service& s, const assistant::Context& ctx, const EventRoom& room, const GoRequest& go);

// ---- The Live page's controls ----

// The setup's speech mic at the strip path, or none.
const Input* SpeechMic(const EventRoom& room, std::string_view path);

// One speech mic opened or closed; ErrNotSpeech.
LiveChange OpenMic(const Service& s, const assistant::Context& ctx, const EventRoom& room, std::string_view path,
                   bool open, bool preview);
// The music down under speech, or back up.
LiveChange MusicDown(const Service& s, const assistant::Context& ctx, const EventRoom& room, bool down, bool preview);
// Every mic muted, or exactly those unmuted again.
LiveChange MuteAll(const Service& s, const assistant::Context& ctx, const EventRoom& room, bool on, bool preview);
// The panel's auto-mix on or off.
LiveChange Automix(const Service& s, const assistant::Context& ctx, const EventRoom& room, bool on, bool preview);

struct Trimmed {
  std::string Label{};   // the mic's
  double Offset = 0;     // from the soundcheck, to a tenth
  bool AtLimit = false;  // refused: it goes no further (Offset says where it stands)
  std::optional<assistant::Entry> Entry{};
  eventplan::Live Live{};
  base::Error Err{};
};
// A speech mic's trim a decibel (step 1 or -1) from where it stands within
// kTrimMax of its soundcheck level, or back to it (reset); the first nudge
// keeps the soundcheck level it counts from. ErrNotSpeech, ErrTrimStep,
// ErrTrimUnread, and AtLimit's refusal once it goes no further.
Trimmed Trim(const Service& s, const assistant::Context& ctx, const EventRoom& room, std::string_view path, double step,
             bool reset);

// The guard's watch on one speech mic's channel, its sensitivity kept:
// ErrNoGuard (before the mic is looked at), ErrNotSpeech, the guard's
// error. The mic's label.
base::Result<std::string> GuardMic(const Service& s, const EventRoom& room, std::string_view path, bool on);

}  // namespace tovanel::eventplan
