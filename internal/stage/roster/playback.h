#pragma once
// Playback channels one at a time: a click, cues or backing tracks added to
// the band's playback rig with a checked socket, a console channel and a
// starting treatment, and the free inputs a new channel could take.
//
//   auto added = stage::roster::AddPlayback(svc, {.Name = "CLICK", .Port = "usb.3"}, true);  // a preview
//   auto free = stage::roster::FreeInputs(svc, true, {});  // USB.1-2, USB.3-4, ... twelve per group at most
//
// Taking a playback channel away is a removal (removal.h, owner "Playback").

#include <string>
#include <string_view>
#include <vector>

#include "internal/band/file.h"
#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/stage/patch/assign.h"

namespace tovanel::stage {
class Service;
}  // namespace tovanel::stage

namespace tovanel::stage::roster {

struct Added;


struct PlaybackAdd {
  std::string Name{};
  bool Stereo = false;
  std::string Port{};  // empty: the next free input
  std::vector<std::string> Buses{};
  patch::PortMoves Moves{};  // other sources' sockets moved at the same time
};

// One free input, or a free odd-even pair.
struct FreeInput {
  std::string Port{};
  std::string Group{};

  bool operator==(const FreeInput&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("port", &FreeInput::Port, ""), base::Field("group", &FreeInput::Group, ""));
  }
};

void from_json(const base::Json& j, PlaybackAdd& v);
void to_json(base::Json& j, const FreeInput& v);

// The socket group most of the rig's channels use (of equals, the first to
// get there); "LCL" without a rig or a readable socket.
std::string playbackGroup(const band::File& file);
// Where a new playback rig stands: a metre in from the stage-left side and
// from the back, to a tenth of a metre, assumed.
band::Position playbackSpot(const band::File& file);
// The number of characters of a text (not bytes).
size_t nameLength(std::string_view s);
// The name of the first musician's or playback source called name (any
// case), or "". The venue's mics are not looked at.
std::string takenName(const band::File& file, std::string_view name);

// Adds one playback channel, placing the playback rig the first time.
base::Result<Added> AddPlayback(const Service& svc, const PlaybackAdd& req, bool preview);

// The free inputs a new playback channel could take, twelve per group at
// most; except: sources whose own sockets count as free.
base::Result<std::vector<FreeInput>> FreeInputs(const Service& svc, bool stereo,
                                                const std::vector<std::string>& except);

}  // namespace tovanel::stage::roster
