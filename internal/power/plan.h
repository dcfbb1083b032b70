#pragma once
// The circuit plan that a band file carries under `power_plan`.
//
// The band file keeps and writes back the records; Check validates and
// tidies a plan against a mains region before it is stored.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::power {

struct Region;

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
  std::vector<Circuit> Circuits{};              // `circuits`, opt
  std::map<std::string, std::string> Assign{};  // `assign`, opt: load key to circuit id
  std::vector<std::string> Skip{};              // `skip`, opt: load keys left out of the totals
  std::vector<std::string> Count{};             // `count`, opt: load keys counted all the same

  bool operator==(const Plan&) const = default;

  // Validates the plan and completes it in place: trimmed texts, ids, names
  // and breakers, and no assignment to a circuit that is gone. On an error
  // the circuits before the faulty one are already tidied; the caller drops
  // the plan.
  base::Error Check(const Region& region);
  // The smallest "c<n>" that no circuit's id is.
  std::string newID() const;
};

// The most circuits a plan holds.
inline constexpr size_t kMaxCircuits = 24;

// A circuit's letter by position, as spreadsheet columns: A..Z, AA, AB...
std::string letter(size_t i);

}  // namespace tovanel::power
