#pragma once
// Lighting on the power page: ready-made setups that put typical lighting
// gear on the stage plot in one step (undone by removing the ids they
// answer), and how many fixtures a rig stand carries.
//
//   auto ids = stage::power::AddLightingPreset(svc, "band-lights");
//   stage::power::RemoveGear(svc, *ids);             // the undo
//   auto [was, err] = stage::power::SetRig(svc, "f:g12", {"led-par", 6, true});

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/error.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::power {


struct PresetItem {
  std::string Item{};  // the floor gear catalogue's id
  std::string Name{};
  double X = 0;  // across from the centre line, positive toward stage left
  double Y = 0;  // from the front edge back
  std::optional<band::Rig> Rig{};
};

struct LightingPreset {
  std::string ID{};
  std::string Name{};
  std::string Sub{};  // what it holds, in one line
  std::vector<PresetItem> Items{};
  std::vector<std::string> Editions{};  // the editions the page offers it in
};

// The built-in presets, in the order offered.
const std::vector<LightingPreset>& LightingPresets();
// The presets offered in an edition ("standard" when empty).
std::vector<LightingPreset> LightingPresetsFor(std::string_view edition);

// Appends the preset's gear to the stage plot; answers the ids it added, in
// the preset's order.
base::Result<std::vector<std::string>> AddLightingPreset(const Service& svc, std::string_view id);
// Takes the plot gear of these ids off the plot (ids not on it are ignored).
base::Error RemoveGear(const Service& svc, const std::vector<std::string>& ids);
// Sets the rig of plot gear ("e:" and its id) or of the room's gear ("f:"
// and its id); answers the rig it carried before.
std::pair<band::Rig, base::Error> SetRig(const Service& svc, std::string_view key, const band::Rig& rig);

}  // namespace tovanel::stage::power
