// Keeping a gone box in the plan, shown as not connected, until it comes
// back.

#include <fmt/format.h>

#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/stage/devices/devices.h"
#include "internal/stage/floor/floorplan_service.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/patch/chains.h"
#include "internal/stage/service.h"

namespace tovanel::stage::devices {

// Settles an open question about an unplugged box by keeping the box in the plan. The typed port
// is normalised, its waiting event looked up, and the plan refitted to the models the port shows
// now. If that changes anything, the floorplan is written first and the band file second, so a
// failed band save can put the floorplan back from its snapshot. The event is closed after both
// writes, and the before and after states go into the unplug memory, whose key is returned as the
// undo handle.
void to_json(base::Json& j, const KeepResult& v) { base::ToJSON(j, v); }

std::string portWords(std::string_view port) { return port == "SC" ? "StageConnect" : "AES50 " + std::string(port); }

base::Result<std::string> devicePort(std::string_view text) {
  std::string port = base::ToUpper(base::TrimSpace(text));
  if (port == "A" || port == "B" || port == "C" || port == "SC") return port;
  if (port.empty()) return std::unexpected(base::NewError(std::string(kSayWhichPort)));
  return std::unexpected(base::NewError(
      fmt::format("there's no port {} on the console: its ports are AES50 A, B and C, and StageConnect (SC)",
                  base::Quote(base::TrimSpace(text)))));
}

base::Result<KeepResult> KeepInPlan(const Service& svc, std::string_view portText) {
  auto key = devicePort(portText);
  if (!key) return std::unexpected(key.error());
  const std::string port = *key;
  DeviceStore& store = DeviceStoreOf(svc);
  const std::optional<DeviceEvent> ev = store.deviceEvent(port);
  // An event at any other step, such as "clean", gets the same answer as no event at all.
  if (!ev || ev->Step != "ask") {
    return std::unexpected(base::NewError(fmt::format("nothing on {} is waiting for the plan", portWords(port))));
  }
  KeepResult res{.Words = fmt::format(
                     "{} stays in your plan, shown as not connected. Plug it back in and Tovanel offers to put its "
                     "routing back.",
                     patch::listWords(ev->Boxes))};
  // StageConnect ends here: nothing is refitted or saved, so no memo is stored and Undo stays
  // unset.
  if (port == "SC") {
    store.setEvent(port, std::nullopt);
    return res;
  }
  auto loaded = svc.Load();
  if (!loaded) return std::unexpected(loaded.error());
  const std::optional<PortSeen> now = portNow(svc, port);
  // The event is left open on this path, so the same request can be repeated once the ports have
  // been read.
  if (!now) {
    return std::unexpected(base::NewError("Tovanel can't read the console's ports yet: try again in a few seconds"));
  }
  std::vector<floor::DropPoint> drops;
  std::string venue;
  if (svc.Venues) {
    auto [v, fp, err] = floor::Floorplans(svc).currentFloorplan();
    if (!err && v) {
      drops = fp.Drops.value_or(std::vector<floor::DropPoint>{});
      venue = v->ID;
    }
  }
  // The empty last argument names no box as gone for good, so refitPlan parks each unmatched box
  // behind the present ones instead of removing it.
  const Refit rf = refitPlan(&*loaded, drops, port, now->Models, {});
  if (!rf.changed) {
    store.setEvent(port, std::nullopt);
    return res;
  }
  res.Lines = rf.lines;
  UnplugMemo memo{.Port = port, .EvBefore = ev, .BandBefore = loaded->Clone()};

  if (!rf.drops.empty() && !venue.empty()) {
    memo.Venue = venue;
    auto [_, err] = svc.Venues->EditFloorplan(venue, [&](floor::Floorplan& fp) -> base::Error {
      memo.FPBefore = snapFP(fp);
      fp.Drops = rf.drops;
      memo.FPAfter = snapFP(fp);
      return {};
    });
    if (err) return std::unexpected(err);
  }
  // The band file is refitted again under its edit lock, so a change made
  // since it was read is kept.
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    if (auto& hook = svc.State<UnplugSaveHook>().Fail; hook) {
      if (base::Error e = hook()) return e;
    }
    Refit again = refitPlan(&f, drops, port, now->Models, {});
    f = std::move(*again.file);
    memo.BandAfter = f.Clone();
    return {};
  });
  if (err) {
    // The floorplan must not keep drop points the band file never got.
    if (memo.FPBefore) {
      // FPBefore is filled inside the floorplan edit, so its presence shows that there is
      // something to restore.
      if (base::Error back = putFloorplan(svc, memo.Venue, *memo.FPBefore)) {
        err = base::Join({err, base::Wrap(back, "and the floorplan couldn't be put back")});
      }
    }
    return std::unexpected(err);
  }
  store.setEvent(port, std::nullopt);
  // An id of 0 asks for a negative key, as this action has no journal entry; the first one is -1.
  res.Undo = rememberUnplug(svc, 0, std::move(memo));
  return res;
}

}  // namespace tovanel::stage::devices
