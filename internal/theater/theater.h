#pragma once
// The theater edition's shows: for each band file, the cast info of each
// actor, the scenes in show order with the mics live in each, the
// rehearsals and performances with their pre-show checks, the current
// scene with the history of scene moves, and the cue log. All shows live in
// one file, theater.json.
//
//   theater::Store shows;
//   shows.File = data_dir + "/theater.json";
//   auto show = shows.Get(band_path);                          // rev 0 for a new key
//   auto saved = shows.Edit(band_path, show->Rev, [&](theater::Show& s) {
//     s.Scenes = scenes;                                      // cleaned before it is kept
//     return base::Error{};
//   });
//   if (!saved && base::Is(saved.error(), theater::ErrStale))  // a ShowErr: the show as stored
//     shown = base::As<theater::ShowErr>(saved.error())->Current;
//   auto moved = shows.Move(band_path, show->At, next.ID, entry_id);
//   auto now = shows.Follow(band_path, [&](int64_t entry) { return asked(entry); });  // now->Moved
//   shows.FollowRead(band_path, test, [&](const theater::Show& s) { at = s.At; });   // no copy
//
// One lock (mu_) guards the shows and is held for each whole operation, the
// write of the file included; an edit function, a reader or a journal test
// handed to the store runs under it and must not call the store. Every show
// that leaves the store is a copy with its collections present (the cast, the
// scenes, the runs, each scene's mics and each run's checks are written as {}
// or [], never null); steps and log are left out of the JSON when empty.
//
// The file is read on first use and again whenever another version of it
// was put in its place since the store last read or wrote it (a restored
// setup bundle), so a change never writes older shows over restored ones.
// A file that does not decode is never written over: every operation fails
// with its path and the reason until it is mended. Each change writes the
// whole file anew through "theater.json.tmp" (mode 0644), map keys in byte
// order, two spaces a level and no final newline. An edit whose write
// fails is taken back; a log line or a move whose write fails stays in
// memory and reaches the file with the next good write.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/files.h"
#include "internal/base/folderwatch.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/cues/log.h"

namespace tovanel::theater {

inline const base::Error ErrStale = base::NewError("the show was changed on another device: here it is as it is now");
inline const base::Error ErrMovedOn =
    base::NewError("another device already moved the show on: here's where it is now");
inline const base::Error ErrSceneGone = base::NewError("that scene isn't in the show any more");
// A plan asked for without its scene (?to=).
inline const base::Error ErrSceneUnsaid = base::NewError("say which scene to plan: ?to= and the scene's id");

inline constexpr size_t kMostScenes = 300;
inline constexpr size_t kMostRuns = 60;
inline constexpr size_t kMostCast = 200;
inline constexpr size_t kMostSceneMics = 64;
inline constexpr size_t kMostSteps = 100;
inline constexpr size_t kMostLog = 500;

// What the show knows of one actor beyond the band file.
struct CastInfo {
  std::string Character{};  // at most 80 characters
  std::string Mic{};        // body-mic kind: "headset", "lav", "handheld" or ""
  std::string Pack{};       // the wireless pack's name or number; at most 40
  bool operator==(const CastInfo&) const = default;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("character", &CastInfo::Character, base::kOmitEmpty, "the character the actor plays"),
        base::Field("mic", &CastInfo::Mic, base::kOmitEmpty, "the body-mic kind: headset, lav or handheld"),
        base::Field("pack", &CastInfo::Pack, base::kOmitEmpty, "the wireless pack's name or number"));
  }
};

// One mic live in a scene.
struct MicLine {
  std::string Mic{};    // the console channel path, "/ch/..." or "/aux/..."
  std::string Actor{};  // who wears it in this scene; "" for its usual wearer
  bool operator==(const MicLine&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("mic", &MicLine::Mic, "the channel path of the mic"),
                        base::Field("actor", &MicLine::Actor, base::kOmitEmpty, "who wears it in this scene"));
  }
};

