// The device store and its file. See store.h for the lock order.

#include "internal/stage/devices/store.h"

#include <algorithm>
#include <mutex>

#include "internal/base/files.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/patch/keptboxes.h"
#include "internal/stage/service.h"

namespace tovanel::stage::devices {

// Both directions go through DeviceEvent::Fields, so the lower-case before, which isn't listed
// there, never reaches the file.
void to_json(base::Json& j, const DeviceEvent& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, DeviceEvent& v) { base::FromJSON(j, v); }

namespace {

constexpr mode_t kDevicesFileMode = 0640;

// " sc " becomes "SC". DismissDevice and deviceEvent look up by this key; setEvent, recordsFor and
// stablePort take the port exactly as given, so their callers must pass it in upper case.
std::string devicesPortKey(std::string_view port) { return base::ToUpper(base::TrimSpace(port)); }

// The document of devices.json: events by port, then the records.
struct DevicesDoc {
  // Optional so that an entry holding no event can be told apart and skipped by load(); save()
  // always fills it.
  std::map<std::string, std::optional<DeviceEvent>> Events{};
  std::vector<unplug::GoneRecord> Records{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("events", &DevicesDoc::Events, ""),
                        base::Field("records", &DevicesDoc::Records, ""));
  }
};

}  // namespace

bool sameReading(const PortSeen& a, const PortSeen& b) {
  // Comparing the sizes first also keeps the loop below from indexing past the end of b.Models.
  if (a.Models.size() != b.Models.size() || a.Down != b.Down || a.Up != b.Up) return false;
  for (size_t i = 0; i < a.Models.size(); ++i) {
    if (!base::EqualFold(a.Models[i], b.Models[i])) return false;
  }
  return true;
}

base::Duration graceFrom(std::string_view text) {
  auto d = base::ParseDuration(text);
  // Text that doesn't parse, "0s" and "-5s" all end as zero, which DeviceStore::grace() and
  // pollInterval() both turn into the default.
  if (!d || *d <= base::Duration::zero()) return base::Duration::zero();
  return *d;
}

base::Duration pollInterval(base::Duration grace) {
  // This has to come before the comparisons: a grace of zero would otherwise fall through to the
  // 200 ms floor instead of the 5 s that the default of 30 s gives.
  if (grace <= base::Duration::zero()) grace = kDefaultDeviceGrace;
  if (grace >= std::chrono::seconds(15)) return std::chrono::seconds(5);
  // A grace of 6 s gives 2 s; one of 300 ms would give 100 ms and is raised to 200 ms.
  return std::max<base::Duration>(grace / 3, std::chrono::milliseconds(200));
}

void DeviceStore::load() {
  if (loaded_) return;
  // Set before anything can fail, so the file is tried once per run and a failure isn't repeated,
  // or logged again, on every later call.
  loaded_ = true;
  st_ = DeviceState{};
  if (File.empty()) return;
  auto bytes = base::ReadFile(File);
  if (!bytes) {
    // A file that doesn't exist yet is normal on a first run and passes without a warning.
    if (!base::IsNotExist(bytes.error()) && Log) {
      Log->Warn("stage: devices.json can't be read: starting without its events and records",
                {{"file", File}, {"error", bytes.error()}});
    }
    return;
  }
  DevicesDoc doc;
  // Decoding goes into a local document, so a file that fails halfway leaves st_ empty rather than
  // partly filled.
  base::Error err = base::DecodeJSONWith(*bytes, 0, [&](const base::Json& j) { base::FromJSON(j, doc); });
  if (err) {
    // The next save would replace the only copy of the gone boxes'
    // settings: the damaged file is kept aside for a person to look at.
    base::Error moved = base::Rename(File, File + ".bad");
    if (Log) {
      Log->Warn("stage: devices.json is damaged: moved aside, starting without its events and records",
                {{"file", File}, {"error", err}, {"moved", moved ? moved.Message() : File + ".bad"}});
    }
    return;
  }
  for (auto& [port, ev] : doc.Events) {
    if (!ev) continue;
    // The file holds only the models, so Down and Up start at 0 here even if the event was made
    // with other counts.
    ev->before = PortSeen{.Models = ev->Before};
    st_.events[port] = std::move(*ev);
  }
  st_.records = std::move(doc.Records);
}

// Writes the whole document anew from st_. The stable and candidate readings and their times
// aren't in it, so after a restart the watch takes its first reading of a port as the stable one.
void DeviceStore::save() {
  if (File.empty()) return;
  DevicesDoc doc;
  for (const auto& [port, ev] : st_.events) doc.Events[port] = ev;
  doc.Records = st_.records;
  auto text = base::MarshalRecordIndent(doc, "  ");
  base::Error err = text ? base::WriteFileAtomic(File, *text + "\n", kDevicesFileMode) : text.error();
  if (err && Log) {
    Log->Warn("stage: devices.json wasn't saved: the change is kept for the next save",
              {{"file", File}, {"error", err}});
  }
}

