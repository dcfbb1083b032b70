#pragma once
// The night's line-up: the acts in running order with their set times, and
// what the night records about itself (the act the console is set up for,
// the act marked on stage, the changeover under way, the festival mics, a
// short log), kept in lineup.json.
//
//   changeover::Store lineup;
//   lineup.File = data_dir + "/lineup.json";            // empty: memory only
//   auto [now, act, err] = lineup.PutAct({.Name = "Juniper Lane", .Start = "21:30"});
//   auto [after, err2] = lineup.Update([&](changeover::Lineup& l) {
//     l.Place = "Main stage";
//     return base::Error{};                              // an error commits nothing
//   });
//
// Every change goes through Update: it works on a copy, raises the version
// by one whatever the change wrote there (also when nothing changed), writes
// the whole file anew through "lineup.json.tmp" (mode 0600, the folder made
// 0755 when missing), and puts the line-up before it back when the write
// fails (a step's record excepted, see UpdateStep). Every line-up that leaves the store is a copy made by a JSON round
// trip, so it holds what a reload of the file would give.
//
// The file is read on first use and again whenever another version of it
// was put in its place (a restored setup bundle). A value of the wrong type
// for its key is skipped and the rest of the file is read; a file that
// cannot be read or is not JSON is never written over: the store stays
// unread, Get answers the error beside an empty line-up and every change
// fails with it, until the file is mended or removed. A missing file is an
// empty line-up.
//
// Locks, all private: steps_ (the step turn, held through a StepTurn by the
// changeover engine around each step it does, skips or undoes, console work
// included) and saves_ (the turn of the versioned saves of the acts, held
// by EditActsAt from reading the version to writing) each before mu_ (the
// line-up, held for each whole operation with the file's read and write).
// A change function runs under mu_ and must not call the store; an edit
// handed to EditActsAt runs under saves_ and calls the store's own methods.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"

namespace tovanel::changeover {

inline constexpr size_t kMostActs = 40;
inline constexpr size_t kMostLog = 200;
inline constexpr size_t kMostNameChars = 60;
inline constexpr size_t kMostNotesBytes = 500;

inline const base::Error ErrMissingAct = base::NewError("that act isn't on the lineup");
// A save of the acts made on what another screen has changed since.
inline const base::Error ErrActsStale =
    base::NewError("The lineup was changed on another screen: here it is as it is now. Make your change again.");

struct Act {
  std::string ID{};     // 10 lower-case hex digits, given when the act is added
  std::string Name{};   // trimmed, at most 60 characters
  std::string Band{};   // the act's band file; "" while it only holds a place
  std::string Kind{};   // "band" for an imported visiting act; "" for a place held by hand
  std::string Start{};  // "HH:MM" on 24 hours; "" for no set time
  int Minutes = 0;      // set length, 0 to 600; 0: not given (45 counted)
  int Changeover = 0;   // changeover before it, 0 to 240; 0: not given (15 used)
  std::string Backup{};  // the console backup saved at the end of its set
  std::string Notes{};   // at most 500 bytes
  bool operator==(const Act&) const = default;

  // Changeover when above 0, else 15.
  int ChangeoverMinutes() const;
  // It holds a place until its band file comes.
  bool Placeholder() const { return Band.empty(); }
  // Tidies the act in place (name trimmed and cut to 60 characters, set
  // time as 09:05, notes cut to 500 bytes on a character's edge) and
  // refuses a nameless act, a name the names' one check refuses
  // (base::CheckName), a set time not like 21:30 and lengths out of range.
  // Looks at no other field.
  base::Error Check();

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Act::ID, "the act's id"), base::Field("name", &Act::Name, "the act's name"),
                        base::Field("band", &Act::Band, base::kOmitEmpty, "the act's band file"),
                        base::Field("kind", &Act::Kind, base::kOmitEmpty, "what sort of act"),
                        base::Field("start", &Act::Start, base::kOmitEmpty, "the set time, HH:MM"),
                        base::Field("minutes", &Act::Minutes, base::kOmitEmpty, "the set's length in minutes"),
                        base::Field("changeover", &Act::Changeover, base::kOmitEmpty,
                                    "the changeover's length in minutes"),
                        base::Field("backup", &Act::Backup, base::kOmitEmpty, "the backup saved after its set"),
                        base::Field("notes", &Act::Notes, base::kOmitEmpty, "notes for the crew"));
  }
};

