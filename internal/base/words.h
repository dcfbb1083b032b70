#pragma once
// The words of a text, split the way people read them.

#include <string>
#include <string_view>
#include <vector>

namespace tovanel::base {

// The words of the text between runs of white space, Unicode's included
// (IsSpace in text.h); none for a blank text ("a  b\u3000c" gives a, b, c).
std::vector<std::string> SplitSpaceUnicode(std::string_view s);

}  // namespace tovanel::base
