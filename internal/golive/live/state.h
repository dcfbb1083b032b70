#pragma once
// A running service's live state, kept in golive.json beside services.json
// (the service-plan store reads and writes the file under its lock): where
// Go Live stands, which time points are done, the lead in use and what it
// ducked, the undo stack of steps and the log.
//
//   base::Result<live::ServiceState> stored = plans.UpdateState(id, [&](live::ServiceState& st) {
//     live::Pos p = st.Before();
//     p.To = next_step_id;
//     p.Entry = journal_entry;
//     st.Moved(p);                       // at = p.To, at_entry = p.Entry
//   });
//   ...
//   plans.UpdateState(id, [](live::ServiceState& st) { st.Unwind(); });  // back
//
// The step and lead-switch records keep what they changed, so Unwind puts
// the state back as it was before the top one, and Follow does it for every
// top record whose journal entry was undone elsewhere.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"
#include "internal/cues/cue.h"
#include "internal/cues/library.h"
#include "internal/cues/log.h"

namespace tovanel::golive::live {

inline const base::Error ErrMoved = base::NewError("another device already moved on: here's where it is now");

inline constexpr size_t kMostSteps = 100;

// One step or lead switch on a live state's undo stack: what it changed and
// what was there before.
struct Pos {
  std::string From{};                      // at before the step
  std::string To{};                        // at after it; for a lead switch, at when it was made
  int64_t Entry = 0;                       // the journal entry of its console changes; 0 for none
  std::string Lead{};                      // the lead before
  std::map<std::string, double> Ducked{};  // what was ducked before, by console path
  std::vector<cues::Lead> Leads{};         // the song's leads before
  std::string Done{};                      // the time point it marked done
  bool Started = false;                    // it started the service
  bool Finished = false;                   // it finished the service
  bool Switch = false;                     // a lead switch: only the lead, ducked and leads are its own
  bool operator==(const Pos&) const = default;

  static constexpr auto Fields() {
    using P = Pos;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("from", &P::From, ""), base::Field("to", &P::To, ""),
                        base::Field("entry", &P::Entry, o, ""), base::Field("lead", &P::Lead, o, ""),
                        base::Field("ducked", &P::Ducked, o, ""), base::Field("leads", &P::Leads, o, ""),
                        base::Field("done", &P::Done, o, ""), base::Field("started", &P::Started, o, ""),
                        base::Field("finished", &P::Finished, o, ""), base::Field("switch", &P::Switch, o, ""));
  }
};

// What a move took back before it played its target (a Back, a jump to the
// step on now or before it), kept so that undoing the move puts it all
// back: the records as they stood, oldest first, each with the undo entry
// that took it back, and the parts of the state they don't hold themselves,
// as they were before the move.
struct Taken {
  std::vector<Pos> Steps{};      // the records, oldest first
  std::vector<int64_t> Undos{};  // the undo entry of each, in the same order
  std::string Lead{};            // the lead, ducked and leads before the move
  std::map<std::string, double> Ducked{};
  std::vector<cues::Lead> Leads{};
  std::optional<base::Time> StartedAt{};  // the start and its rooms, for a start taken back
  std::vector<std::string> Rooms{};
  bool operator==(const Taken&) const = default;

  static constexpr auto Fields() {
    using T = Taken;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("steps", &T::Steps, ""), base::Field("undos", &T::Undos, ""),
                        base::Field("lead", &T::Lead, o, ""), base::Field("ducked", &T::Ducked, o, ""),
                        base::Field("leads", &T::Leads, o, ""), base::Field("started_at", &T::StartedAt, o, ""),
                        base::Field("rooms", &T::Rooms, o, ""));
  }
};

