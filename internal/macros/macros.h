#pragma once
// Macros: recorded console changes kept in a library with a cue list and a
// rack lock, each played back as one undoable change through the change
// service. One Manager per engine core, on its own macros.json beside the
// journal.
//
//   auto m = macros::Open(change_service, data_dir + "/macros.json");  // or the error
//   (*m)->Record();  ...changes on the console...  auto draft = (*m)->Stop();
//   auto saved = (*m)->Save({.Name = "Walk-in", .FadeMs = 2500});
//   auto went = (*m)->Go(ctx, {});                         // GO: the macro at the pointer
//   if (!went && base::As<macros::GoRefused>(went.error())) ... // refused: names that macro, nothing played
//   else if (went && went->Run.Unsure) ...                 // ran, with what the console or disk left unsure
//   (*m)->Finish();                                        // before any other change lands
//   auto reply = (*m)->OSC(ctx, role, msg);                // "/proxy/macro/go", "back", "run"
//
// GO, Back, choosing the next macro and every run write nothing afresh:
// each appends one line to the run log beside the file (File + ".runs"),
// after the console has its writes, and opening lays the log over the file.
// A save of the library writes the file with all of it and starts the log
// again; a log that names other bytes than the file's (a crash between the
// two) is what that file already holds.
//
// A faded or timed macro plays in a player thread of its own and writes its
// one journal entry when it ends; Finish brings every player still running
// to its end result, waits for its entry and joins it, so whatever changes
// the console next (undo, another macro, the core closing) lands after it.
//
// Threads and locks: any thread may call in. One lock, `mu_`, guards the
// library, the cue list, the rack lock, the recording, the draft and the
// players; it is never held across a console read or write, a wait, or a
// call of the change service, and the state cache's own lock is only ever
// taken inside it. Finish, Run, Reset, Import and Go must not be called
// with it held (nothing outside the package can).

#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "internal/assistant/journal.h"
#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/osc/osc.h"
#include "internal/settings/settings.h"

namespace tovanel::policy {
class Role;
}

namespace tovanel::macros {

// The three refusals callers tell apart by identity, through any wrapping.
inline const base::Error ErrLoud = base::NewError("this macro is marked loud: confirm to run it");
inline const base::Error ErrLocked =
    base::NewError("the rack is locked: unlock it to record, edit or reorder macros");
inline const base::Error ErrRole = base::NewError("your role can't run this macro: it needs macros: run");
// A new order sent from a cue list that has changed since it was read: two
// screens reordering at once must not drop each other's move unseen.
inline const base::Error ErrStaleOrder = base::NewError("the cue list changed since you looked: check again");
// An edit of a macro made on what another screen has changed since.
inline const base::Error ErrStaleMacro =
    base::NewError("someone else changed this macro since you opened it: reload to see theirs");

// A loud macro run unconfirmed, refused with the words of what makes it
// loud: "this macro is marked loud: confirm to run it (raises Main LR by
// 6.1 dB)". base::Is sees through it to ErrLoud.
struct LoudRefused {
  std::string Words{};
  std::string Message() const;
  // The error carrying this record.
  base::Error Make() const;
};

// A run that skips what was changed by hand, refused with nothing left:
// every setting was, and these are they, in byte order.
struct AllSkipped {
  std::vector<std::string> Skipped{};
  std::string Message() const {
    return "every setting in this macro was changed by hand since its last run, so nothing was run";
  }
};

// The longest fade of a snap macro.
inline constexpr int64_t kMaxFadeMs = 60000;
// Changes of one setting closer than this make one step.
inline constexpr int64_t kMergeMs = 20;

// Settings by OSC path, keys in byte order.
using ValueMap = std::map<std::string, osc::Value, std::less<>>;

// One recorded change: JSON {path, value, at_ms}.
struct Step {
  std::string Path{};
  osc::Value Value{nullptr};  // a number or a text
  int64_t At = 0;             // milliseconds from the macro's start
};

struct Macro {
  std::string ID{};        // id: ten lower-case hex digits
  std::string Name{};      // name, trimmed
  std::string Color{};     // color, left out when empty
  std::string Shortcut{};  // shortcut, left out when empty
  std::string Style{};     // style: snap or timed
  int64_t FadeMs = 0;      // fade_ms, left out when 0
  std::vector<Step> Steps{};
  ValueMap Pre{};      // pre: each setting before the macro
  base::Time Created{};
  base::Time LastRun{};  // last_run: the zero time when it never ran
  ValueMap LastSet{};    // last_set, left out when empty

