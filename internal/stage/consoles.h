#pragma once
// Console records: one small record for every console the engine has met,
// kept in consoles.json beside venues.json and keyed by the console's
// identity (its network name and serial number joined by a blank).
//
//   stage::Consoles c;
//   c.File = dataDir + "/consoles.json";
//   c.Remember("WING 123", "10.0.0.5", "WING", "wing-rack", "hw1");   // at most hourly unless changed
//   auto [rec, err] = c.Update("WING 123", [](stage::ConsoleRecord& r) { r.Floorplan = "main-hall"; });
//   auto [last, ok] = c.LastKnown("10.0.0.5");
//
// The stage service's store may be absent (no data folder): its callers then
// refuse an update with kNoConsoleRecords and otherwise act as if no console
// had been met.
//
// One lock (mu_) guards the records and the file for each whole operation.
// The file is read on first use and again whenever it was replaced on disk
// since it was last read or written (a restored setup bundle), so an update
// never writes older records over a restored file.

#include <functional>
#include <map>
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
#include "internal/stage/stores_internal.h"

namespace tovanel::stage {

struct ConsoleRecord {
  std::string Identity{};   // `identity`: the same as its key in the file
  base::Time FirstSeen{};   // `first_seen`
  base::Time Discovered{};  // `discovered`, omitted when zero: a first connect was saved
  base::Time Skipped{};     // `skipped`, omitted when zero: the first connect was skipped
  std::string Band{};       // `band`: the band file the first connect wrote
  std::string Venue{};      // `venue`: the venue named at the first connect
  std::string Floorplan{};  // `floorplan`: the floorplan chosen for this console
  std::string Backup{};     // `backup`: the first connect's backup
  std::string Name{};       // `name`: as last reported
  std::string Model{};      // `model`
  std::string Hardware{};   // `hardware`
  std::string Host{};       // `host`: where it answered
  base::Time LastSeen{};    // `last_seen`, omitted when zero

  bool operator==(const ConsoleRecord&) const = default;

  static constexpr auto Fields() {
    using R = ConsoleRecord;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("identity", &R::Identity, ""), base::Field("first_seen", &R::FirstSeen, ""),
                        base::Field("discovered", &R::Discovered, o, ""), base::Field("skipped", &R::Skipped, o, ""),
                        base::Field("band", &R::Band, o, ""), base::Field("venue", &R::Venue, o, ""),
                        base::Field("floorplan", &R::Floorplan, o, ""), base::Field("backup", &R::Backup, o, ""),
                        base::Field("name", &R::Name, o, ""), base::Field("model", &R::Model, o, ""),
                        base::Field("hardware", &R::Hardware, o, ""), base::Field("host", &R::Host, o, ""),
                        base::Field("last_seen", &R::LastSeen, o, ""));
  }
};

void to_json(base::Json& j, const ConsoleRecord& v);
void from_json(const base::Json& j, ConsoleRecord& v);

class Consoles {
 public:
  std::string File;              // path of consoles.json
  base::Clock* clock = nullptr;  // the system clock when null

  // A copy of the console's record; false for an empty identity, no record
  // or an unreadable file.
  std::pair<ConsoleRecord, bool> Get(std::string_view identity) EXCLUDES(mu_);
  // Changes the console's record (made first when there is none) and
  // writes the file. The changed record comes back also when only the
  // write failed; memory then keeps the record as it was before, as the
  // file does, so nothing reads as saved that is not.
  std::pair<ConsoleRecord, base::Error> Update(std::string_view identity,
                                               const std::function<void(ConsoleRecord&)>& change) EXCLUDES(mu_);
  // Records that the console answered: written when the host, name, model
  // or hardware changed or the last sighting is an hour old; nothing for an
  // empty identity or model.
  base::Error Remember(std::string_view identity, std::string_view host, std::string_view name, std::string_view model,
                       std::string_view hardware) EXCLUDES(mu_);
  // The console most likely at host: one seen there beats one that was
  // not, then the later sighting; records without a model never count.
  std::pair<ConsoleRecord, bool> LastKnown(std::string_view host) EXCLUDES(mu_);
  // Copies of every record, in no particular order.
  std::vector<ConsoleRecord> All() EXCLUDES(mu_);

 private:
  base::Error load() REQUIRES(mu_);
  base::Time now();

  base::Mutex mu_;
  std::map<std::string, ConsoleRecord> data_ GUARDED_BY(mu_);
  bool read_ GUARDED_BY(mu_) = false;
  FileVersion seen_ GUARDED_BY(mu_);
};

// Update's refusal when the engine keeps no console records (the stage
// service's Consoles is absent); callers that hold no store answer it.
inline constexpr std::string_view kNoConsoleRecords = "Tovanel keeps no record of consoles here";

}  // namespace tovanel::stage
