/*
 * Turns one port's links into sentences a person can act on. It works on a copy sorted by place:
 * the first pass looks for a gap and stops at the lowest one, the second sums inputs and outputs
 * over all links, gap or not. The sentences therefore come as gap, inputs, outputs.
 */
#include "internal/band/chain.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "internal/band/file.h"
#include "internal/band/saturate.h"
#include "internal/band/tables.h"

namespace tovanel::band {

std::vector<std::string> CheckChain(std::string_view port, const std::vector<ChainLink>& links) {
  std::vector<std::string> out;
  if (links.empty()) return out;
  std::vector<ChainLink> sorted = links;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ChainLink& a, const ChainLink& b) { return a.Chain < b.Chain; });
  std::set<int64_t> taken;
  for (const ChainLink& l : sorted) taken.insert(l.Chain);

  for (const ChainLink& l : sorted) {
    if (l.Chain > 1 && !taken.contains(l.Chain - 1)) {
      // Offers the lowest free place, which can differ from the box named as absent: with places
      // 1, 2 and 5 the sentence says no box 4 but suggests box 3.
      int64_t missing = 1;
      while (taken.contains(missing)) ++missing;
      out.push_back(fmt::format(
          "AES50 {} has {} as box {} but no box {}: boxes chain one after another. Make {} box {}, or add the box "
          "that goes before it.",
          port, l.Name, l.Chain, l.Chain - 1, l.Name, missing));
      break;
    }
  }

  int64_t inputs = 0, outputs = 0;
  std::vector<std::string> names;
  for (const ChainLink& l : sorted) {
    const StageBox box{.Model = l.Model};
    inputs = SatAdd(inputs, box.Inputs());
    outputs = SatAdd(outputs, box.Outputs());
    names.push_back(l.Name);
  }
  // Sorted as text, so A10 is listed before A2.
  std::sort(names.begin(), names.end());
  const std::string list = NameList(names);
  auto over = [&](int64_t total, std::string_view what) {
    if (total <= kPortChannels) return;
    out.push_back(fmt::format("AES50 {} carries {} {}; {} need {}. Move a box to another port, or remove one.", port,
                              kPortChannels, what, list, total));
  };
  over(inputs, "inputs");
  over(outputs, "outputs");
  return out;
}

}  // namespace tovanel::band