struct Scene {
  std::string ID{};
  std::string Name{};           // at most 80 characters; never empty once cleaned
  std::vector<MicLine> Mics{};  // at most 64, one line per path
  std::string Cue{};            // the cue that runs when the scene is entered
  std::string Notes{};          // at most 2000 characters
  bool operator==(const Scene&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Scene::ID, "the scene's id"),
                        base::Field("name", &Scene::Name, "the scene's name"),
                        base::Field("mics", &Scene::Mics, "the mics live in the scene"),
                        base::Field("cue", &Scene::Cue, base::kOmitEmpty, "the cue run when the scene is entered"),
                        base::Field("notes", &Scene::Notes, base::kOmitEmpty, "notes for the crew"));
  }
};

// A rehearsal or a performance.
struct Run {
  std::string ID{};
  std::string Kind{};                    // "tech", "dress" or "performance"
  std::string Label{};                   // at most 80 characters
  std::string Date{};                    // at most 10 characters
  std::map<std::string, bool> Checks{};  // ticks by check id (ids of Checks() only)
  bool Done = false;
  bool operator==(const Run&) const = default;

  // Every pre-show check is ticked.
  bool Ready() const;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Run::ID, "the run's id"),
                        base::Field("kind", &Run::Kind, "tech, dress or performance"),
                        base::Field("label", &Run::Label, "the run's name"),
                        base::Field("date", &Run::Date, base::kOmitEmpty, "the run's date"),
                        base::Field("checks", &Run::Checks, "the pre-show checks ticked, by id"),
                        base::Field("done", &Run::Done, base::kOmitEmpty, "the run is over"));
  }
};

// One pre-show check.
struct Check {
  std::string ID{};
  std::string Label{};
  bool operator==(const Check&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Check::ID, "the check's id"),
                        base::Field("label", &Check::Label, "what to check"));
  }
};

// The checks every run carries, in order.
const std::vector<Check>& Checks();

// One recorded scene move.
struct Step {
  std::string From{};   // the scene before the move; "" for none
  std::string To{};     // the scene after it; "" for none
  int64_t Entry = 0;    // the journal entry of its console changes; 0 for none
  bool Undone = false;  // walked back because its journal entry was undone
  bool operator==(const Step&) const = default;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("from", &Step::From, "the scene before the move"),
        base::Field("to", &Step::To, "the scene after the move"),
        base::Field("entry", &Step::Entry, base::kOmitEmpty, "the journal entry of the move's console changes"),
        base::Field("undone", &Step::Undone, base::kOmitEmpty, "the move was walked back"));
  }
};

struct Show {
  int64_t Rev = 0;                         // raised by every kept Edit, by nothing else
  std::map<std::string, CastInfo> Cast{};  // by the member's name in the band file
  std::vector<theater::Scene> Scenes{};    // in show order
  std::string At{};                        // the current scene's id; "" for none
  std::vector<Run> Runs{};
  std::string Tonight{};              // the run chosen for tonight
  std::vector<Step> Steps{};          // oldest first
  std::vector<cues::LogEntry> Log{};  // oldest first
  bool operator==(const Show&) const = default;

  // Makes the show keep its limits: ids given where missing or repeated,
  // texts trimmed and clipped, empty cast entries and repeated mic lines
  // dropped, current scene and tonight's run cleared when they are gone.
  // The first fault is returned as its sentence and leaves the show half
  // done. Rev, steps and log are not touched.
  base::Error Clean();

  // The place of the first scene with that id; -1 when there is none.
  int Index(std::string_view scene_id) const;
  // The current scene (the one At names).
  std::optional<theater::Scene> Scene() const;
  // The scene after the current one, or the first when none is current.
  std::optional<theater::Scene> Next() const;
  // The scene before the current one; none at the first or with none current.
  std::optional<theater::Scene> Prev() const;

