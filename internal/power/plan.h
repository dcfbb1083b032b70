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
  // The highest "c<n>" ever given, while ids are given (Check, newID): the
  // band file keeps it beside the plan (band::File::CircuitsLastID), so it
  // outlives a plan cleared away; a stored plan holds 0.
  int64_t CircuitsLastID = 0;

  bool operator==(const Plan&) const = default;

  // Validates the plan and completes it in place: trimmed texts, ids, names
  // and breakers, and no assignment to a circuit that is gone. On an error
  // the circuits before the faulty one are already tidied; the caller drops
  // the plan.
  base::Error Check(const Region& region);
  // The next "c<n>" above every number given (CircuitsLastID) and held,
  // which no circuit's id is: a removed circuit's id never names a new one,
  // so an assignment or an edit made for it can't land on another.
  std::string newID();
  // Raises CircuitsLastID to the highest "c<n>" the circuits hold.
  void RaiseIDMark();
};

// The most circuits a plan holds.
inline constexpr size_t kMaxCircuits = 24;

// A circuit's letter by position, as spreadsheet columns: A..Z, AA, AB...
std::string letter(size_t i);

}  // namespace tovanel::power
