#pragma once
// What base's source files share (this package's .cpp files only).

namespace tovanel::base {

// The digits of lower-case hexadecimal escapes (\x.., \u....).
inline constexpr char kLowerHex[] = "0123456789abcdef";

}  // namespace tovanel::base
