#pragma once
// File helpers shared by the store's files (not part of the package's API).

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tovanel::settings::detail {

// The whole file; errors as the system reports them ("open x: no such file
// or directory").
base::Result<std::string> ReadWholeFile(const std::string& path);
// Whether the error says the file does not exist.
bool NotExist(const base::Error& err);
// dir/name ("name" alone when dir is empty or ".").
std::string Join(std::string_view dir, std::string_view name);
// The folder part of a path ("" for a bare name).
std::string DirOf(std::string_view path);

}  // namespace tovanel::settings::detail
