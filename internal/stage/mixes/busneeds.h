#pragma once
// Which console buses carry the band's own bus needs: the playback tracks,
// the click and cue feed, the boost bus and each routing bus of the mix
// plan. A bus already named for a need carries it; otherwise a free bus
// (no name, nothing feeding it) is chosen. Also the mains a strip is on.
//
//   auto needs = stage::mixes::consoleBuses(model, file);       // lowest free bus, nothing claimed
//   auto set = stage::mixes::setupBuses(svc, model, file);      // claims for "setup" through the bus picker
//   if (needs.Click && needs.Click->New) plan(needs.Click->Path, "CLICK.CUE");
//
// Nothing here writes to the console.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/values.h"
#include "internal/band/file.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::mixes {


// One bus need.
struct PlaybackBus {
  std::string Name{};  // the bus name it stands for: TRACKS, CLICK.CUE, a boost or routing bus's name
  std::string Path{};  // /bus/<n>; "" when none could be found
  bool New = false;    // a free bus taken for it, not named for it yet
  bool House = false;  // what it carries goes to the house
  bool operator==(const PlaybackBus&) const = default;
};

struct RoutingBus : PlaybackBus {
  band::Bus Def{};
  bool operator==(const RoutingBus&) const = default;
};

struct BusNeeds {
  std::optional<PlaybackBus> Tracks{};
  std::optional<PlaybackBus> Click{};
  std::optional<PlaybackBus> Boost{};
  std::vector<RoutingBus> Routing{};
  std::vector<std::string> Skipped{};  // buses passed over as claimed, each once
  bool operator==(const BusNeeds&) const = default;
};

// Given the free bus paths in bus order and a need's name: the bus to take
// ("" for none) and notes on buses passed over.
using BusPick =
    std::function<std::pair<std::string, std::vector<std::string>>(const std::vector<std::string>&, std::string_view)>;

BusNeeds consoleBusesPick(const assistant::Model& model, const band::File& file, const BusPick& pick);
BusNeeds consoleBuses(const assistant::Model& model, const band::File& file);
// The tracks and click needs of consoleBuses.
std::pair<std::optional<PlaybackBus>, std::optional<PlaybackBus>> playbackBuses(const assistant::Model& model,
                                                                                const band::File& file);
// consoleBusesPick with the console set-up's pick: the first free bus no
// other plan holds, claimed for "setup" for 30 minutes.
BusNeeds setupBuses(Service& svc, const assistant::Model& model, const band::File& file);
// "Tracks" for TRACKS, "Click and cues" for CLICK.CUE (any case), else the name.
std::string busWords(std::string_view name);
// The mains (1 to 4, ascending) whose assignment switch is on for the strip.
std::vector<int> mainsOn(const assistant::Values& values, std::string_view strip);

}  // namespace tovanel::stage::mixes
