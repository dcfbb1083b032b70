#pragma once
// The changeover between two acts, in five fixed steps: save the outgoing
// act's console, back to the house setup, put the next act's band file on
// stage, set the console up for it, house music. The engine keeps nothing
// of its own: the run and its results live in the line-up, and the console
// and stage are reached only through the Console the caller hands it.
//
//   changeover::Engine e{.Console = adapter, .Store = lineup};   // one per call of the night
//   auto plan = e.Plan(ctx, "");                                // towards the next act
//   auto [done, err] = e.Do(ctx, plan->To.ID, "house", step.Changes, step.Token);
//   if (base::Is(err, changeover::ErrStale)) ...                // 409 with the fresh plan
//
// A step is done only with the count (and, when sent, the token) of the
// changes the crew saw: the house and console steps are counted again
// against the fresh plan and against the changes about to be written, so a
// step never writes other settings than those shown. Do, Skip and Undo of
// one line-up take its store's step turn for their whole run, console work
// included, so two presses of one step act once: the second finds it done.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/changeover/lineup.h"

namespace tovanel::changeover {

inline const base::Error ErrRack = base::NewError("the rack is locked: unlock it on Show Control to change over");
inline const base::Error ErrStale = base::NewError("the console changed since you looked: check the step again");

// The step kinds in their order.
inline constexpr std::string_view kSave = "save", kHouse = "house", kBand = "band", kConsole = "console",
                                  kMusic = "music";
inline constexpr std::string_view kKinds[] = {kSave, kHouse, kBand, kConsole, kMusic};

// More settings than this to put back block the house step.
inline constexpr int kMostHouseChanges = 3000;
// Lines a house step shows before the rest are counted in More.
inline constexpr size_t kMostHouseLines = 12;

// The console set-up a band file asks for, planned against the console now.
struct Setup {
  std::vector<assistant::SetRequest> Changes{};
  std::vector<std::string> Lines{};
  std::vector<std::string> Warnings{};
};

// A band file fitted around what the house keeps (changeover::Map): each
// move and each source or monitor that finds no place, in words.
struct Fitting {
  std::vector<std::string> Moves{};
  std::vector<std::string> Misfits{};
};

// One setting that differs from a console backup.
struct Diff {
  std::string Path{};
  std::string Label{};  // the setting in words, from its strip's label
  std::string Strip{};  // "/ch/5", "/io/in/A/3"
  osc::Value Value{};   // the backup's, in the parameter's own type
};
void to_json(base::Json& j, const Diff& v);

// A backup compared with the console.
struct Differences {
  std::string Name{};  // the backup's name
  std::vector<Diff> Diffs{};
};

// Whether house music can play, and what it plays or why not.
struct MusicState {
  std::vector<std::string> Lines{};
  bool Ready = false;
  std::string Reason{};
};

// House music started: its journal entry (0 for none), and what the
// console or the disk left unsure of it (none when the console confirmed
// every write and the journal file holds the entry).
struct Played {
  int64_t Entry = 0;
  std::optional<assistant::MadeError> Unsure{};
};

// Changes written as one journal entry: its id, and what the console or
// the disk left unsure of them (none when the console confirmed every
// write and the journal file holds the entry).
struct Applied {
  int64_t Entry = 0;
  std::optional<assistant::MadeError> Unsure{};
};

// A journal entry a step's writes left that the line-up never recorded
// (the engine was killed between the two), and how many settings it holds.
struct Unrecorded {
  int64_t Entry = 0;
  int Changes = 0;
};

// The journal reasons of the house and console steps' entries: the house
// step's is followed by " (N settings)", the console step's by the act.
inline constexpr std::string_view kHouseReason = "changeover: back to the house setup";
inline constexpr std::string_view kConsoleReason = "changeover: set up the console for ";

// The console and the stage as the engine reaches them.
class Console {
 public:
  virtual ~Console() = default;
  // All the changes as one undoable journal entry with the label as reason:
  // written, some of them unconfirmed perhaps, or the error that refused
  // them.
  virtual base::Result<Applied> Apply(const assistant::Context& ctx, std::string_view label,
                                      const std::vector<assistant::SetRequest>& changes) = 0;
  // The newest standing (not undone, not an undo) journal entry made after
  // since whose reason is the reason, or the reason and " (": nothing when
  // the journal holds none.
  virtual std::optional<changeover::Unrecorded> EntryAfter(std::string_view reason, base::Time since) = 0;
  // A full console backup under the name; its id.
  virtual base::Result<std::string> Backup(const assistant::Context& ctx, std::string_view name) = 0;
  // The band file in use on the stage; "" when none.
  virtual std::string BandFile() = 0;
  // Every setting whose live value differs from the backup.
  virtual base::Result<changeover::Differences> Differences(std::string_view backup) = 0;
  // Whether a lock protects the path, and its reason in words.
  virtual std::pair<std::string, bool> Locked(std::string_view path) = 0;
  virtual MusicState Music(const assistant::Context& ctx) = 0;
  // Starts the house music: started, a cue the console took but didn't
  // confirm too, or the error that kept it from starting.
  virtual base::Result<Played> PlayMusic(const assistant::Context& ctx) = 0;
  // The show-control rack is locked.
  virtual bool RackLocked() = 0;
  virtual base::Result<changeover::Setup> Setup(std::string_view band) = 0;
  virtual base::Error StopMusic(const assistant::Context& ctx) = 0;
  // Undoes the journal entry: the warning of an undo the console took but
  // didn't confirm ("" when confirmed), or the error that refused it.
  virtual base::Result<std::string> Undo(const assistant::Context& ctx, int64_t entry) = 0;
  // Makes the band file the one in use: the stage, Patch Bay and strips
  // follow. The file is fitted around what the house keeps first, and
  // rewritten with the new places when anything moved.
  virtual base::Error UseBand(std::string_view band) = 0;
  // How the band file would be fitted now; nothing is written.
  virtual base::Result<changeover::Fitting> Fit(std::string_view band) = 0;
};

struct Step {
  std::string Kind{};
  std::string Title{};
  std::vector<std::string> Lines{};
  int More = 0;      // lines cut off
  int Changes = 0;   // console settings it will write
  std::string Token{};  // of those changes, as the stage's plans carry it ("none" for none)
  std::vector<std::string> Left{};  // the reasons of the locks it leaves alone
  std::vector<std::string> Warn{};
  std::string State{};    // "waiting", "ready", "blocked", "done" or "skipped"
  std::string Blocked{};  // why it can't be done now
  std::string Offer{};    // "unlock", "import", "save-house" or "house-music"
  bool Undo = false;
  bool Skip = false;
  std::optional<changeover::Result> Result{};
  bool operator==(const Step&) const = default;
};
void to_json(base::Json& j, const Step& v);

struct Plan {
  std::optional<Act> From{};
  Act To{};
  std::vector<changeover::Step> Steps{};
  bool Running = false;   // the line-up's run goes to this act
  bool Finished = false;
  base::Time Started{};   // zero when not running
  base::Time Deadline{};
  int64_t Left = 0;       // seconds until the deadline, negative past it
  int Minutes = 0;
  // After an undo: what the console left unsure of it, "" when confirmed.
  // Not in the JSON: the route says it beside the state.
  std::string Warning{};

