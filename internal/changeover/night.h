#pragma once
// The night: the venue and festival nights over the server's one line-up
// store. One Night per server, made by the composition root with what it
// works on, and shared by the changeover page, the line-up page, the house
// locks card and the imported act's strips, which use only the face below:
// the night's state as the changeover page reads it, a step done or skipped
// (the console read again after a big one) or undone, the house setup saved
// or chosen, the acts edited at the version a page read, the acts the venue
// already has, a visiting act's band file fetched, planned and kept, an act
// put on stage and marked there, the printed running order with the stage
// manager's link, the house's own strips and ports locked in one go, and
// the channel strips a share brought.
//
//   auto lineup = changeover::LineupStore(core.Backups.get(), core.Stage.get());
//   auto night = std::make_shared<changeover::Night>(changeover::Night::Parts{
//       .Stage = core.Stage, .Backups = core.Backups, .Lineup = lineup, .Console = adapter, ...});
//   base::Json state = night->State(ctx, "");             // towards the next act
//   auto done = night->Step(ctx, {.To = to, .Kind = "house", .Expect = n, .Token = token});
//
// Nothing here keeps state between calls: every answer is built again from
// the line-up store and the console as it is now. The console is reached
// through the changeover::Console handed in (the web room's adapter), so
// each operation runs alone in tests on a fake one. Errors are the house
// style's; the sentinels below are what a caller tells apart.
//
// Locks: the night has none of its own. The line-up store's two turns are
// private to the store and taken only through it: the step turn by the step
// engine around each whole step (Store::StepTurn), the acts' save turn by
// each versioned edit of the acts and each act kept (Store::EditActsAt).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/assistant/context.h"
#include "internal/assistant/journal.h"
#include "internal/band/file.h"
#include "internal/band/strips.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/changeover/engine.h"
#include "internal/changeover/house.h"
#include "internal/changeover/lineup.h"
#include "internal/changeover/mapping.h"
#include "internal/handoff/handoff.h"
#include "internal/stage/floor/gig.h"
#include "internal/stage/roster/bandhome.h"

namespace tovanel::base {
class Clock;
class Logger;
}  // namespace tovanel::base
namespace tovanel::cloud {
class Client;
}
namespace tovanel::console {
class Backups;
struct BackupInfo;
}  // namespace tovanel::console
namespace tovanel::stage {
class Service;
}
namespace tovanel::handoff {
class Store;
}

