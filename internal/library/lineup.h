#pragma once
// A library line-up put on stage: the players of one show under the user's
// choices (who is out, who is on the tracks, who stands in, how many panel
// seats, how the drums are taken, click and cue), and the playback rig's
// tracks that go with them. Pure over the line-up and the fixed tables.

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/library/entry.h"
#include "internal/library/options.h"
#include "internal/library/player.h"

namespace tovanel::library {

// The name and instrument of the player who runs the tracks.
inline constexpr std::string_view kPlaybackPlayer = "Playback";
// A playback rig's outputs before the members' own tracks fold into one.
inline constexpr int kPlaybackFold = 8;

// The live players in member order, then at most one playback player, for
// Build. Fails with CheckOptions's sentence, or "that leaves nobody on stage".
base::Result<std::vector<Player>> Players(const Entry& e, const Options& opts);

// The playback tracks for the members on the tracks (in member order): click
// and cue when click is set, the line-up's own tracks, one track per
// instrument of those members (folded into one stereo STEMS beyond 8
// outputs), and one BGV when any of them sings.
std::vector<Track> PlaybackTracks(const Entry& e, const std::vector<Member>& on_tracks, bool click);

}  // namespace tovanel::library
