// The StageConnect line, its boxes' switches, and the fresh reads of the
// console's device status.

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/text.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/service.h"
#include "internal/stage/words.h"

namespace tovanel::stage::patch {

namespace {

constexpr auto kFreshDeadline = std::chrono::milliseconds(1500);

std::string trimmedAt(const assistant::Values& values, std::string_view path) {
  return std::string(base::TrimSpaceUnicode(values.Str(path)));
}

// A count path takes only numbers from the console; every other path only texts.
bool isCount(std::string_view path) {
  // "/errors" covers errorsc and errorsu, "cnt" covers sc_dncnt and sc_upcnt. A path added to
  // freshDevicePaths must fall on the right side here, because freshDevices drops an answer of the
  // other kind.
  return path.find("/errors") != std::string_view::npos || base::HasSuffix(path, "cnt");
}

}  // namespace

StageConnectView stageConnectView(const assistant::Values& values) {
  StageConnectView v;
  v.Devices = deviceNames(values.Str("/$stat/sc_devices"));
  v.Status = trimmedAt(values, "/$stat/sc_stat");
  // A dash stands for no status, and an empty status counts as connected below.
  if (v.Status == "-") v.Status.clear();
  v.Down = countAt(values, "/$stat/sc_dncnt");
  // A missing count or one outside 1 to 32 shows as 32: 0 and 40 both become 32, 12 stays 12.
  if (v.Down < 1 || v.Down > 32) v.Down = 32;
  v.Up = countAt(values, "/$stat/sc_upcnt");
  v.UpRoute = trimmedAt(values, "/$stat/sc_uprout");
  // Only the first box on the line decides: a DN4816-O in second place leaves Outs at its default.
  if (!v.Devices.empty() && base::ToUpperUnicode(v.Devices.front()) == "DN4816-O") v.Outs = 16;

  // Upper case serves the comparison only; v.Status keeps the console's spelling.
  const std::string status = base::ToUpperUnicode(v.Status);
  if (status.empty() || status == "OK") {
    v.Words = fmt::format("Connected \u00b7 {} channel{} down to {}", v.Down, v.Down == 1 ? "" : "s",
                          listWords(v.Devices));
    if (v.Up > 0) v.Words += fmt::format(", {} up", v.Up);
  } else if (status == "ERR") {
    v.Words = "The StageConnect link has errors: check the XLR cable, and that only one box on it takes power from "
              "the console";
  } else {
    v.Words = "The console shows an unusual StageConnect state: see its StageConnect page on the console";
  }
  return v;
}

// Built once, on the first call, which C++ guards against several threads; later calls return the
// same list. Four line paths and three ports with four leaves each make 4 + 3 * 4 = 16.
const std::vector<std::string>& freshDevicePaths() {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> p = {"/$stat/sc_devices", "/$stat/sc_stat", "/$stat/sc_dncnt", "/$stat/sc_upcnt"};
    for (const char* port : {"A", "B", "C"}) {
      for (const char* leaf : {"/dev", "/stat", "/errorsc", "/errorsu"}) {
        p.push_back(std::string("/$stat/") + port + leaf);
      }
    }
    return p;
  }();
  return paths;
}

// Set writes to the layer on top, so other holders of values see no change. A path that gets no
// usable answer still reads as the value beneath.
assistant::Values freshDevices(const Service& svc, std::shared_ptr<const assistant::Values> values) {
  // Sixteen values over the console's table, not a copy of its 30,000: the
  // device watcher asks every few seconds.
  assistant::Values fresh = assistant::Values::Over(values);
  // With no console to ask, the layer goes back with nothing set on it.
  if (!svc.Assistant || !svc.Assistant->Console || !values) return fresh;
  // One deadline for all sixteen: a console that does not answer holds a
  // page up for 1.5 s at most.
  const console::Context ctx = console::Context().WithTimeout(kFreshDeadline);
  for (const std::string& path : freshDevicePaths()) {
    if (values->Find(path) == nullptr) continue;  // never read: not read now either
    if (ctx.Err()) break;                        // the time is up: the rest keep their values
    auto got = svc.Assistant->Console->Get(ctx, path);
    // One failed read does not end the round: the next path is tried while time is left.
    if (!got) continue;
    const osc::Value& raw = got->Raw;
    if (isCount(path)) {
      // Whichever number type the console sends is stored as a double. A text matches none of the
      // four, so the old count stays.
      if (auto* i = std::get_if<int32_t>(&raw)) {
        fresh.Set(path, static_cast<double>(*i));
      } else if (auto* f = std::get_if<float>(&raw)) {
        fresh.Set(path, static_cast<double>(*f));
      } else if (auto* l = std::get_if<int64_t>(&raw)) {
        fresh.Set(path, static_cast<double>(*l));
      } else if (auto* d = std::get_if<double>(&raw)) {
        fresh.Set(path, *d);
      }
    } else if (auto* s = std::get_if<std::string>(&raw)) {
      fresh.Set(path, *s);
    }
  }
  return fresh;
}

// Sets one switch of the box at a place, or clears it when value is empty, in the current venue's
// floorplan. The checks run in a fixed order (switch, setting, place, venue), so a call with two
// mistakes reports the earlier one, and the edit starts only when all have passed.
std::pair<std::string, base::Error> SetSCSwitch(const Service& svc, int64_t place, std::string_view key,
                                                std::string_view value) {
  const SCSwitch* sw = nullptr;
  for (const SCSwitch& s : SCSwitches()) {
    if (s.Name == key) sw = &s;
  }
  if (sw == nullptr) return {"", base::NewError("a StageConnect box has no " + base::Quote(key) + " switch")};
  if (!value.empty()) {
    bool ok = false;
    std::string all;
    // Runs on after a match, so that a refusal can list every setting.
    for (const std::string& v : sw->Settings) {
      ok = ok || v == value;
      all += (all.empty() ? "" : ", ") + v;
    }
    if (!ok) return {"", base::NewError("its " + sw->Name + " switch is one of " + all)};
  }
  if (place < 1 || place > 8) return {"", base::NewError("pick a box on the StageConnect line")};
  if (!svc.Venues) {
    return {"", base::NewError("the switch settings are kept with the room: add the venue on the Stage page first")};
  }
  const auto venue = svc.Venues->Current();
  if (!venue) {
    return {"", base::NewError(
                    "the switch settings are kept with the room: add or pick the venue on the Stage page first")};
  }
  const std::string at = std::to_string(place);
  auto [_, err] = svc.Venues->EditFloorplan("", [&](floor::Floorplan& fp) -> base::Error {
    if (value.empty()) {
      // Looked up with find, since [] would create an entry for a box that has none. Clearing a
      // switch that was never set changes nothing.
      if (auto it = fp.SCSwitches.find(at); it != fp.SCSwitches.end()) {
        it->second.erase(sw->Name);
        // A box with no settings left is dropped, so no empty entry stays behind.
        if (it->second.empty()) fp.SCSwitches.erase(it);
      }
    } else {
      // Creates the box's entry with its first setting and replaces an earlier setting of the same
      // switch.
      fp.SCSwitches[at][sw->Name] = std::string(value);
    }
    return base::Error();
  });
  // The venue's name comes back even when the edit failed, so callers must look at the error
  // first.
  return {venue->Name, err};
}

}  // namespace tovanel::stage::patch
