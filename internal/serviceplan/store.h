#pragma once
// The service-plan store: services, templates, the people remembered per
// role and the engine's one cue library, kept together in services.json in
// the data folder of the engine core it serves.
//
//   serviceplan::Store plans;
//   plans.File = data_dir + "/services.json";
//   auto [saved, err] = plans.Save(service);        // id from the date, rev 1
//   if (base::Is(err, serviceplan::ErrChanged)) ... // saved is the stored service
//   auto view = plans.View();                       // what the services page shows
//   auto [lib, err] = plans.EditLibrary([&](cues::Library& lib, base::Time now) { ... });
//
// One lock (mu_) guards everything the file holds and is held for each
// whole operation, the write of the file included; checking a service or a
// panel happens before it is taken. The same lock is held around each read
// and write of golive.json, the live states of running services. An edit
// handed to EditLibrary or a change handed to UpdateState runs under it and
// must not call the store. Every record that leaves the store is a copy.
//
// The file is read on first use and again whenever another version of it
// was put in its place since the store last read or wrote it (a restored
// setup bundle), so a change never writes older plans over restored ones.
// A file that does not decode is never written over: every operation fails
// with its path and the reason until it is mended. Each change writes the
// whole file anew through "services.json.tmp" (mode 0640); a change whose
// write fails stays in memory and reaches the file with the next good write.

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
#include "internal/base/folderwatch.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/cues/library.h"
#include "internal/golive/live/state.h"
#include "internal/serviceplan/service.h"

namespace tovanel::serviceplan {

inline constexpr size_t kMostServices = 200;
inline constexpr size_t kMostNames = 400;
inline constexpr size_t kMostRememberedRoles = 40;
inline constexpr size_t kMostRememberedNames = 50;
inline constexpr size_t kMostProfiles = 40;
inline constexpr size_t kMostStates = 20;  // live states in golive.json

// Where a new service starts from (Store::New's from).
inline constexpr std::string_view kFromDefaults = "defaults";  // also ""
inline constexpr std::string_view kFromLast = "last";
inline constexpr std::string_view kFromProfile = "profile";
inline constexpr std::string_view kFromRehearse = "rehearse";
inline constexpr std::string_view kFromShow = "show";

// An edit of the cue library: the working copy and the time now; an error
// leaves the stored library as it was.
using LibraryEdit = std::function<base::Error(cues::Library& lib, base::Time now)>;

// A change of a live state, made in place under the store's lock: it must
// not call the store.
using StateChange = std::function<void(golive::live::ServiceState& state)>;

// A cue saved whole replaces every step of it: a save or delete made on an
// older read of the cue is refused with this sentence.
inline const base::Error ErrCueStale =
    base::NewError("someone else changed this cue since you opened it: reload to see theirs");
// The version of a cue as a page reads it, for its save or delete.
std::string CueVersion(const cues::Cue& cue);

class Store {
 public:
  std::string File;              // path of services.json
  base::Clock* clock = nullptr;  // the system clock when null

  // The time now by the store's clock.
  base::Time Clock();

  // Every service, template and remembered person, with the fixed lists,
  // the Sunday timeline, the default actions, the cue library and the names
  // offered while typing.
  base::Result<serviceplan::View> View() EXCLUDES(mu_);
  // Stores a new service (no id: the id comes from its date, rev 1) or
  // replaces the stored one of that id whole when rev is the stored one.
  // Answers the service as stored, with ErrChanged the stored service
  // unchanged, with ErrNotFound nothing; with a write error the change is
  // kept.
  std::pair<Service, base::Error> Save(Service s) EXCLUDES(mu_);
  // Removes the service of that id, and its live state; ErrNotFound when
  // there is none.
  base::Error Delete(std::string_view id) EXCLUDES(mu_);
  // A copy of the stored service of that id; ErrNotFound when none.
  base::Result<Service> Get(std::string_view id) EXCLUDES(mu_);
  // Sets the service's Go panel (rev as in Save); with in_template, the
  // panel of the template it was started from too.
  std::pair<Service, base::Error> SavePanel(std::string_view service_id, int64_t rev, const std::vector<Button>& buttons,
                                            bool in_template) EXCLUDES(mu_);

  // Starts a service on the date from a source and stores it (Save): a
  // fresh Sunday service ("defaults" or ""), the latest service before the
  // date ("last"), the template id ("profile"), the rehearsal of the
  // service id ("rehearse"), or a band show ("show"). What is copied shares
  // nothing with its source.
  std::pair<Service, base::Error> New(std::string_view date, std::string_view from, std::string_view id) EXCLUDES(mu_);
  // Stores a band show on the date, titled after the band ("Riverside Band,
  // Oct 4") with its players in their roles.
  std::pair<Service, base::Error> NewShow(std::string_view date, std::string_view title,
                                          const std::vector<Participant>& players) EXCLUDES(mu_);

