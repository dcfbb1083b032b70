#pragma once
// The sheet of monitor cards the Monitors page prints and whether texts
// reach phones (this folder's .cpp files and tests only).

#include <string>
#include <string_view>
#include <vector>

#include "internal/band/cards.h"
#include "internal/base/error.h"
#include "internal/stage/monitors/web/web.h"

namespace tovanel::stage::monitors::web {

struct MonitorCardSheet {
  std::string Title;
  std::vector<band::MonitorCard> Cards;
};

// A card for each person with a live mix (only those named, any case, when
// names is not empty), each with their current mix link under base, made
// when they have none. A link that can't be made ends it: links made for
// the people before stay made.
base::Result<MonitorCardSheet> MonitorCards(Service& svc, const Context& c, std::string_view base,
                                            const std::vector<std::string>& names);

// Whether text messages reach phones: a sender is set and it isn't the one
// that writes them to an outbox (its Source begins with "mock").
bool CanText(const Context& c);

}  // namespace tovanel::stage::monitors::web
