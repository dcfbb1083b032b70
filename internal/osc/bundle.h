#pragma once
// The messages inside an OSC bundle, so that what a bundle carries is judged
// as the same messages sent one by one would be: a lock that a bundle could
// walk past keeps nobody out.
//
//   if (osc::IsBundle(bytes)) {
//     auto inside = osc::DecodeBundle(bytes);   // nested bundles' messages too, in order
//     if (!inside) refuse(inside.error());      // it doesn't read whole: nothing in it can be checked
//   }

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "internal/base/error.h"
#include "internal/osc/osc.h"

namespace tovanel::osc {

// How deep bundles may nest, and how many messages one packet may carry:
// a datagram holds far fewer, and a reader of outside bytes stays bounded.
inline constexpr int kMaxBundleDepth = 8;
inline constexpr size_t kMaxBundleMessages = 1024;

// Whether the packet starts as a bundle does ("#bundle" and its NUL).
bool IsBundle(std::span<const uint8_t> packet) noexcept;

// Every message of the bundle, those of nested bundles in their place; an
// error naming what doesn't read (a size past the end, a message that
// doesn't decode, too deep, too many) for a packet that isn't a bundle read
// whole.
base::Result<std::vector<Message>> DecodeBundle(std::span<const uint8_t> packet);

}  // namespace tovanel::osc
