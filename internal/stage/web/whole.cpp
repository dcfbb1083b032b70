/*
 * Parses the entire text with from_chars: "12x", "+5", "-1" and a value past int64_t all give
 * none.
 */
#include "internal/stage/web/whole.h"

#include <charconv>

namespace tovanel::stage::web {

std::optional<int64_t> Whole(std::string_view s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty() || v < 0) return std::nullopt;
  return v;
}

}  // namespace tovanel::stage::web
