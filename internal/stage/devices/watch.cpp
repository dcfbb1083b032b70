// The device watch: reading the ports, the grace a changed reading must
// hold, the commit of an event, and what changed on a port in words.

#include <algorithm>

#include <fmt/format.h>

#include "internal/assistant/modelmemo.h"
#include "internal/base/clock.h"
#include "internal/base/text.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/service.h"

namespace tovanel::stage::devices {

namespace {

// How a commit went: the store changed or not, or it needs the plan's
// boxes, which the pass reads only outside the store's lock.
enum class Committed { kUnchanged, kChanged, kNeedsPlan };

std::vector<patch::ChainBox> watchChainOf(const std::vector<std::string>& models) {
  std::vector<patch::ChainBox> out;
  out.reserve(models.size());
  for (const std::string& m : models) out.push_back(patch::ChainBox{.Model = m});
  return out;
}

Committed commitPort(DeviceState& st, const std::string& port, PortSeen before, const PortSeen& after,
                     base::Time since, const std::optional<PlanBoxes>& plan) {
  auto have = st.events.find(port);
  const bool cleanWaiting = have != st.events.end() && have->second.Step == "clean";
  if (cleanWaiting) {
    // The event keeps counting from the first change.
    before = have->second.before;
    since = have->second.Since;
  }
  auto [lost, found] = lostAndFound(port, before.Models, after.Models);

  if (!lost.empty()) {
    if (port != "SC" && !plan) return Committed::kNeedsPlan;
    DeviceEvent ev{.Port = port, .Before = before.Models, .After = after.Models, .Since = since, .Step = "clean"};
    ev.before = before;
    describeEvent(ev, plan ? *plan : PlanBoxes{}, lost);
    st.events[port] = std::move(ev);
    return Committed::kChanged;
  }
  if (cleanWaiting) {
    st.events.erase(have);
    return Committed::kChanged;
  }
  if (found.empty() || port == "SC") return Committed::kUnchanged;

  std::vector<std::string> boxes;
  for (const unplug::GoneRecord& r : st.records) {
    if (r.Port != port) continue;
    const bool back =
        std::any_of(found.begin(), found.end(), [&](const std::string& m) { return base::EqualFold(m, r.Model); });
    if (back) boxes.push_back(fmt::format("{} ({})", r.Label, r.Model));
  }
  if (boxes.empty()) return Committed::kUnchanged;
  DeviceEvent ev{.Port = port, .Before = before.Models, .After = after.Models, .Since = since, .Step = "back"};
  ev.before = before;
  ev.Words = fmt::format("{} {} back on AES50 {}.", patch::listWords(boxes), boxes.size() == 1 ? "is" : "are", port);
  ev.Boxes = std::move(boxes);
  st.events[port] = std::move(ev);
  return Committed::kChanged;
}

// One pass under the lock. Without the plan, a commit that needs it is
// left for the caller to run the pass again with it; nothing of that port
// changes meanwhile. Answers whether the store changed and whether the
// plan was wanted.
std::pair<bool, bool> observeLocked(DeviceState& st, const std::map<std::string, PortSeen>& reading,
                                    base::Time now, base::Duration grace, const std::optional<PlanBoxes>& plan) {
  bool changed = false, wanted = false;
  for (const auto& [port, seen] : reading) {
    auto stable = st.stable.find(port);
    if (stable == st.stable.end()) {
      auto ev = st.events.find(port);
      if (ev != st.events.end() && ev->second.Step == "clean") {
        if (sameReading(seen, ev->second.before)) {
          st.events.erase(ev);
          changed = true;
        } else {
          const Committed c = commitPort(st, port, ev->second.before, seen, ev->second.Since, plan);
          if (c == Committed::kNeedsPlan) {
            wanted = true;
            continue;
          }
          changed = changed || c == Committed::kChanged;
        }
      }
      st.stable[port] = seen;
      continue;
    }
    if (sameReading(seen, stable->second)) {
      st.cand.erase(port);
      continue;
    }
    auto cand = st.cand.find(port);
    if (cand == st.cand.end() || !sameReading(cand->second, seen)) {
      st.cand[port] = seen;
      st.since[port] = now;
      continue;
    }
    if (now.Sub(st.since[port]) < grace) continue;
    const Committed c = commitPort(st, port, stable->second, seen, st.since[port], plan);
    if (c == Committed::kNeedsPlan) {
      wanted = true;
      continue;
    }
    changed = changed || c == Committed::kChanged;
    st.stable[port] = seen;
    st.cand.erase(port);
  }
  return {changed, wanted};
}

}  // namespace

std::pair<std::vector<std::string>, std::vector<std::string>> lostAndFound(std::string_view port,
                                                                           const std::vector<std::string>& before,
                                                                           const std::vector<std::string>& after) {
  std::vector<std::string> lost, found;
  if (port == "SC") {
    std::vector<std::string> left = after;
    for (const std::string& m : before) {
      auto it = std::find_if(left.begin(), left.end(), [&](const std::string& a) { return base::EqualFold(a, m); });
      if (it == left.end()) {
        lost.push_back(m);
      } else {
        left.erase(it);
      }
    }
    return {std::move(lost), std::move(left)};
  }
  const std::vector<int> match = patch::matchChain(watchChainOf(before), watchChainOf(after));
  std::vector<bool> kept(before.size(), false);
  for (size_t i = 0; i < after.size(); ++i) {
    if (i < match.size() && match[i] >= 0) {
      kept[static_cast<size_t>(match[i])] = true;
    } else {
      found.push_back(after[i]);
    }
  }
  for (size_t i = 0; i < before.size(); ++i) {
    if (!kept[i]) lost.push_back(before[i]);
  }
  return {std::move(lost), std::move(found)};
}

PlanBoxes planBoxes(const Service& svc, const band::File* f) {
  PlanBoxes out;
  if (svc.Venues) {
    auto [venue, fp, err] = floor::Floorplans(svc).currentFloorplan();
    if (!err && venue) out.Drops = fp.Drops.value_or(std::vector<floor::DropPoint>{});
  }
  if (f) out.Boxes = f->Boxes();
  return out;
}

void describeEvent(DeviceEvent& ev, const PlanBoxes& plan, const std::vector<std::string>& lost) {
  if (ev.Port == "SC") {
    ev.Boxes = lost;
    ev.Words = fmt::format("The {} {} connected to StageConnect.", patch::listWords(lost),
                           lost.size() == 1 ? "isn't" : "aren't");
    return;
  }
  auto sh = unplug::planShift(ev.Port, ev.Before, ev.After, plan.Drops, plan.Boxes, {});
  if (!sh) return;
  std::vector<std::string> boxes;
  bool has = false;
  for (const unplug::ShiftBox& g : sh->Gone) {
    boxes.push_back(fmt::format("{} ({})", g.Label, g.Model));
    has = has || std::any_of(plan.Drops.begin(), plan.Drops.end(),
                             [&](const floor::DropPoint& d) { return d.Port == ev.Port && d.Label == g.Label; });
    has = has || std::any_of(plan.Boxes.begin(), plan.Boxes.end(),
                             [&](const band::StageBox& b) { return b.Port == ev.Port && b.Name == g.Label; });
  }
  ev.PlanHas = has;
  ev.Words = fmt::format("{} {} connected to AES50 {}.", patch::listWords(boxes), boxes.size() == 1 ? "isn't" : "aren't",
                         ev.Port);
  ev.Boxes = std::move(boxes);
}

std::optional<std::map<std::string, PortSeen>> readPorts(const Service& svc) {
  if (!svc.Assistant || !svc.Assistant->Cache || !svc.Assistant->Console) return std::nullopt;
  // The status paths alone, not the model of the whole console: this runs
  // every few seconds, and a show moves the cache between any two runs.
  const assistant::Values values = patch::freshDevices(svc, svc.Assistant->ValuesUnder("/$stat"));
  std::map<std::string, PortSeen> out;
  for (const auto& [port, r] : patch::consoleReports(values)) {
    if (r.Known) out[port] = PortSeen{.Models = patch::parseChain(r.Device)};
  }
  if (values.Find("/$stat/sc_devices") != nullptr) {
    patch::StageConnectView v = patch::stageConnectView(values);
    PortSeen sc{.Models = std::move(v.Devices)};
    if (!sc.Models.empty()) {
      sc.Down = v.Down;
      sc.Up = v.Up;
    }
    out["SC"] = std::move(sc);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

void observePorts(const Service& svc, const std::map<std::string, PortSeen>& reading) {
  DeviceStore& store = DeviceStoreOf(svc);
  const base::Time now = base::ClockOr(store.clock).Now();
  const base::Duration grace = store.grace();
  bool wanted = false;
  store.Locked([&](DeviceState& st) {
    auto [changed, want] = observeLocked(st, reading, now, grace, std::nullopt);
    wanted = want;
    return changed;
  });
  if (!wanted) return;
  // A commit describes the event against the plan. The band file and the
  // floorplan are read here, with no lock held, and never inside the
  // store's lock.
  auto file = svc.Load();
  const std::optional<PlanBoxes> plan = planBoxes(svc, file ? &*file : nullptr);
  store.Locked([&](DeviceState& st) { return observeLocked(st, reading, now, grace, plan).first; });
}

void WatchDevices(const Service& svc, std::stop_token stop, const PortReader& read) {
  DeviceStore& store = DeviceStoreOf(svc);
  base::Clock& clock = base::ClockOr(store.clock);
  const base::Duration poll = pollInterval(store.Grace);
  base::MonoTime next = clock.Mono();
  while (!stop.stop_requested()) {
    if (auto reading = read ? read() : readPorts(svc)) observePorts(svc, *reading);
    next += poll;
    const base::MonoTime now = clock.Mono();
    // A pass longer than the interval delays the next; missed ticks are
    // not made up.
    if (next < now) next = now;
    if (!clock.Sleep(stop, next - now)) return;
  }
}

}  // namespace tovanel::stage::devices