  static constexpr auto Fields() {
    return base::Fields(base::Field("rev", &Show::Rev, "the show's revision"),
                        base::Field("cast", &Show::Cast, "cast info by actor name"),
                        base::Field("scenes", &Show::Scenes, "the scenes in show order"),
                        base::Field("at", &Show::At, "the current scene's id"),
                        base::Field("runs", &Show::Runs, "the rehearsals and performances"),
                        base::Field("tonight", &Show::Tonight, base::kOmitEmpty, "the run chosen for tonight"),
                        base::Field("steps", &Show::Steps, base::kOmitEmpty, "the recorded scene moves"),
                        base::Field("log", &Show::Log, base::kOmitEmpty, "the cue log, oldest first"));
  }
};

// A fresh id: 10 lower-case hexadecimal digits from 5 secure random bytes.
std::string NewID();

// The names as one phrase: "A", "A and B", "A, B and C"; "" for none.
std::string JoinAnd(const std::vector<std::string>& names);

// What the undo journal says of one of its entries.
struct EntryState {
  bool Undone = false;  // its changes are taken back now
  bool Known = false;   // the journal holds it
};
using JournalTest = std::function<EntryState(int64_t entry)>;

// Changes a working copy of a show in place; an error leaves the stored
// show as it was.
using ShowEdit = std::function<base::Error(Show& show)>;
// Reads the stored show in place, under the store's lock.
using ShowRead = std::function<void(const Show& show)>;

// An edit or a move the store refused, or made and couldn't write, with
// the show as it stands in the store: as it was for a refusal (ErrStale,
// ErrMovedOn, ErrSceneGone, an edit's own error, the cleaning's sentence)
// and an edit whose write failed, moved for a move whose write failed
// (kept in memory). base::Is and base::As see through it to Err. A file
// that can't be read is its plain error: no show was read.
struct ShowErr {
  base::Error Err{};
  Show Current{};
  std::string Message() const { return Err.Message(); }
  // The error carrying this record.
  base::Error Make() const;
};

// What a Follow found: the show once walked, and whether its current scene
// moved.
struct Followed {
  theater::Show Show{};
  bool Moved = false;
};

class Store {
 public:
  std::string File;  // path of theater.json; empty: a store in memory only

  // The show of the key; a key not seen before gets an empty show (rev 0),
  // kept in memory and written with the next save of any show.
  base::Result<Show> Get(std::string_view key) EXCLUDES(mu_);
  // Runs edit on a working copy of the show read at rev, keeps the current
  // scene and the steps as stored, cleans it and stores it with the next
  // revision. Answers the saved show, or a ShowErr with the stored one for
  // ErrStale, the edit's error, the cleaning's sentence or the write error
  // (the show is then as it was before the edit).
  base::Result<Show> Edit(std::string_view key, int64_t rev, const ShowEdit& edit) EXCLUDES(mu_);
  // Appends one line to the show's cue log, keeping the newest 500.
  base::Error Logged(std::string_view key, cues::LogEntry entry) EXCLUDES(mu_);
  // Empties the show's cue log.
  base::Error ClearLog(std::string_view key) EXCLUDES(mu_);

