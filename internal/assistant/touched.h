#pragma once
// A model of the few strips a press reads, for the GO path: the strips'
// values found in the live cache one by one and a model built on them
// alone, so a GO pays for what it touches, never for the whole console.
//
//   auto own = assistant::ValuesAt(change, {"/ch/5/name", "/ch/5/mute"});
//   auto model = assistant::BuildOf(values, {"/ch/5", "/main/1"});

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/assistant/values.h"

namespace tovanel::assistant {

struct Service;

// The cached values at the paths of the list, read as the model reads
// them (Service::ValuesUnder's numbers and texts), each found directly
// rather than by a walk of the sorted paths. Empty without a cache.
std::shared_ptr<const Values> ValuesAt(const Service& change, const std::vector<std::string>& paths);
// The same values one for each path, in the list's order, none where the
// cache holds none (or there is no cache): for a reader that keeps them
// beside its own paths rather than in a map of their own.
std::vector<std::optional<Value>> ReadAt(const Service& change, std::span<const std::string> paths);

// Build's model of a value map that holds values of the listed strips
// alone (with the input sockets their labels read): every other strip is
// read as an empty console's, without a look-up.
Model BuildOf(std::shared_ptr<const Values> values, const std::vector<std::string>& strips);

}  // namespace tovanel::assistant
