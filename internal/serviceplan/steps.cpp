// What a time point does, which one is due, the run GO walks, and taking
// step records back off a live state. Pure: nothing here reads a file or
// takes a lock.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/cues/cue.h"
#include "internal/cues/library.h"
#include "internal/serviceplan/service.h"

namespace tovanel::serviceplan {

// An empty list falls back to the defaults of the kind, while a "none" anywhere in the list
// cancels whatever stands beside it. So a point that should do nothing must say "none": clearing
// its actions brings the defaults back.
std::vector<Action> Point::Effective() const {
  if (Actions.empty()) return DefaultActions(Kind);
  const bool none = std::any_of(Actions.begin(), Actions.end(), [](const Action& a) { return a.Kind == "none"; });
  if (none) return {};
  return Actions;
}

// With a library at hand, a set cue decides alone: an unknown cue or one without changes makes
// this false, whatever actions the point holds.
bool Point::Acts(const cues::Library* lib) const {
  if (!Cue.empty() && lib) {
    const cues::Cue* cue = lib->Cue(Cue);
    return cue != nullptr && !cue->Changes.Empty();
  }
  return !Effective().empty();
}

const Point* Next(const std::vector<Point>& points, std::string_view now) {
  for (const auto& p : points) {
    // Times compare as text, so they need one zero-padded form. The match is strictly later: at
    // "10:00" a point at "10:00" is already past. The first hit wins, which is the nearest only if
    // the list is in time order.
    if (p.Time > now) return &p;
  }
  return nullptr;
}

std::vector<Step> Service::Sequence() const {
  std::vector<Step> run;
  for (size_t i = 0; i < Timeline.size(); ++i) {
    const serviceplan::Point& p = Timeline[i];
    const auto at = static_cast<int64_t>(i);
    run.push_back(Step{
        .ID = p.ID, .Name = p.Name, .Kind = "anchor", .Time = p.Time, .Cue = p.Cue, .Section = p.Name, .Point = at});
    for (const auto& it : p.Items) {
      run.push_back(Step{.ID = it.ID,
                         .Name = it.Name,
                         .Kind = "cue",
                         .Notes = it.Notes,
                         .Cue = it.Cue,
                         .Group = it.Group,
                         .Run = it.Run,
                         .Section = p.Name,
                         .Point = at});
    }
  }
  return run;
}

int64_t Index(const std::vector<Step>& steps, std::string_view id) {
  for (size_t i = 0; i < steps.size(); ++i) {
    if (steps[i].ID == id) return static_cast<int64_t>(i);
  }
  return -1;
}

// The pointer reaches into Timeline and dies when that vector reallocates.
const serviceplan::Point* Service::Point(std::string_view id) const {
  for (const auto& p : Timeline) {
    if (p.ID == id) return &p;
  }
  return nullptr;
}

std::string Service::EndTime() const {
  for (const auto& p : Timeline) {
    if (p.Kind == "end") return p.Time;
  }
  return "";
}

}  // namespace tovanel::serviceplan