  // The end values: the last step's value per path.
  ValueMap Final() const;
  // Each step path once, in the order of its first step.
  std::vector<std::string> paths() const;
  // Timed: the last step's time; otherwise the fade.
  base::Duration Duration() const;
  bool Timed() const { return Style == "timed"; }
};

struct CueList {
  std::vector<std::string> Order{};  // order
  int64_t Next = 0;                  // next: the index GO plays; len(order) at the end
};

// A library as exported into a settings profile: the file without the lock.
struct Library {
  std::vector<Macro> Macros{};
  CueList Cue{};
};

// ---- Recording ----

struct DraftParam {
  std::string Path{};
  std::string Label{};  // label, left out when empty
  std::string Words{};  // words, left out when empty
  osc::Value Before{nullptr};
  osc::Value After{nullptr};
  int Steps = 0;
  std::string By{};  // who: names joined by ", "; "desk" for the console itself
};

struct Draft {
  base::Time Started{};
  int64_t Duration = 0;  // duration_ms
  std::vector<DraftParam> Params{};
  bool Complete = true;
  std::vector<Step> steps{};  // not in JSON
  ValueMap pre{};             // not in JSON
};

// What a save or an edit asks; the keys of the web API's macro requests.
struct SaveRequest {
  std::string Name{};
  std::string Color{};
  std::string Shortcut{};
  std::string Style{};  // "" or snap, or timed
  int64_t FadeMs = 0;
  std::vector<std::string> Exclude{};  // Save only
};

// ---- Playback ----

struct RunOptions {
  bool SkipChanged = false;  // skip_changed
  bool Confirmed = false;    // confirmed
  std::string Actor{};       // not in JSON: the journal's actor; "" keeps the service's
};

struct Playing {
  std::string ID{};
  base::Time Started{};
  int64_t Duration = 0;  // duration_ms
};

struct RunResult {
  std::optional<assistant::Entry> Entry{};  // entry: a snap written at once
  std::optional<macros::Playing> Playing{};  // playing: a run going on in the background
  std::vector<std::string> Skipped{};       // skipped, in byte order
  // Not in JSON: what the console or the disk left unsure of a snap written
  // at once (sent but unconfirmed, or not in the history yet); none when
  // the console confirmed every write and the journal file holds the entry.
  std::optional<assistant::MadeError> Unsure{};
};

// What a GO played: the macro that was at the pointer, and its run.
struct Went {
  std::string ID{};
  RunResult Run{};
};

// A GO refused once it had found the macro at the pointer (by the caller's
// check or by Run), nothing of it played and the pointer where it was.
// base::Is and base::As see through it to Err (ErrLoud, ErrRole, ...).
struct GoRefused {
  std::string ID{};
  base::Error Err{};
  std::string Message() const { return Err.Message(); }
  // The error carrying this record.
  base::Error Make() const;
};

// ---- Views ----

struct View {
  std::string ID{};
  std::string Name{};
  std::string Color{};
  std::string Shortcut{};
  std::string Style{};
  int64_t FadeMs = 0;
  int Params = 0;
  int64_t Duration = 0;  // duration_ms
  std::string Loud{};
  base::Time LastRun{};
  std::string Summary{};
};

struct Change {
  std::string Path{};
  std::string Label{};
  std::string Name{};
  std::string Words{};
  std::optional<osc::Value> Before{};
  osc::Value After{nullptr};
  std::optional<osc::Value> Now{};
};

struct Detail : View {
  std::vector<Change> Changes{};
};

struct RecInfo {
  base::Time Started{};
  int Changes = 0;
};

struct Status {
  std::vector<View> Macros{};
  int64_t Next = 0;
  bool Locked = false;
  std::optional<RecInfo> Recording{};
  std::optional<macros::Draft> Draft{};
  std::optional<macros::Playing> Playing{};
};

void to_json(base::Json& j, const Step& s);
void to_json(base::Json& j, const Macro& m);
void to_json(base::Json& j, const CueList& c);
void to_json(base::Json& j, const DraftParam& p);
void to_json(base::Json& j, const Draft& d);
void to_json(base::Json& j, const Playing& p);
void to_json(base::Json& j, const RunResult& r);
void to_json(base::Json& j, const View& v);
void to_json(base::Json& j, const Change& c);
void to_json(base::Json& j, const Detail& d);
void to_json(base::Json& j, const Status& s);

// A path's label by the console's strips: "Lead Vox fdr"; "" when the path
// names no strip.
using LabelFunc = std::function<std::string(std::string_view path)>;

// The version of what an edit of a macro changes, as a page reads it.
std::string EditVersion(std::string_view name, std::string_view color, std::string_view shortcut,
                        std::string_view style, int64_t fade_ms);
// Update's check for an edit read at version (none: unchecked): a macro
// whose edited fields changed since is refused with ErrStaleMacro.
std::function<base::Error(const Macro&)> EditedAt(std::optional<std::string> version);

class Manager;

// Opens the library at path (empty: in memory only). A missing file is an
// empty library; one that can't be read or decoded is an error.
base::Result<std::shared_ptr<Manager>> Open(std::shared_ptr<assistant::Service> service, std::string path);

class Manager final : public settings::MacroLibrary {
 public:
  std::shared_ptr<assistant::Service> Service;  // set by Open
  std::string File;                             // "": nothing read or written
  base::Clock* clock = nullptr;                 // nullptr: the system clock

