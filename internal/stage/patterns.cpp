/*
 * Hands out one shared set of compiled name patterns and splits socket references without using
 * it. The first call of Patterns() builds the set, walks All() to test each listed pattern, and
 * hands the object out only when none has failed; later calls return the same object.
 * MatchSocketRef keeps no state and needs no earlier call, but it has to accept exactly what
 * SocketRefPattern accepts, so a change to one needs the same change in the other.
 */
#include "internal/stage/patterns.h"

#include <cstdio>
#include <cstdlib>

namespace tovanel::stage {

// Walks the bytes once from left to right. For "USB.12-13" dot is 3, firstEnd is 6 and lastEnd is
// 9, which gives "USB", "12" and "13". The numbers stay text, so leading zeros survive and a long
// run of digits cannot overflow.
std::optional<SocketRefParts> MatchSocketRef(std::string_view name) {
  auto digits = [&](size_t from) {
    size_t end = from;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    return end;
  };
  size_t dot = 0;
  while (dot < name.size() && ((name[dot] >= 'A' && name[dot] <= 'Z') || name[dot] == '$')) ++dot;
  // The size is compared first so that name[dot] stays inside the view when the capitals run to
  // the end, as in "USB".
  if (dot == 0 || dot == name.size() || name[dot] != '.') return std::nullopt;
  const size_t firstEnd = digits(dot + 1);
  if (firstEnd == dot + 1) return std::nullopt;
  SocketRefParts out{.Group = name.substr(0, dot), .First = name.substr(dot + 1, firstEnd - dot - 1)};
  // Ends the short form such as "A.5" with Last left empty, and makes the read of name[firstEnd]
  // below valid.
  if (firstEnd == name.size()) return out;
  if (name[firstEnd] != '-') return std::nullopt;
  const size_t lastEnd = digits(firstEnd + 1);
  // Refuses a dash with no digits after it ("A.1-") and text after the last number ("A.1-2-3",
  // where lastEnd is 5 of 7).
  if (lastEnd == firstEnd + 1 || lastEnd != name.size()) return std::nullopt;
  out.Last = name.substr(firstEnd + 1);
  return out;
}

// Kept by hand: a pattern added to the struct needs a row here too, or Patterns() does not test
// it. The pointers lead into this object and are valid only as long as it lives.
std::vector<std::pair<std::string_view, const re2::RE2*>> NamePatterns::All() const {
  return {
      {"SlugPattern", &SlugPattern},
      {"GearKindPattern", &GearKindPattern},
      {"VenueIDPattern", &VenueIDPattern},
      {"SavedPlanIDPattern", &SavedPlanIDPattern},
      {"QuotedNamePattern", &QuotedNamePattern},
      {"HexEscapePattern", &HexEscapePattern},
      {"SocketRefPattern", &SocketRefPattern},
      {"PortRangePattern", &PortRangePattern},
      {"OutSocketPattern", &OutSocketPattern},
      {"TunerInputPattern", &TunerInputPattern},
      {"AESPlacePattern", &AESPlacePattern},
      {"StripPathPattern", &StripPathPattern},
      {"StripPrefixPattern", &StripPrefixPattern},
      {"ChannelPathPattern", &ChannelPathPattern},
      {"MixPathPattern", &MixPathPattern},
      {"MixOnlyPattern", &MixOnlyPattern},
      {"MainPathPattern", &MainPathPattern},
      {"DefaultStripPattern", &DefaultStripPattern},
      {"ChNumberPattern", &ChNumberPattern},
      {"MixNamePattern", &MixNamePattern},
      {"TalkbackPattern", &TalkbackPattern},
      {"AmbientPattern", &AmbientPattern},
      {"ComputerPattern", &ComputerPattern},
      {"PlaybackPattern", &PlaybackPattern},
      {"SpeechPattern", &SpeechPattern},
      {"VocalPattern", &VocalPattern},
      {"InstrumentPattern", &InstrumentPattern},
      {"WirelessPattern", &WirelessPattern},
      {"ChoirPattern", &ChoirPattern},
      {"OverheadPattern", &OverheadPattern},
      {"WedgeWordPattern", &WedgeWordPattern},
      {"KindVocalPattern", &KindVocalPattern},
      {"KindBassPattern", &KindBassPattern},
      {"KindGuitarPattern", &KindGuitarPattern},
      {"KindKeysPattern", &KindKeysPattern},
      {"KindDrumsPattern", &KindDrumsPattern},
      {"KindViolinPattern", &KindViolinPattern},
      {"KindSaxPattern", &KindSaxPattern},
      {"KindTrumpetPattern", &KindTrumpetPattern},
      {"TracksChanPattern", &TracksChanPattern},
      {"VocalChanPattern", &VocalChanPattern},
      {"DrumChanPattern", &DrumChanPattern},
      {"GuitarChanPattern", &GuitarChanPattern},
      {"KeysChanPattern", &KeysChanPattern},
      {"IEMPattern", &IEMPattern},
      {"WedgePattern", &WedgePattern},
      {"PhonesPattern", &PhonesPattern},
      {"RoomNamePattern", &RoomNamePattern},
      {"EverydayRoomPattern", &EverydayRoomPattern},
      {"StreamPattern", &StreamPattern},
      {"HousePattern", &HousePattern},
      {"HouseOutPattern", &HouseOutPattern},
      {"RecordOutPattern", &RecordOutPattern},
      {"MusicOutPattern", &MusicOutPattern},
      {"MonitorOutPattern", &MonitorOutPattern},
      {"ReverbPattern", &ReverbPattern},
      {"DelayPattern", &DelayPattern},
      {"BusVocalsPattern", &BusVocalsPattern},
      {"BusChoirPattern", &BusChoirPattern},
      {"BusDrumsPattern", &BusDrumsPattern},
      {"BusBandPattern", &BusBandPattern},
      {"BusTracksPattern", &BusTracksPattern},
      {"BusFXPattern", &BusFXPattern},
      {"BusDelayPattern", &BusDelayPattern},
      {"TalkbackWordPattern", &TalkbackWordPattern},
      {"ClickTalkbackPattern", &ClickTalkbackPattern},
      {"MemberPattern", &MemberPattern},
      {"MusicGroupWordPattern", &MusicGroupWordPattern},
      {"TalkingGroupWordPattern", &TalkingGroupWordPattern},
      {"PhantomMicPattern", &PhantomMicPattern},
      {"ClickCuePattern", &ClickCuePattern},
      {"FOHFXPattern", &FOHFXPattern},
      {"GoRoomPattern", &GoRoomPattern},
      {"RoomMusicPattern", &RoomMusicPattern},
      {"RoomMonitorPattern", &RoomMonitorPattern},
      {"MainRoomPattern", &MainRoomPattern},
      {"LecternPattern", &LecternPattern},
      {"LavPattern", &LavPattern},
      {"HeadsetPattern", &HeadsetPattern},
      {"HandheldPattern", &HandheldPattern},
  };
}

const NamePatterns& Patterns() {
  static const NamePatterns* patterns = [] {
    // Never deleted, so references stay valid for code that still runs while the program's statics
    // are being destroyed.
    auto* p = new NamePatterns();
    for (const auto& [name, re] : p->All()) {
      // RE2's constructor does not throw on a bad expression but records the error, so ok() has to
      // be asked.
      if (!re->ok()) {
        // Fixed texts of the build: no input of a user can get here.
        std::fprintf(stderr, "stage: pattern %.*s does not compile: %s\n", static_cast<int>(name.size()), name.data(),
                     re->error().c_str());
        std::abort();
      }
    }
    return p;
  }();
  return *patterns;
}

}  // namespace tovanel::stage
