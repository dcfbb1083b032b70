#pragma once
// The stage boxes that one AES50 port's chain carries, checked for a gap
// and for more channels than the port has.
//
//   auto problems = band::CheckChain("A", {{"A1", 1, "SD16"}, {"A3", 3, "SD16"}});
//   // "AES50 A has A3 as box 3 but no box 2: boxes chain one after another. ..."

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovanel::band {

// One box as the chain check sees it.
struct ChainLink {
  std::string Name{};  // its label
  int64_t Chain = 0;   // its place on the port, 1 = cabled to the console
  std::string Model{};  // looked up in BoxModels (tables.h)

  bool operator==(const ChainLink&) const = default;
};

// The chain's problems as sentences: at most one gap, then too many inputs,
// then too many outputs; none when all is well. port is used only in the
// sentences. Places of 0 or below are not reported here.
std::vector<std::string> CheckChain(std::string_view port, const std::vector<ChainLink>& links);

}  // namespace tovanel::band
