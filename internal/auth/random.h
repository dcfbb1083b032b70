#pragma once
// Bytes from the system's secure random source.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "internal/base/error.h"

namespace tovanel::auth {

// Fills out with secure random bytes, or fails with the source's error.
base::Error RandomBytes(std::span<uint8_t> out);

// n secure random bytes written in URL-safe base64 without padding (16
// bytes give 22 characters), for tokens and ids that go into links.
base::Result<std::string> RandomText(size_t n);

}  // namespace tovanel::auth
