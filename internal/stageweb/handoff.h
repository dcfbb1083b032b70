#pragma once
// The handoff routes: the engineer's side under /api/handoff and the
// phone's side, the page /h/{token} with its state (GET /api/h/{token}), its
// taps (POST /api/h/{token}/do) and its direct address. The composition root
// puts the group in its list of features:
//
//   stageweb::HandoffPages hp{.Stage = stage_service, .RoomQR = [s] { return s->RoomQROn(); },
//                             .Rooms = stageweb::HandoffRoomsOf(stage_service)};
//   routes.push_back(stageweb::HandoffRoutes(hp, web));
//
// The links live in the run's handoff store (Web::Handoffs);
// every console change goes through a copy of the stage's change service
// acting as the link's person, as one journal entry. The handlers hold no
// lock of their own: the store, the throttle, the journal and the alert box
// guard themselves. The show's own collaborators (the cue list, the
// announcement, the line-up, the rooms view, the meters) are optional: a
// page without one gets no card for it and its taps are refused in words.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/handoff/handoff.h"
#include "internal/handoff/rules.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::base {
class Clock;
}
namespace tovanel::stage {
class Service;
struct View;
struct RoomsView;
struct GroupsView;
struct GroupStep;
struct PlannedStep;
struct RebalanceRequest;
struct Planned;
struct RoomStep;
struct RoomOutputList;
}
namespace tovanel::band {
struct File;
}
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::handoff {
struct Link;
struct Level;
struct Mute;
struct Grant;
}  // namespace tovanel::handoff
namespace tovanel::assistant {
class Journal;
struct Entry;
struct Model;
}  // namespace tovanel::assistant
namespace tovanel::admin {
struct Crew;
}
namespace tovanel::texting {
class Sender;
}

