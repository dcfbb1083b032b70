// Text shortened or set on lines to a width, the same on every surface.

#include "internal/band/canvas.h"

#include <hb.h>

#include <algorithm>
#include <utility>

#include "internal/base/text.h"
#include "internal/base/words.h"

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

namespace {

// Whether a line may end before r: not before a mark, a joiner or a
// variation selector, which are drawn with the character before them.
bool BreakBefore(char32_t r) {
  if (r == 0x200C || r == 0x200D || (r >= 0xFE00 && r <= 0xFE0F) || (r >= 0xE0100 && r <= 0xE01EF)) return false;
  switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), r)) {
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::vector<std::string> BreakLines(Canvas& c, std::string_view text, double max_width, double size, bool bold,
                                    size_t max_lines) {
  std::vector<std::string> lines;
  if (max_lines == 0) return lines;
  const std::vector<std::string> words = base::SplitSpaceUnicode(text);
  auto fits = [&](std::string_view t) { return c.Width(t, size, bold) <= max_width; };
  auto last = [&] { return lines.size() + 1 >= max_lines; };
  std::string line;
  size_t next = 0;  // the first word not on a line yet
  for (; next < words.size(); ++next) {
    const std::string& word = words[next];
    std::string candidate = line.empty() ? word : line + " " + word;
    if (fits(candidate)) {
      line = std::move(candidate);
      continue;
    }
    if (last()) break;
    if (!line.empty()) lines.push_back(std::exchange(line, std::string()));
    // The word alone, broken where a line is full; its last piece starts
    // the next line, which the words after it may share.
    std::string_view rest = word;
    while (!fits(rest) && !last()) {
      size_t end = 0;    // the longest piece that fits
      size_t first = 0;  // one character with its marks, when none does
      for (size_t i = base::DecodeRune(rest).len; i < rest.size();) {
        const base::Rune r = base::DecodeRune(rest.substr(i));
        if (BreakBefore(r.r)) {
          if (first == 0) first = i;
          if (!fits(rest.substr(0, i))) break;
          end = i;
        }
        i += r.len;
      }
      if (end == 0) end = first == 0 ? rest.size() : first;
      lines.emplace_back(rest.substr(0, end));
      rest.remove_prefix(end);
    }
    line = std::string(rest);
    if (!fits(line)) {
      ++next;
      break;
    }
  }
  if (next >= words.size() && fits(line)) {
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
  }
  // The last line takes what is left, cut to the width. Only as much as
  // could ever fit is measured: no character a sheet draws is narrower
  // than a tenth of a millimetre.
  for (; next < words.size(); ++next) line += (line.empty() ? "" : " ") + words[next];
  const size_t most = static_cast<size_t>(std::max(8.0, max_width * 10));
  size_t at = 0;
  for (size_t runes = 0; at < line.size() && runes < most; ++runes) {
    at += base::DecodeRune(std::string_view(line).substr(at)).len;
  }
  std::string shown = ClipFont(c, std::string_view(line).substr(0, at), max_width, size, bold);
  if (at < line.size() && !shown.ends_with("\u2026")) shown = ClipFont(c, shown + "\u2026", max_width, size, bold);
  lines.push_back(std::move(shown));
  return lines;
}

double DrawLines(Canvas& c, double x, double y, double size, bool bold, Color color, double leading,
                 std::string_view text, double max_width, size_t max_lines) {
  const std::vector<std::string> lines = BreakLines(c, text, max_width, size, bold, max_lines);
  for (size_t i = 0; i < lines.size(); ++i) {
    c.Text(x, y + leading * static_cast<double>(i), size, bold, 'L', color, lines[i]);
  }
  return lines.size() > 1 ? leading * static_cast<double>(lines.size() - 1) : 0;
}

double DrawTitle(Canvas& c, double x, double y, double size, double leading, std::string_view text, double max_width,
                 size_t max_lines) {
  return DrawLines(c, x, y, size, true, kInk, leading, text, max_width, max_lines);
}

}  // namespace tovanel::band
