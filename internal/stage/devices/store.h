#pragma once
// The device store, devices.json: per console port (A, B, C, SC) the one
// waiting device event after boxes left or came back, and the console
// settings kept for gone boxes (unplug/gone.h) so their routing can be put
// back later. The watch that fills it and the planners that move its
// events on are beside it; the patch bay and floorplan views, a folder
// below, read which boxes are kept through patch/keptboxes.h's hook, which
// the store sets when it is made.
//
//   auto& d = stage::devices::DeviceStoreOf(svc);
//   d.File = dataDir + "/devices.json";          // set before first use
//   for (const stage::devices::DeviceEvent& e : d.Devices()) show(e.Words);
//   d.keepRecords(plan.record);
//
// Lock order: the store's lock, then the band file's edit lock, then the
// venue list's. The store's own operations take no other lock while they
// hold theirs; the watch reads the band file and the floorplan before it
// takes the store's lock (devices/watch.cpp), so nothing is ever nested
// inside it. Code that holds the band-file or venue lock (inside Edit or
// EditFloorplan) must not call the store.
//
// The file is read once per run, lazily. One that cannot be read or parsed
// is moved aside as "devices.json.bad" with one warning, and the store
// starts empty; a failed save is logged and the change stays in memory for
// the next save.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/record.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/stage/unplug/gone.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::devices {


// What one port shows: the devices in chain order, and on StageConnect
// the channels sent down and coming up (0 on AES50 ports).
struct PortSeen {
  std::vector<std::string> Models{};
  int64_t Down = 0;
  int64_t Up = 0;
};

// The same number of models, each equal ignoring case at its place, and
// the same counts: the same boxes in another order are another reading.
bool sameReading(const PortSeen& a, const PortSeen& b);

// A port's waiting event: "clean" (boxes left, the console still points
// at them), "ask" (cleaned up; remove or keep) or "back" (kept boxes
// returned).
struct DeviceEvent {
  std::string Port{};                // `port`
  std::vector<std::string> Before{};  // `before`
  std::vector<std::string> After{};   // `after`
  base::Time Since{};                // `since`: when the changed reading was first seen
  std::string Words{};               // `words`
  std::vector<std::string> Boxes{};  // `boxes`
  std::vector<std::string> Gone{};   // `gone`, omitted when empty
  std::string Step{};                // `step`
  int64_t Entry = 0;                 // `entry`, omitted when 0
  bool PlanHas = false;              // `plan_has`
  // Not in the file: the full reading before the change; rebuilt from
  // Before with no counts when loaded.
  PortSeen before{};

  static constexpr auto Fields() {
    constexpr auto o = base::kOmitEmpty;
    using E = DeviceEvent;
    return base::Fields(base::Field("port", &E::Port, ""), base::Field("before", &E::Before, ""),
                        base::Field("after", &E::After, ""), base::Field("since", &E::Since, ""),
                        base::Field("words", &E::Words, ""), base::Field("boxes", &E::Boxes, ""),
                        base::Field("gone", &E::Gone, o, ""), base::Field("step", &E::Step, ""),
                        base::Field("entry", &E::Entry, o, ""), base::Field("plan_has", &E::PlanHas, ""));
  }
};

void to_json(base::Json& j, const DeviceEvent& v);
void from_json(const base::Json& j, DeviceEvent& v);

inline const base::Error ErrNothingWaiting = base::NewError("there's nothing waiting on that port");

// The grace when none is configured.
inline constexpr base::Duration kDefaultDeviceGrace = std::chrono::seconds(30);

// The grace of a TOVANEL_DEVICE_GRACE text: a duration above zero, else
// zero (which stands for kDefaultDeviceGrace).
base::Duration graceFrom(std::string_view text);
// How often the watch reads the ports: a third of a grace under 15 s (never
// under 200 ms), else 5 s. Zero or less is the default grace.
base::Duration pollInterval(base::Duration grace);

// What the watch keeps under the store's lock; only the watch's pass
// (devices/watch.cpp) works on it directly, through DeviceStore::Locked.
struct DeviceState {
  std::map<std::string, PortSeen> stable{};
  std::map<std::string, PortSeen> cand{};
  std::map<std::string, base::Time> since{};
  std::map<std::string, DeviceEvent> events{};
  std::vector<unplug::GoneRecord> records{};
};

class DeviceStore {
 public:
  // Set by the start-up code before the store is used.
  std::string File;                     // empty: in memory only
  base::Duration Grace{};               // zero or less: kDefaultDeviceGrace
  std::shared_ptr<base::Logger> Log;    // for the warnings; none: silent
  base::Clock* clock = nullptr;         // the watch's time; the system clock when null

  DeviceStore() = default;
  DeviceStore(const DeviceStore&) = delete;
  DeviceStore& operator=(const DeviceStore&) = delete;

  base::Duration grace() const { return Grace > base::Duration::zero() ? Grace : kDefaultDeviceGrace; }

  // Every waiting event, oldest since first; [] when none.
  std::vector<DeviceEvent> Devices() EXCLUDES(mu_);
  // Removes the port's waiting event (any case); its records stay.
  base::Error DismissDevice(std::string_view port) EXCLUDES(mu_);
  // A copy of the port's event (upper-cased first).
  std::optional<DeviceEvent> deviceEvent(std::string_view port) EXCLUDES(mu_);
  // Stores the event under the port as given; none removes the port's.
  void setEvent(const std::string& port, const std::optional<DeviceEvent>& ev) EXCLUDES(mu_);
  // Each record replaces the one of its port and label and goes last.
  void keepRecords(const std::vector<unplug::GoneRecord>& recs) EXCLUDES(mu_);
  // The port's records with those labels (exact); none: all of the port's.
  void dropRecords(const std::string& port, const std::optional<std::vector<std::string>>& labels) EXCLUDES(mu_);
  // Copies of the records of exactly that port, in stored order.
  std::vector<unplug::GoneRecord> recordsFor(std::string_view port) EXCLUDES(mu_);
  // The watch's first or last committed reading of the port.
  std::optional<PortSeen> stablePort(std::string_view port) EXCLUDES(mu_);

  // Runs fn on the state under the lock, after the lazy load; fn answers
  // whether it changed what the file holds, and then the store is saved.
  // fn must take no other lock (see the order above).
  void Locked(const std::function<bool(DeviceState&)>& fn) EXCLUDES(mu_);

 private:
  void load() REQUIRES(mu_);
  void save() REQUIRES(mu_);

  base::Mutex mu_;
  bool loaded_ GUARDED_BY(mu_) = false;
  DeviceState st_ GUARDED_BY(mu_);
};

// The service's one device store; the first call also points the service's
// KeptBoxesHook at it.
DeviceStore& DeviceStoreOf(const Service& svc);

}  // namespace tovanel::stage::devices
