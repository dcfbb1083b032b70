#pragma once
// What the channel detail and its tips share inside the package: one lint
// of the model serves every channel of a call.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/explain.h"
#include "internal/assistant/lint.h"
#include "internal/assistant/model.h"
#include "internal/band/file.h"
#include "internal/base/error.h"
#include "internal/sourcetypes/set.h"
#include "internal/stage/views/view.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::views {


// The house route among the routes of an explanation.
std::optional<assistant::Path> houseOf(const assistant::Model& model, const assistant::Explanation& e);

// The record of the strip at path on the model; file may be absent. types:
// the source types of the call, taken once for all its channels.
base::Result<views::Channel> buildChannel(const Service& svc, const assistant::Model& model, const band::File* file,
                                          const std::vector<assistant::Finding>& findings, std::string_view path,
                                          const sourcetypes::Set& types);

// The tips of one channel from the model's findings.
std::vector<Suggestion> tipsWith(const Service& svc, const assistant::Model& model,
                                 const std::vector<assistant::Finding>& findings, const views::Channel& ch,
                                 const assistant::Strip& strip, const band::File* file);

// "1 piece", "0 pieces", "2 pieces".
std::string countOf(size_t n);
// The switch preview's line for n pieces of assigned gear missing on the plan to.
std::string offCircuitWords(size_t n, std::string_view to);

}  // namespace tovanel::stage::views
