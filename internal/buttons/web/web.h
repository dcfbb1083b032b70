#pragma once
// The Buttons page's routes and the tempo's, on the buttons service alone:
// the buttons view, a control's plan and assign, an action run from a
// screen, MIDI in with MIDI learn, the check of what a press sends, and the
// tempo's view, settings, plan, set and tap. The service does the work;
// these routes choose what to call, shape the answers and log.
//
//   routes.push_back(buttons::web::Register({.Buttons = buttons::web::Of(core.Buttons),
//                                            .Locked = rack_locked, .Log = log}));

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "internal/admin/kit/routes.h"
#include "internal/assistant/context.h"
#include "internal/assistant/journal.h"
#include "internal/base/error.h"
#include "internal/buttons/service.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::buttons::web {

// The buttons service as these routes ask it: Of(service) is the real one,
// a test hands its own.
class Ops {
 public:
  virtual ~Ops() = default;

  virtual buttons::View View() = 0;
  virtual base::Result<buttons::Plan> Plan(const Request& req) = 0;
  virtual std::tuple<std::optional<buttons::Plan>, std::optional<assistant::Entry>, base::Error> Apply(
      const assistant::Context& ctx, const Request& req, std::string_view expect) = 0;
  // The refusal in plain words: the change service's, else its own text.
  virtual std::string ErrorWords(const base::Error& err) = 0;

  virtual std::pair<std::string, base::Error> RunAction(const assistant::Context& ctx, std::string_view action,
                                                        std::string_view who) = 0;
  virtual std::pair<std::string, base::Error> MIDI(const assistant::Context& ctx,
                                                   const std::vector<uint8_t>& msg) = 0;
  virtual base::Error Learn(std::string_view action) = 0;
  virtual std::string Learning() = 0;
  virtual std::string LearnedFor(std::string_view action) = 0;
  // Every learned control of that action removed from the settings.
  virtual base::Error Forget(std::string_view action) = 0;
  virtual buttons::Check StartCheck() = 0;
  virtual std::pair<std::optional<buttons::Check>, bool> Checked() = 0;

  virtual TempoView Tempo() = 0;
  virtual base::Result<TempoView> SaveTempo(const TempoSettings& s) = 0;
  virtual base::Result<TempoPlan> PlanBPM(double bpm) = 0;
  virtual std::tuple<std::optional<TempoPlan>, std::optional<assistant::Entry>, base::Error> ApplyBPM(
      const assistant::Context& ctx, double bpm, std::string_view token, std::string_view source) = 0;
  virtual TapResult Tap(std::string_view who) = 0;
};

// The service's own operations; none for none.
std::shared_ptr<Ops> Of(std::shared_ptr<Service> svc);

struct Context {
  std::shared_ptr<Ops> Buttons{};      // absent: every route answers 404
  std::function<bool()> Locked{};      // the rack lock; unset: never locked
  std::shared_ptr<base::Logger> Log{};
};

// The channel a console button that needs the engine sends its note on.
inline constexpr int kNoteChannel = 16;
// Who the journal and the check log name for what these routes run.
inline constexpr std::string_view kScreen = "a tap on the screen";
inline constexpr std::string_view kTempoPanel = "Tap tempo panel";

// The fourteen routes under /api/buttons and /api/tempo.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::buttons::web