namespace tovanel::changeover {

// The macro manager as house music reaches it.
struct Cues {
  // Whether a macro with that id or name is known.
  std::function<bool(std::string_view ref)> Has{};
  // Plays it confirmed (a loud cue isn't held back), changed settings not
  // skipped, under the change service's own actor: the run's journal entry
  // (0 for none) with what the console or the disk left unsure of it, or
  // the error that kept it from playing.
  std::function<base::Result<Played>(const assistant::Context& ctx, std::string_view ref)> Run{};
};

// ---- The store ----

// The line-up store of one server: lineup.json in the folder above the
// backups folder, else in the folder of the change service's lock file,
// else kept in memory only. Either may be null.
std::shared_ptr<changeover::Store> LineupStore(const console::Backups* backups, const stage::Service* stage);

// The line-up as the floorplan library's gig rule reads it.
stage::floor::LineupSummary Summary(changeover::Store& store);

// ---- Refusals ----
// Each is one value; the pages recognise it with base::Is.

inline const base::Error ErrHouseNeedsBackups = base::NewError("console backups need the assistant (on by default)");
// A save of the night made on what another screen has changed since.
inline const base::Error ErrNightStale =
    base::NewError("The night was changed on another screen: here it is as it is now. Make your change again.");
// By code without a cloud link to fetch from.
inline const base::Error ErrNoShareLink = base::NewError("importing by code needs the cloud link");
inline const base::Error ErrNoBandFile = base::NewError("that act has no band file yet: import one");
inline const base::Error ErrHouseNeedsLocks = base::NewError("locks need the assistant (on by default)");
inline const base::Error ErrHouseStale =
    base::NewError("The console or the locks changed since you looked: check again.");
inline const base::Error ErrStripsStale = base::NewError("The console changed since you looked: check again.");

// A band file with problems (its error's message lines, stage::Problems),
// which the page lists one by one; base::Is sees through to Err.
struct ProblemsErr {
  base::Error Err{};
  std::string Message() const { return Err.Message(); }
};

// ---- Pure helpers ----

// Above this many settings written at once by the house or console step
// the state cache reads the whole console again rather than trust each
// write's echo.
inline constexpr int64_t kRefreshAbove = 200;

// The version of the night's date and place that a page's save sends back.
std::string DayVersion(std::string_view date, std::string_view place);
// The acts' version and the night's (DayVersion) of the line-up as the
// night's state shows it (its "lineup" record), as a page reads them.
std::pair<std::string, std::string> LineupVersions(const base::Json& lineup);
// The act's name: its band file's band name, else the file's own name.
std::string BandName(const std::string& path);
// Who plays in a band file, in its order: "Ana (vocals), Ben"; "" when it
// doesn't load.
std::string ActPlayers(const std::string& band);

// ---- What the face takes and answers ----

// A step done or skipped, with the count and token the crew saw.
struct StepAsk {
  std::string To{};  // the act; "": the running changeover's, else the next
  std::string Kind{};
  int Expect = 0;
  std::string Token{};
  bool Skip = false;
};

// An act's on-stage mark as it was before a change: the page sends it
// back to undo.
struct Mark {
  std::string ID{};
  std::optional<base::Time> At{};
};
struct Marked {
  bool Changed = false;
  Mark Was{};
};

// A band file the venue already has.
struct SavedAct {
  std::string Name{};
  std::string File{};  // as found, not made absolute
  int64_t Musicians = 0;
  std::string Setup{};  // the settings profile naming it; "" for one found in the band folders
};
// The acts the venue has, and whether a share's code can be fetched.
struct Saved {
  std::vector<SavedAct> Acts{};
  bool Share = false;
};

// Where an import's band file comes from: "upload" (YAML), "saved" (File)
// or "code" (Code, from the cloud).
struct ImportSource {
  std::string Source{}, YAML{}, File{}, Code{};
};

struct Incoming {
  band::File File{};
  // By code only: the share's code and end, and its strips as it sent them.
  bool Shared = false;
  std::string Code{};
  base::Time Expires{};
  std::optional<band::Strips> Strips{};
};

// What an import shows before it is kept: the band file fetched, its
// channels moved around the console's locks (what is kept is the mapped
// file), and the act's name.
struct Import {
  Incoming In{};
  std::string Name{};                    // the name asked for, else the band file's, else "Visiting act"
  changeover::Mapping Mapping{};         // around the console's locks
  std::optional<band::Strips> Strips{};  // the share's, mapped onto the file
};

// An import kept: its band file written and the act that has it.
struct Kept {
  std::string File{};
  changeover::Act Act{};
};

// The act's band file fitted around the house and put on stage; the act
// and how its file was fitted.
struct OnStage {
  changeover::Act Act{};
  changeover::Fitting Fitting{};
};

// The running order printed: its PDF, and whether the stage manager's link
// is on it.
struct RunningOrder {
  std::string PDF{};
  bool Linked = false;
  size_t Acts = 0;
  std::string Place{};
};

// What looks like the house's on the console, and the locks now.
struct HouseView {
  std::vector<Candidate> Candidates{};
  std::vector<locks::Lock> Locks{};
  int64_t HouseLocks = 0;  // of them, those made here
};
// The house locks added, and the lines of what they are.
struct HouseLocked {
  std::vector<std::string> Added{};
  std::vector<std::string> Lines{};
};
// The house locks refused for a count the page saw that no longer holds:
// how many would be added now. base::Is sees through to ErrHouseStale.
struct HouseStaleErr {
  int64_t WouldAdd = 0;
  std::string Message() const { return ErrHouseStale.Message(); }
};

// The strips put on as previewed: the journal entry (none: nothing
// differed), the band and how many settings, and the strips' view after.
struct StripsPut {
  std::optional<assistant::Entry> Entry{};
  std::string Band{};
  int Changes = 0;
  base::Json State{};
  // What the console or the disk left unsure of the entry; none when the
  // console confirmed every write and the journal file holds it.
  std::optional<assistant::MadeError> Unsure{};
};
// The strips refused for a console that changed since the page looked,
// with the view now. base::Is sees through to ErrStripsStale.
struct StripsStaleErr {
  base::Json State{};
  std::string Message() const { return ErrStripsStale.Message(); }
};

struct NightForTests;

class Night {
 public:
  // What the night works on, handed in by the composition root.
  struct Parts {
    // The stage service; absent: the pages answer that it is missing.
    std::shared_ptr<stage::Service> Stage{};
    // The console backups; absent: the house setup says what is missing.
    std::shared_ptr<console::Backups> Backups{};
    // The server's one line-up store (LineupStore).
    std::shared_ptr<changeover::Store> Lineup{};
    // The console, the stage and house music as the step engine reaches
    // them (ConsoleOf, changeover/stageconsole.h).
    std::shared_ptr<changeover::Console> Console{};
    // Where a band file put on stage is remembered.
    stage::roster::BandHome Home{};
    // The cloud link's client, asked at each call (the link is made after
    // the night); unset, none or one without an address: no import by code.
    std::function<std::shared_ptr<cloud::Client>()> Cloud{};
    // The run's handoff links; absent: no stage manager's link is printed.
    std::shared_ptr<handoff::Store> Handoffs{};
    // The address phones reach the engine at, from the page's own as a hint
    // (the phone links' choice); unset: a link isn't printed.
    std::function<base::Result<std::string>(std::string_view hint)> LinkBase{};
    // Re-reads the whole console now; unset: never asked.
    std::function<bool()> RefreshState{};
    std::shared_ptr<base::Logger> Log{};
    base::Clock* clock = nullptr;  // the house backup's name and the night's times; the system clock when null
  };
  explicit Night(Parts parts);
  Night(const Night&) = delete;
  Night& operator=(const Night&) = delete;