// The live state of one service. An empty state is a service not started.
struct ServiceState {
  std::optional<base::Time> StartedAt{};
  std::vector<std::string> DonePoints{};  // always written, [] for none
  bool Finished = false;
  std::vector<std::string> Rooms{};  // the rooms the starting step unmuted
  std::string Pressed{};             // the Go panel button pressed last
  std::string Lead{};
  std::map<std::string, double> Ducked{};
  std::string At{};     // the step it stands at
  int64_t AtEntry = 0;  // the journal entry of the step that led there
  std::vector<cues::Lead> Leads{};
  std::vector<Pos> Steps{};  // newest last, at most kMostSteps
  std::vector<cues::LogEntry> LogEntries{};
  // What the newest move took back first; none once another move is made
  // or that move is taken back.
  std::optional<Taken> TookBack{};
  bool operator==(const ServiceState&) const = default;

  static constexpr auto Fields() {
    using S = ServiceState;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("started_at", &S::StartedAt, o, ""), base::Field("done_points", &S::DonePoints, ""),
                        base::Field("finished", &S::Finished, o, ""), base::Field("rooms", &S::Rooms, o, ""),
                        base::Field("pressed", &S::Pressed, o, ""), base::Field("lead", &S::Lead, o, ""),
                        base::Field("ducked", &S::Ducked, o, ""), base::Field("at", &S::At, o, ""),
                        base::Field("at_entry", &S::AtEntry, o, ""), base::Field("leads", &S::Leads, o, ""),
                        base::Field("steps", &S::Steps, o, ""), base::Field("log", &S::LogEntries, o, ""),
                        base::Field("taken", &S::TookBack, o, ""));
  }

  // Started and not finished.
  bool Running() const;
  // Standing at a step and not finished.
  bool OnGO() const;
  // Whether the time point is done.
  bool Done(std::string_view point_id) const;
  // A record of the state as it is now, for the next step or lead switch:
  // from and to the current step, with the lead, ducked and leads.
  Pos Before() const;
  // Pushes a step's record and moves to its step; what the move before it
  // took back is no longer the newest move's.
  void Moved(Pos p);
  // Pushes a lead switch's record, made where the state stands.
  void Switched(Pos p);
  // The top record when it is a lead switch made where the state stands.
  std::optional<Pos> TopSwitch() const;
  // Adds the line to the log, which keeps its newest lines.
  void Log(cues::LogEntry entry);
  // Takes the top record back, when the state still stands where it led;
  // whether it did. A step's record goes with what its move took back.
  bool Unwind();
  // What a move that takes records back keeps of the state before it:
  // the lead, ducked and leads, the start and its rooms (TakeBack adds
  // the records).
  Taken Taking() const;
  // Unwind, keeping the record in taken with undo, the journal entry of
  // the undo that took its console changes back; whether it did.
  bool TakeBack(Taken& taken, int64_t undo);
  // Puts back the oldest redone.size() records of taken, as they were
  // before TakeBack, each now standing on its entry in redone (the
  // console changes put back): the position, the points done, the start
  // and the finish they made, and the lead, ducked and leads of the next
  // record not put back, or taken's own once all are.
  void PutBack(const Taken& taken, const std::vector<int64_t>& redone);
  // Takes back every top record whose journal entry undone_by says was
  // undone (the entry that undid it, 0 for none), stopping at the first
  // that wasn't (or has no entry); whether anything changed. The move that
  // took records back keeps them when its own entry is undone, standing
  // on a record of none; where it wrote nothing of its own, the records
  // whose undos were undone come back as PutBack puts them, each on the
  // entry that undid its undo, so any route's undo or redo is followed.
  bool Follow(const std::function<int64_t(int64_t entry)>& undone_by);
  // Whether Follow would change anything, without a copy to try it on.
  bool Follows(const std::function<int64_t(int64_t entry)>& undone_by) const;

 private:
  // How many of the records the newest move took back Follow puts back
  // now: the oldest ones, up to the last whose undo was undone.
  size_t puttingBack(const std::function<bool(int64_t entry)>& undone) const;
};

void to_json(base::Json& j, const Pos& v);
void from_json(const base::Json& j, Pos& v);
void to_json(base::Json& j, const Taken& v);
void from_json(const base::Json& j, Taken& v);
void to_json(base::Json& j, const ServiceState& v);
void from_json(const base::Json& j, ServiceState& v);

}  // namespace tovanel::golive::live
