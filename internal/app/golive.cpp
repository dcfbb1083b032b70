#include "internal/app/golive.h"

#include <memory>
#include <string>
#include <utility>

#include "internal/app/triggers.h"
#include "internal/buttons/service.h"
#include "internal/stage/goplan/cuemacros.h"

namespace tovanel::app {

namespace {

// A trigger's change has no person behind it: the change service's own
// user and role stand for it, as for a macro run from OSC.
assistant::Context runContext(const base::Context& ctx) {
  assistant::Context run;
  static_cast<base::Context&>(run) = ctx;
  return run;
}

// Only while the engine stops: the core has let its Go Live go.
base::Error stopped() { return base::NewError("Go Live has stopped"); }

}  // namespace

golive::Run::Parts GoLivePartsOf(const Core& core, std::function<std::string()> edition,
                                 std::shared_ptr<base::Logger> log) {
  return {.Services = core.ServicePlans,
          .Stage = core.Stage,
          .Macros = stage::goplan::GoMacrosOf(core.Macros),
          .Backups = core.Backups,
          .Edition = std::move(edition),
          .Background = std::make_shared<golive::Tasks>(),
          .Log = std::move(log)};
}

golive::smlink::Outside GoOutsideOf(const Core& core, std::shared_ptr<const golive::Run> go) {
  golive::smlink::Outside sm{.Go = std::move(go)};
  // Asked on every GO: the buttons service may come after the pages. The
  // core outlives the server, and a pointer keeps the buttons' GO from
  // holding the buttons themselves.
  sm.SetTempo = [cp = &core](const assistant::Context& ctx, double bpm,
                              std::string_view who) -> base::Result<std::string> {
    if (!cp->Buttons) return std::unexpected(base::NewError("the tap tempo isn't available here"));
    auto set = cp->Buttons->SetTempo(ctx, bpm, who);
    if (!set) return std::unexpected(set.error());
    return set->Warning;
  };
  return sm;
}

void UseGoLiveTriggers(const Core& core, std::weak_ptr<const golive::smlink::Outside> sm) {
  if (core.Triggers) {
    core.Triggers->GoLiveStep = [sm](const base::Context& ctx, std::string_view step,
                                     std::string_view arg) -> base::Result<std::string> {
      auto c = sm.lock();
      if (!c) return std::unexpected(stopped());
      return golive::smlink::Step(*c, runContext(ctx), step, arg);
    };
    core.Triggers->GoLive = [sm](const base::Context& ctx, std::string_view button) -> base::Result<std::string> {
      auto c = sm.lock();
      if (!c) return std::unexpected(stopped());
      return golive::smlink::Press(*c, runContext(ctx), button);
    };
  }
  if (core.Buttons) {
    core.Buttons->GoStep = [sm](const assistant::Context& ctx) -> base::Result<std::string> {
      auto c = sm.lock();
      if (!c) return std::unexpected(stopped());
      return golive::smlink::Step(*c, ctx, "go", "");
    };
  }
}

}  // namespace tovanel::app