// One lock covers the load, fn and the save, so no other caller sees a change half made. fn must
// not call the store's other public operations that lock: they take mu_ too. If it changes events
// or records but answers false, the change stays in memory until some later save.
void DeviceStore::Locked(const std::function<bool(DeviceState&)>& fn) {
  base::MutexLock lock(mu_);
  load();
  if (fn(st_)) save();
}

std::vector<DeviceEvent> DeviceStore::Devices() {
  std::vector<DeviceEvent> out;
  Locked([&](DeviceState& st) {
    for (const auto& [_, ev] : st.events) out.push_back(ev);
    return false;
  });
  // The map yields events in port order and the sort is stable, so events with the same Since stay
  // ordered by port.
  std::stable_sort(out.begin(), out.end(),
                   [](const DeviceEvent& a, const DeviceEvent& b) { return a.Since < b.Since; });
  return out;
}

base::Error DeviceStore::DismissDevice(std::string_view port) {
  const std::string key = devicesPortKey(port);
  bool found = false;
  Locked([&](DeviceState& st) {
    found = st.events.erase(key) > 0;
    // Answering with found avoids rewriting the file when there was no event to remove.
    return found;
  });
  return found ? base::Error{} : ErrNothingWaiting;
}

std::optional<DeviceEvent> DeviceStore::deviceEvent(std::string_view port) {
  const std::string key = devicesPortKey(port);
  std::optional<DeviceEvent> out;
  Locked([&](DeviceState& st) {
    if (auto it = st.events.find(key); it != st.events.end()) out = it->second;
    return false;
  });
  return out;
}

void DeviceStore::setEvent(const std::string& port, const std::optional<DeviceEvent>& ev) {
  Locked([&](DeviceState& st) {
    if (ev) {
      st.events[port] = *ev;
    } else {
      st.events.erase(port);
    }
    return true;
  });
}

void DeviceStore::keepRecords(const std::vector<unplug::GoneRecord>& recs) {
  Locked([&](DeviceState& st) {
    for (const unplug::GoneRecord& r : recs) {
      // Erasing before appending also settles duplicates within recs: of two with the same port
      // and label, the last one stays. Both are compared exactly, case included.
      std::erase_if(st.records, [&](const unplug::GoneRecord& k) { return k.Port == r.Port && k.Label == r.Label; });
      st.records.push_back(r);
    }
    return true;
  });
}

void DeviceStore::dropRecords(const std::string& port, const std::optional<std::vector<std::string>>& labels) {
  Locked([&](DeviceState& st) {
    std::erase_if(st.records, [&](const unplug::GoneRecord& r) {
      if (r.Port != port) return false;
      // No list at all drops every record of the port, but an empty list matches no label and
      // drops nothing.
      return !labels || std::find(labels->begin(), labels->end(), r.Label) != labels->end();
    });
    return true;
  });
}

std::vector<unplug::GoneRecord> DeviceStore::recordsFor(std::string_view port) {
  std::vector<unplug::GoneRecord> out;
  Locked([&](DeviceState& st) {
    for (const unplug::GoneRecord& r : st.records) {
      if (r.Port == port) out.push_back(r);
    }
    return false;
  });
  return out;
}

std::optional<PortSeen> DeviceStore::stablePort(std::string_view port) {
  std::optional<PortSeen> out;
  Locked([&](DeviceState& st) {
    // Empty until the watch has taken its first reading of the port, which is not the same as a
    // reading with no models.
    if (auto it = st.stable.find(std::string(port)); it != st.stable.end()) out = it->second;
    return false;
  });
  return out;
}

DeviceStore& DeviceStoreOf(const Service& svc) {
  // The one place kept boxes are recorded: a service without a store has
  // none, so the patch bay's hook is set with the store.
  struct Hooked {
    std::once_flag once;
  };
  DeviceStore& store = svc.State<DeviceStore>();
  // The flag lives in the service's state, so each service sets its hook once, even when several
  // threads ask for the store together. The hook itself calls recordsFor, which takes the store's
  // lock, so it must not be run from inside Locked.
  std::call_once(svc.State<Hooked>().once, [&svc, &store] {
    svc.State<patch::KeptBoxesHook>().Set([&store](std::string_view port) {
      std::vector<std::string> models;
      // One model per record, repeats included: two kept SD8 boxes give SD8 twice.
      for (const unplug::GoneRecord& r : store.recordsFor(port)) models.push_back(r.Model);
      return models;
    });
  });
  return store;
}

}  // namespace tovanel::stage::devices
