// What holds an automatic install back, the no-update spans around a
// moment, and a beta report's sign-in.

#include "internal/updates/holds/holds.h"

#include <chrono>

#include "internal/cloud/registry.h"
#include "internal/serviceplan/store.h"
#include "internal/updates/timing.h"

namespace tovanel::updates::holds {

namespace {

// A planning write this recent holds an automatic update back: someone is
// likely still at it.
constexpr base::Duration kPlanningQuiet = std::chrono::minutes(20);
// The services whose no-update spans can touch a decision at a moment: one
// that started up to a day before (it may still be on) to those a week and
// a day ahead (the next quiet moment is looked for a week ahead).
constexpr base::Duration kSpansBefore = std::chrono::hours(24);
constexpr base::Duration kSpansAfter = std::chrono::hours(24 * 8);

}  // namespace

std::vector<updates::Block> Updater::UpdateBlocks(base::Time at) const {
  std::vector<updates::Block> out;
  if (RackLocked && RackLocked()) out.push_back(updates::Block{.Code = "locked", .Text = "The rack is locked", .At = {}});
  std::string why = Services ? serviceplan::RunningAt(*Services, at) : "";
  if (why.empty() && ShowRunning) why = ShowRunning(at);
  if (why.empty() && Performing) why = Performing(at);
  if (!why.empty()) out.push_back(updates::Block{.Code = "live", .Text = std::move(why), .At = {}});
  base::Time last = LastPlanningWrite ? LastPlanningWrite() : base::Time{};
  if (!last.IsZero() && at.Sub(last) < kPlanningQuiet) {
    out.push_back(updates::Block{.Code = "planning", .Text = "Someone is changing a show being planned", .At = {}});
  }
  return out;
}

std::vector<updates::Span> Updater::UpdateSpans(base::Time at) const {
  std::vector<updates::Span> out;
  const base::Time from = at.Add(-kSpansBefore), to = at.Add(kSpansAfter);
  if (Services) {
    for (const auto& s : Services->Planned(from, to)) out.push_back(updates::SpanFor(s.Start, s.End));
  }
  if (ShowsPlanned) {
    for (const auto& s : ShowsPlanned(from, to)) out.push_back(updates::SpanFor(s.Start, s.End));
  }
  return out;
}

bool Updater::Registered() const { return Registry && Registry->Identity().has_value(); }

std::string Updater::BetaToken(std::stop_token stop) const {
  if (!Bearer || !Registered()) return {};
  auto tok = Bearer(std::move(stop));
  return tok ? *tok : std::string();
}

}  // namespace tovanel::updates::holds
