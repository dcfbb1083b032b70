#pragma once
// What the rooms folder's files share: the lock refusal and what one call
// knows about the band's speech and playback, built once for every room of
// a view.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/base/error.h"
#include "internal/stage/plain.h"
#include "internal/stage/roster/peoplewords.h"

namespace tovanel::stage {

class Service;
struct RoomPart;

// "locked: <why>" when a lock covers the mix, else no error.
base::Error roomLocked(const Service& svc, std::string_view mix);

struct PartsCtx {
  std::set<std::string> speech{};    // "/ch/N" of the speech mics and main 1's talkers
  std::set<std::string> playback{};  // "/ch/N" of the playback sources
  std::shared_ptr<const assistant::Model> model{};
  PeopleWords words;
};
PartsCtx partsCtx(const Service& svc, std::shared_ptr<const assistant::Model> model);
std::vector<RoomPart> partsIn(const PartsCtx& ctx, const std::vector<RoomFeed>& feeds);

}  // namespace tovanel::stage
