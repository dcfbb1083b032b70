#pragma once
// The physical view of the band's input sockets: the boxes that offer them
// (the console's own inputs, the stage boxes, USB audio, and a loose box
// for each group of sockets that sources use though no box offers them),
// the words that name a socket by its box, and the sockets that more than
// one source uses.
//
//   auto boxes = stage::patch::socketBoxesFor(svc, file);
//   auto conflicts = stage::patch::conflictsIn(&file, boxes);
//   note = stage::patch::ConflictWords(conflicts);  // "1 conflict remains: Vocal and Guitar are both on A1 socket 5"
//
// Every page that shows sockets reads these same boxes and conflicts, so a
// conflict on one page is the conflict on every other. Nothing here writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::band {
struct File;
struct Source;
}  // namespace tovanel::band

namespace tovanel::stage {
class Service;
namespace floor { struct Floorplan; }
namespace floor { struct ConsoleModel; }
}  // namespace tovanel::stage

namespace tovanel::stage::patch {



// One box of input sockets: the sockets First to First + Count - 1 of
// Group. People read a socket's place on its box (n - First + 1), not n.
struct SocketBox {
  std::string ID{};     // "wing", "wing-aux", "usb", a drop's id, "box-<name>", "loose-<group>"
  std::string Label{};  // what people read
  std::string Kind{};   // "console", "aux", "box", "usb" or "other"
  std::string Group{};
  int64_t First = 0;
  int64_t Count = 0;
  std::string Unit{};   // one socket: "socket", "aux input", "channel" or "input"
  std::string Model{};
  std::string Where{};
  std::string Use{};    // the drop's use: "", "wireless" or "none"
  bool Phantom = false;
  bool Line = false;    // line-level channels of a computer

  bool operator==(const SocketBox&) const = default;
  static constexpr auto Fields() {
    using B = SocketBox;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("id", &B::ID, ""), base::Field("label", &B::Label, ""),
                        base::Field("kind", &B::Kind, ""), base::Field("group", &B::Group, ""),
                        base::Field("first", &B::First, ""), base::Field("count", &B::Count, ""),
                        base::Field("unit", &B::Unit, ""), base::Field("model", &B::Model, o, ""),
                        base::Field("where", &B::Where, o, ""), base::Field("use", &B::Use, o, ""),
                        base::Field("phantom", &B::Phantom, ""), base::Field("line", &B::Line, o, ""));
  }
};

// One source and its socket.
struct SocketSource {
  std::string Who{};   // "Venue mics", "Playback" or the musician
  std::string Name{};
  std::string Port{};  // as stored
  std::string Kind{};
  bool Stereo = false;    // stereo, or on a pair
  bool Phantom = false;
  bool Wireless = false;  // needs no cable run

  bool operator==(const SocketSource&) const = default;
  static constexpr auto Fields() {
    using S = SocketSource;
    constexpr auto o = base::kOmitEmpty;
    return base::Fields(base::Field("who", &S::Who, ""), base::Field("name", &S::Name, ""),
                        base::Field("port", &S::Port, o, ""), base::Field("kind", &S::Kind, o, ""),
                        base::Field("stereo", &S::Stereo, o, ""), base::Field("phantom", &S::Phantom, o, ""),
                        base::Field("wireless", &S::Wireless, o, ""));
  }
};

struct SocketUser {
  std::string Who{};
  std::string Name{};

  bool operator==(const SocketUser&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("who", &SocketUser::Who, ""), base::Field("name", &SocketUser::Name, ""));
  }
};

// Sockets shared by one set of sources.
struct SocketConflict {
  std::string Port{};   // the first shared socket, or the pair when two neighbours are shared
  std::string Words{};  // where, in words
  std::vector<SocketUser> Sources{};

  bool operator==(const SocketConflict&) const = default;
  static constexpr auto Fields() {
    return base::Fields(base::Field("port", &SocketConflict::Port, ""),
                        base::Field("words", &SocketConflict::Words, ""),
                        base::Field("sources", &SocketConflict::Sources, ""));
  }
};

// The sockets page.
struct SocketMap {
  std::vector<SocketBox> Boxes{};
  std::vector<SocketSource> Sources{};
  std::vector<SocketConflict> Conflicts{};

  static constexpr auto Fields() {
    return base::Fields(base::Field("boxes", &SocketMap::Boxes, ""), base::Field("sources", &SocketMap::Sources, ""),
                        base::Field("conflicts", &SocketMap::Conflicts, ""));
  }
};

void to_json(base::Json& j, const SocketBox& v);
void to_json(base::Json& j, const SocketSource& v);
void to_json(base::Json& j, const SocketUser& v);
void to_json(base::Json& j, const SocketConflict& v);
void to_json(base::Json& j, const SocketMap& v);

// The boxes of a setup, in order: the console's local inputs, its aux
// inputs, the stage boxes (the floorplan's stored drops when it has any,
// else the band file's), USB audio, then with a band file the loose boxes.
// file and fp may be null.
std::vector<SocketBox> socketBoxes(const band::File* file, const floor::Floorplan* fp, const floor::ConsoleModel& model);

// A socket or pair by its box: "A1 socket 5", "WING aux inputs 1–2"; on no
// box the plug words (PlugWords); a text that names no socket unchanged.
std::string pickWords(const std::vector<SocketBox>& boxes, std::string_view socket);

// The sockets more than one source uses, grouped by the set of sources and
// in socket order; empty without a file.
std::vector<SocketConflict> conflictsIn(const band::File* file, const std::vector<SocketBox>& boxes);

// "Vocal and Guitar", "Vocal, Guitar and Bass".
std::string conflictNames(const SocketConflict& c);
// "1 conflict remains: Vocal and Guitar are both on A1 socket 5"; "" for none.
std::string ConflictWords(const std::vector<SocketConflict>& conflicts);
// The first conflict with that source (owner and name in any case).
std::optional<SocketConflict> inConflict(const std::vector<SocketConflict>& conflicts, std::string_view who,
                                         std::string_view name);

// The source needs no stage cable for an owner of that role: its wireless
// switch when set, else wireless by its words or plugged into the console
// itself.
bool noCable(std::string_view role, const band::Source& src);

// The sockets page of the band file in use: the boxes, every source with
// its socket, the shared sockets. The load's error unchanged.
base::Result<SocketMap> Sockets(const Service& svc);

// The socket boxes of the current venue's floorplan (none when it cannot
// be had) and console, with file's loose sockets.
std::vector<SocketBox> socketBoxesFor(const Service& svc, const band::File& file);

}  // namespace tovanel::stage::patch
