#pragma once
// Shared inside the package.

#include <string>
#include <string_view>
#include <vector>

namespace tovanel::buttons {

// The first 16 lower-case hexadecimal digits of the SHA-256 of the parts
// one after another.
std::string tokenOf(const std::vector<std::string_view>& parts);

}  // namespace tovanel::buttons
