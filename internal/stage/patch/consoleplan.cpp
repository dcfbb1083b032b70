/*
 * Gathers the lines of a console plan by kind, puts them into the plan in a given order, compares
 * a reviewed plan with a fresh one and writes plans as JSON.
 */
#include "internal/stage/patch/consoleplan.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/stage/errors.h"
#include "internal/stage/service.h"

namespace tovanel::stage::patch {

// The reference stays good while other kinds are added, since a std::map doesn't move its entries.
ConsoleStep& StepBook::operator()(std::string_view kind) {
  auto it = steps_.find(kind);
  if (it == steps_.end()) it = steps_.emplace(std::string(kind), ConsoleStep{.Kind = std::string(kind)}).first;
  return it->second;
}

void StepBook::Into(ConsolePlan& plan, const std::vector<std::pair<std::string, std::string>>& order) const {
  for (const auto& [kind, summary] : order) {
    // A kind that is not in order doesn't reach the plan, whatever lines it holds.
    auto it = steps_.find(kind);
    if (it == steps_.end() || it->second.Lines.empty()) continue;
    // A copy, so the book keeps its lines and its steps keep their empty summaries.
    ConsoleStep step = it->second;
    const size_t n = step.Lines.size();
    step.Summary = fmt::format(fmt::runtime(summary), n, n == 1 ? "" : "s");
    plan.Steps.push_back(std::move(step));
  }
}

base::Error checkReviewed(const ConsolePlan& fresh, std::optional<int64_t> expect, std::string_view token) {
  // A sent 0 is compared too and matches a plan without changes; an absent number skips this test.
  if (expect && *expect != static_cast<int64_t>(fresh.Changes.size())) return ErrStale;
  if (!token.empty() && token != fresh.Token) return ErrStale;
  return {};
}

void to_json(base::Json& j, const ConsoleStep& v) {
  j = base::Json::object();
  j["kind"] = v.Kind;
  j["summary"] = v.Summary;
  j["lines"] = v.Lines;
}

void to_json(base::Json& j, const ConsolePlan& v) {
  j = base::Json::object();
  j["steps"] = v.Steps;
  j["changes"] = base::Json::array();
  for (const assistant::SetRequest& c : v.Changes) j["changes"].push_back(c);
  j["warnings"] = v.Warnings;
  // Null for a planner without notes, [] for an empty list.
  j["notes"] = v.Notes ? base::Json(*v.Notes) : base::Json(nullptr);
  j["renames"] = v.Renames;
  j["phantom"] = v.Phantom;
  j["recolor"] = v.Recolor;
  if (v.OurColors) j["our_colors"] = true;
  j["treat"] = v.Treat;
  if (v.Treatments) j["treatments"] = true;
  if (!v.Conflicts.empty()) j["conflicts"] = v.Conflicts;
  if (!v.Blocked.empty()) j["blocked"] = v.Blocked;
  if (!v.Token.empty()) j["token"] = v.Token;
}

}  // namespace tovanel::stage::patch
