#pragma once
// The planning store: rig profiles, planned shows and which shows are open,
// kept on disk under one folder ("planning" in the engine's data folder).
//
//   state.json                       which shows have a planning session
//   profiles/<id>/profile.json       a rig profile (Profile)
//   profiles/<id>/console.json.gz    its console (a wingsim snapshot)
//   profiles/<id>/venue/             venues.json and floorplans/, maybe none
//   profiles/<id>/band/<file>        the band file that was on stage
//   profiles/<id>/people.json        the people remembered per role
//   shows/<id>/show.json             a planned show (Show)
//   shows/<id>/console.json.gz       its console, replaced at each save
//   shows/<id>/data/                 the data folder of its planning session
//
// Whole folders are built under their final name plus ".new" and moved into
// place when complete. JSON files are written indented by two blanks with a
// final newline, through "<name>.tmp"; folders get 0750, files 0640.
//
// Every id that comes from outside is checked against IsID before it is
// joined to a path; ids that fail read as "not found".
//
//   planning::Store store{.Dir = data_dir + "/planning"};
//   auto shows = store.Shows();
//   auto show = store.CreateShow({.Name = "Spring Gala", .Date = "2026-10-04",
//                                 .From = "profile", .Source = "main-hall"});

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::planning {

// Wrapped as "rig profile %q: not found" and "show %q: not found".
inline const base::Error ErrNotFound = base::NewError("not found");

// A stage box the console reports on one AES50 port.
struct Device {
  std::string Port{};    // "A", "B" or "C"
  std::string Name{};    // the device as the console shows it
  std::string Status{};  // the port's status, may be empty

  static constexpr auto Fields() {
    return base::Fields(base::Field("port", &Device::Port, "AES50 port"),
                        base::Field("device", &Device::Name, "the device on that port"),
                        base::Field("status", &Device::Status, base::kOmitEmpty, "the port's status"));
  }
  friend bool operator==(const Device&, const Device&) = default;
};

// profile.json: a console to plan shows on, with the venue's set-up files.
struct Profile {
  std::string ID{};
  std::string Name{};
  std::string Source{};  // "captured" or "stock"
  std::string Identity{};
  std::string Model{};
  std::string Console{};
  std::string Firmware{};
  std::vector<Device> AES50{};
  int64_t Places = 0;
  int64_t Drops = 0;
  base::Time Created{};
  std::string Band{};      // file name under band/
  std::string BandName{};  // the act's name in that file
  int64_t People = 0;
  int64_t Sources = 0;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Profile::ID, "the profile's id"),
                        base::Field("name", &Profile::Name, "its name"),
                        base::Field("source", &Profile::Source, "captured or stock"),
                        base::Field("identity", &Profile::Identity, base::kOmitEmpty, "the console's identity text"),
                        base::Field("model", &Profile::Model, base::kOmitEmpty, "the console's model code"),
                        base::Field("console", &Profile::Console, base::kOmitEmpty, "the console's name"),
                        base::Field("firmware", &Profile::Firmware, base::kOmitEmpty, "the console's firmware"),
                        base::Field("aes50", &Profile::AES50, "the stage boxes on the AES50 ports"),
                        base::Field("places", &Profile::Places, "venues in the profile"),
                        base::Field("drops", &Profile::Drops, "floorplan drop points over those venues"),
                        base::Field("created", &Profile::Created, "when the profile was made"),
                        base::Field("band", &Profile::Band, base::kOmitEmpty, "file name of the band file"),
                        base::Field("band_name", &Profile::BandName, base::kOmitEmpty, "the band's name"),
                        base::Field("people", &Profile::People, base::kOmitEmpty, "people who play in the band"),
                        base::Field("sources", &Profile::Sources, base::kOmitEmpty, "the band's sources"));
  }
  friend bool operator==(const Profile&, const Profile&) = default;
};

// show.json: a planned show.
struct Show {
  std::string ID{};
  std::string Name{};
  std::string Date{};  // YYYY-MM-DD
  std::string Profile{};
  std::string ProfileName{};
  bool Template = false;
  std::string From{};  // where it came from, in words
  std::string Band{};  // the band file, relative to the show's data folder
  base::Time Created{};
  base::Time Saved{};  // the zero time until the console is first saved

