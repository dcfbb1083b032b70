#pragma once
// Which socket each source of the band is plugged into: the assignment plan
// (every movable source to the nearest box with room that suits it), the
// records of an assignment, a cable move from the floorplan and a move of
// sources to other sockets, each with the undo that puts it back.
//
//   auto [basis, target, err] = stage::patch::assignTargets(svc, file);
//   auto refs = stage::SourceRefs(file);
//   stage::patch::AssignPlan plan = stage::patch::planAssignWith(basis, target, refs, &spots, keep, false, console);
//   for (auto& r : refs) if (auto it = plan.Ports.find(r.Src); it != plan.Ports.end()) r.Src->Port = it->second;
//
// The operations on the stage service (Assign, Cable, SetPorts, MovePorts)
// load the band file under its edit lock and save it before the lock is let
// go, so an assignment, a cable move and a socket move never overwrite one
// another.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/stage/floor/floorplan.h"
#include "internal/stage/patch/consoleplan.h"
#include "internal/stage/patch/socketboxes.h"
#include "internal/stage/patch/sockets.h"

namespace tovanel::assistant {
struct Model;
}
namespace tovanel::base {
class Logger;
}
namespace tovanel::band {
struct File;
struct Source;
}  // namespace tovanel::band

namespace tovanel::stage {
namespace floor { struct Venue; }
class Service;
struct SrcRef;
}  // namespace tovanel::stage

namespace tovanel::stage::patch {




// Owner → source name → socket text ("" for not plugged in): the undo of an
// assignment or a move, and the requested sockets of a move.
using PortMoves = std::map<std::string, std::map<std::string, std::string>>;

// One source moved between sockets.
struct CableMove {
  std::string Input{};
  int64_t Channel = 0;
  std::string From{};
  std::string To{};
  std::string Words{};

