/*
 * Flattens a band file into one list of sources with their owners, and words a position in a
 * chain. The rows point into the file itself, which is why it is taken by mutable reference and
 * must outlive the list.
 */
#include "internal/stage/refs.h"

#include <array>
#include <string_view>

#include <fmt/format.h>

namespace tovanel::stage {

std::vector<SrcRef> SourceRefs(band::File& file) {
  std::vector<SrcRef> out;
  const std::map<std::string, std::string> colors = file.Colors();
  for (auto& m : file.Musicians) {
    // Colours are looked up by name, and a name without one gets an empty string.
    auto it = colors.find(m.Name);
    const std::string color = it != colors.end() ? it->second : std::string();
    if (m.Sources.empty()) out.push_back({m.Name, m.Role, color, nullptr});
    for (auto& s : m.Sources) out.push_back({m.Name, m.Role, color, &s});
  }
  if (file.Playback) {
    for (auto& s : file.Playback->Sources) out.push_back({"Playback", "playback", "", &s});
  }
  if (file.Venue) {
    band::Venue& v = *file.Venue;
    if (v.RoomMic) out.push_back({"Venue mics", "venue", "", &v.RoomMic->Source});
    // A talkback can exist without a source, so both are checked before the pointer is taken.
    if (v.Talkback && v.Talkback->Source) out.push_back({"Venue mics", "venue", "", &*v.Talkback->Source});
    if (v.MDMic) out.push_back({"Venue mics", "venue", "", &v.MDMic->Source});
  }
  return out;
}

std::string PlaceWords(int64_t place) {
  static constexpr std::array<std::string_view, 6> kWords = {"first", "second", "third", "fourth", "fifth", "sixth"};
  if (place >= 1 && place <= 6) return std::string(kWords[static_cast<size_t>(place - 1)]);
  return fmt::format("{}th", place);
}

}  // namespace tovanel::stage
