#include "internal/library/player.h"

#include <nlohmann/json.hpp>

namespace tovanel::library {

void to_json(base::Json& j, const Player& v) {
  j = base::Json::object();
  j["name"] = v.Name;
  j["instruments"] = v.Instruments;
  j["sings"] = v.Sings;
  j["voice"] = v.Voice;
  j["monitor"] = v.Monitor;
  if (!v.Mic.empty()) j["mic"] = v.Mic;
  if (v.Phantom) j["phantom"] = v.Phantom;
  if (!v.VoxVia.empty()) j["vox_via"] = v.VoxVia;
  if (v.VoxStereo) j["vox_stereo"] = v.VoxStereo;
  if (!v.Notes.empty()) j["notes"] = v.Notes;
  if (!v.Phone.empty()) j["phone"] = v.Phone;
}

void from_json(const base::Json& j, Player& v) {
  base::ReadField(j, "name", v.Name);
  base::ReadField(j, "instruments", v.Instruments);
  base::ReadField(j, "sings", v.Sings);
  base::ReadField(j, "voice", v.Voice);
  base::ReadField(j, "monitor", v.Monitor);
  base::ReadField(j, "mic", v.Mic);
  base::ReadField(j, "phantom", v.Phantom);
  base::ReadField(j, "vox_via", v.VoxVia);
  base::ReadField(j, "vox_stereo", v.VoxStereo);
  base::ReadField(j, "notes", v.Notes);
  base::ReadField(j, "phone", v.Phone);
}

}  // namespace tovanel::library
