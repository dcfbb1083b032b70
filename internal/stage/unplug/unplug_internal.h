#pragma once
// Small helpers the unplug planners share among their own files.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "internal/stage/unplug/unplug.h"

namespace tovanel::stage::unplug {

// The first box whose inputs hold n, or nullptr.
const ShiftBox* boxWithInput(const std::vector<ShiftBox>& boxes, int64_t n);
// "Drums socket 3" on the box holding input n, else "AES50 A 40".
std::string socketOnBoxes(const std::vector<ShiftBox>& boxes, std::string_view port, int64_t n);
// The path's segments between slashes, "/" trimmed from both ends first.
std::vector<std::string_view> pathSegments(std::string_view path);

}  // namespace tovanel::stage::unplug
