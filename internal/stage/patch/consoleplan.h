#pragma once
// The one form of a reviewed console plan: steps in words (one line per
// change), the exact console changes, warnings and notes. A page shows it
// and a caller applies its changes as one journal entry, sending back the
// plan's token so that a plan nobody reviewed is never written.
//
//   stage::patch::StepBook book;
//   book("patch").Lines.push_back("Channel 3 (KICK) ← stage box A, input 1");
//   book.Into(plan, {{"patch", "Patch %d channel%s to their new inputs"}});
//   plan.Token = stage::PlanToken(plan.Changes);

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/stage/patch/socketboxes.h"

namespace tovanel::stage::patch {

struct ConsoleStep {
  std::string Kind{};
  std::string Summary{};
  std::vector<std::string> Lines{};
};

struct ConsolePlan {
  std::vector<ConsoleStep> Steps{};
  std::vector<assistant::SetRequest> Changes{};
  std::vector<std::string> Warnings{};
  std::optional<std::vector<std::string>> Notes{};  // null when a planner has none to say
  int64_t Renames = 0;
  bool Phantom = false;
  int64_t Recolor = 0;
  bool OurColors = false;
  int64_t Treat = 0;
  bool Treatments = false;
  std::vector<SocketConflict> Conflicts{};
  std::string Blocked{};
  // PlanToken of Changes: an apply that sends back another token was made
  // from a plan that differs from what is written now.
  std::string Token{};
};

// The step function: the plan's step of a kind, made empty on first use.
// Once every line is in, Into puts the steps that got a line into the plan
// in the planner's order of kinds, each with its summary: a format holding
// one %d (the number of lines) and one %s ("s" unless it is 1).
class StepBook {
 public:
  ConsoleStep& operator()(std::string_view kind);
  void Into(ConsolePlan& plan, const std::vector<std::pair<std::string, std::string>>& order) const;

 private:
  std::map<std::string, ConsoleStep, std::less<>> steps_;
};

// The plan about to be written is the one a person reviewed: the number of
// changes they saw (expect, when sent) and its token (when sent) both match
// the fresh plan; else ErrStale. A plan of the same size but other changes
// is caught by the token.
base::Error checkReviewed(const ConsolePlan& fresh, std::optional<int64_t> expect, std::string_view token);

void to_json(base::Json& j, const ConsoleStep& v);
void to_json(base::Json& j, const ConsolePlan& v);

}  // namespace tovanel::stage::patch
