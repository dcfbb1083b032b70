#pragma once
// The instruments a player can pick, the setup of one picked instrument
// (mono or stereo, DJ decks and extras, playback outputs and tracks), and
// its expansion into band-file input sources. Pure functions over the fixed
// tables; callers give each returned source its port and channel.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/library/entry.h"

namespace tovanel::library {

// The options of one part; every key is omitted when empty.
struct Setup {
  std::optional<bool> Stereo{};     // stereo: for the stereo-capable instruments; absent = the instrument's own
  int Decks = 0;                    // decks: DJ only; 0 = the mixer's main out, 1 or 2 = that many decks
  std::vector<std::string> Extras{};  // extras: DJ only; "mic", "sampler", "laptop"
  int Outputs = 0;                  // outputs: playback only; 1 to 8, 0 = 2
  std::optional<bool> ClickCue{};   // click_cue: playback only; absent = yes from 3 outputs
  std::vector<Track> Tracks{};      // tracks: playback only; named tracks replace outputs and click_cue

  bool operator==(const Setup&) const = default;
};

// One instrument a player plays. In JSON the setup's keys sit beside id.
struct Part {
  std::string ID{};  // id: an instrument id of the choice list ("guitar", "drums-lr", "tracks"...)
  library::Setup Setup{};

  bool operator==(const Part&) const = default;
};

// One entry of the list a player picks from.
struct Choice {
  std::string ID{};        // id
  std::string Label{};     // label: what the list shows
  std::string Player{};    // player: the noun for a person who plays it
  std::string Detail{};    // detail: the inputs it takes, in words
  int Channels = 0;        // channels: console channels it takes by default
  bool Common = false;     // common
  bool CanStereo = false;  // can_stereo, omitted when false
  bool Stereo = false;     // stereo, omitted when false: the default of that offer

  bool operator==(const Choice&) const = default;
};

// The whole choice list in its fixed order, built anew on every call.
std::vector<Choice> Choices();

// What an instrument brings: its sources, in order, and the stage row of
// its player (0 front, 1 middle, 2 back).
struct PartSources {
  std::vector<band::Source> Sources{};
  int Tier = 0;
};

// The instrument's own sources named for the player with the short name
// short_name (drum sources keep their bare names unless many_kits is above
// 0), each feeding the instrument's group bus (room mics and talkback feed
// none). "drums-lr" is the drum kit as one stereo line. An id the table
// lacks fails with "\"kazoo\" isn't an instrument the library knows".
base::Result<PartSources> Sources(std::string_view id, std::string_view short_name, int many_kits);

// Sources with the setup applied: the DJ's decks and extras, the playback
// tracks, or the stereo switch of a stereo-capable instrument. many_kits is
// 1 when the band, with this instrument, has more than one drum kit. Fails
// with a sentence for the user and no sources.
base::Result<PartSources> SourcesFor(std::string_view id, std::string_view short_name, const Setup& setup,
                                     int many_kits);

// The playback tracks of a setup: a checked copy of its named tracks, else
// DefaultTracks of its outputs and click_cue.
base::Result<std::vector<Track>> TracksFor(const Setup& setup);

// outputs mono tracks (0 means 2, at most 8): "CLICK" and "CUE" for the
// in-ears first when there are 3 or more outputs and click_cue isn't false,
// then "TRK1", "TRK2"...
base::Result<std::vector<Track>> DefaultTracks(int outputs, std::optional<bool> click_cue);

// Checks named tracks, writing each name back trimmed and in capitals: at
// least one, each a short name ("track 2: name it with up to 8 letters or
// digits, like CLICK or BGV"), no name twice, at most 8 outputs in all (a
// stereo track takes two). The caller must not share tracks with another
// thread meanwhile.
base::Error CheckTracks(std::vector<Track>& tracks);

// The most outputs a playback rig has.
inline constexpr int kMaxPlaybackOutputs = 8;

// The role a player of the instrument gets in the band file: "drums" for
// "drums-lr", else the id itself.
std::string Role(std::string_view id);

// A singer's vocal mic: "<prefix>.VOX", kind vocal-mic, an SM58 on xlr on a
// boom stand, feeding VOX.BGV alone; no socket, channel or settings.
band::Source VocalSource(std::string_view prefix);

void to_json(base::Json& j, const Setup& v);
void from_json(const base::Json& j, Setup& v);
void to_json(base::Json& j, const Part& v);
void from_json(const base::Json& j, Part& v);
void to_json(base::Json& j, const Choice& v);
void from_json(const base::Json& j, Choice& v);

}  // namespace tovanel::library
