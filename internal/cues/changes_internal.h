#pragma once
// Helpers the package's files share about lists of targets.

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::cues {

// One target list cleaned: each entry trimmed, a valid target, once, at most
// 64; what names the list at the head of every message.
base::Result<std::vector<std::string>> targets(std::string_view what, const std::vector<std::string>& list);

// Whether the list holds the text exactly.
bool contains(const std::vector<std::string>& list, std::string_view s);

}  // namespace tovanel::cues