  bool operator==(const CableMove&) const = default;
  static constexpr auto Fields() {
    using M = CableMove;
    return base::Fields(base::Field("input", &M::Input, ""), base::Field("channel", &M::Channel, base::kOmitEmpty, ""),
                        base::Field("from", &M::From, ""), base::Field("to", &M::To, ""),
                        base::Field("words", &M::Words, ""));
  }
};

struct AssignRequest {
  bool Hand = false;  // also move the inputs set by hand, and forget them
};

struct Assigned {
  std::string Basis{};  // "floorplan", "band" or "console"
  std::string Words{};
  std::vector<CableMove> Moves{};
  int64_t Kept = 0;
  std::vector<std::string> Hand{};
  std::vector<std::string> Unplaced{};
  std::vector<std::string> Full{};
  std::vector<std::string> Fallback{};
  std::vector<std::string> Console{};
  PortMoves Undo{};
  std::optional<ConsolePlan> Repatch{};
};

struct CableRequest {
  std::string Player{};
  std::optional<std::vector<std::string>> Inputs{};           // none or empty: all of the player's
  std::string Drop{};                                         // "" for where suggested
  std::optional<std::map<std::string, std::string>> Ports{};  // the put-back form
};

struct Cabled {
  std::vector<CableMove> Moves{};
  CableRequest Undo{};
};

struct MovedPorts {
  std::vector<CableMove> Moves{};
  PortMoves Undo{};
  std::vector<SocketConflict> Conflicts{};
};

void to_json(base::Json& j, const CableMove& v);
void to_json(base::Json& j, const Assigned& v);
void to_json(base::Json& j, const CableRequest& v);
void to_json(base::Json& j, const Cabled& v);
void to_json(base::Json& j, const MovedPorts& v);
// Requests read leniently: keys not listed are ignored; a key of the wrong
// type throws (the web API answers 400).
void from_json(const base::Json& j, AssignRequest& v);
void from_json(const base::Json& j, CableRequest& v);

// ---- The plan ----

// What the plan decided; Ports and OnConsole are keyed by the source inside
// the references handed in.
struct AssignPlan {
  std::map<const band::Source*, std::string> Ports{};
  std::set<const band::Source*> OnConsole{};
  int64_t Kept = 0;
  std::vector<std::string> Hand{};
  std::vector<std::string> Unplaced{};
  std::vector<std::string> Full{};
  std::vector<std::string> Fallback{};
};

// A source's socket may be moved by the plan: none yet, or on A, B, C, AUX
// or LCL.
bool movable(const band::Source& src);
// The socket fits on the drop: its group, one socket (two for stereo, the
// first odd), within the drop's usable sockets, none in used.
bool fitsOn(std::string_view port, const floor::DropPoint& d, bool stereo, const UsedSet& used);

// The plan. basis: "floorplan" measures from the players' spots (may be
// null); keep: the source stays (not asked with moveHand); console: the
// socket the console's channel already takes for the source, or "" (may be
// empty). Changes nothing it is given.
AssignPlan planAssignWith(std::string_view basis, const floor::Floorplan& target, const std::vector<SrcRef>& refs,
                          const std::map<std::string, floor::Point>* spots, const std::function<bool(const SrcRef&)>& keep,
                          bool moveHand, const std::function<std::string(const SrcRef&)>& console);

// ---- Words ----

// "Kick: not plugged in → A1 (stage left) · socket 5"; a stereo source
// going to one socket n shows the pair n, n+1.
std::string moveWords(const floor::Floorplan& fp, const band::Source& src, std::string_view from, std::string_view to);
// "Kick: on A1 · socket 7, as the console has it".
std::string consoleWords(const floor::Floorplan& fp, const band::Source& src, std::string_view socket);
// Sets (or with an empty socket clears) one input's hand-set socket,
// dropping tables left empty.
void setHand(floor::Floorplan& fp, const std::string& band, const std::string& player, const std::string& input,
             const std::string& socket);
// The source counts as set by hand on fp: its socket equals the record's
// entry for this band, owner and name.
bool setByHand(const floor::Floorplan& fp, std::string_view band, std::string_view who, const band::Source& src);

// The console channel (1 to 40) that carries the source of that name: the
// channel given when its strip's name matches, else (unless the name is
// shared by another source of the band) the first that does; 0 for none.
int namedChannel(const assistant::Model& model, std::string_view name, int64_t channel, bool shared = false);

// ---- Moves by hand ----

// The socket text to store for a requested one, or the sentence why not.
base::Result<std::string> checkPort(const band::File& file, std::string_view text, bool stereo);
// Moves the named sources of file (changed in place); boxes name the
// sockets in words.
base::Result<MovedPorts> applyMoves(band::File& file, const std::vector<SocketBox>& boxes, const PortMoves& moves);
// Trimmed, empty names and later duplicates (any case) dropped; none when
// nothing is left.
std::optional<std::vector<std::string>> cleanBuses(const std::vector<std::string>& names);

// The basis sentences.
std::string_view basisWords(std::string_view basis);

// ---- Through the stage service ----

// The basis ("floorplan", "band" or "console") and the drops to fill:
// the current floorplan when it has stage boxes, else the band file's
// boxes, else the console's own inputs. The floorplan read's error only.
std::tuple<std::string, floor::Floorplan, base::Error> assignTargets(const Service& svc, const band::File& file);

// Every movable input to the nearest box with room; with preview nothing
// is saved and no re-patch is planned.
base::Result<Assigned> Assign(const Service& svc, const AssignRequest& req, bool preview);

// Assign's preview (inputs set by hand stay) as it would go with plan in
// place of the current venue's floorplan. Changes nothing.
base::Result<Assigned> assignPreviewOn(const Service& svc, const floor::Floorplan& plan);

// The quiet assignment after a change of band or floorplan: only on a
// floorplan with stage boxes where nobody set a socket by hand; none when
// it did nothing.
base::Result<std::optional<Assigned>> AssignFresh(const Service& svc);

// AssignFresh as a change of where the band's inputs could go asks for it
// (why says which, for the log): nothing while the rack is locked or
// without a service. The assignment, or null when none was made; a failure
// is only logged ("admin: assigning inputs to the nearest box"), so the
// change that asked for it still stands.
base::Json AutoAssign(const Service* svc, const std::shared_ptr<base::Logger>& log, std::string_view why);

// The console's socket for a source on a stage box, as the assignment's
// console rule; empty without a change service or state cache. With refs
// (the band's sources), a name two of them share is looked for only on the
// source's own channel.
std::function<std::string(const SrcRef&)> consolePatch(const Service& svc, const std::vector<SrcRef>* refs = nullptr);

// How many of file's sources are set by hand on the current venue's
// floorplan.
int64_t handCount(const Service& svc, const band::File& file);

// Puts sockets back: player → input → socket ("" unplugs). With moved,
// fills it with each new socket → the socket it replaced (a re-patch's
// follow map), for the inputs that moved from one socket to another.
base::Error SetPorts(const Service& svc, const std::map<std::string, std::map<std::string, std::string>>& undo,
                     std::map<std::string, std::string>* moved = nullptr);

// Cables a player's inputs from the floorplan, or puts them back.
base::Result<Cabled> Cable(const Service& svc, const CableRequest& req, bool preview);

// Moves sources to the sockets asked; the moved ones count as set by hand.
base::Result<MovedPorts> MovePorts(const Service& svc,
                                   const std::map<std::string, std::map<std::string, std::string>>& moves,
                                   bool preview);

// What the console must change so every channel follows its source's
// socket; follow: socket now → socket before. A channel still on the
// socket before takes its 48 V (on or off) and gain to the new one; no
// other 48 V changes, whatever the band file asks. Only the load's error.
base::Result<ConsolePlan> Repatch(const Service& svc, const std::map<std::string, std::string>& follow);
// Repatch's steps, changes and warnings on a band file and console values
// the caller holds already, before the shared-socket check and the token
// (the floorplan view counts the patch steps beside conflicts of its own).
ConsolePlan repatchSteps(const Service& svc, band::File& file, const assistant::Values& values,
                         const std::map<std::string, std::string>& follow);

// handCount for a caller that holds the current venue already (none: no
// current venue).
int64_t handCountIn(const band::File& file, const floor::Venue* venue);

}  // namespace tovanel::stage::patch
