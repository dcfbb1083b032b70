#pragma once
// What the live run of show is made of, as eventplan::Service answers it:
// the room every live call works in (the store, the setup's inputs sorted,
// the console's values, the settings and the live state), what is due now,
// a live change as it was made and the ways one is refused.
//
//   auto go = events->Go(ctx, {.EventID = id, .SegmentID = "s1", .Rev = 3});
//   if (!go && base::Is(go.error(), eventplan::ErrDoneAlready)) ...  // another device was first
//   else if (auto* stale = base::As<eventplan::StaleRun>(go.error())) ...  // stale->Current
//
// A room and its planner belong to one call.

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
  // The shared model those values are of, which the rebalance reads as it
  // is: never copied nor built again for one plan.
  std::shared_ptr<const assistant::Model> Model{};
  eventplan::Settings Settings{};
  eventplan::Live Live{};
  // Live forgets a duck or a mute all put back by hand that the store
  // still holds: Forget does the same to the stored state.
  bool Forgotten = false;

  // The music under speech through the stage's rebalance: the planner's
  // duck, planned on the console with the levels restored laid over it.
  base::Result<DuckChanges> Duck(const std::vector<std::string>& speech, const std::vector<std::string>& music,
                                 double depth, const assistant::Values& restored = {}) const;
  // A planner over the room with its duck; the room must outlive it.
  eventplan::Planner Planner() const;
  // The live view's rows of the inputs, as the console reports them.
  std::vector<struct MicRow> Mics(const std::vector<Input>& inputs) const;
  // Whether a console lock keeps the music input out of the duck, as the
  // planner leaves it alone: with every one locked, lowering the music or
  // bringing it back changes nothing.
  bool MusicLocked(const Input& in) const;
  // Clears in l the duck and the mute all that were put back by hand.
  void Forget(eventplan::Live& l) const;
};

// One input as the Live page shows it: its keys, its label, open, and
// fader_db when the console reported it; a speech mic's trim from the
// soundcheck (trim_db) where the console reported the trim, and the
// feedback guard's switch (guard) for the channels it watches.
struct MicRow {
  Input In{};
  bool Open = true;
  std::optional<double> FaderDB{};
  std::optional<double> TrimDB{};
  std::optional<bool> Guard{};
};
void to_json(base::Json& j, const MicRow& v);

// Where today's run of show stands at now ("HH:MM"): the places of the
// segment due, the next to come and the current one.
struct DueWalk {
  std::optional<size_t> Due{};
  std::optional<size_t> Next{};
  std::optional<size_t> Current{};
};
DueWalk WalkSegments(const std::vector<Segment>& segments, const std::vector<std::string>& done, std::string_view now);

// The live view at the store's clock: the room (with the put-back state
// stored forgotten), today's event to run with where it stands, the plan
// and question of the segment due, and what the Live page shows beside:
// the setup's name, the mics' rows, the guard, the meters and the rack.
struct LiveNow {
  EventRoom Room{};
  base::Time Clock{};  // local
  std::optional<DayEvent> Day{};
  DueWalk Walk{};
  std::optional<eventplan::Plan> DuePlan{};
  std::string Question{};
  std::string SetupName{};  // the band on stage, "" for none
  // The rows of EventRoom::Mics; the speech mics' with their trims and
  // the guard's switches.
  std::vector<MicRow> Speech{};
  std::vector<MicRow> Panel{};
  std::vector<MicRow> Music{};
  bool Guard = false;   // the feedback guard runs
  bool Meters = false;  // the meters come in live
  bool Locked = false;  // the rack lock
};

// One GO of a segment as read at Rev.
struct GoRequest {
  std::string EventID{};
  std::string SegmentID{};
  int64_t Rev = 0;
  bool Preview = false;
};

// One of the Live page's switches: a speech mic opened or closed (Path,
// On), the music down under speech or back up, every mic muted or exactly
// those unmuted again, the panel's auto-mix on or off.
struct LiveSwitch {
  enum class What { kMic, kMusic, kMuteAll, kAutomix };
  What Which = What::kMic;
  std::string Path{};  // the speech mic's strip, for Mic
  bool On = false;     // open, down, muted, on
  bool Preview = false;
};

// What a live change did: a GO, a switch or a trim.
struct LiveChange {
  std::string Reason{};  // the journal's reason
  eventplan::Plan Plan{};  // a trim's is empty
  // Not for a preview:
  std::optional<assistant::Entry> Entry{};
  eventplan::Live Live{};  // the live state after
  // A trim's: the mic's label and where it stands from the soundcheck, to
  // a tenth.
  std::string Label{};
  double Offset = 0;
  // What the change left unsure, the change made all the same: the
  // console didn't confirm it, or it isn't in the history yet.
  std::string Warning{};
};

// ---- Refusals that carry more than their words ----

// The console change of a live plan failed: the plan as it was sent, which
// the page shows beside the error (base::Is sees through to Err).
struct ConsoleFailed {
  base::Error Err{};
  eventplan::Plan Plan{};
  std::string Message() const { return Err.Message(); }
};
// A GO read at an old revision: ErrRunChanged, with the event as it is now.
struct StaleRun {
  eventplan::Event Current{};
  std::string Message() const;
};
// A trim that goes no further (or a reset at the soundcheck level), with
// where it stands.
struct TrimLimit {
  std::string Text{};
  double Offset = 0;
  std::string Message() const { return Text; }
};

// The setup's speech mic at the strip path, or none.
const Input* SpeechMic(const EventRoom& room, std::string_view path);

}  // namespace tovanel::eventplan