  // "Youth night (template)", "Sun Oct 4 · Gala", or the name alone when the
  // date is not a date.
  std::string Title() const;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Show::ID, "the show's id"), base::Field("name", &Show::Name, "its name"),
                        base::Field("date", &Show::Date, "the show's date, YYYY-MM-DD"),
                        base::Field("profile", &Show::Profile, base::kOmitEmpty, "the rig profile it was made from"),
                        base::Field("profile_name", &Show::ProfileName, base::kOmitEmpty, "that profile's name"),
                        base::Field("template", &Show::Template, base::kOmitEmpty, "a template for other shows"),
                        base::Field("from", &Show::From, base::kOmitEmpty, "where the show came from"),
                        base::Field("band", &Show::Band, base::kOmitEmpty, "the band file inside the show's data"),
                        base::Field("created", &Show::Created, "when the show was made"),
                        base::Field("saved", &Show::Saved, "when its console was last saved"));
  }
  friend bool operator==(const Show&, const Show&) = default;
};

// One open planning session in state.json.
struct OpenSession {
  std::string ID{};
  base::Time Since{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &OpenSession::ID, "the show's id"),
                        base::Field("since", &OpenSession::Since, "when its session opened"));
  }
  friend bool operator==(const OpenSession&, const OpenSession&) = default;
};

// state.json. "open" and "since" are the older single-show form, turned
// into a session entry whenever the state is read.
struct State {
  std::vector<OpenSession> Sessions{};
  std::string Error{};
  std::string Closed{};
  std::string Open{};
  base::Time Since{};

  bool IsOpen(std::string_view id) const;
  // Moves the older form into Sessions (now: the time for an entry without
  // one); true when the state changed.
  bool Migrate(base::Time now);

  static constexpr auto Fields() {
    return base::Fields(base::Field("sessions", &State::Sessions, base::kOmitEmpty, "the open shows"),
                        base::Field("error", &State::Error, base::kOmitEmpty, "why a show wouldn't open again"),
                        base::Field("closed", &State::Closed, base::kOmitEmpty, "the show closed last"),
                        base::Field("open", &State::Open, base::kOmitEmpty, "older form: the one open show"),
                        base::Field("since", &State::Since, base::kOmitEmpty, "older form: since when it was open"));
  }
  friend bool operator==(const State&, const State&) = default;
};

// A request to make a show (the web API reads it from JSON).
struct NewShow {
  std::string Name{};
  std::string Date{};
  std::string From{};    // "profile" or "show"
  std::string Source{};  // the profile's or show's id
  bool Template = false;

  static constexpr auto Fields() {
    return base::Fields(base::Field("name", &NewShow::Name, "the show's name"),
                        base::Field("date", &NewShow::Date, "the show's date, YYYY-MM-DD")
                            .Needed("say the show's date, like 2026-10-04"),
                        base::Field("from", &NewShow::From, "profile or show"),
                        base::Field("source", &NewShow::Source, "id of that profile or show"),
                        base::Field("template", &NewShow::Template, "make a template"));
  }
};

void to_json(base::Json& j, const Device& v);
void from_json(const base::Json& j, Device& v);
void to_json(base::Json& j, const Profile& v);
void from_json(const base::Json& j, Profile& v);
void to_json(base::Json& j, const Show& v);
void from_json(const base::Json& j, Show& v);
void to_json(base::Json& j, const OpenSession& v);
void from_json(const base::Json& j, OpenSession& v);
void to_json(base::Json& j, const State& v);
void from_json(const base::Json& j, State& v);
void to_json(base::Json& j, const NewShow& v);
void from_json(const base::Json& j, NewShow& v);

// A profile or show id: a lower-case letter or digit, then up to 80 lower-case
// letters, digits and dashes.
bool IsID(std::string_view id);

// The id form of a name: lower case, every run of other characters than a-z
// and 0-9 one "-", no "-" at either end, at most 48 characters. Empty for a
// name without an ASCII letter or digit.
std::string Slug(std::string_view name);

// The longest name of a show or a rig profile, in characters: it heads the
// show's window and every planning list, on a phone too.
inline constexpr size_t kMostNameChars = 120;
// None, or "a show's name is at most 120 characters, and this one has 980:
// shorten it" with what ("a show's") and the count.
base::Error NameTooLong(std::string_view what, std::string_view name);

