#pragma once
// The virtual soundcheck: every band input recorded to its own track on SD
// card 1 of the console's WING-LIVE card, and each channel's alternative
// input set to that track, so that pressing Play on the card plays the band
// back through the same channels. The plan is a preview; the apply plans
// again and writes only the plan that was reviewed, as one journal entry.
//
//   auto plan = stage::soundcheck::VirtualSoundcheck(svc);  // tracks, changes, warnings
//   auto [fresh, entry, err] = stage::soundcheck::ApplyVirtualSoundcheck(svc, ctx, plan->Changes.size(), plan->Token);
//   stage::soundcheck::SetInputs(svc, ctx, true);           // the whole console plays the card

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::soundcheck {


// The card tracks one channel records on.
struct VSCTrack {
  int64_t Track = 0;  // the first card track, 1 to 32
  bool Stereo = false;
  int64_t Channel = 0;
  std::string Name{};
  std::string Player{};
  std::string Input{};  // the live input, "A.3"
};

struct VSCPlan {
  std::vector<VSCTrack> Tracks{};
  std::vector<assistant::SetRequest> Changes{};
  std::vector<std::string> Warnings{};
  bool Alt = false;    // the console plays the card right now
  bool Ready = false;  // nothing left to change
  std::string RecTrack{};
  // PlanToken of Changes: an apply sending another token was reviewed on
  // other changes, even when there were as many.
  std::string Token{};
};

void to_json(base::Json& j, const VSCTrack& v);
void to_json(base::Json& j, const VSCPlan& v);

// SD card 1 records at most this many tracks.
inline constexpr int64_t kCardTracks = 32;

// The track counters of one planning run: the next free track and the one
// even track a stereo pair skipped (0 for none).
struct TrackCounter {
  int64_t Next = 1;
  int64_t Spare = 0;

  // The first track for a channel of width 1 or 2, or none when its last
  // track would be beyond the card (the counters then stay as they were).
  std::optional<int64_t> Take(bool stereo);
};

// The card's recording and playback set-up for the band's channels. The
// load's error; ErrNoVSCCard without a WING-LIVE card; "the band has no
// channels patched to live inputs".
base::Result<VSCPlan> VirtualSoundcheck(const Service& svc);

// Plans again and writes the plan as one journal entry when expect (the
// number of changes reviewed) and token (the reviewed plan's), each when
// sent, match it; else ErrStale with the fresh plan. No entry when
// nothing is left to change; an entry the console took is made, with what
// it left unsure.
std::tuple<std::optional<VSCPlan>, std::optional<assistant::Recorded>, base::Error> ApplyVirtualSoundcheck(
    const Service& svc, const assistant::Context& ctx, std::optional<int64_t> expect, std::string_view token);

// The whole console on the card's playback (alt) or its live inputs: made,
// with what the console or the disk left unsure, or the error that refused
// it.
base::Result<assistant::Recorded> SetInputs(const Service& svc, const assistant::Context& ctx, bool alt);

}  // namespace tovanel::stage::soundcheck
