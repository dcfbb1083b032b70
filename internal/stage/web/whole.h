#pragma once
// A whole number as a query or a header writes it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovanel::stage::web {

// A whole number of 0 or more written in plain digits, else none.
std::optional<int64_t> Whole(std::string_view s);

}  // namespace tovanel::stage::web
