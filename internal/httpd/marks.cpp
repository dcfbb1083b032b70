/*
 * Spells out a route's marks as words, in the fixed order of one table.
 */
#include "internal/httpd/marks.h"

#include <utility>

namespace tovanel::httpd {

std::string MarkWords(Marks m) {
  if (!m.Given()) return "unmarked";
  static constexpr std::pair<Marks, const char*> kWords[] = {
      {mark::kConsole, "console"},   {mark::kSettings, "settings"}, {mark::kSecret, "secret"},
      {mark::kLiveLinks, "live-links"}, {mark::kSetups, "setups"}, {mark::kJournal, "journal"},
      {mark::kReadonly, "readonly"},
      {mark::kOperator, "operator"}, {mark::kBand, "band"},       {mark::kVolunteer, "volunteer"},
  };
  std::string out;
  for (const auto& [bit, word] : kWords) {
    // Any ignores the "given" bit that each of these constants carries; a mark missing from the
    // table would go unnamed, and alone would read as "none".
    if (!m.Any(bit)) continue;
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out.empty() ? "none" : out;
}

}  // namespace tovanel::httpd