  // Saves the service as a template under the name: one of the same name in
  // any letter case is replaced in its place, keeping its id; a new one
  // gets an id from the name. The service then names the template in its
  // profile (its rev stays).
  std::pair<Profile, base::Error> SaveProfile(std::string_view name, std::string_view service_id) EXCLUDES(mu_);
  // Renames the template; a title made from the old name follows.
  std::pair<Profile, base::Error> RenameProfile(std::string_view id, std::string_view name) EXCLUDES(mu_);
  // Deletes the template; services started from it keep its id.
  base::Error DeleteProfile(std::string_view id) EXCLUDES(mu_);

  // The people remembered per role, changed directly (a save of a service
  // remembers its people too). The caller reads the memory back from View.
  //
  // Puts the name first in the role's list, checked as a service's role and
  // name are; a role not remembered yet is refused once kMostRememberedRoles
  // are.
  base::Error AddPerson(std::string_view role, std::string_view name) EXCLUDES(mu_);
  // Renames the person spelled exactly as remembered in the role (exactly
  // so named); the new name's other spellings in the role go. ErrNotFound
  // for no such role or person.
  base::Error RenamePerson(std::string_view role, std::string_view from, std::string_view to) EXCLUDES(mu_);
  // Forgets the person spelled exactly so, nothing trimmed, and keeps the
  // role even when nobody is left in it; an empty name forgets the role.
  // ErrNotFound for no such role or person.
  base::Error RemovePerson(std::string_view role, std::string_view name) EXCLUDES(mu_);

  // The live state of the service, read from golive.json: the empty state
  // (not started) when the file holds none for it; the read error when the
  // file can't be read.
  base::Result<golive::live::ServiceState> State(std::string_view id) EXCLUDES(mu_);
  // The same for a step that reads it before its writes go out: with an
  // empty cue log and, of the records, only those a move takes back or
  // reads (the newest step's, the lead switches over it, and the step and
  // switches under it). The log and the records grow with every move and
  // aren't copied.
  base::Result<golive::live::ServiceState> StateForMove(std::string_view id) EXCLUDES(mu_);
  // Changes the service's live state and writes the file: answers the state
  // as stored, or the error that kept it from the file (the next read then
  // takes the file as it is). Past kMostStates, the states whose ids sort
  // first go, never the one changed. A file that can't be read is not
  // written.
  base::Result<golive::live::ServiceState> UpdateState(std::string_view id, const StateChange& change)
      EXCLUDES(mu_);
  // The service a date (YYYY-MM-DD) runs: the first of that date, in date
  // and start order, that is not finished, else the last finished one;
  // none when the date has no service. Reads only that date's services and
  // whether each finished, so its cost doesn't grow with the plan's past.
  base::Result<std::optional<Service>> Today(std::string_view date) EXCLUDES(mu_);
  // The service whose Go panel is in use on a date: Today's, else the
  // first in date and start order dated on or after it, else the last one;
  // none without services. Copies only the one it answers.
  base::Result<std::optional<Service>> PanelOn(std::string_view date) EXCLUDES(mu_);
  // The next time point ahead by the store's clock, in the first service of
  // the date order that has one; none when nothing lies ahead. Copies
  // nothing but what it answers.
  base::Result<std::optional<NextUp>> Next() EXCLUDES(mu_);

  // What a plan made from the store read, as it stands: Plans moves with
  // every change of services.json (services, templates, the library, the
  // people) made here or put in its place, States with every change of
  // golive.json. Equal numbers from two calls on one store mean that
  // nothing either file holds changed between them.
  struct Versions {
    uint64_t Plans = 0;
    uint64_t States = 0;
    friend bool operator==(const Versions&, const Versions&) = default;
  };
  // Both numbers with both files looked at once, under one lock; the read
  // error of either file.
  base::Result<Versions> Stamp() EXCLUDES(mu_);
  // The window of a service of now's date that holds now, read in now's
  // zone: from its first start to the earliest end after it, else to the
  // first shutdown after it. None, also when the file can't be read.
  std::optional<ServiceWindow> Window(base::Time now) EXCLUDES(mu_);
  // The services whose start, read in from's zone, lies at or after from
  // and before to, in the stored order, each from its first start to where
  // Window would end it (End zero when nothing ends it). None, also when the
  // file can't be read.
  std::vector<ServiceWindow> Planned(base::Time from, base::Time to) EXCLUDES(mu_);

