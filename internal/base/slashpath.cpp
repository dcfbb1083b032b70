/*
 * Splits the path at its slashes and keeps a stack of surviving segments, which are joined again
 * with single slashes at the end.
 */
#include "internal/base/slashpath.h"

#include <vector>

namespace tovanel::base {

std::string CleanSlashPath(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view e = p.substr(i, j - i);
    if (e.empty() || e == ".") {
      // dropped
    } else if (e == "..") {
      // In "a/../.." the first ".." pops "a"; the second finds the stack empty and, the path being
      // relative, stays.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
      }
    } else {
      parts.push_back(e);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

}  // namespace tovanel::base