  // Moves the current scene from the one the caller planned from to the
  // target ("" for none) and records the move with the journal entry of
  // its console changes (0 for none); the moves walked back before are
  // dropped and the newest 100 kept. Answers the show moved; a ShowErr
  // with the show as it is for ErrMovedOn when from is no longer current,
  // ErrSceneGone when the target is not in the show, and with the show
  // moved for the write error. The revision does not move.
  base::Result<Show> Move(std::string_view key, std::string_view from, std::string_view to, int64_t entry)
      EXCLUDES(mu_);
  // Walks the current scene back over steps whose journal entries are
  // undone now, and forward over walked-back steps whose entries are done
  // again; never over a step without an entry or into a deleted scene.
  // Answers the show and whether the current scene moved; writes only then
  // (or a move FollowRead kept in memory), and answers the write's error.
  base::Result<Followed> Follow(std::string_view key, const JournalTest& test) EXCLUDES(mu_);
  // Follow with the show handed to read as stored, once the walk is done,
  // instead of copied out: a step reads what it plans from, before its
  // writes, without a copy of the whole show and its cue log. Answers
  // whether the current scene moved; read is not called when the file
  // can't be read. A move is kept in memory only, so that nothing waits for
  // the file before the step's writes: the step's own Move writes it with
  // the step, and KeepFollowed when the step goes no further.
  // quiet, when not 0, is the mark of the caller's own Gone that found the
  // file's notes quiet: the read then doesn't look at them again, unless
  // anything read, wrote or looked at the file since.
  base::Result<bool> FollowRead(std::string_view key, const JournalTest& test, const ShowRead& read,
                                uint64_t quiet = 0) EXCLUDES(mu_);
  // Writes a move FollowRead kept in memory, if one is still unwritten.
  base::Error KeepFollowed() EXCLUDES(mu_);

  // The performances dated date ("YYYY-MM-DD") and not done yet, across
  // every show, in the shows' key order and then run order: their labels,
  // "" for a performance without one. None, also when the file can't be
  // read.
  std::vector<std::string> PerformancesOn(std::string_view date) EXCLUDES(mu_);

  // What the store holds went with its file: the file it read or wrote is
  // no longer there, or its folder isn't. A store that never saw its file
  // (nothing written yet, or every write failed) still holds its moves.
  // quiet, when given, gets the mark of this look when the file's notes
  // said nothing happened to it (0 otherwise), for FollowRead.
  bool Gone(uint64_t* quiet = nullptr) EXCLUDES(mu_);

 private:
  // Brings the shows up to the file; quiet as FollowRead takes it.
  base::Error load(uint64_t quiet = 0) REQUIRES(mu_);
  base::Error save() REQUIRES(mu_);
  Show& show(std::string_view key) REQUIRES(mu_);
  // Follow's walk over the stored show; whether it moved.
  static bool follow(Show& s, const JournalTest& test);

  base::Mutex mu_;
  std::map<std::string, Show> shows_ GUARDED_BY(mu_);
  bool read_ GUARDED_BY(mu_) = false;
  base::FileVersion seen_ GUARDED_BY(mu_);
  // A GO's read asks the folder's notes whether the file changed, not its stamp.
  base::FolderWatch watch_ GUARDED_BY(mu_);
  bool followed_ GUARDED_BY(mu_) = false;  // a follow's move not written yet
  // The mark of the last quiet look Gone made for a caller, 0 once anything
  // read, wrote or looked since: a scene step asks for its store and reads
  // its show a microsecond apart, and one read of the notes answers both.
  uint64_t quiet_ GUARDED_BY(mu_) = 0;
  uint64_t looks_ GUARDED_BY(mu_) = 0;
};

// Why a performance holds the console on at's date (read in at's zone), as
// a service of the day does: the first one's label in double quotes and
// " is on today", or "A performance is on today" for one without a label;
// "" otherwise. Rehearsals hold nothing: they can stop for an update.
std::string PerformingOn(Store& shows, base::Time at);

void to_json(base::Json& j, const CastInfo& v);
void from_json(const base::Json& j, CastInfo& v);
void to_json(base::Json& j, const MicLine& v);
void from_json(const base::Json& j, MicLine& v);
void to_json(base::Json& j, const Scene& v);
void from_json(const base::Json& j, Scene& v);
void to_json(base::Json& j, const Run& v);
void from_json(const base::Json& j, Run& v);
void to_json(base::Json& j, const Check& v);
void from_json(const base::Json& j, Check& v);
void to_json(base::Json& j, const Step& v);
void from_json(const base::Json& j, Step& v);
void to_json(base::Json& j, const Show& v);
void from_json(const base::Json& j, Show& v);

}  // namespace tovanel::theater