namespace tovanel::stageweb {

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

// The handoff pages' part of the rooms view (rooms.cpp): every room, house
// and stream output with its parts, the main room, and the outputs of the
// spaces marked main.
HandoffRooms HandoffRoomsFrom(const stage::RoomsView& view);
// HandoffPages::Rooms read afresh from the stage service on each call;
// unset without one.
std::function<base::Result<HandoffRooms>()> HandoffRoomsOf(std::shared_ptr<stage::Service> stage);

// The cue list as a phone's GO and Back reach it.
struct HandoffCues {
  struct Status {
    std::vector<std::string> Names{};  // the cues, in order
    int Next = 0;                      // the index GO runs
    bool Playing = false;
  };
  std::function<Status()> Now{};
  // Runs the next cue as who; the cue's name, or the error.
  std::function<base::Result<std::string>(std::stop_token, std::string_view who)> Go{};
  std::function<base::Error()> Back{};
  std::function<void()> FinishPlaying{};
};

// The refusal of a cue marked loud, which the band runs.
inline const base::Error ErrLoudCue = base::NewError("this macro is marked loud: confirm to run it");
// The refusal of an announcement whose mic is not chosen yet.
inline const base::Error ErrNoAnnounceMic = base::NewError("the announcement mic isn't set up yet: ask the sound tech");

struct HandoffPages {
  std::shared_ptr<stage::Service> Stage;  // absent: handing off is not available
  // ui.room_qr: whether room pages work at all; unset: off.
  std::function<bool()> RoomQR{};
  // The rooms view; unset: none (no parts to balance, no main room known).
  std::function<base::Result<HandoffRooms>()> Rooms{};
  // The cue list; unset: none.
  std::optional<HandoffCues> Cues{};
  // Starts or ends the announcement as who: the journal entry's id, or none
  // when it already was so. Unset: no announcement mic.
  std::function<base::Result<std::optional<int64_t>>(std::stop_token, bool on, std::string_view who)> Announce{};
  // The announcement's state {ready, on, mic}; unset: not ready.
  std::function<base::Json()> AnnounceState{};
  // Marks the act on or off stage as who; the line-up's acts (id, name).
  // Unset: there is no line-up.
  std::function<base::Result<std::vector<std::pair<std::string, std::string>>>(std::string_view act, bool on,
                                                                               std::string_view who)>
      MarkOnStage{};
  // The stage day's schedule; unset: an empty one.
  std::function<base::Json()> Schedule{};
  // The planners a balance, part or group tap asks before anything is
  // applied; unset: the stage service's own (tests put plans of their own).
  std::function<stage::Planned(const stage::RebalanceRequest&)> PlanRebalance{};
  std::function<stage::RoomStep(std::string_view mix, std::string_view part, int steps)> PlanRoomHears{};
  std::function<stage::PlannedStep(const stage::GroupStep&)> PlanGroupStep{};
  // The texts that hand a show to a phone; unset: none.
  std::shared_ptr<texting::Sender> Texter{};
  // Switches the rack lock on or off and answers whether it is locked now;
  // unset: there is no rack lock.
  std::function<bool(bool on)> LockRack{};
  // The announcement mic's console path as the line-up names it; unset or
  // "": none chosen.
  std::function<std::string()> AnnounceMic{};
  base::Clock* clock = nullptr;  // the system clock when null
};

// The handoff routes, and the phone-link check with the start of the
// phone-only listener that the engineer's page asks before it shows a link.
admin::RouteGroup HandoffRoutes(HandoffPages pages, Web web);

// ---- What the handlers decide, for their tests ----

// One channel the engineer may hand over.
struct HandoffChoice {
  std::string Path{}, Label{}, Who{};
  bool Mic = false;
  double Fader = 0;
  bool Muted = false;
};
base::Json ChoiceJSON(const HandoffChoice& c);

struct HandoffChoices {
  std::vector<HandoffChoice> Channels{};
  HandoffChoice Main{};
  std::vector<std::string> People{};
};

// The channels on offer from the stage's people and playback (view, may be
// null), the tech of the band file (may be null) and the console's other
// named channels and aux inputs; locked(path) is why a path is locked, ""
// when it is not.
HandoffChoices ChoicesOf(const stage::View* view, const band::File* file, const assistant::Model& model,
                         const std::function<std::string(std::string_view)>& locked);

// The text as a QR code at level M, 8 pixels a module, as a PNG.
base::Result<std::string> QRPNG(std::string_view text);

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

// The name a request's changes are logged under: a paired phone's session
// name (even when empty), else a Basic user other than "admin", else "".
std::string ByName(const httpd::Request& r);

// Whether the output path feeds the main room.
bool MainRoomOutput(const HandoffRooms& view, std::string_view room, std::string_view path);

// The journal entries made through the link and still standing, newest
// first; the walk stops at the link's creation, and after at least want
// entries when want > 0.
std::vector<assistant::Entry> LinkEntries(const assistant::Journal& journal, const handoff::Link& l, size_t want = 0);

// ---- Volunteer mixes and balance on a phone ----

// The groups of a link as its phone shows them: each group's mean offset
// from its bases and whether Less and More still do something, settled
// against the other groups; its members' offsets; its channels' labels from
// the view of the link's mix (null: none read). Never absent: [] for a mix
// link without a mix.
base::Json HandoffGroups(const handoff::Link& l, const stage::GroupsView* view,
                         const std::function<std::optional<double>(std::string_view path)>& cached);

// The meter table of a link, meter key to its channels ascending: a mix
// link's groups from the view of its mix, an usher's, helper's or
// livestream's levels and parts from the rooms. Either may be null.
base::Json HandoffMeterTable(const handoff::Link& l, const stage::GroupsView* groups, const HandoffRooms* rooms);

// The rebalance of a tap on a level of a balance set, filled from the grant;
// no token and no reason (the plan's).
stage::RebalanceRequest BalanceRequest(const handoff::Link& l, const handoff::Level& level, int dir,
                                       const std::string& actor);

struct MixGrantMade {
  std::vector<std::string> Missing{};  // keys the view has no group for, in order
};
// The grant of a volunteer's mix link from the view of its mix; value(path)
// is the model's number there (none: 0 dB; -90 dB and below: -30 dB).
MixGrantMade MixGrant(const stage::GroupsView& view, const std::function<std::optional<double>(std::string_view)>& value,
                      const handoff::MixAsk& ask, handoff::Grant& out);
// ---- Room links for helpers ----

// What a room link is asked for.
struct HelperAsk {
  std::string Kind{}, Path{}, Space{}, Name{}, Pin{};
};
// The link to hand to the store with its PIN, or the refusal (status and
// body) when Status is not 200.
struct HelperMade {
  int Status = 200;
  base::Json Refusal{};
  handoff::Link Link{};
  std::string Pin{};
};
// A room link from the rooms view: the room found by kind, space or path,
// its label, and the grant of its kind. outputs(space) is the rooms
// service's frame of a space; room_qr whether room QR pages are on; crew the
// edition's words.
HelperMade HelperLink(const stage::RoomsView& view,
                      const std::function<base::Result<stage::RoomOutputList>(std::string_view space)>& outputs,
                      const HelperAsk& ask, bool room_qr, const admin::Crew& crew);

}  // namespace tovanel::stageweb
