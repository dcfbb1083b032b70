#pragma once
// The virtual consoles on disk: one folder each under the store's folder
// ("virtual" in the engine's data folder), holding its record (wing.json),
// its tree (console.json.gz) and its own data folder; beside them
// active.json names the one the engine is switched to.
//
//   virtualwing::Store store{.Dir = data_dir + "/virtual"};
//   auto w = store.Create({.Name = "Sunday Service", .Snapshot = &snap, .Source = {.Kind = "blank"}});

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/virtualwing/tree.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::virtualwing {

// Wrapped as "no such virtual WING: \"<id>\"".
inline const base::Error ErrNoSuchWing = base::NewError("no such virtual WING");
// Under the words for a folder whose record can't be read.
inline const base::Error ErrDamagedWing = base::NewError("a damaged virtual WING");

// Where a virtual console came from: "live", "backup", "blank" or "copy".
struct Source {
  std::string Kind{};
  std::string Name{};
  std::string Console{};
  std::string Backup{};
  base::Time Time{};

  // One sentence for people: "A copy of “Sunday”", "A blank console"...
  std::string Words() const;

  static constexpr auto Fields() {
    return base::Fields(base::Field("kind", &Source::Kind, "live, backup, blank or copy"),
                        base::Field("name", &Source::Name, base::kOmitEmpty, "the source's name"),
                        base::Field("console", &Source::Console, base::kOmitEmpty, "the console it came from"),
                        base::Field("backup", &Source::Backup, base::kOmitEmpty, "the backup's id"),
                        base::Field("time", &Source::Time, base::kOmitEmpty, "when"));
  }
  friend bool operator==(const Source&, const Source&) = default;
};

// wing.json.
struct Wing {
  std::string ID{};
  std::string Name{};
  std::string Model{};
  std::string Firmware{};
  std::string Serial{};
  virtualwing::Source Source{};
  virtualwing::Devices Devices{};
  std::string Edition{};
  std::string Band{};
  base::Time Created{};
  base::Time Modified{};

  // What it stands in for: the source's console, "a blank WING Rack", or the
  // source's name.
  std::string VirtualOf() const;

  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Wing::ID, "the folder name"), base::Field("name", &Wing::Name, "its name"),
                        base::Field("model", &Wing::Model, "console model id"),
                        base::Field("firmware", &Wing::Firmware, "firmware"),
                        base::Field("serial", &Wing::Serial, "virtual serial number"),
                        base::Field("source", &Wing::Source, "where it came from"),
                        base::Field("devices", &Wing::Devices, "what is plugged in"),
                        base::Field("edition", &Wing::Edition, base::kOmitEmpty, "the web application's edition"),
                        base::Field("band", &Wing::Band, base::kOmitEmpty, "band file inside the data folder"),
                        base::Field("created", &Wing::Created, "when it was made"),
                        base::Field("modified", &Wing::Modified, "last change"));
  }
  friend bool operator==(const Wing&, const Wing&) = default;
};

struct RealConsole {
  std::string Name{};
  std::string Model{};
  static constexpr auto Fields() {
    return base::Fields(base::Field("name", &RealConsole::Name, "the real console's name"),
                        base::Field("model", &RealConsole::Model, base::kOmitEmpty, "its model"));
  }
  friend bool operator==(const RealConsole&, const RealConsole&) = default;
};

// active.json: the virtual console the engine is switched to.
struct Active {
  std::string ID{};
  base::Time Since{};
  RealConsole Real{};
  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Active::ID, "the virtual console"),
                        base::Field("since", &Active::Since, "since when"),
                        base::Field("real", &Active::Real, "the real console it stands in for"));
  }
  friend bool operator==(const Active&, const Active&) = default;
};

// previous.json: the virtual console left at start-up.
struct Previous {
  std::string ID{};
  base::Time At{};
  bool Default = false;
  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &Previous::ID, "the virtual console that was left"),
                        base::Field("at", &Previous::At, "when"),
                        base::Field("default", &Previous::Default, "nobody answered the question"));
  }
  friend bool operator==(const Previous&, const Previous&) = default;
};

void to_json(base::Json& j, const Previous& v);
void from_json(const base::Json& j, Previous& v);
void to_json(base::Json& j, const Source& v);
void from_json(const base::Json& j, Source& v);
void to_json(base::Json& j, const Wing& v);
void from_json(const base::Json& j, Wing& v);
void to_json(base::Json& j, const RealConsole& v);
void from_json(const base::Json& j, RealConsole& v);
void to_json(base::Json& j, const Active& v);
void from_json(const base::Json& j, Active& v);

