#pragma once
// Which stage box carries a socket, what state a source's cable is in, and
// where to plug a source in: the nearest box with room that suits it, with
// wireless receivers kept together. All read a floorplan value the caller
// holds (stored drops, then the console's own input drops in Wing) and
// change nothing.
//
//   auto hit = stage::patch::dropFor(fp, "A.21");          // the box, socket 5 on it
//   auto where = stage::patch::suggest(fp, refs, src, stage::floor::playerAt(file, fp, who));
//   if (where) port = where->Socket;

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/stage/floor/floorplan.h"
#include "internal/stage/patch/sockets.h"

namespace tovanel::band {
struct File;
struct Source;
}  // namespace tovanel::band

namespace tovanel::stage {
struct SrcRef;
}  // namespace tovanel::stage

namespace tovanel::stage::patch {


// The floorplan's stored drops in their order, then its console drops:
// every first-in-order choice and every tie follows this list.
std::vector<floor::DropPoint> candidates(const floor::Floorplan& fp);

// The drop that carries a socket and the socket's place on it, from 1.
struct DropHit {
  floor::DropPoint Drop{};
  int64_t Position = 0;
  bool Found = false;
};
// Only the first socket of a pair or range is looked up; the place is not
// held against the box model's input count.
DropHit dropFor(const floor::Floorplan& fp, std::string_view socket);

// A socket's cable in one word: "drop", "console", "place-wing", "none" or
// "other"; the drop and place only for "drop" and "console".
struct Cabling {
  std::string State{};
  floor::DropPoint Drop{};
  int64_t Position = 0;
};
Cabling cabling(const floor::Floorplan& fp, std::string_view socket);

// The console's aux inputs take line sources only: present, no phantom
// power, and a kind of "e-drum", "modeler", "keyboard" or "playback".
// Drops on every other group take anything.
bool auxTakes(const floor::DropPoint& d, const band::Source* src);

// A drop and a socket (or odd-even pair) on it.
struct Pick {
  floor::DropPoint Drop{};
  std::string Socket{};
};
// The drop nearest to at, by use rank for the source first, with a free
// socket that suits it; drops without a position are left out.
std::optional<Pick> nearest(const floor::Floorplan& fp, floor::Point at, const UsedSet& used, const band::Source& src);
// Where a suggestion plugs src in (its own sockets count as free): a
// wireless source first on drops meant for receivers, then on stage-input
// drops that already hold one, most receivers first; otherwise the nearest
// to the player's spot. None without a spot for a wired source.
std::optional<Pick> suggest(const floor::Floorplan& fp, const std::vector<SrcRef>& refs, const band::Source& src,
                            std::optional<floor::Point> spot);

// No cable run reaches the socket: for a socket name, its cabling is
// "none"; otherwise whether the text is empty.
bool uncabled(const floor::Floorplan& fp, std::string_view socket);
// Of sources that need no cable (noCable), the installed ones rather than
// the wireless ones.
bool isInstalled(std::string_view role, const band::Source& src);

// How many sockets a group has on this setup: 24 LCL, 8 AUX, 48 USB; for
// A, B and C the highest last channel of the band file's boxes on that
// port, 48 without one; 0 (no size) for any other group.
int64_t groupSize(const band::File& file, std::string_view group);

}  // namespace tovanel::stage::patch
