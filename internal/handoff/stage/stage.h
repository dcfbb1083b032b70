#pragma once
// What a handoff link is on this stage: the channels the engineer may hand
// over, the rooms as the phone pages read them, a volunteer mix's groups
// and grant, the meters of a link, a balance tap's rebalance, a room link
// for a helper, the tech of the service plans and whether a room's page is
// open, and the journal entries a link made.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/handoff/handoff.h"
#include "internal/handoff/rules.h"

namespace tovanel::stage {
class Service;
namespace views { struct View; }
namespace rooms { struct RoomsView; }
namespace volunteer { struct GroupsView; }
namespace levels { struct RebalanceRequest; }
namespace rooms { struct RoomOutputList; }
}  // namespace tovanel::stage
namespace tovanel::band {
struct File;
}
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::assistant {
class Journal;
struct Entry;
struct Model;
}  // namespace tovanel::assistant

namespace tovanel::handoff::stage {

// The console's rooms as the handoff pages read them: which mixes feed
// which rooms, the parts each room hears, and which is the main room.
struct HandoffRooms {
  struct Part {
    std::string Key{};
    std::string Label{};
    std::vector<std::string> Members{};  // channel paths
    double LevelDB = 0;
    std::string Words{};
  };
  struct Room {
    std::string Path{};  // the mix: "/mtx/3"
    std::vector<Part> Parts{};
    std::vector<std::string> Feeds{};  // the paths of what feeds it
  };
  std::vector<Room> Rooms{}, House{}, Stream{};
  std::string MainRoom{};
  std::vector<std::string> MainOutputs{};  // the outputs of the spaces marked main
};

// The handoff pages' part of the rooms view: every room, house and stream
// output with its parts, the main room, and the outputs of the spaces
// marked main.
HandoffRooms HandoffRoomsFrom(const tovanel::stage::rooms::RoomsView& view);
// The rooms read afresh from the stage service on each call; unset without
// one.
std::function<base::Result<HandoffRooms>()> HandoffRoomsOf(std::shared_ptr<tovanel::stage::Service> stage);

// Whether the output path feeds the main room.
bool MainRoomOutput(const HandoffRooms& view, std::string_view room, std::string_view path);

// One channel the engineer may hand over.
struct HandoffChoice {
  std::string Path{}, Label{}, Who{};
  bool Mic = false;
  double Fader = 0;
  bool Muted = false;
  // Whether Fader and Muted are the console's, read; a strip not read yet
  // says 0 dB, which a link must never start from.
  bool Read = false;
};
base::Json ChoiceJSON(const HandoffChoice& c);
// The lowest a fader goes: −∞, off.
inline constexpr double kFaderOff = -144;
// Whether the fader is at −∞, from where the window of a link's Louder and
// Quieter reaches nothing that is heard.
bool AtOff(double fader_db);

struct HandoffChoices {
  std::vector<HandoffChoice> Channels{};
  HandoffChoice Main{};
  std::vector<std::string> People{};
};

// The channels on offer from the stage's people and playback (view, may be
// null), the tech of the band file (may be null) and the console's other
// named channels and aux inputs; locked(path) is why a path is locked, ""
// when it is not.
HandoffChoices ChoicesOf(const tovanel::stage::views::View* view, const band::File* file, const assistant::Model& model,
                         const std::function<std::string(std::string_view)>& locked);

// The name under the "Tech" role (any case) of the earliest service dated
// today or later that names one; "" without plans.
std::string PlanTech(serviceplan::Store* plans, base::Time now);

// Whether a room's page works now: "" and the end of the service window
// when open, else the closed message.
struct RoomOpenAnswer {
  std::string Closed{};
  base::Time Until{};
};
RoomOpenAnswer RoomOpen(bool room_qr, std::string_view edition, serviceplan::Store* plans, base::Time now);

// The journal entries made through the link and still standing, newest
// first; the walk stops at the link's creation, and after at least want
// entries when want > 0.
std::vector<assistant::Entry> LinkEntries(const assistant::Journal& journal, const Link& l, size_t want = 0);

// ---- Volunteer mixes and balance on a phone ----

// The groups of a link as its phone shows them: each group's mean offset
// from its bases and whether Less and More still do something, settled
// against the other groups; its members' offsets; its channels' labels from
// the view of the link's mix (null: none read). Never absent: [] for a mix
// link without a mix.
base::Json HandoffGroups(const Link& l, const tovanel::stage::volunteer::GroupsView* view,
                         const std::function<std::optional<double>(std::string_view path)>& cached);

// The meter table of a link, meter key to its channels ascending: a mix
// link's groups from the view of its mix, an usher's, helper's or
// livestream's levels and parts from the rooms. Either may be null.
base::Json HandoffMeterTable(const Link& l, const tovanel::stage::volunteer::GroupsView* groups, const HandoffRooms* rooms);

// The rebalance of a tap on a level of a balance set, filled from the grant;
// no token and no reason (the plan's).
tovanel::stage::levels::RebalanceRequest BalanceRequest(const Link& l, const Level& level, int dir, const std::string& actor);

// The steps of a volunteer mix's taps: a group's and the master's, in dB.
inline constexpr double kGroupStep = 3;
inline constexpr double kMasterStep = 2;

struct MixGrantMade {
  std::vector<std::string> Missing{};  // keys the view has no group for, in order
};
// The grant of a volunteer's mix link from the view of its mix; value(path)
// is the model's number there (none: 0 dB; -90 dB and below: -30 dB).
MixGrantMade MixGrant(const tovanel::stage::volunteer::GroupsView& view, const std::function<std::optional<double>(std::string_view)>& value,
                      const MixAsk& ask, Grant& out);

// Whether a volunteer's mix link no longer moves its mix as the view of
// that mix has it: made before the groups were buses, or a group it holds
// moves now by levels the link wasn't given (its own bus, set up since), or
// a part it was given is no part any more. Its taps are refused until it is
// shared again. False for any other link and for a view of another mix.
bool MixLinkOutOfDate(const Link& l, const tovanel::stage::volunteer::GroupsView& view);

// The names of the links, in their order, that still move the view's mix
// now and that the view's group-bus set-up would leave out of date.
std::vector<std::string> SetupBreaks(tovanel::stage::Service& svc, const tovanel::stage::volunteer::GroupsView& view,
                                     const std::vector<Link>& links);

// ---- Room links for helpers ----

// What a room link is asked for.
struct HelperAsk {
  std::string Kind{}, Path{}, Space{}, Name{}, Pin{};
};
// The link to hand to the store with its PIN, or the refusal (status and
// sentence; RoomQR false when room QR pages are off) when Status is not 200.
struct HelperMade {
  int Status = 200;
  std::string Error{};
  std::optional<bool> RoomQR{};
  handoff::Link Link{};
  std::string Pin{};
};
// The edition's words a refusal names the crew by: who a show is handed to
// ("a volunteer") and the page it is handed on ("Go Live").
struct CrewWords {
  std::string HandedTo{}, Panel{};
};
// A room link from the rooms view: the room found by kind, space or path,
// its label, and the grant of its kind. outputs(space) is the rooms
// service's frame of a space; room_qr whether room QR pages are on.
HelperMade HelperLink(const tovanel::stage::rooms::RoomsView& view,
                      const std::function<base::Result<tovanel::stage::rooms::RoomOutputList>(std::string_view space)>& outputs,
                      const HelperAsk& ask, bool room_qr, const CrewWords& crew);

}  // namespace tovanel::handoff::stage
