#pragma once
// The feedback guard's view of the console: which channels it watches for
// ringing, which it offers only for ring-out, and which USB outputs carry
// them. The start-up code fills the lists from the band file in use; the
// guard asks for them afresh each time, since the band and the patch change.
//
//   feedback::Engine guard;
//   guard.Channels = [svc] { return stage::PAMics(*svc); };
//   for (const feedback::Channel& c : guard.Channels()) watch(c.Ch);

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::feedback {

// One channel the guard knows.
struct Channel {
  int64_t Ch = 0;        // console channel, 1 to 40
  std::string Name{};    // the channel strip's label
  std::string Kind{};    // the microphone's kind: lectern, headset, vocal...
  std::string Player{};  // whose it is; left out of JSON when empty

  bool operator==(const Channel&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("ch", &Channel::Ch, "console channel number"),
                        base::Field("name", &Channel::Name, "the channel's name"),
                        base::Field("kind", &Channel::Kind, "what kind of microphone it is"),
                        base::Field("player", &Channel::Player, base::kOmitEmpty, "whose microphone it is"));
  }
};
void to_json(base::Json& j, const Channel& v);

// Which USB output carries each watched channel, and the one that carries
// the main mix (0 when none does).
struct USBTaps {
  std::map<int64_t, int64_t> Channels{};  // console channel to USB output
  int64_t Main = 0;

  bool operator==(const USBTaps&) const = default;
};

// The guard's inputs, asked for when needed; any may be empty, which reads
// as nothing to watch.
struct Engine {
  std::function<std::vector<Channel>()> Channels;  // watched for ringing
  std::function<std::vector<Channel>()> RingOnly;  // offered for ring-out only
  std::function<USBTaps()> USB;
};

}  // namespace tovanel::feedback
