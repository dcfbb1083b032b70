#pragma once
// A route's answer of a change list the console took: made, so its entry
// goes as a confirmed one's does, with the warning beside it only when the
// console or the disk left something unsure. For the routes' own files,
// which build their answers with nlohmann already.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/assistant/made.h"
#include "internal/base/json.h"

namespace tovanel::stage::soundcheck::web {

// The entry as the answers carry it whole, null when nothing was written.
inline base::Json EntryOf(const std::optional<assistant::Recorded>& made) {
  return admin::kit::EntryOrNull(made ? std::optional<assistant::Entry>(made->Entry) : std::nullopt);
}

// Puts "warning" in the answer of a made change the console or the disk
// left unsure; a confirmed and saved one's answer stays as it is.
inline void WarnOf(base::Json& answer, const std::string& warning) {
  if (!warning.empty()) answer["warning"] = warning;
}
inline void WarnOf(base::Json& answer, const std::optional<assistant::Recorded>& made) {
  if (made) WarnOf(answer, assistant::WarningOf(*made));
}

}  // namespace tovanel::stage::soundcheck::web
