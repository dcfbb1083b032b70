#pragma once
// Small text and number helpers the stage package's source files share
// (this package's .cpp files only).

#include <cmath>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace tovanel::stage {

// Whether part occurs in s, bytes compared.
inline bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// v to one decimal, halves away from zero.
inline double Round1(double v) { return std::round(v * 10) / 10; }

// s without white space (as Unicode defines it) at either end.
std::string trimmed(std::string_view s);

// s with a first letter A to Z lowered.
std::string lowerFirst(std::string s);

// Whether re matches somewhere in text.
bool Matches(std::string_view text, const re2::RE2& re);

}  // namespace tovanel::stage