// The fields of an act an edit leaves out: each stays as the stored act
// has it (an act added takes nothing from anywhere).
struct ActKept {
  bool Name = false, Band = false, Kind = false, Start = false, Minutes = false, Changeover = false, Backup = false,
       Notes = false;
  // Copies the kept fields from stored into act.
  void Onto(Act& act, const Act& stored) const;
};

// What one changeover step did.
struct Result {
  std::string Kind{};
  base::Time At{};        // UTC
  bool Skipped = false;
  int64_t Entry = 0;      // the journal entry of its console changes
  std::string Backup{};   // the console backup it saved
  std::string Band{};     // the band file in use before it
  int Changes = 0;        // console settings it changed
  std::string Note{};
  bool Undone = false;    // counts as not done; the engine never sets it
  bool operator==(const Result&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("kind", &Result::Kind, "the step's kind"),
                        base::Field("at", &Result::At, "when it was done"),
                        base::Field("skipped", &Result::Skipped, base::kOmitEmpty, "it was skipped"),
                        base::Field("entry", &Result::Entry, base::kOmitEmpty, "its journal entry"),
                        base::Field("backup", &Result::Backup, base::kOmitEmpty, "the backup it saved"),
                        base::Field("band", &Result::Band, base::kOmitEmpty, "the band file in use before it"),
                        base::Field("changes", &Result::Changes, base::kOmitEmpty, "settings it changed"),
                        base::Field("note", &Result::Note, base::kOmitEmpty, "a note"),
                        base::Field("undone", &Result::Undone, base::kOmitEmpty, "it counts as not done"));
  }
};

// The changeover under way, or the last one.
struct Run {
  std::string From{};  // the act it leaves; "" before the first
  std::string To{};
  base::Time Started{};  // UTC
  int Minutes = 0;
  std::map<std::string, Result> Done{};  // by step kind
  std::optional<base::Time> Finished{};  // UTC; absent while under way
  bool operator==(const Run&) const = default;

  // Started plus Minutes.
  base::Time Deadline() const;

  static constexpr auto Fields() {
    return base::Fields(base::Field("from", &Run::From, base::kOmitEmpty, "the act it leaves"),
                        base::Field("to", &Run::To, "the act it brings on"),
                        base::Field("started", &Run::Started, "when it started"),
                        base::Field("minutes", &Run::Minutes, "its length in minutes"),
                        base::Field("done", &Run::Done, "the steps done or skipped, by kind"),
                        base::Field("finished", &Run::Finished, base::kOmitEmpty, "when it finished"));
  }
};

struct LogEntry {
  base::Time At{};  // UTC
  std::string Text{};
  std::string Kind{};  // "stage", "house", "start", "finish", "undo", a step's kind...
  int64_t Entry = 0;   // the journal entry when the console changed
  bool operator==(const LogEntry&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("at", &LogEntry::At, "when it happened"),
                        base::Field("text", &LogEntry::Text, "what happened"),
                        base::Field("kind", &LogEntry::Kind, base::kOmitEmpty, "what sort of event"),
                        base::Field("entry", &LogEntry::Entry, base::kOmitEmpty, "its journal entry"));
  }
};

struct Level {
  double Fader = 0;  // dB
  bool Muted = false;
  bool operator==(const Level&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("fader_db", &Level::Fader, "the fader in dB"),
                        base::Field("muted", &Level::Muted, "muted"));
  }
};

// The festival and venue mic roles.
struct Mics {
  std::string Talkback{};                 // the talkback mic's strip path
  std::string Announce{};                 // the announcement mic's strip path
  std::vector<std::string> Music{};       // the house-music strips
  double DuckDB = 0;                      // how far music ducks; 0 or less: 15
  std::map<std::string, double> Ducked{};  // music faders before a duck, dB
  std::optional<Level> AnnounceWas{};     // the announcement mic before an announcement
  bool operator==(const Mics&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("talkback", &Mics::Talkback, base::kOmitEmpty, "the talkback mic's strip"),
                        base::Field("announce", &Mics::Announce, base::kOmitEmpty, "the announcement mic's strip"),
                        base::Field("music", &Mics::Music, base::kOmitEmpty, "the house-music strips"),
                        base::Field("duck_db", &Mics::DuckDB, base::kOmitEmpty, "how far music ducks, dB"),
                        base::Field("ducked", &Mics::Ducked, base::kOmitEmpty, "music levels before a duck"),
                        base::Field("announce_was", &Mics::AnnounceWas, base::kOmitEmpty,
                                    "the announcement mic before an announcement"));
  }
};