  Manager() = default;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;
  // Ends and joins every player still running.
  ~Manager() override;

  // ---- Recording and editing ----
  base::Error Record() EXCLUDES(mu_);
  bool recording() EXCLUDES(mu_);
  base::Result<Draft> Stop() EXCLUDES(mu_);
  void Discard() EXCLUDES(mu_);
  base::Result<Macro> Save(const SaveRequest& req) EXCLUDES(mu_);
  // With check: shown the macro as stored, under the lock; its error
  // refuses the edit and changes nothing (an edit made on an older read).
  base::Result<Macro> Update(std::string_view id, const SaveRequest& req,
                             const std::function<base::Error(const Macro&)>& check = {}) EXCLUDES(mu_);
  base::Error Delete(std::string_view id) EXCLUDES(mu_);
  // With `was`, the order the caller read: refused with ErrStaleOrder unless
  // it is still the cue list's order.
  base::Error Reorder(const std::vector<std::string>& ids, const std::vector<std::string>* was = nullptr)
      EXCLUDES(mu_);
  base::Error SetNext(std::string_view id) EXCLUDES(mu_);

  // ---- Access, import and export ----
  // An id, else the first name in cue-list order equal but for case.
  std::pair<std::string, bool> Find(std::string_view ref) EXCLUDES(mu_);
  std::vector<std::string> Paths(std::string_view id) EXCLUDES(mu_);
  // No role: allowed. An unknown id: "no such macro" first.
  base::Error MayRun(const policy::Role* role, std::string_view id) EXCLUDES(mu_);
  bool MayRunAny(const policy::Role* role) EXCLUDES(mu_);
  // Stores a ready-made macro, replacing those of its name (any case).
  base::Result<Macro> Put(std::string_view name, std::string_view style, int64_t fade_ms, std::string_view color,
                          std::vector<Step> steps) EXCLUDES(mu_);
  base::Result<std::string> Export() override EXCLUDES(mu_);
  base::Error Import(std::string_view json) override EXCLUDES(mu_);

  // ---- Playback ----
  // Plays the macro: what was made, a snap left unsure with its Unsure;
  // on an error nothing of it plays but what the change service reports as
  // written part way. A loud macro unconfirmed is a LoudRefused.
  base::Result<RunResult> Run(const assistant::Context& ctx, std::string_view id, const RunOptions& opt) EXCLUDES(mu_);
  // Ends every macro still playing and waits until each has written its
  // journal entry. Never call with mu_ held.
  void Finish() EXCLUDES(mu_);
  void MarkRan(std::string_view id) EXCLUDES(mu_);
  // Sets each of the macro's settings back to its value before the macro,
  // as one change: recorded, with what the console or the disk left unsure,
  // or the error that refused it.
  base::Result<assistant::Recorded> Reset(const assistant::Context& ctx, std::string_view id) EXCLUDES(mu_);
  // The end values as change requests, the name, and whether the macro can
  // be folded into another change (a snap without fade).
  struct Snapped {
    std::vector<assistant::SetRequest> Changes{};  // none unless InOneGo
    std::string Name{};
    bool InOneGo = false;
  };
  base::Result<Snapped> Snap(std::string_view id) EXCLUDES(mu_);

  // ---- Cue list and views ----
  // What GO may ask of the macro at the pointer before anything plays: given
  // its paths, an error refuses it. Called with mu_ held: it must not call
  // back into the manager.
  using GoCheck = std::function<base::Error(std::span<const std::string> paths)>;
  // Plays the macro at the pointer and moves the pointer past it, a snap
  // left unsure too. Refused at the end of the cue list, while another GO
  // is still playing its cue (nothing played, the pointer where that GO
  // leaves it), or with a GoRefused once the macro is found.
  base::Result<Went> Go(const assistant::Context& ctx, const RunOptions& opt, const GoCheck& check = {}) EXCLUDES(mu_);
  base::Error Back() EXCLUDES(mu_);
  // Locks or unlocks the rack and keeps it in the file; one the file
  // couldn't take (a full disk) is refused, the rack left as it was.
  base::Error Lock(bool on) EXCLUDES(mu_);
  bool Locked() EXCLUDES(mu_);
  std::string Name(std::string_view id) EXCLUDES(mu_);
  base::Result<macros::Detail> Detail(std::string_view id) EXCLUDES(mu_);
  macros::Status Status() EXCLUDES(mu_);

