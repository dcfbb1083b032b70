#pragma once
// Bytes from the system's secure random source.

#include <cstdint>
#include <span>

#include "internal/base/error.h"

namespace tovanel::auth {

// Fills out with secure random bytes, or fails with the source's error.
base::Error RandomBytes(std::span<uint8_t> out);

}  // namespace tovanel::auth
