#pragma once
// File helpers shared by the store's files (not part of the package's API).

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tovanel::settings::detail {

// dir/name ("name" alone when dir is empty or ".").
std::string Join(std::string_view dir, std::string_view name);
// The folder part of a path ("" for a bare name).
std::string DirOf(std::string_view path);

}  // namespace tovanel::settings::detail
