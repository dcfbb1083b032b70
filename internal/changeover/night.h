#pragma once
// The venue and festival nights over the server's one line-up store: the
// services a night reaches, the night's state as the changeover page reads
// it, a step done or skipped with the console read again after a big one,
// the house setup saved or chosen, the acts the venue already has and the
// band files an act may name, a visiting act's band file fetched (upload,
// saved act or share code) and kept, an act put on stage, the printed
// running order with the stage manager's link, the house's own strips and
// ports locked in one go, and the channel strips a share brought.
//
//   auto lineup = changeover::LineupStore(core.Backups.get(), core.Stage.get());
//   changeover::Night night{.Stage = core.Stage, .Backups = core.Backups, .Lineup = lineup};
//   base::Json state = changeover::NightState(night, engine, ctx, "");
//
// Nothing here keeps state between calls: every answer is built again from
// the line-up store and the console as it is now. The console is reached
// through the changeover::Console the caller hands in (the web room's
// adapter), so each operation runs alone in tests on a fake one. Errors are
// the house style's; the sentinels below are what a caller tells apart.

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

#include "internal/assistant/service.h"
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
namespace tovanel::state {
class Cache;
}
namespace tovanel::stage {
class Service;
}
namespace tovanel::handoff {
class Store;
}
namespace tovanel::locks {
class Store;
}