  // The stage the night is played on (the pages' guards), and the log.
  const std::shared_ptr<stage::Service>& Stage() const { return parts_.Stage; }
  const std::shared_ptr<base::Logger>& Logger() const { return parts_.Log; }

  // ---- The changeover ----

  // The night as the changeover page reads it, towards the act to ("": the
  // running changeover's, else the next act's): lineup, the acts' and the
  // night's versions a page sends back with an edit (acts_version,
  // day_version), plan or plan_error, where, now, rack_locked, band.
  // Never fails.
  base::Json State(const assistant::Context& ctx, std::string_view to) const;
  // One step done (or skipped) with the count and token the crew saw
  // (ErrStale when they no longer hold), and the console read again after
  // a house or console step that wrote more than kRefreshAbove settings.
  base::Result<changeover::Result> Step(const assistant::Context& ctx, const StepAsk& ask) const;
  // Undoes a done step of the line-up's run.
  // An undo the console took but didn't confirm is done: its warning, ""
  // when confirmed.
  base::Result<std::string> Undo(const assistant::Context& ctx, std::string_view kind) const;
  // Drops the line-up's run while no console step of it is done.
  base::Error Cancel() const;
  // The console saved now as the house setup's backup, named "House · " and
  // the local time (ctx: work that a caller going away doesn't end).
  base::Result<console::BackupInfo> TakeHouse(const assistant::Context& ctx) const;
  // The backup with the id (taken or chosen, named name; "" reads the name
  // from the backup) made the house setup.
  base::Error ChooseHouse(const std::string& id, std::string name = {}) const;

  // ---- The acts ----
  // Each edit is made on the acts' list as the page read it at version
  // (none: unchecked): a list changed since is refused as stale
  // (ErrActsStale) and nothing changes.

