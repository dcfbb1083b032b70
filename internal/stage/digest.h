#pragma once
// The digest behind the stage plan tokens.

#include <cstddef>
#include <string>
#include <string_view>

namespace tovanel::stage {

// The first bytes of the SHA-256 of text, as lower-case hex digits.
std::string HexDigest(std::string_view text, size_t bytes);

}  // namespace tovanel::stage