namespace tovanel::changeover {

// The macro manager as house music reaches it.
struct Cues {
  // Whether a macro with that id or name is known.
  std::function<bool(std::string_view ref)> Has{};
  // Plays it confirmed (a loud cue isn't held back), changed settings not
  // skipped, under the change service's own actor; the run's journal entry,
  // 0 for none.
  std::function<base::Result<int64_t>(const assistant::Context& ctx, std::string_view ref)> Run{};
};

// The services a night reaches.
struct Night {
  // The stage service; absent: the pages answer that it is missing.
  std::shared_ptr<stage::Service> Stage{};
  // The console backups and the state cache they are compared with; absent:
  // the house step and the house setup say what is missing.
  std::shared_ptr<console::Backups> Backups{};
  std::shared_ptr<state::Cache> State{};
  // The server's one line-up store (LineupStore).
  std::shared_ptr<changeover::Store> Lineup{};
  // The macro manager; none: house music plays the card's transport.
  std::optional<Cues> Macros{};
  // Where a band file put on stage is remembered.
  stage::BandHome Home{};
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

// ---- The store and the changeover ----

// The line-up store of one server: lineup.json in the folder above the
// backups folder, else in the folder of the change service's lock file,
// else kept in memory only. Either may be null.
std::shared_ptr<changeover::Store> LineupStore(const console::Backups* backups, const stage::Service* stage);

// The line-up as the floorplan library's gig rule reads it.
stage::LineupSummary Summary(changeover::Store& store);

// The night as the changeover page reads it, towards the act to ("": the
// running changeover's, else the next act's): lineup, plan or plan_error,
// where, now, rack_locked, band. Never fails.
base::Json NightState(const Night& n, Engine& e, const assistant::Context& ctx, std::string_view to);

// Above this many settings written at once by the house or console step
// the state cache reads the whole console again rather than trust each
// write's echo.
inline constexpr int64_t kRefreshAbove = 200;

// One step done (or skipped) with the count and token the crew saw, and the
// console read again after a house or console step that wrote more than
// kRefreshAbove settings.
std::pair<Acted, base::Error> DoStep(const Night& n, Engine& e, const assistant::Context& ctx, std::string_view to,
                                     std::string_view kind, int expect, std::string_view token, bool skip);

inline const base::Error ErrHouseNeedsBackups = base::NewError("console backups need the assistant (on by default)");

// The console saved now as the house setup's backup, named "House · " and
// the local time (ctx: work that a caller going away doesn't end).
base::Result<console::BackupInfo> TakeHouse(const Night& n, const assistant::Context& ctx);
// The backup with the id (taken or chosen, named name; "" reads the name
// from the backup) made the house setup.
std::pair<Lineup, base::Error> ChooseHouse(const Night& n, const std::string& id, std::string name = {});

// ---- The acts ----

inline const base::Error ErrActsStale =
    base::NewError("The lineup was changed on another screen: here it is as it is now. Make your change again.");

// The acts as the night's state shows them (what the acts' list version is
// taken of).
base::Json ActsJSON(const Lineup& l);
// Moves the act one place up (-1) or down (1).
std::pair<Lineup, base::Error> MoveAct(Store& store, std::string_view id, int64_t by);
// An act put, removed or moved on the acts' list as the page read it at
// version (base/listsave.h), under the store's list saves: a list changed
// since is refused as stale (ErrActsStale) and nothing changes. A move of
// more than one place is refused before the version is read.
base::Error PutActAt(Store& store, Act act, const std::optional<std::string>& version);
base::Error RemoveActAt(Store& store, std::string_view id, const std::optional<std::string>& version);
base::Error MoveActAt(Store& store, std::string_view id, int64_t by, const std::optional<std::string>& version);
// A save of the night made on what another screen has changed since.
inline const base::Error ErrNightStale =
    base::NewError("The night was changed on another screen: here it is as it is now. Make your change again.");

// The night's date (2026-09-29 or "" to clear it) and place (trimmed, at
// most 60 bytes; "" clears it); one not given stays as it is. check, when
// given, is shown the line-up as stored, under the store's lock: its error
// changes nothing and is answered (a save made on an older read).
std::pair<Lineup, base::Error> SetDay(Store& store, const std::optional<std::string>& date,
                                      const std::optional<std::string>& place,
                                      const std::function<base::Error(const Lineup&)>& check = {});
// The version of the night's date and place that a page's save sends back.
std::string DayVersion(std::string_view date, std::string_view place);
// The acts' version and the night's (DayVersion) of the line-up as the
// night's state shows it (its "lineup" record), as a page reads them.
std::pair<std::string, std::string> LineupVersions(const base::Json& lineup);
// SetDay of the night as the page read it at version: a date or place
// changed since is refused as stale (ErrNightStale) and nothing changes.
std::pair<Lineup, base::Error> SetDayAt(Store& store, const std::optional<std::string>& date,
                                        const std::optional<std::string>& place,
                                        const std::optional<std::string>& version);

// A band file the venue already has.
struct SavedAct {
  std::string Name{};
  std::string File{};  // as found, not made absolute
  int64_t Musicians = 0;
  std::string Setup{};  // the settings profile naming it; "" for one found in the band folders
};

// "bands" beside the configuration file; "" without a settings store.
std::string BandsDir(const Night& n);
// The band files in the band folders (the chooser's, each once), then those
// named by settings profiles. Never fails: files that don't load are left out.
std::vector<SavedAct> SavedActs(const Night& n);
// Whether file may be an act's band file: inside the venue's band folder or
// one of the saved acts, both compared after "..", "." and links are
// resolved, so neither a climb nor a link leads out of the folder.
base::Error CheckActFile(const Night& n, const std::string& file);
// The cloud client that can fetch a share by code, else null.
std::shared_ptr<cloud::Client> ShareClient(const Night& n);

// The act's name: its band file's band name, else the file's own name.
std::string BandName(const std::string& path);
// Who plays in a band file, in its order: "Ana (vocals), Ben"; "" when it
// doesn't load.
std::string ActPlayers(const std::string& band);

// ---- A visiting act's import ----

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

// By code without a cloud link to fetch from.
inline const base::Error ErrNoShareLink = base::NewError("importing by code needs the cloud link");
// The band file by source; a failure's message lines are the file's
// problems (stage::Problems).
base::Result<Incoming> Fetch(const Night& n, std::stop_token stop, const ImportSource& src);

// What an import shows before it is kept.
struct ImportPlan {
  std::string Name{};                    // the name asked for, else the band file's, else "Visiting act"
  changeover::Mapping Mapping{};         // around the console's locks
  std::optional<band::Strips> Strips{};  // the share's, mapped onto the file
};
// Moves the band file's channels around the console's locks in place (what
// is kept is the mapped file) and names the act.
ImportPlan PlanImport(Incoming& in, std::string_view name, Console& console);

// The import's band file written beside the configuration (as the stage
// writes band files, the file it replaces kept as ".bak") with the share's
// strips: its path. Problems: the error is the band file's problems.
struct Written {
  std::string File{};
  bool Problems = false;
};
std::pair<Written, base::Error> WriteImport(const Night& n, Incoming in, const ImportPlan& plan);
// Fills the act with the id with the band file (and, for a place held until
// now, the import's name); another id, or none, adds a new act. Under the
// store's list saves, as the page's own edits of the acts.
std::tuple<Lineup, Act, base::Error> KeepAct(const Night& n, const std::string& id, const std::string& name,
                                             const std::string& path);

inline const base::Error ErrNoBandFile = base::NewError("that act has no band file yet: import one");
// The act's band file fitted around the house and put on stage; the act
// and how its file was fitted.
struct OnStage {
  changeover::Act Act{};
  changeover::Fitting Fitting{};
};
base::Result<OnStage> PutOnStage(const Night& n, Console& console, std::string_view id);

// ---- The night's marks and the running order ----

// The newest open stage manager's link of the night, if any.
std::optional<handoff::Link> StageManagerLink(const Night& n);

// The running order printed: its PDF, and whether the stage manager's link
// is on it.
struct RunningOrder {
  std::string PDF{};
  bool Linked = false;
  size_t Acts = 0;
  std::string Place{};
};
// title: trimmed, "Running order" when empty or over 40 bytes; hint: the
// page's own address for the link's.
base::Result<RunningOrder> PrintRunningOrder(const Night& n, const std::string& paper, std::string_view hint,
                                             std::string_view title);

// ---- House locks ----

inline const base::Error ErrHouseNeedsLocks = base::NewError("locks need the assistant (on by default)");
inline const base::Error ErrHouseStale =
    base::NewError("The console or the locks changed since you looked: check again.");

// What looks like the house's on the console, and the locks now.
struct HouseView {
  std::vector<Candidate> Candidates{};
  std::vector<locks::Lock> Locks{};
  int64_t HouseLocks = 0;  // of them, those made here
  locks::Store* Store = nullptr;
};
base::Result<HouseView> HouseLocks(const Night& n, const assistant::Context& ctx);

// The chosen candidates' locks added all or nothing in by's name, once the
// count the page saw (expect) still holds (ErrHouseStale, WouldAdd set).
struct HouseLocked {
  std::vector<std::string> Added{};
  std::vector<std::string> Lines{};
  int64_t WouldAdd = 0;
};
std::pair<HouseLocked, base::Error> LockHouse(const Night& n, const assistant::Context& ctx,
                                              const std::vector<std::string>& ids, int64_t expect,
                                              const std::string& by);
// Exactly the locks with the ids taken back; how many were.
base::Result<int64_t> UnlockHouse(const Night& n, const std::vector<std::string>& ids);

// ---- The imported act's channel strips ----

inline const base::Error ErrStripsStale = base::NewError("The console changed since you looked: check again.");

// What of the share's strips differs from the console for the band file in
// use: the view the page shows, and the plan.
struct StripsState {
  base::Json View{};
  std::optional<band::StripPlan> Plan{};
};
StripsState ReadStrips(const Night& n, Console& console);

// The strips put on as previewed (expect and, when sent, token), one
// journal entry, noted in the night's log; the state after, ErrStripsStale
// with the state now.
struct StripsPut {
  std::optional<assistant::Entry> Entry{};
  std::string Band{};
  int Changes = 0;
  base::Json State{};
};
std::pair<StripsPut, base::Error> PutStrips(const Night& n, Console& console, const assistant::Context& ctx,
                                            int64_t expect, const std::string& token);

}  // namespace tovanel::changeover
