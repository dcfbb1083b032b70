#pragma once
// The circuit plan that a band file carries under `power_plan`.
//
// For now these are the records alone, kept and written back unchanged by
// the band file; the power library, the totals and the plan's own check grow
// in this package around them.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tovanel::power {

// One mains circuit of the venue.
struct Circuit {
  std::string ID{};     // `id`
  std::string Name{};   // `name`
  std::string Where{};  // `where`, opt
  int64_t Breaker = 0;  // `breaker`: amps
  std::string Use{};    // `use`, opt: "audio", "lighting" or "anything"

  bool operator==(const Circuit&) const = default;
};

struct Plan {
  std::vector<Circuit> Circuits{};             // `circuits`, opt
  std::map<std::string, std::string> Assign{};  // `assign`, opt: load key to circuit id
  std::vector<std::string> Skip{};              // `skip`, opt: load keys left out of the totals
  std::vector<std::string> Count{};             // `count`, opt: load keys counted all the same

  bool operator==(const Plan&) const = default;
};

}  // namespace tovanel::power
