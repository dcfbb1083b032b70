#include "internal/app/golive.h"

#include <memory>
#include <string>
#include <utility>

#include "internal/app/triggers.h"
#include "internal/buttons/service.h"
#include "internal/stage/golive/golive.h"

namespace tovanel::app {

namespace {

// A trigger's change has no person behind it: the change service's own
// user and role stand for it, as for a macro run from OSC.
assistant::Context runContext(const base::Context& ctx) {
  assistant::Context run;
  static_cast<base::Context&>(run) = ctx;
  return run;
}

// Only while the engine stops: the web server and its Go Live are gone.
base::Error stopped() { return base::NewError("Go Live has stopped"); }

}  // namespace

stage::GoOutside GoOutsideOf(const Core& core, std::shared_ptr<const stage::GoLive> go) {
  stage::GoOutside sm{.Go = std::move(go)};
  // Asked on every GO: the buttons service may come after the pages. The
  // core outlives the server, and a pointer keeps the buttons' GO from
  // holding the buttons themselves.
  sm.SetTempo = [cp = &core](const assistant::Context& ctx, double bpm, std::string_view who) -> base::Error {
    if (!cp->Buttons) return base::NewError("the tap tempo isn't available here");
    return cp->Buttons->SetTempo(ctx, bpm, who).second;
  };
  if (core.Stage) {
    // Read at each lead switch: the strip's name as the console has it now.
    sm.StripName = [stage = core.Stage](std::string_view path) {
      return stage::CueNamer(stage.get(), {})(path);
    };
  }
  return sm;
}

void UseGoLiveTriggers(const Core& core, std::weak_ptr<const stage::GoOutside> sm) {
  if (core.Triggers) {
    core.Triggers->GoLiveStep = [sm](const base::Context& ctx, std::string_view step,
                                     std::string_view arg) -> base::Result<std::string> {
      auto c = sm.lock();
      if (!c) return std::unexpected(stopped());
      return stage::StepGoLive(*c, runContext(ctx), step, arg);
    };
    core.Triggers->GoLive = [sm](const base::Context& ctx, std::string_view button) -> base::Result<std::string> {
      auto c = sm.lock();
      if (!c) return std::unexpected(stopped());
      return stage::PressGoLive(*c, runContext(ctx), button);
    };
  }
  if (core.Buttons) {
    core.Buttons->GoStep = [sm](const assistant::Context& ctx) -> base::Result<std::string> {
      auto c = sm.lock();
      if (!c) return std::unexpected(stopped());
      return stage::StepGoLive(*c, ctx, "go", "");
    };
  }
}

}  // namespace tovanel::app
