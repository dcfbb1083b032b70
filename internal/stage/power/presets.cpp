/*
 * Puts ready-made lighting on the stage plot, takes gear off it again and changes what a lighting
 * stand carries. Adding and removing go through the service's Edit on the band file, while SetRig
 * picks by the key's prefix between the band file and the current venue's floorplan. The ids
 * AddLightingPreset returns are the ones RemoveGear takes, so a preset can be removed as a group.
 * SetRig takes a whole load key such as "e:e1" instead.
 */
#include "internal/stage/power/presets.h"

#include <algorithm>
#include <set>

#include "internal/base/text.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/floor/plot.h"
#include "internal/stage/power/power_internal.h"
#include "internal/stage/service.h"
#include "internal/stage/words.h"

namespace tovanel::stage::power {

namespace {

constexpr size_t kMostPlotGear = 200;

// The rig a stand carries when it names none; an empty rig for other gear.
band::Rig presetsDefaultRig(std::string_view kind) {
  auto it = RigPresets().find(kind);
  return it == RigPresets().end() ? band::Rig{} : it->second;
}

}  // namespace

// Built once on first use and returned by reference, so iterators from separate calls belong to
// the same list. X runs from the stage's centre, positive to stage left, and Y from the front
// edge, both in metres. A tripod pair is one piece of gear, so its rig counts all 4 pars.
const std::vector<LightingPreset>& LightingPresets() {
  static const std::vector<LightingPreset> presets = {
      {"band-lights",
       "Basic band lights",
       "Two T-bars of 4 LED pars, and a hazer",
       {{"tbar-stand", "Lights, stage left", 3.5, 0.6, band::Rig{"led-par", 4, false}},
        {"tbar-stand", "Lights, stage right", -3.5, 0.6, band::Rig{"led-par", 4, false}},
        {"hazer", "Hazer", 4.5, 4.6, std::nullopt}},
       {"standard", "venue", "festival"}},
      {"church-wash",
       "Church stage wash",
       "A front truss with 6 LED pars, and 2 LED bars",
       {{"front-truss", "Front truss", 0, -0.5, band::Rig{"led-par", 6, false}},
        {"led-bar", "LED bar, left", 2.5, 0.3, std::nullopt},
        {"led-bar", "LED bar, right", -2.5, 0.3, std::nullopt}},
       {"church", "events", "theater"}},
      {"small-event",
       "Small event",
       "Two tripod stands with 2 pars each",
       {{"tripod-pair", "Tripod stands", 0, 0.4, band::Rig{"led-par", 4, false}}},
       {"events", "standard", "church", "venue", "festival", "theater"}},
  };
  return presets;
}

std::vector<LightingPreset> LightingPresetsFor(std::string_view edition) {
  // No edition counts as standard, which gives band-lights and small-event. An unknown edition
  // gives an empty list.
  const std::string_view want = edition.empty() ? std::string_view("standard") : edition;
  std::vector<LightingPreset> out;
  for (const LightingPreset& p : LightingPresets()) {
    if (std::find(p.Editions.begin(), p.Editions.end(), want) != p.Editions.end()) out.push_back(p);
  }
  return out;
}

base::Result<std::vector<std::string>> AddLightingPreset(const Service& svc, std::string_view id) {
  auto preset = std::find_if(LightingPresets().begin(), LightingPresets().end(),
                             [&](const LightingPreset& p) { return p.ID == id; });
  if (preset == LightingPresets().end())
    return std::unexpected(base::Errorf("there's no lighting preset {}", base::Quote(id)));
  std::vector<std::string> ids;
  base::Error err = svc.Edit([&](band::File& f) -> base::Error {
    // Checked before anything is changed: with three items to add, 197 pieces still fit and 198
    // are refused.
    if (f.Equipment.size() + preset->Items.size() > kMostPlotGear) {
      return base::Errorf("a stage plot holds {} pieces of gear at most", kMostPlotGear);
    }
    // Gear already there gets its ids before the new pieces join, so they match the ones
    // PowerLoads worked out from the same file. The second call below is for the new pieces.
    floor::ensureIDs(f);
    double w = f.Stage.WidthM;
    double d = f.Stage.DepthM;
    // One missing side replaces both. These are local copies, so the file's stage size stays as it
    // is, and the clamps below get bounds in the right order.
    if (w <= 0 || d <= 0) {
      w = 16;
      d = 9;
    }
    const size_t first = f.Equipment.size();
    for (const PresetItem& it : preset->Items) {
      band::Equipment e;
      e.Name = it.Name;
      e.Kind = floor::equipmentKind(it.Item);
      e.Item = it.Item;
      // On a stage 6 m wide, 3.5 becomes 3 and -3.5 becomes -3.
      e.Position.XM = std::clamp(it.X, -w / 2, w / 2);
      // The front truss at -0.5 lands on the edge at 0.
      e.Position.YM = std::clamp(it.Y, 0.0, d);
      e.Rig = it.Rig;
      f.Equipment.push_back(std::move(e));
    }
    floor::ensureIDs(f);
    for (size_t i = first; i < f.Equipment.size(); ++i) ids.push_back(f.Equipment[i].ID);
    return {};
  });
  if (err) return std::unexpected(err);
  return ids;
}

base::Error RemoveGear(const Service& svc, const std::vector<std::string>& ids) {
  // Ids that match nothing are passed over without an error, so gear already removed by hand does
  // no harm.
  const std::set<std::string, std::less<>> gone(ids.begin(), ids.end());
  return svc.Edit([&](band::File& f) -> base::Error {
    std::erase_if(f.Equipment, [&](const band::Equipment& e) { return gone.contains(e.ID); });
    return {};
  });
}

std::pair<band::Rig, base::Error> SetRig(const Service& svc, std::string_view key, const band::Rig& rig) {
  // "e:e1" splits into "e" and "e1". Without a colon the whole key is the first part and the id is
  // empty.
  const size_t colon = key.find(':');
  const std::string_view first = key.substr(0, colon);
  const std::string_view rest = colon == std::string_view::npos ? std::string_view() : key.substr(colon + 1);
  band::Rig before;
  if (first == "e") {
    base::Error err = svc.Edit([&](band::File& f) -> base::Error {
      // The loads name gear that had no id by the id given here (PowerLoads).
      floor::ensureIDs(f);
      auto gear =
          std::find_if(f.Equipment.begin(), f.Equipment.end(), [&](const band::Equipment& e) { return e.ID == rest; });
      if (gear == f.Equipment.end()) return base::NewError("that rig isn't on the plot any more");
      // The rig is checked before the old one is read or replaced, so a refused rig leaves the
      // gear untouched.
      if (base::Error bad = floor::checkRig(gear->Item, rig)) return bad;
      // Gear that names no rig reports the default it was counted with, such as 6 pars for a front
      // truss.
      before = gear->Rig.value_or(presetsDefaultRig(gear->Item));
      gear->Rig = rig;
      return {};
    });
    return {before, err};
  }
  if (first != "f") return {before, base::NewError("that isn't a lighting rig")};
  base::Error err = editRoomGear(svc, [&](floor::Floorplan& fp) -> base::Error {
    auto item = std::find_if(fp.Items.begin(), fp.Items.end(), [&](const floor::FloorItem& it) { return it.ID == rest; });
    if (item == fp.Items.end()) return base::NewError("that rig isn't on the floorplan any more");
    if (base::Error bad = floor::checkRig(item->Kind, rig)) return bad;
    before = item->Rig.value_or(presetsDefaultRig(item->Kind));
    item->Rig = rig;
    return {};
  });
  // If the save fails, the old rig is returned along with the error, so the error has to be looked
  // at first.
  return {before, err};
}

}  // namespace tovanel::stage::power
