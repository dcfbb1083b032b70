// The rooms as the handoff pages read them: each room's path, the parts of
// what it hears and the outputs of the main spaces.

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "internal/base/error.h"
#include "internal/stage/rooms/rooms.h"
#include "internal/stageweb/handoff.h"

namespace tovanel::stageweb {

// One lambda converts Rooms, House and Stream alike, each in the order given. A feed shrinks to
// its path, and a room without parts or feeds keeps empty lists.
HandoffRooms HandoffRoomsFrom(const stage::RoomsView& view) {
  auto rows = [](const std::vector<stage::Room>& list) {
    std::vector<HandoffRooms::Room> out;
    out.reserve(list.size());
    for (const stage::Room& r : list) {
      HandoffRooms::Room room{.Path = r.Path, .Parts = {}, .Feeds = {}};
      for (const stage::RoomFeed& f : r.Feeds) room.Feeds.push_back(f.Path);
      for (const stage::RoomPart& p : r.Parts) {
        room.Parts.push_back(
            {.Key = p.Key, .Label = p.Label, .Members = p.Members, .LevelDB = p.LevelDB, .Words = p.Words});
      }
      out.push_back(std::move(room));
    }
    return out;
  };
  HandoffRooms out{.Rooms = rows(view.Rooms),
                   .House = rows(view.House),
                   .Stream = rows(view.Stream),
                   .MainRoom = view.MainRoom,
                   .MainOutputs = {}};
  for (const stage::RoomFrame& f : view.Spaces) {
    // The outputs of several main spaces are joined in the order of the spaces, and an output
    // listed in two of them comes twice.
    if (!f.Space.Main) continue;
    out.MainOutputs.insert(out.MainOutputs.end(), f.Space.Outputs.begin(), f.Space.Outputs.end());
  }
  return out;
}

// Without a service the function returned is empty, so a caller must test it before calling it.
// Otherwise it shares ownership of the service and reads the rooms afresh at each call, passing an
// error on.
std::function<base::Result<HandoffRooms>()> HandoffRoomsOf(std::shared_ptr<stage::Service> stage) {
  if (!stage) return {};
  return [stage = std::move(stage)]() -> base::Result<HandoffRooms> {
    auto view = stage::Rooms(*stage);
    if (!view) return std::unexpected(view.error());
    return HandoffRoomsFrom(*view);
  };
}

}  // namespace tovanel::stageweb
