// Which time point of a running service is due: the server's clock reads
// the timeline, the live state says what is done.

#include <string_view>

#include "internal/cues/library.h"
#include "internal/golive/live/state.h"
#include "internal/golive/run_internal.h"
#include "internal/serviceplan/service.h"

namespace tovanel::golive {

const serviceplan::Point* DueIn(const serviceplan::Service& s, const live::ServiceState& state, std::string_view now,
                                const cues::Library* lib) {
  const serviceplan::Point* due = nullptr;
  for (const auto& p : s.Timeline) {
    // Times compare as text, which is clock order for "HH:MM"; the walk
    // stops at the first later point, wherever later ones stand.
    if (p.Time > now) break;
    if (state.Done(p.ID)) {
      // Done later in the timeline: no earlier undone point is due any more.
      due = nullptr;
      continue;
    }
    if (p.Acts(lib)) due = &p;
  }
  return state.Finished ? nullptr : due;
}

}  // namespace tovanel::golive