  // The step of the kind, or nullptr.
  const changeover::Step* StepOf(std::string_view kind) const;
};
void to_json(base::Json& j, const Plan& v);

// The changes, left lock reasons and lines of putting a backup's
// differences back, locked settings left out.
struct HouseChanges {
  std::vector<assistant::SetRequest> Changes{};
  std::vector<std::string> Left{};  // distinct, byte order
  std::vector<std::string> Lines{};  // "Channel 5 (Kick): 3 settings", in the order the strips first came
};
HouseChanges HouseRestore(const std::vector<Diff>& diffs,
                          const std::function<std::pair<std::string, bool>(std::string_view path)>& locked);

// "Channel 5 (Kick)", "Input A.3", "Monitor mix 2"; a key of no known kind
// as it is.
std::string stripName(std::string_view key, std::string_view label);
// "Anna's", "The Foos'".
std::string possessive(std::string_view name);

// A step done or skipped and the plan after it; on a failure the plan
// before the attempt (none when no plan could be made).
struct Acted {
  std::optional<changeover::Plan> Plan{};
  changeover::Result Result{};
};

class Engine {
 public:
  std::shared_ptr<changeover::Console> Console{};
  std::shared_ptr<changeover::Store> Store{};
  base::Clock* clock = nullptr;  // nullptr is the system clock

  // The changeover towards the act (or, for "", the run's act, else the
  // act after the current one, else the first).
  base::Result<changeover::Plan> Plan(const assistant::Context& ctx, std::string_view target);
  base::Result<changeover::Plan> plan(const assistant::Context& ctx, const Lineup& lineup, std::string_view target);

  // Does one step with the count of changes the crew saw and, when not
  // empty, the token they saw.
  std::pair<Acted, base::Error> Do(const assistant::Context& ctx, std::string_view target, std::string_view kind,
                                   int expect, std::string_view token = {});
  std::pair<Acted, base::Error> Skip(const assistant::Context& ctx, std::string_view target, std::string_view kind);
  // Undoes a done step of the line-up's run; the plan after it.
  base::Result<changeover::Plan> Undo(const assistant::Context& ctx, std::string_view kind);
  // Drops the line-up's run while no console step of it is done.
  std::pair<Lineup, base::Error> Cancel();

  // "Juniper Lane · Jul 4 9:05 PM", the time now in the local zone.
  std::string backupName(std::string_view act);

 private:
  struct Preview;
  base::Time now();
  Preview preview(const assistant::Context& ctx, const Lineup& lineup, const changeover::Plan& p,
                  std::string_view kind);
  std::pair<Acted, base::Error> act(const assistant::Context& ctx, std::string_view target, std::string_view kind,
                                    int expect, std::string_view token, bool skip);
  base::Result<Run*> start(Lineup& lineup, std::string_view target);
  // The result of the house or console step that the journal holds and the
  // run doesn't: its writes went out, nothing is left to write (changes),
  // and the engine stopped before the line-up recorded it. Nothing when
  // the run records the step or no such entry came after its last record.
  std::optional<changeover::Result> unrecorded(const Lineup& lineup, const changeover::Plan& p, std::string_view kind,
                                               int changes);
};

}  // namespace tovanel::changeover