  // Adds the act (no id) or replaces the one with its id, keeping the
  // fields kept names as stored; a band file it names must be one of the
  // venue's (a climb or a link out of the band folder is refused).
  base::Error PutAct(Act act, const std::optional<std::string>& version, const ActKept& kept = {}) const;
  base::Error RemoveAct(std::string_view id, const std::optional<std::string>& version) const;
  // Moves the act one place up (-1) or down (1); more is refused before
  // the version is read.
  base::Error MoveAct(std::string_view id, int64_t by, const std::optional<std::string>& version) const;
  // The night's date (2026-09-29 or "" to clear it) and place (trimmed, at
  // most 60 bytes; "" clears it), one not given kept, as the page read them
  // at version (DayVersion): changed since, refused as stale
  // (ErrNightStale).
  base::Error SetDay(const std::optional<std::string>& date, const std::optional<std::string>& place,
                     const std::optional<std::string>& version) const;
  // Marks the act on stage (or takes its mark off); by says who, for the
  // log. Whether the mark changed, and the mark before it.
  base::Result<Marked> MarkOnStage(std::string_view id, bool on, std::string_view by) const;
  // Puts back an earlier mark (Marked::Was).
  base::Error RestoreOnStage(const Mark& was, std::string_view by) const;

  // ---- A visiting act ----

  // The band files in the band folders (the chooser's, each once), then
  // those named by settings profiles, and whether codes can be fetched.
  // Never fails: files that don't load are left out.
  Saved SavedActs() const;
  // The band file by source, fitted around the console's locks and named
  // (name: the one asked for). Refusals: ErrNoShareLink; a ProblemsErr.
  base::Result<changeover::Import> PlanImport(std::stop_token stop, const ImportSource& src,
                                              std::string_view name) const;
  // The import's band file written beside the configuration (as the stage
  // writes band files, the file it replaces kept as ".bak") with the share's
  // strips, and kept in the act with the id (and, for a place held until
  // now, the import's name); another id, or none, adds a new act. A band
  // file that doesn't validate is a ProblemsErr.
  base::Result<Kept> KeepImport(changeover::Import in, const std::string& act_id) const;
  // The act's band file fitted around the house and put on stage
  // (ErrNoBandFile for an act without one).
  base::Result<OnStage> PutOnStage(std::string_view id) const;

  // ---- The running order ----

  // The running order, with the newest open stage manager's link of the
  // night on it when there is one. title: trimmed, "Running order" when
  // empty or over 40 bytes; hint: the page's own address for the link's.
  base::Result<RunningOrder> PrintRunningOrder(const std::string& paper, std::string_view hint,
                                               std::string_view title) const;

  // ---- House locks ----
  // Nothing on the console changes, only the lock store and the night's log.

  base::Result<HouseView> HouseLocks(const assistant::Context& ctx) const;
  // The chosen candidates' locks added all or nothing in by's name, once
  // the count the page saw (expect) still holds (a HouseStaleErr).
  base::Result<HouseLocked> LockHouse(const assistant::Context& ctx, const std::vector<std::string>& ids,
                                      int64_t expect, const std::string& by) const;
  // Exactly the locks with the ids taken back; how many were.
  base::Result<int64_t> UnlockHouse(const std::vector<std::string>& ids) const;

  // ---- The imported act's channel strips ----

  // What of the share's strips differs from the console for the band file
  // in use, as the page shows it.
  base::Json Strips() const;
  // The strips put on as previewed (expect and, when sent, token), one
  // journal entry, noted in the night's log; a StripsStaleErr with the view
  // now when they no longer hold.
  base::Result<StripsPut> PutStrips(const assistant::Context& ctx, int64_t expect, const std::string& token) const;

 private:
  friend struct NightForTests;
  struct StripsState;

  changeover::Engine engine() const;
  std::optional<handoff::Link> stageManagerLink() const;
  std::string bandsDir() const;
  std::vector<SavedAct> savedActs() const;
  std::shared_ptr<cloud::Client> shareClient() const;
  base::Error checkActFile(const std::string& file) const;
  base::Result<Incoming> fetch(std::stop_token stop, const ImportSource& src) const;
  StripsState readStrips() const;

  const Parts parts_;
};

}  // namespace tovanel::changeover
