#pragma once
// The feedback guard's routes, on the services they use alone:
//
//   routes.push_back(feedback::web::Register({.Guard = feedback::web::Of(core.Feedback), .Stage = core.Stage}));
//
// GET /api/feedback (the guard's status), POST /api/feedback/channel (a
// person's switch and speed for one mic), POST /api/feedback/findings (the
// desktop listener's reports) and POST /api/feedback/preempt (shallow
// notches ahead of a show from ring measurements). None writes a log line:
// the guard logs what it does itself, and findings arrive many a second.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/feedback/feedback.h"
#include "internal/feedback/records.h"
#include "internal/feedback/ringmap.h"

namespace tovanel::stage {
class Service;
}

namespace tovanel::feedback::web {

// The answer of every route while there is no guard.
inline constexpr std::string_view kNeedsGuard =
    "the feedback guard needs the assistant and a band (both on by default)";
// The largest body the findings and the preemption read: a findings post
// of a whole band.
inline constexpr size_t kBigBody = 262144;

// The guard as these routes ask it: Of(engine) is the real one, a test
// hands its own.
class Ops {
 public:
  virtual ~Ops() = default;
  virtual feedback::Status Status() = 0;
  virtual base::Error SetChannel(int64_t ch, std::optional<bool> on, std::string_view sensitivity) = 0;
  virtual base::Error Accept(const Report& r) = 0;
  virtual void Alive() = 0;
  virtual std::pair<Action, base::Error> Preempt(const assistant::Context& ctx, int64_t ch,
                                                 const std::vector<Preemptive>& notches) = 0;
  virtual void SetWatch(int64_t ch, const std::vector<double>& hz) = 0;
  // The last finished ring-out per channel; a guard that keeps none has none.
  virtual std::map<int64_t, RingOutState> RingOuts() { return {}; }
  // A channel handed back to the guard before its hands-off ends, and the
  // bands its old notches still hold put back (Engine's calls).
  virtual void EndHandsOff(int64_t) {}
  virtual AfterHandsOff HandsOffOf(int64_t) { return {}; }
  virtual std::pair<Action, base::Error> ClearLeft(const assistant::Context&, int64_t) {
    return {{}, base::NewError("this guard keeps no notches from before a hands-off")};
  }
};

// The engine's own operations; none for none.
std::shared_ptr<Ops> Of(std::shared_ptr<Engine> engine);

struct Context {
  std::shared_ptr<Ops> Guard{};             // absent: every route answers 404 kNeedsGuard
  std::shared_ptr<stage::Service> Stage{};  // the rack lock and the console model; may be absent
};

admin::kit::RouteGroup Register(Context c);

// A mic's operating point as the ring-map builder takes it.
struct Operating {
  double PreampDB = 0;  // the preamp gain; 0 when the model doesn't know it
  double MainDB = 0;    // fader, trim and send to main 1, those the model knows
};
// The operating point of channel ch from the stage service's console model:
// "the ring map needs the stage view" without one, "channel %d isn't on the
// console" for a channel the model lacks.
base::Result<Operating> MicOperating(const stage::Service* stage, int64_t ch);

}  // namespace tovanel::feedback::web
