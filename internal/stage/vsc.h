#pragma once
// The virtual soundcheck: every band input recorded to its own track on SD
// card 1 of the console's WING-LIVE card, and each channel's alternative
// input set to that track, so that pressing Play on the card plays the band
// back through the same channels. The plan is a preview; the apply plans
// again and writes only the plan that was reviewed, as one journal entry.
//
//   auto plan = svc.VirtualSoundcheck();                  // tracks, changes, warnings
//   auto [fresh, entry, err] = svc.ApplyVirtualSoundcheck(ctx, plan->Changes.size(), plan->Token);
//   svc.SetInputs(ctx, true);                             // the whole console plays the card

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::stage {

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

// The plan sent back is the one the person saw: the count (when sent) and
// the token (when sent) of their plan match the fresh changes; else
// ErrStale.
base::Error sameReview(const std::vector<assistant::SetRequest>& fresh, std::optional<int64_t> expect,
                       std::string_view token);

}  // namespace tovanel::stage