struct Lineup {
  std::string Date{};       // "YYYY-MM-DD", not checked here
  std::string Place{};
  std::string House{};      // the console backup holding the house setup
  std::string HouseName{};
  std::vector<changeover::Act> Acts{};  // running order; at most 40 added by PutAct
  std::string Current{};    // the act the console is set up for
  std::string OnStage{};    // the act marked on stage
  std::optional<base::Time> OnStageAt{};
  std::optional<changeover::Run> Run{};
  changeover::Mics Mics{};
  std::vector<LogEntry> Log{};  // oldest first, the newest 200
  int64_t Version = 0;          // one more per committed update
  bool operator==(const Lineup&) const = default;

  // The first act with the id and its place; nullptr and -1 when none.
  std::pair<const changeover::Act*, int> Act(std::string_view id) const;
  std::pair<changeover::Act*, int> Act(std::string_view id);
  // The act after the current one: the first when none is current; none
  // after the last or when the current id names no act.
  const changeover::Act* Next() const;
  // Appends a log entry (its time in UTC), keeping the newest 200.
  void note(std::string_view kind, std::string text, int64_t entry, const base::Time& at);

  static constexpr auto Fields() {
    return base::Fields(base::Field("date", &Lineup::Date, base::kOmitEmpty, "the night's date"),
                        base::Field("place", &Lineup::Place, base::kOmitEmpty, "where the night is"),
                        base::Field("house", &Lineup::House, base::kOmitEmpty, "the house setup's backup"),
                        base::Field("house_name", &Lineup::HouseName, base::kOmitEmpty, "that backup's name"),
                        base::Field("acts", &Lineup::Acts, "the acts in running order"),
                        base::Field("current", &Lineup::Current, base::kOmitEmpty, "the act the console is set up for"),
                        base::Field("on_stage", &Lineup::OnStage, base::kOmitEmpty, "the act marked on stage"),
                        base::Field("on_stage_at", &Lineup::OnStageAt, base::kOmitEmpty, "when it was marked"),
                        base::Field("run", &Lineup::Run, base::kOmitEmpty, "the changeover under way or the last"),
                        base::Field("mics", &Lineup::Mics, "the mic roles"),
                        base::Field("log", &Lineup::Log, "what happened, oldest first"),
                        base::Field("version", &Lineup::Version, "the change counter"));
  }
};

void to_json(base::Json& j, const Act& v);
void to_json(base::Json& j, const Result& v);
void to_json(base::Json& j, const Run& v);
void to_json(base::Json& j, const LogEntry& v);
void to_json(base::Json& j, const Level& v);
void to_json(base::Json& j, const Mics& v);
void to_json(base::Json& j, const Lineup& v);

// The line-up read from lineup.json's text by the store's rules: a value of
// the wrong type is skipped, the rest read; text that is not JSON, or JSON
// that is not an object (null reads as an empty line-up), is an error.
base::Result<Lineup> DecodeLineup(std::string_view text);
// The line-up as lineup.json holds it: two spaces a level.
base::Result<std::string> EncodeLineup(const Lineup& l);

// The acts as the night's state shows them (what the acts' list version is
// taken of, base/listsave.h).
base::Json ActsJSON(const Lineup& l);

// A new act id: 5 random bytes as 10 lower-case hex digits.
base::Result<std::string> NewID();

struct StoreForTests;

class Store {
 public:
  std::string File;               // lineup.json; empty keeps the line-up in memory only
  base::Clock* clock = nullptr;   // every time the store records; nullptr is the system clock

