#pragma once
// A musician's profile in a musician account of the cloud service: who they
// are, whether they are open for gigs, and the rigs they bring, each a set
// of instruments and vocals. Check tidies and checks a profile before it is
// saved; Player turns one rig into a player for the band builder.
//
// Lengths are counted in bytes of UTF-8 text, though the messages speak of
// characters. Keys are the JSON keys; "omitted" ones are left out when empty.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/library/choices.h"
#include "internal/library/player.h"

namespace tovanel::profile {

// How a musician sings in a rig.
struct Vocals {
  std::string Sings{};   // sings: "lead" or "backing"
  std::string Range{};   // range, omitted: one of the Ranges ids
  std::string Mic{};     // mic, omitted: the vocal mic's name, up to 60 bytes
  bool Wireless = false; // wireless, omitted: the mic is their own wireless
  std::string Pedal{};   // pedal, omitted: a vocal effects pedal, up to 60 bytes
  bool Stereo = false;   // stereo, omitted: that pedal has a stereo output

  bool operator==(const Vocals&) const = default;
};

// One instrument of a rig: the part (its keys sit in the instrument's own
// JSON object) and a note on the gear.
struct Instrument : library::Part {
  std::string Gear{};  // gear, omitted: up to 120 bytes

  bool operator==(const Instrument&) const = default;
};

struct Rig {
  std::string ID{};                      // id: 1 to 40 bytes, unique in the profile
  std::string Name{};                    // name: 1 to 40 bytes, unique in any case
  std::vector<Instrument> Instruments{};  // instruments: up to 8
  std::optional<profile::Vocals> Vocals{};  // vocals, omitted when absent
  std::string Monitor{};                 // monitor, omitted: "iem", "wedge" or empty
  bool OwnIEM = false;                   // own_iem, omitted: brings their own in-ear system

  bool operator==(const Rig&) const = default;
};

struct Profile {
  std::string Handle{};               // handle: the profile address
  std::string Name{};                 // name: 1 to 60 bytes
  std::string City{};                 // city, omitted: up to 60 bytes
  std::string Bio{};                  // bio, omitted: up to 500 bytes
  std::string Headshot{};             // headshot, omitted
  std::string Cover{};                // cover, omitted
  std::vector<Rig> Rigs{};            // rigs: up to 10
  std::string DefaultRig{};           // default_rig, omitted: a rig's id
  bool Available = false;             // available: open for gigs
  std::string AvailableNote{};        // available_note, omitted: up to 200 bytes
  std::vector<std::string> Genres{};  // genres, omitted: up to 12
  bool Public = false;                // public
  bool Findable = false;              // findable
  base::Time Updated{};               // updated: the last save

  // Tidies the profile (name and rig names trimmed, the handle trimmed and
  // in lower case, a default rig that names no rig replaced by the first
  // rig's id) and returns its first fault as a sentence for the musician.
  // The tidying stays even when a later check fails.
  base::Error Check();

  // The rig with the id given, else the default rig, else the first one,
  // as a player for the band builder; "they don't have that rig" when
  // there is none.
  base::Result<library::Player> Player(std::string_view rig_id) const;

  bool operator==(const Profile&) const = default;
};

// A profile address proposed for a name: its slug, with "musician-" in
// front when shorter than 3 bytes, cut to 40 bytes (dashes trimmed at both
// ends) when longer.
std::string Handle(std::string_view name);

// Whether a vocal mic needs phantom power: its entry in Mics, the name
// trimmed and compared without regard to case; false for a mic not there.
bool Condenser(std::string_view mic);

// A vocal range.
struct Range {
  std::string_view ID;
  std::string_view Label;
  std::string_view Hint;
  bool Higher;  // a higher voice (the player's voice is "female"), else "male"
};
// The eight ranges from highest to lowest.
const std::array<Range, 8>& Ranges();

// A vocal mic the profile knows.
struct Mic {
  std::string_view Name;
  bool Condenser;  // needs phantom power
};
const std::array<Mic, 13>& Mics();

void to_json(base::Json& j, const Vocals& v);
void from_json(const base::Json& j, Vocals& v);
void to_json(base::Json& j, const Instrument& v);
void from_json(const base::Json& j, Instrument& v);
void to_json(base::Json& j, const Rig& v);
void from_json(const base::Json& j, Rig& v);
void to_json(base::Json& j, const Profile& v);
void from_json(const base::Json& j, Profile& v);

}  // namespace tovanel::profile
