#pragma once
// The steps of Changes, for changes.cpp and its tests.

#include <optional>
#include <string>
#include <vector>

#include "internal/planshare/allow.h"
#include "internal/stage/floor/plan_file.h"
#include "internal/stage/floor/plot.h"

namespace tovanel::planshare {

// A gear item of the older floorplan while the versions are matched.
struct Item {
  std::string name{};
  stage::floor::Point at{};
  double angle = 0;
  bool used = false;
};

std::vector<std::string> floorChanges(const stage::floor::PlanFile& older, const stage::floor::PlanFile& newer);
std::vector<std::string> plotChanges(const stage::floor::StagePlotFile& older, const stage::floor::StagePlotFile& newer);
std::vector<std::string> inputChanges(const std::vector<Input>& older, const std::vector<Input>& newer);
// The label, else the kind in words ("main-pole": "Main pole"), else "a
// piece of gear".
std::string gearName(const std::string& label, const std::string& kind);
// Sorted by bytes and joined with ", "; past four, "… and N more".
std::string list(std::vector<std::string> names);
// "" for no photo; else its length and its first 64 bytes in hexadecimal.
std::string photoKey(const std::optional<stage::floor::PlanPhoto>& photo);

}  // namespace tovanel::planshare