  // ---- OSC triggers ----
  // "/proxy/macro/go", "/proxy/macro/back", "/proxy/macro/run": the reply
  // line, or the error the relay answers with "error: ".
  base::Result<std::string> OSC(const base::Context& ctx, const policy::Role* role, const osc::Message& m)
      EXCLUDES(mu_);

 private:
  friend base::Result<std::shared_ptr<Manager>> Open(std::shared_ptr<assistant::Service>, std::string);

  struct RecordingState {
    int64_t since = 0;
    base::Time started{};
  };
  // One faded or timed run. finish is raised once; done is set by the
  // player as its last act.
  struct PlayingRun {
    std::string id;
    base::Time started;
    base::Duration duration{};
    std::stop_source finish;
    std::promise<void> doneSet;
    std::shared_future<void> done = doneSet.get_future().share();
  };
  struct Player {
    std::shared_ptr<PlayingRun> rec;
    std::jthread thread;
  };

  base::Time now();
  // Writes the library file and starts the run log afresh; written (when
  // given) says whether the file took it, even when the log then failed.
  base::Error save(bool* written = nullptr) REQUIRES(mu_);
  // Appends a line of the run log; a log that can't be appended to is
  // written afresh with the library.
  base::Error note(const std::string& line) REQUIRES(mu_);
  base::Error startLog(std::string_view library_bytes) REQUIRES(mu_);
  // Lays the run log over the library just read from library_bytes: true
  // when it held anything.
  bool replay(std::string_view library_bytes) REQUIRES(mu_);
  std::string logPath() const { return File + ".runs"; }
  void fixCue() REQUIRES(mu_);
  osc::Value normalize(std::string_view path, const osc::Value& v) const;
  static base::Error checkMeta(std::string_view name, std::string_view style, int64_t fade_ms);
  bool mayRun(const policy::Role* role, std::span<const std::string> paths) const;
  LabelFunc labeler() const;
  View view(const Macro& m, const LabelFunc& label) const;
  void ran(std::string_view id, ValueMap values) EXCLUDES(mu_);
  void playOut(assistant::Run run, std::shared_ptr<PlayingRun> rec, std::string style, std::vector<Step> steps,
               ValueMap final_values, base::Duration fade, std::string reason);
  void finishPlaying() EXCLUDES(mu_) { Finish(); }
  // Joins the players that have ended.
  void reap() EXCLUDES(mu_);
  std::pair<std::string, bool> nextID() EXCLUDES(mu_);
  std::string name(std::string_view id) EXCLUDES(mu_);

  base::Mutex mu_;
  std::map<std::string, Macro, std::less<>> macros_ GUARDED_BY(mu_);
  CueList cue_ GUARDED_BY(mu_);
  bool locked_ GUARDED_BY(mu_) = false;
  std::optional<RecordingState> rec_ GUARDED_BY(mu_);
  std::optional<macros::Draft> draft_ GUARDED_BY(mu_);
  // The latest player started, while it plays: what the views show.
  std::shared_ptr<PlayingRun> play_ GUARDED_BY(mu_);
  // Every player not yet joined, the latest last.
  std::vector<Player> players_ GUARDED_BY(mu_);
  // The run log's first line names the file as last written.
  bool logReady_ GUARDED_BY(mu_) = false;
  // The name of the cue a GO has claimed and is playing, until its run
  // answers: a GO meanwhile would find the pointer not yet moved past it.
  std::optional<std::string> going_ GUARDED_BY(mu_);
};

// The loud words of a macro ("raises Main LR by 6.1 dB; unmutes main 2",
// "raises matrix 1 from off to 0 dB"), empty when it is not loud.
std::string loud(const Macro& m, const LabelFunc& label);
// The strip of a setting in the loud words: its label, or "main 1" for a
// strip with no name of its own.
std::string nameOf(const LabelFunc& label, std::string_view path);
// The label of a path by a model's strips.
std::string labelIn(const assistant::Model& model, std::string_view path);
// A new macro id: ten lower-case hex digits from the secure random source.
std::string newID();
// The message's arguments as texts.
std::vector<std::string> stringArgs(const osc::Message& m);

}  // namespace tovanel::macros
