#pragma once
// The stage package's memories: maps by band file that the stage service
// holds (and hands to any service working on the same band files), each
// under its own lock and kept only while the engine runs; and the bus
// picker, which claims a free bus or matrix for a planner for 30 minutes
// so two plans made one after the other never take the same one.
//
//   stage::Service svc;                        // service.h; its claims end with it
//   auto picked = svc.PickBus(model, {"/bus/5", "/bus/6"}, "rooms", "Lobby");
//   if (picked.Path.empty()) ...               // every candidate is someone else's; picked.Notes say whose

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/base/clock.h"
#include "internal/base/guarded.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"

namespace tovanel::stage {

// A map from a key (a band file, say) to V under its own lock, with the
// clock its users read the time through.
template <class V>
class Memory {
 public:
  base::Clock* clock = nullptr;  // nullptr: the system clock

  base::Time Now() const { return base::ClockOr(clock).Now(); }
  // Runs f on the map with the lock held; nothing else may be locked in f.
  template <class F>
  auto With(F&& f) {
    return items_.With(std::forward<F>(f));
  }

 private:
  base::Guarded<std::map<std::string, V, std::less<>>> items_;
};

// The marks of one line-check input.
struct Mark {
  bool Heard = false;             // heard by the crew, or measured by auto gain
  bool GainSet = false;           // auto gain left the gain where it belongs
  bool Skipped = false;           // the crew skipped it
  std::optional<double> GainDB{};  // the gain auto gain left it at
  base::Time At{};                // the last change, whole seconds

  bool operator==(const Mark&) const = default;
};
// One preamp gain auto gain changed.
struct GainChange {
  std::string ID{};    // the line-check item
  std::string Name{};  // its source
  int64_t Channel = 0;
  std::string Path{};  // the gain path written; not in JSON
  double From = 0;     // before auto gain first touched it
  double To = 0;       // what auto gain set last

  bool operator==(const GainChange&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("id", &GainChange::ID, "the line-check item id"),
                        base::Field("name", &GainChange::Name, "the source's name"),
                        base::Field("channel", &GainChange::Channel, "the console channel"),
                        base::Field("from_db", &GainChange::From, "the gain before auto gain first changed it"),
                        base::Field("to_db", &GainChange::To, "the gain auto gain set last"));
  }
};
void to_json(base::Json& j, const GainChange& v);
// Auto gain for one band file.
struct AutoGainRun {
  bool On = false;
  bool Live = false;                        // switched on while the show was live, confirmed
  std::function<std::string()> LiveWhy{};   // the caller's live check; "" when not live
  base::Time Last{};                        // switched on or last changed a gain
  std::vector<GainChange> Changes{};        // to put back, in the order first changed
};
// One tick of a hookup list.
struct Check {
  std::string By{};
  base::Time At{};
};

// What load-in and the line check keep by band file while the engine
// runs, never on disk. The stage service holds one (Service::Soundcheck);
// every service that works on the same band files must be handed the same.
struct SoundcheckMemory {
  Memory<AutoGainRun> AutoGain;                                  // auto-gain runs
  Memory<std::map<std::string, Check, std::less<>>> Checklists;  // hookup ticks: item to its tick
  Memory<std::map<std::string, Mark, std::less<>>> LineMarks;    // line-check marks: item id to its marks
};

// ---- Bus claims ----

// A claim on a bus or matrix.
struct BusClaim {
  std::string Path{};  // /bus/5, /mtx/2; also its key
  std::string By{};    // the planner: setup, monitors, groups, rooms, venue
  std::string For{};   // what for, in words for people
  base::Time Until{};  // when it lapses

  bool operator==(const BusClaim&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &BusClaim::Path, "the bus or matrix path"),
                        base::Field("by", &BusClaim::By, "the planner that holds it"),
                        base::Field("for", &BusClaim::For, "what it is for"),
                        base::Field("until", &BusClaim::Until, "when the claim lapses"));
  }
};
void to_json(base::Json& j, const BusClaim& v);

// How long a claim lives after it was made or last renewed.
inline constexpr base::Duration kClaimLife = std::chrono::minutes(30);

// "bus 5" for /bus/5, "matrix 2" for /mtx/2, any other path as it is.
std::string MixWord(std::string_view path);

// The claims of stage services, by service id and then by path; the ids
// are the table's own. A service keeps its own unless it is handed one
// (tests hand theirs in).
class ClaimTable {
 public:
  base::Clock* clock = nullptr;  // nullptr: the system clock

  // A copy of a service's claims as they stand (lapsed ones included).
  std::map<std::string, BusClaim> Claims(uint64_t service) const EXCLUDES(mu_);
  // How many services hold a map of claims.
  size_t Services() const EXCLUDES(mu_);
  // Forgets a service's claims; its service has ended.
  void Drop(uint64_t service) const EXCLUDES(mu_);
  // The paths, in their order, less those a planner other than by holds
  // (a planner's own claims, whatever for, never hide a mix from it).
  std::vector<std::string> Unclaimed(uint64_t service, const assistant::Model& model,
                                     const std::vector<std::string>& paths, std::string_view by) const EXCLUDES(mu_);
  // Gives up by's claims for purpose (its case aside) on the paths in among.
  void DropAmong(uint64_t service, const assistant::Model& model, std::string_view by, std::string_view purpose,
                 const std::map<std::string, std::string>& among) const EXCLUDES(mu_);

 private:
  friend class Service;
  // A new service's id: from 1 up, never given twice, so a new service can
  // never inherit the claims of one that has ended.
  uint64_t Join() EXCLUDES(mu_);
  // The service's claims (made empty on first use) after dropping those
  // that lapsed before now, whose path is no strip of the model, or whose
  // strip has a name on the console by now.
  std::map<std::string, BusClaim>& LiveLocked(uint64_t service, const assistant::Model& model) const REQUIRES(mu_);

  mutable base::Mutex mu_;
  // Mutable: the planners read the table through the service's const
  // view and every read prunes it; Drop and DropAmong change it through it.
  mutable std::map<uint64_t, std::map<std::string, BusClaim>> claims_ GUARDED_BY(mu_);
  uint64_t next_service_ GUARDED_BY(mu_) = 1;
};

// The stage service (service.h) holds the bus picker, PickBus, and what a
// feature keeps for one service (Service::State).

}  // namespace tovanel::stage
