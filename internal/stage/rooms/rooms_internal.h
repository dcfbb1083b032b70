#pragma once
// What the rooms folder's files share: the lock refusal, what one call
// knows about the band's speech and playback, built once for every room of
// a view, and the two halves of a room change.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/model.h"
#include "internal/base/error.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/labelmemo.h"
#include "internal/stage/plain.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stage/roster/peoplewords.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::rooms {

struct RoomPart;

// "locked: <why>" when a lock covers the mix, else no error.
base::Error roomLocked(const Service& svc, std::string_view mix);

struct PartsCtx {
  std::set<std::string> speech{};    // "/ch/N" of the speech mics and main 1's talkers
  std::set<std::string> playback{};  // "/ch/N" of the playback sources
  std::set<std::string> voices{};    // "/ch/N" of the band's voices, never music by their name
  std::shared_ptr<const assistant::Model> model{};
  roster::PeopleWords words;
  // What a channel's label says.
  struct Label {
    bool stageOnly = false;  // click, cues or talkback
    bool music = false;
  };
  // What each label says, the service's own memo (its State): the same
  // labels for every room of a view and every view.
  LabelMemo<Label>* labels = nullptr;
};
PartsCtx partsCtx(const Service& svc, std::shared_ptr<const assistant::Model> model);
// The same with the speech mics (speechChannels on that model) read already.
PartsCtx partsCtx(const Service& svc, std::shared_ptr<const assistant::Model> model,
                  const std::vector<feedback::Channel>& speech);
std::vector<RoomPart> partsIn(const PartsCtx& ctx, const std::vector<RoomFeed>& feeds);

// A room change checked against the rooms view read before the edit, then
// laid on the stored spaces (under the venue list's lock): the two halves
// of EditSpace.
struct SpaceCheck {
  bool Fresh = false;  // a new room
  RoomFrame Target{};
  std::optional<std::string> Name{};  // white space collapsed
  std::optional<std::string> Areas{};
};
base::Result<SpaceCheck> checkSpaceEdit(const RoomsView& view, const SpaceEdit& edit);
struct SpaceStored {
  floor::Space Space{};
  bool Deleted = false;
  std::vector<std::string> Clauses{};
};
// mark: the spaces' high-water mark (Floorplan::SpacesLastID), raised by a
// new room's id.
base::Result<SpaceStored> storeSpaceEdit(std::vector<floor::Space>& spaces, int64_t& mark, const RoomsView& view,
                                         const SpaceEdit& edit, const SpaceCheck& check);

}  // namespace tovanel::stage::rooms
