// Text shortened to a width, the same on every surface.

#include "internal/band/canvas.h"

#include "internal/base/text.h"

namespace tovanel::band {

std::string ClipFont(Canvas& c, std::string_view text, double max_width, double size, bool bold) {
  if (c.Width(text, size, bold) <= max_width) return std::string(text);
  // Characters, not bytes: never cut inside one.
  std::vector<size_t> ends;
  for (size_t i = 0; i < text.size();) {
    base::Rune r = base::DecodeRune(text.substr(i));
    i += r.len;
    ends.push_back(i);
  }
  while (!ends.empty()) {
    ends.pop_back();
    std::string_view kept = text.substr(0, ends.empty() ? 0 : ends.back());
    while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
    std::string t = std::string(kept) + "\u2026";
    if (c.Width(t, size, bold) <= max_width) return t;
  }
  return "";
}

}  // namespace tovanel::band
