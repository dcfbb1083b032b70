#pragma once
// What band's source files share (this package's .cpp files only).

#include <string>
#include <string_view>

namespace tovanel::band {

// Whether word occurs in text, bytes compared.
inline bool Contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// The text with its first letter in upper case (Unicode).
std::string Capitalised(std::string_view text);

}  // namespace tovanel::band
