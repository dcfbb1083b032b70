#pragma once
// What the two house-music plans share once their changes are collected:
// the lock filter with its notes, the review check of an apply, and the
// JSON of their change and warning lists.

#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "internal/stage/house/house.h"
#include "internal/stage/service.h"

namespace tovanel::stage::house {

// The changes no lock covers, the lock notes after the plan's warnings, and
// Ready and Token from what is left.
template <class Plan>
void keepUnlocked(const Service& svc, const std::vector<assistant::SetRequest>& changes, Plan& plan) {
  Service::Unlocked kept = svc.SkipLocked(changes);
  plan.Changes = std::move(kept.Changes);
  plan.Warnings.insert(plan.Warnings.end(), kept.Notes.begin(), kept.Notes.end());
  plan.Ready = plan.Changes.empty();
  plan.Token = PlanToken(plan.Changes);
}

// The fresh plan written as one journal entry with the reason when it is
// the one reviewed (expect and token, each when sent); else its error, or
// ErrStale with no plan. No entry when nothing is left to change. The
// entry comes with what the console or the disk left unsure of it: the
// console holds it all the same.
template <class Plan>
std::tuple<std::optional<Plan>, std::optional<assistant::Recorded>, base::Error> applyReviewed(
    const Service& svc, const assistant::Context& ctx, base::Result<Plan> plan, std::optional<int64_t> expect,
    std::string_view token, std::string_view reason) {
  if (!plan) return {std::nullopt, std::nullopt, plan.error()};
  if (auto err = sameReview(plan->Changes, expect, token)) return {std::nullopt, std::nullopt, err};
  if (plan->Changes.empty()) return {std::move(*plan), std::nullopt, base::Error{}};
  auto applied = svc.Apply(ctx, reason, plan->Changes);
  if (!applied) return {std::move(*plan), std::nullopt, applied.error()};
  return {std::move(*plan), std::move(*applied), base::Error{}};
}

// "changes" and "warnings", lists even when empty.
template <class Plan>
void listsJSON(base::Json& j, const Plan& v) {
  j["changes"] = base::Json::array();
  for (const assistant::SetRequest& c : v.Changes) j["changes"].push_back(c);
  j["warnings"] = base::Json::array();
  for (const std::string& w : v.Warnings) j["warnings"].push_back(w);
}

}  // namespace tovanel::stage::house
