#pragma once
// The handoff routes: the engineer's side under /api/handoff and
// /api/groups, and the phone's side, the page /h/{token} with its state
// (GET /api/h/{token}), its taps (POST /api/h/{token}/do), its meters and
// its direct address. The composition root puts the group in its list of
// features:
//
//   f.push_back(handoff::web::Register({.Stage = stage_service,
//                                       .Rooms = handoff::HandoffRoomsOf(stage_service),
//                                       .Handoffs = links, ...}));
//
// The links live in the run's handoff store (Context::Handoffs); every
// console change goes through a copy of the stage's change service acting
// as the link's person, as one journal entry. The handlers hold no lock of
// their own: the store, the throttle, the journal and the alert box guard
// themselves. The show's own collaborators (the cue list, the announcement,
// the line-up, the rooms view, the meters) are optional: a page without one
// gets no card for it and its taps are refused in words.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/banners.h"
#include "internal/admin/kit/reach.h"
#include "internal/admin/kit/routes.h"
#include "internal/admin/kit/tries.h"
#include "internal/admin/kit/webside.h"
#include "internal/alerts/alerts.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/handoff/handoff.h"
#include "internal/handoff/stage/stage.h"
#include "internal/phones/phone_links.h"
#include "internal/phones/phones.h"
#include "internal/settings/current.h"

namespace tovanel::base {
class Clock;
class Logger;
}  // namespace tovanel::base
namespace tovanel::stage {
class Service;
namespace volunteer { struct GroupStep; }
namespace volunteer { struct PlannedStep; }
namespace levels { struct RebalanceRequest; }
namespace rebalance { struct Planned; }
namespace rooms { struct RoomStep; }
}  // namespace tovanel::stage
namespace tovanel::serviceplan {
class Store;
}
namespace tovanel::handoff {
class Store;
namespace stage { class Taps; }
}
namespace tovanel::state {
class Cache;
}
namespace tovanel::monitor {
class Monitor;
}
namespace tovanel::texting {
class Sender;
}
namespace tovanel::httpd {
class Request;
class ResponseWriter;
}

namespace tovanel::handoff::web {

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
// The refusal of an announcement whose mic is not chosen yet (the handoff
// core's own sentinel, so the engine that refuses needs no web part).
inline const base::Error& ErrNoAnnounceMic = handoff::ErrNoAnnounceMic;

// The web side (its log, the phones, the console watch, the links, the
// stores) is the server's one, shared with the stage rooms.
struct Announced {
  std::optional<int64_t> Entry{};  // none when the announcement already was so
  std::string Warning{};           // what the console or the disk left unsure; empty when confirmed
};

// The rack after a switch of its lock: whether it is locked, and why the
// switch wasn't kept (empty when it was).
struct RackLock {
  bool Locked = false;
  base::Error Error{};
};

struct Context : admin::kit::WebSide {
  std::shared_ptr<tovanel::stage::Service> Stage;  // absent: handing off is not available
  // ui.room_qr: whether room pages work at all; unset: off.
  std::function<bool()> RoomQR{};
  // The rooms view; unset: none (no parts to balance, no main room known).
  std::function<base::Result<stage::HandoffRooms>()> Rooms{};
  // The cue list; unset: none.
  std::optional<HandoffCues> Cues{};
  // Starts or ends the announcement as who: made, with the journal entry's
  // id (none when it already was so) and what the console or the disk left
  // unsure. Unset: no announcement mic.
  std::function<base::Result<Announced>(std::stop_token, bool on, std::string_view who)> Announce{};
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
  std::function<tovanel::stage::rebalance::Planned(const tovanel::stage::levels::RebalanceRequest&)> PlanRebalance{};
  std::function<tovanel::stage::rooms::RoomStep(std::string_view mix, std::string_view part, int steps)> PlanRoomHears{};
  std::function<tovanel::stage::volunteer::PlannedStep(const tovanel::stage::volunteer::GroupStep&)> PlanGroupStep{};
  // What the phone's taps write on the console and take back, and the
  // Feedback! presses carried out; absent: made over Stage.
  std::shared_ptr<stage::Taps> Taps{};
  // The texts that hand a show to a phone; unset: none.
  std::shared_ptr<texting::Sender> Texter{};
  // Switches the rack lock on or off and answers whether it is locked now,
  // with why the switch couldn't be kept (a full disk) when it wasn't: the
  // rack then stays as it was, which may be locked already. Unset: there is
  // no rack lock.
  std::function<RackLock(bool on)> LockRack{};
  // Whether a hand-off would lock the rack, asked without locking it, so
  // the dialog promises only what happens; unset: whenever LockRack is set.
  std::function<bool()> CanLockRack{};
  // The announcement mic's console path as the line-up names it; unset or
  // "": none chosen.
  std::function<std::string()> AnnounceMic{};
  base::Clock* clock = nullptr;  // the system clock when null
};

// The handoff routes, and the phone-link check with the start of the
// phone-only listener that the engineer's page asks before it shows a link.
admin::kit::RouteGroup Register(Context c);

// The text as a QR code at level M, 8 pixels a module, as a PNG.
base::Result<std::string> QRPNG(std::string_view text);

// The name a request's changes are logged under: a paired phone's session
// name (even when empty), else a Basic user other than "admin", else "".
std::string ByName(const httpd::Request& r);

// The valid link of the request's {token}, checked as every phone page of
// a link checks it: failed tries throttled per client address (429), 404
// "not available" without the store or the stage's change service, and for
// an unknown, ended or taken-back link 404 with the error, gone and whom to
// ask. None once that refusal is written.
std::optional<handoff::Link> Resolve(const Context& c, httpd::ResponseWriter& w, httpd::Request& r);

}  // namespace tovanel::handoff::web
