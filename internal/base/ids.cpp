#include "internal/base/ids.h"

#include <fmt/format.h>

namespace tovanel::base {

int64_t IDNumber(std::string_view prefix, std::string_view id) {
  if (!id.starts_with(prefix)) return 0;
  const std::string_view digits = id.substr(prefix.size());
  if (digits.empty() || digits.size() > 18 || digits.front() == '0') return 0;
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

void RaiseIDMark(int64_t& mark, std::string_view prefix, std::string_view id) {
  if (const int64_t n = IDNumber(prefix, id); n > mark) mark = n;
}

std::string NextID(std::string_view prefix, int64_t& mark, const std::function<bool(std::string_view)>& taken) {
  int64_t n = mark < 0 ? 0 : mark;
  std::string id;
  do {
    // Eighteen digits are more ids than any list is given; past them the
    // count starts again rather than overflowing, and taken still keeps
    // the ids held apart.
    n = n >= 999'999'999'999'999'999 ? 1 : n + 1;
    id = fmt::format("{}{}", prefix, n);
  } while (taken && taken(id));
  mark = n;
  return id;
}

}  // namespace tovanel::base
