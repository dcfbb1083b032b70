// The scene planner and its words.

#include "internal/theater/scene.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/base/record_json.h"
#include "internal/theater/theater_internal.h"

namespace tovanel::theater {

void to_json(base::Json& j, const Want& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Want& v) { base::FromJSON(j, v); }

std::pair<std::vector<Want>, std::vector<std::string>> PlanScene(const Scene& scene, const std::vector<Mic>& mics) {
  std::map<std::string, std::string> live;
  // If a mic is listed twice, the later line's actor stands.
  for (const MicLine& line : scene.Mics) live[line.Mic] = line.Actor;
  std::vector<Want> wants;
  wants.reserve(mics.size());
  std::set<std::string> show_paths;
  for (const Mic& m : mics) {
    Want w{.Mic = m};
    // A mic the scene doesn't list keeps Open false, which is how it gets closed.
    if (auto it = live.find(m.Path); it != live.end()) {
      w.Open = true;
      // Actor stays empty when the line names the usual wearer, so a filled one always means a
      // change of person.
      if (!it->second.empty() && it->second != m.Who) w.Actor = it->second;
    }
    wants.push_back(std::move(w));
    show_paths.insert(m.Path);
  }
  std::vector<std::string> gone;
  for (const MicLine& line : scene.Mics) {
    // The warning names the person on the line, or the channel path when the line names nobody.
    if (!show_paths.contains(line.Mic)) gone.push_back(line.Actor.empty() ? line.Mic : line.Actor);
  }
  // Sorted by name or path, so the warnings don't follow the order of the scene's lines.
  std::sort(gone.begin(), gone.end());
  std::vector<std::string> warnings;
  warnings.reserve(gone.size());
  for (const std::string& name : gone) {
    warnings.push_back(fmt::format("{}'s mic isn't one of the show's mics any more: check the Cast page", name));
  }
  return {std::move(wants), std::move(warnings)};
}

// An empty side is left out of the sentence: Ada to open and none to close gives "Open Ada". Only
// the closing side goes through countOrNames; every mic to open is named.
std::string Words(const std::vector<std::string>& open, const std::vector<std::string>& close) {
  if (open.empty() && close.empty()) return "Nothing changes: the mics are set already";
  if (open.empty()) return "Close " + countOrNames(close);
  if (close.empty()) return "Open " + JoinAnd(open);
  return fmt::format("Open {}; close {}", JoinAnd(open), countOrNames(close));
}

}  // namespace tovanel::theater
