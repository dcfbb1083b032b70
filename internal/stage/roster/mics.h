#pragma once
// The microphones the feedback guard cares about, read from the band file
// in use and the console: the PA microphones it watches (speech mics on a
// table, a lectern, a lavalier, a headset or in the hand), the singers'
// vocal mics it offers only for ring-out, a singer's own monitor matrix,
// and the USB outputs that carry them.
//
//   guard.Channels = [svc] { return stage::roster::PAMics(*svc); };
//   guard.RingOnly = [svc] { return stage::roster::VocalMics(*svc); };
//   guard.USB = [svc] { return stage::roster::USBTaps(*svc); };
//
// All of these only read; each asks for the console model and loads the
// band file afresh.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/feedback/feedback.h"
#include "internal/stage/mixes/mixes.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::roster {


// PAMicKind, speechChannels and liveMix: the mixes (mixes/mixes.h).
// The PA microphone channels; none without a state cache or a band file.
std::vector<feedback::Channel> PAMics(const Service& svc);
// The singers' vocal microphone channels, sorted by channel.
std::vector<feedback::Channel> VocalMics(const Service& svc);
// How many of the singers' vocal mics the band file has that no channel of
// the console carries (the console not set up for the band yet); 0
// without a state cache or a band file.
int VocalMicsOffConsole(const Service& svc);

struct PlayerMixOf {
  std::string Path{};
  std::string Type{};
  std::string Mix{};
  bool operator==(const PlayerMixOf&) const = default;
};
// The live monitor matrix of the musician named exactly so, or none.
std::optional<PlayerMixOf> PlayerMix(const Service& svc, std::string_view name);

// Which USB output carries each PA and vocal microphone, and main 1.
feedback::USBTaps USBTaps(const Service& svc);

}  // namespace tovanel::stage::roster