  // The cue library. Each call below answers the library after the
  // operation, or as it was when the operation's check or edit failed, or
  // empty when the file could not be read.
  std::pair<cues::Library, base::Error> Library() EXCLUDES(mu_);
  // One cue of the library, for a GO that reads only its own cue before
  // its writes go out: none when the library has no cue of that id.
  base::Result<std::optional<cues::Cue>> LibraryCue(std::string_view id) EXCLUDES(mu_);
  // The library with only the cues and groups of those ids (their marks
  // kept), for the words of one service's run: the whole library, which
  // grows with every cue saved, isn't copied.
  std::pair<cues::Library, base::Error> LibraryPart(const std::vector<std::string>& cue_ids,
                                                    const std::vector<std::string>& group_ids) EXCLUDES(mu_);
  // Runs the edit on a working copy that becomes the stored library, and is
  // written, only when the edit succeeds.
  std::pair<cues::Library, base::Error> EditLibrary(const LibraryEdit& edit) EXCLUDES(mu_);
  std::tuple<cues::Cue, cues::Library, base::Error> SaveCue(cues::Cue cue) EXCLUDES(mu_);
  std::tuple<cues::Group, cues::Library, base::Error> SaveGroup(cues::Group group) EXCLUDES(mu_);
  // A song is all or nothing: when a part fails, none of its cues stay.
  std::tuple<cues::Group, cues::Library, base::Error> SaveSong(std::string_view title,
                                                               const std::vector<std::string>& parts) EXCLUDES(mu_);
  // Deletes the cue and clears its id from the points and items of every
  // service and template (their rev stays); cues::ErrNoCue when none. check,
  // when given, is shown the cue as stored, under the lock: its error keeps
  // the cue and is answered (a delete made on an older read of it).
  std::pair<cues::Library, base::Error> DeleteCue(
      std::string_view id, const std::function<base::Error(const cues::Cue&)>& check = {}) EXCLUDES(mu_);
  // SaveCue and DeleteCue of the cue as a page read it at version (none:
  // unchecked), under ListSaves: a cue changed or deleted since is refused
  // as stale (ErrCueStale) and the library answered as it is.
  std::tuple<cues::Cue, cues::Library, base::Error> SaveCueAt(cues::Cue cue, const std::optional<std::string>& version)
      EXCLUDES(mu_, saves_);
  std::pair<cues::Library, base::Error> DeleteCueAt(std::string_view id, const std::optional<std::string>& version)
      EXCLUDES(mu_, saves_);
  // Deletes the group; its cues stay. cues::ErrNoGroup when none.
  std::pair<cues::Library, base::Error> DeleteGroup(std::string_view id) EXCLUDES(mu_);

 private:
  // services.json's top-level object. Services and Profiles are null in the
  // file until the first of each is stored.
  struct Doc {
    std::optional<std::vector<Service>> Services{};
    std::optional<std::vector<Profile>> Profiles{};
    std::map<std::string, std::vector<std::string>> People{};
    cues::Library Library{};
  };

  base::Error load() REQUIRES(mu_);
  base::Error save() REQUIRES(mu_);
  std::vector<Service>& services() REQUIRES(mu_);
  // The place of the service with exactly that id, or none.
  std::optional<size_t> findService(std::string_view id) REQUIRES(mu_);
  std::string newServiceID(std::string_view base) REQUIRES(mu_);
  // What "last" starts from: the latest service dated before the date,
  // else the latest of all; none when nothing is stored.
  std::optional<Service> lastBefore(std::string_view date) REQUIRES(mu_);
  // The new service of New, unsaved, or why there is none: the file read
  // and the source copied under the lock, released on return.
  base::Result<Service> startFrom(std::string_view date, std::string_view from, std::string_view id) EXCLUDES(mu_);
  // A template id from the name not taken by any template.
  std::string newProfileID(std::string_view name) REQUIRES(mu_);
  void prune() REQUIRES(mu_);
  void remember(const std::vector<Participant>& roles) REQUIRES(mu_);
  std::vector<std::string> names() REQUIRES(mu_);

  // golive.json, beside services.json, read as services.json is: again
  // only when the file isn't the version last read or written, so a GO
  // doesn't parse the whole cue log before its writes go out. The lock is
  // held around each read and write of it.
  const std::string& stateFile() REQUIRES(mu_);
  base::Result<std::map<std::string, golive::live::ServiceState>*> readStates() REQUIRES(mu_);
  // Writes states_; one not written leaves them to be read again.
  base::Error writeStates() REQUIRES(mu_);
  // Forgets the service's live state, when there is one.
  base::Error dropState(std::string_view id) REQUIRES(mu_);

  // The turn of the versioned saves (the *At calls) from reading the
  // version to writing (base/listsave.h), so that of two saves sent with one
  // version only the first passes. Taken before the store's own lock.
  base::Mutex saves_ ACQUIRED_BEFORE(mu_);
  base::Mutex mu_;
  Doc data_ GUARDED_BY(mu_);
  bool read_ GUARDED_BY(mu_) = false;
  uint64_t plans_version_ GUARDED_BY(mu_) = 0;   // Versions::Plans
  uint64_t states_version_ GUARDED_BY(mu_) = 0;  // Versions::States
  base::FileVersion seen_ GUARDED_BY(mu_);
  std::map<std::string, golive::live::ServiceState> states_ GUARDED_BY(mu_);
  bool states_read_ GUARDED_BY(mu_) = false;
  base::FileVersion states_seen_ GUARDED_BY(mu_);
  // Both files are in one folder: a GO's reads of them ask its notes
  // whether they changed, not the files' stamps.
  base::FolderWatch watch_ GUARDED_BY(mu_);
  std::string state_file_ GUARDED_BY(mu_);  // golive.json beside File, made when File is
  std::string state_file_of_ GUARDED_BY(mu_);
};

// Why today's service holds the show live at that moment: the service of
// at's date (Store::Today), started or standing at a step and not finished,
// its title in double quotes and " is running"; "" otherwise, also when a
// look-up fails.
std::string RunningAt(Store& plans, base::Time at);

}  // namespace tovanel::serviceplan