  // A copy of the line-up; beside it the error that keeps the file unread.
  std::pair<Lineup, base::Error> Get() EXCLUDES(mu_);
  // Runs change on a working copy and commits it (see the top of the file).
  // Returns a copy of the line-up after the call and the error; on an error
  // the copy is the line-up as it was.
  std::pair<Lineup, base::Error> Update(const std::function<base::Error(Lineup&)>& change) EXCLUDES(mu_);

  // Adds the act (no id) or replaces the act with its id (an empty backup
  // keeps the stored one, and so does each field kept names); returns also
  // the act as stored.
  std::tuple<Lineup, changeover::Act, base::Error> PutAct(changeover::Act act, const ActKept& kept = {})
      EXCLUDES(mu_);
  std::pair<Lineup, base::Error> RemoveAct(std::string_view id) EXCLUDES(mu_);
  // Swaps the act with the one by places later (negative: earlier);
  // nothing moves past either end.
  std::pair<Lineup, base::Error> MoveAct(std::string_view id, int by) EXCLUDES(mu_);
  // Sets or clears the act's on-stage mark; by says who, for the log.
  std::pair<Lineup, base::Error> MarkOnStage(std::string_view id, bool on, std::string_view by) EXCLUDES(mu_);
  // Puts back an earlier mark: that act (or nobody, for "") marked since at
  // (now when absent).
  std::pair<Lineup, base::Error> RestoreOnStage(std::string_view id, std::optional<base::Time> at,
                                                std::string_view by) EXCLUDES(mu_);
  // Records the console backup that holds the house setup.
  std::pair<Lineup, base::Error> SetHouse(std::string_view id, std::string_view name) EXCLUDES(mu_);

  // An edit of the acts as a page read them at version (ActsJSON; none:
  // unchecked) under the turn of the acts' saves, from reading the version
  // to writing (base/listsave.h), so that of two saves sent with one
  // version only the first passes: one made on a list changed since is
  // refused as stale (ErrActsStale, a base::StaleSave) and edit isn't run.
  // edit calls the store's own methods (PutAct, RemoveAct, ...).
  base::Error EditActsAt(const std::optional<std::string>& version, const std::function<base::Error()>& edit)
      EXCLUDES(saves_, mu_);

  // The step turn: held by the changeover engine around each whole step it
  // does, skips or undoes (the console's backup, writes and band switch
  // inside it), so two presses of one step act once. Not re-entrant.
  class SCOPED_CAPABILITY StepTurn {
   public:
    explicit StepTurn(Store& s) ACQUIRE(s.steps_) : lock_(s.steps_) {}
    ~StepTurn() RELEASE() {}
    StepTurn(const StepTurn&) = delete;
    StepTurn& operator=(const StepTurn&) = delete;

   private:
    base::MutexLock lock_;
  };
  // Update of a step's record (its result, the run started or finished,
  // the step undone): only in a step's turn, which read the plan it acts on.
  // The console has done the step by then, so a record the file can't take
  // is kept in memory all the same, with the write's error beside it:
  // forgotten, the step would be offered again and done twice. unsaved,
  // when given, marks the kept copy first (the step's note); the next
  // change that writes the file writes it too.
  std::pair<Lineup, base::Error> UpdateStep(const std::function<base::Error(Lineup&)>& change,
                                            const std::function<void(Lineup&, const base::Error&)>& unsaved = {})
      REQUIRES(steps_) EXCLUDES(mu_) {
    return update(change, unsaved ? unsaved : [](Lineup&, const base::Error&) {});
  }

 private:
  friend struct StoreForTests;
  base::Time now();
  // Update; kept, when given, is run on the working copy that a failed
  // write leaves in memory in place of the line-up before it.
  std::pair<Lineup, base::Error> update(const std::function<base::Error(Lineup&)>& change,
                                        const std::function<void(Lineup&, const base::Error&)>& kept) EXCLUDES(mu_);
  base::Error load() REQUIRES(mu_);
  base::Error save() REQUIRES(mu_);

  base::Mutex steps_ ACQUIRED_BEFORE(mu_);
  base::Mutex saves_ ACQUIRED_BEFORE(mu_);
  base::Mutex mu_;
  Lineup data_ GUARDED_BY(mu_);
  bool read_ GUARDED_BY(mu_) = false;
  base::FileVersion seen_ GUARDED_BY(mu_);
};

}  // namespace tovanel::changeover