// The identity text of a console that runs on this machine: "WING,127.0.0.1,
// <name>,<model>,VIRTUAL,<firmware>".
std::string Identity(std::string_view name, std::string_view model, std::string_view firmware);

// Model code, console name and firmware of an identity text; three empty texts
// when it has fewer than six fields.
struct IdentityFields {
  std::string Model, Console, Firmware;
};
IdentityFields IdentityParts(std::string_view identity);

// The stage boxes a snapshot's console reports on the AES50 ports A, B and C;
// never null in JSON (an empty list when there are none).
std::vector<Device> Devices(const wingsim::Snapshot& snap);

class Store {
 public:
  // The planning folder.
  std::string Dir{};
  // Where "created", "saved" and today's date come from; nullptr: the system's.
  base::Clock* clock = nullptr;
  // Moves a built folder into place; nullptr: rename(2). Tests make it fail.
  std::function<base::Error(const std::string& from, const std::string& to)> Rename;

  Store() = default;
  explicit Store(std::string dir, base::Clock* c = nullptr) : Dir(std::move(dir)), clock(c) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Folders of a profile, a show and a show's data; not found for an id that
  // is not one. Nothing on disk is touched.
  base::Result<std::string> ProfileDir(std::string_view id) const;
  base::Result<std::string> ShowDir(std::string_view id) const;
  base::Result<std::string> DataDir(std::string_view id) const;

  // The planning state, in its current form (written back when the older form
  // was found). A missing or damaged file reads as an empty state.
  planning::State State() EXCLUDES(mu_);
  // Reads, changes and writes the state as one step. change runs under the
  // store's lock and must not call back into the store.
  base::Error ChangeState(const std::function<void(planning::State&)>& change) EXCLUDES(mu_);

  // Every readable profile, by name (case ignored); every readable show, by
  // date and then name. Entries that do not read are left out.
  base::Result<std::vector<Profile>> Profiles() const;
  base::Result<std::vector<planning::Show>> Shows() const;

  base::Result<planning::Show> Show(std::string_view id) const;
  // Reads, changes and writes one show record as one step; the changed record
  // comes back also when writing it failed. change runs under the store's lock.
  std::pair<planning::Show, base::Error> UpdateShow(std::string_view id,
                                                    const std::function<void(planning::Show&)>& change) EXCLUDES(mu_);

  base::Error DeleteShow(std::string_view id);
  base::Error DeleteProfile(std::string_view id);

  // A show's console, and its replacement (through "console.json.gz.tmp.gz";
  // the save time is recorded afterwards).
  base::Result<wingsim::Snapshot> ShowSnapshot(std::string_view id) const;
  base::Error SaveShowSnapshot(std::string_view id, const wingsim::Snapshot& snap) EXCLUDES(mu_);

  // Makes a rig profile from a console snapshot and, when data_dir is given,
  // the venue files and remembered people of that data folder, and the band
  // file at band_file when it exists. A profile of the same id is replaced as
  // a whole; when the replacement cannot be moved in, the old one stays.
  base::Result<Profile> SaveProfileFrom(std::string_view name, std::string_view source, const wingsim::Snapshot& snap,
                                        const std::string& data_dir, const std::string& band_file) EXCLUDES(mu_);
  base::Result<Profile> SaveProfile(std::string_view name, std::string_view source, const wingsim::Snapshot& snap)
      EXCLUDES(mu_) {
    return SaveProfileFrom(name, source, snap, "", "");
  }

  // Makes a show from a rig profile or by copying another show.
  base::Result<planning::Show> CreateShow(const NewShow& req) EXCLUDES(mu_);

 private:
  std::string ProfilesDir() const { return Dir + "/profiles"; }
  std::string ShowsDir() const { return Dir + "/shows"; }
  planning::State ReadState() REQUIRES(mu_);
  base::Time Now() const { return base::ClockOr(clock).Now().UTC(); }
  base::Error MoveIn(const std::string& from, const std::string& to) const;
  base::Result<planning::Show> CreateShowLocked(const NewShow& req, const std::string& date, base::Time created)
      REQUIRES(mu_);

  base::Mutex mu_;
};

}  // namespace tovanel::planning
