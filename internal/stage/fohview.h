#pragma once
// The front-of-house view as the venue sheet reads it: the mode the band's
// sound runs in, the feeds to the venue with their words, our main outputs,
// the asks, the contact, our sources and the sockets the venue may plug
// into. The front-of-house page builds it from the band file and the
// console; the venue sheet (VenueSheetOf) only reads it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/band/venuesheet.h"

namespace tovanel::stage {

struct FOHMode {
  std::string ID{};     // venue, band or venue-pa
  std::string Title{};
  std::string Job{};
};

// One feed to the venue: the band file's feed and its words.
struct FeedRow {
  int64_t Ch = 0;         // the venue's channel
  std::string Name{};
  std::string Kind{};     // split, direct, mix or stem
  std::string Source{};   // as a FOHSource reference
  std::string Stem{};
  std::string Notes{};
  std::string Carries{};  // what the feed carries
  std::string Socket{};   // the socket of ours it leaves from
  std::string LevelIs{};  // its level in words
  bool Phantom = false;   // its source takes phantom power
};

struct MainRow {
  std::string Speaker{};
  std::string RoleWords{};
  std::string Socket{};
};

struct FOHSource {
  std::string Ref{};  // owner, "/", source name
  std::string Who{};
};

struct SocketChoice {
  std::string Port{};
  std::string Words{};
};

struct FOHView {
  std::string Runs{};
  std::vector<FOHMode> Modes{};
  std::vector<FeedRow> Feeds{};
  std::vector<MainRow> Mains{};
  band::VenueNeeds Asks{};
  std::optional<band::AdvanceContact> Contact{};
  std::vector<FOHSource> Sources{};
  std::vector<SocketChoice> Inputs{};
};

// The sheet for the venue's own technician from the band file and the
// front-of-house view. place: the word for the house side ("venue" when
// empty); us: the word for the act ("the band" when empty).
band::VenueSheet VenueSheetOf(const band::File& file, const FOHView& view, std::string_view place,
                              std::string_view us);

}  // namespace tovanel::stage
