#pragma once
// The guided ring-out's routes: the mics that can be rung out, a session on
// one of them into the mains or its singer's own monitor mix, the page's
// heartbeat, a spot, raise, STOP, unmute and finish, and the plan made from a
// finished ring-out with its apply (notches through the guard, the level
// through the change service).
//
//   auto ro = feedback::web::NewRingOutSlot([=] { ... a RingOutSession ... });
//   core.Closers.push_back([ro] { ro->Close(); });   // with the server
//   routes.push_back(feedback::web::RegisterRingOut({.Guard = ..., .Stage = ..., .Slot = ro, ...}));
//
// The controller is made the first time any of these routes runs, under its
// slot's lock, so two first requests make one; the server's composition
// root owns the slot and hands it in.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/feedback/feedback.h"
#include "internal/feedback/records.h"
#include "internal/feedback/ringmap.h"
#include "internal/feedback/web/web.h"

namespace tovanel::stage {
class Service;
}
namespace tovanel::feedback {
class RingOutSession;
}

namespace tovanel::feedback::web {

inline constexpr std::string_view kNeedsRingOut =
    "ringing out needs the feedback guard, the assistant and a band (all on by default)";

// The ring-out controller as the routes drive it; RingOutSession is the
// real one (ControllerOf), a test hands its own.
class Controller {
 public:
  virtual ~Controller() = default;
  virtual base::Result<RingOutState> StartOn(const assistant::Context& ctx, int64_t ch, std::string_view target,
                                             std::string_view target_name, std::vector<RingSpot> spots) = 0;
  virtual std::optional<RingOutState> State(bool beat) = 0;
  virtual base::Result<RingOutState> Select(int64_t spot) = 0;
  virtual base::Result<RingOutState> RaiseNow() = 0;
  virtual std::pair<RingOutState, base::Error> Stop() = 0;
  virtual base::Result<RingOutState> Unmute() = 0;
  virtual std::pair<std::optional<RingOutState>, base::Error> Finish(const assistant::Context& ctx) = 0;
  virtual void Forget() = 0;
  virtual void Close() = 0;
};

std::shared_ptr<Controller> ControllerOf(std::shared_ptr<feedback::RingOutSession> session);

// One server's controller: made on first use, closed with the server; a
// closed slot makes none again.
class RingOutSlot {
 public:
  explicit RingOutSlot(std::function<std::shared_ptr<Controller>()> make) : make_(std::move(make)) {}
  // The controller, made now when it is the first use; none once closed or
  // when there is nothing to make it from.
  std::shared_ptr<Controller> Get() EXCLUDES(mu_);
  // Closes the controller (a running ring-out's level and mute go back).
  void Close() EXCLUDES(mu_);

 private:
  std::function<std::shared_ptr<Controller>()> make_;
  // Guards the making and the closing; the controller's own work runs
  // outside it.
  base::Mutex mu_;
  std::shared_ptr<Controller> made_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

// A slot whose controller is a RingOutSession on the guard, its runs begun
// through the stage service's change service.
std::shared_ptr<RingOutSlot> NewRingOutSlot(std::shared_ptr<Engine> guard, std::shared_ptr<stage::Service> stage);

struct RingOutContext {
  std::shared_ptr<Ops> Guard{};             // absent: 404 kNeedsRingOut
  std::shared_ptr<stage::Service> Stage{};  // absent, or without its change service: 404 kNeedsRingOut
  std::shared_ptr<RingOutSlot> Slot{};
  // The band's vocal mics in channel order, and a musician's monitor matrix.
  std::function<std::vector<feedback::Channel>()> VocalMics{};
  // How many of the band's vocal mics no console channel carries yet.
  std::function<int()> VocalMicsOffConsole{};
  std::function<std::optional<std::pair<std::string, std::string>>(const std::string& player)> PlayerMix{};  // path, type
  // The floorplan when its picture is there: width, height, places, venue.
  std::function<std::optional<base::Json>()> Floorplan{};
  std::shared_ptr<base::Logger> Log{};
};

admin::kit::RouteGroup RegisterRingOut(RingOutContext c);

// The plan made from a finished ring-out (what GET /api/ringout/plan answers).
struct RingOutPlan {
  int64_t Ch = 0;
  std::string Name{};
  std::string Target{};
  std::string TargetName{};
  RingMap Map{};
  std::vector<Preemptive> Notches{};
  std::vector<double> Watch{};
  bool Rang = false;
  double LeastDB = 0;
  double FaderDB = 0;
  double RecommendedDB = 0;
  std::vector<RingSpot> Spots{};
  std::string Path{};  // the level the apply writes; not answered
};
base::Json PlanJSON(const RingOutPlan& p);

// The level to run the mic at: 6 dB under its first ring, moved by 6 dB at
// most, never over +10 dB, in 0.5 dB steps.
void Recommend(RingOutPlan& plan, double now, const RingOutState& st);

}  // namespace tovanel::feedback::web