// A folder of the store whose record can't be read, so that it lists as no
// virtual console: shown apart, with what is wrong, to be deleted.
struct DamagedWing {
  std::string ID{};
  std::string Problem{};  // in words, with what to do
  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &DamagedWing::ID, "the folder name"),
                        base::Field("problem", &DamagedWing::Problem, "what is wrong, in words"));
  }
  friend bool operator==(const DamagedWing&, const DamagedWing&) = default;
};
void to_json(base::Json& j, const DamagedWing& v);

struct CreateOptions {
  std::string Name{};
  const wingsim::Snapshot* Snapshot = nullptr;
  virtualwing::Source Source{};
  std::string Edition{};
  std::string SetupDir{};  // data folder whose setup is copied; empty for none
  std::string BandFile{};  // band file to copy; empty for none
};

// The name other apps see: at most 40 characters (then "…"), " (virtual)",
// commas made blanks.
std::string VirtualName(std::string_view name);

// Model, name, serial and firmware of an identity line; empty when it has
// fewer than six fields.
struct IdentityFields {
  std::string Model, Name, Serial, Firmware;
};
IdentityFields IdentityParts(std::string_view identity);

// "VIRTUAL-" and the first three bytes of SHA-256(id "|" created) in hex.
std::string SerialFor(std::string_view id, base::Time created);

// A virtual console id: 1 to 64 of a-z, 0-9 and "-", not starting with "-".
bool IsID(std::string_view id);

// Names at the top of the engine's data folder never copied into a virtual
// console. The cloud registration's folder is named by the start-up wiring.
extern const std::vector<std::string> kSkipSetup;

// Copies the setup at the top of source into target: skips kSkipSetup and
// extra_skip, hidden names, and top-level files ending in .yaml, .yml, .log,
// .tmp, .pem, .key or .crt (any case); folders are copied whole, links and
// devices never.
base::Error CopySetup(const std::string& source, const std::string& target,
                      const std::vector<std::string>& extra_skip = {});

class Store {
 public:
  std::string Dir;
  // The clock; nullptr: the system's.
  base::Clock* clock = nullptr;
  // The folder name the start-up wiring keeps the cloud registration in;
  // skipped when the setup is copied.
  std::string CloudDir;

  Store() = default;
  explicit Store(std::string dir, base::Clock* c = nullptr) : Dir(std::move(dir)), clock(c) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  base::Result<std::string> WingDir(std::string_view id) const;
  base::Result<std::string> DataDir(std::string_view id) const;
  base::Result<std::vector<Wing>> List() const;
  // The folders List passes over because their record is damaged or gone,
  // in id order; none when the folder can't be read.
  std::vector<DamagedWing> Damaged() const;
  // A record that can't be read is ErrDamagedWing, in words.
  base::Result<Wing> Get(std::string_view id) const;
  std::pair<Wing, base::Error> Update(std::string_view id, const std::function<void(Wing&)>& change) EXCLUDES(mu_);
  // The stored tree; one that is missing or can't be read says so in
  // words, with what to do.
  base::Result<wingsim::Snapshot> Snapshot(std::string_view id) const;
  base::Error SaveSnapshot(std::string_view id, const wingsim::Snapshot& snap) EXCLUDES(mu_);
  base::Result<Wing> Create(const CreateOptions& opts) EXCLUDES(mu_);
  std::pair<Wing, base::Error> Rename(std::string_view id, std::string_view name) EXCLUDES(mu_);
  base::Result<Wing> Duplicate(std::string_view id, std::string_view name) EXCLUDES(mu_);
  // Removes the folder, also of a virtual console whose record is damaged.
  base::Error Delete(std::string_view id) EXCLUDES(mu_);
  std::string BandFile(std::string_view id) const;

  std::pair<virtualwing::Active, bool> Active() const;
  base::Error SetActive(virtualwing::Active a);
  base::Error ClearActive();

  // previous.json (question.cpp): offered again for an hour after it was
  // written, while its virtual console exists.
  base::Error SetPrevious(virtualwing::Previous p);
  std::pair<virtualwing::Previous, bool> Previous() const;
  base::Error ClearPrevious();

 private:
  base::Time Now() const { return base::ClockOr(clock).Now().UTC(); }
  base::Result<std::string> FreeID(std::string_view name) const REQUIRES(mu_);

  mutable base::Mutex mu_;
};

}  // namespace tovanel::virtualwing
