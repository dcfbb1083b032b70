/*
 * Builds a buttons::Service and fills its hooks with closures over the rest of the core. The
 * monitor and the stage service are held weakly and locked on each call, so the buttons never
 * prolong their lives. The change service, the store and the logger are shared owners' pointers.
 */
#include "internal/app/buttons.h"

#include "internal/assistant/service.h"
#include "internal/buttons/service.h"
#include "internal/monitor/monitor.h"
#include "internal/stage/mixes/mixes.h"
#include "internal/stage/service.h"

namespace tovanel::app {

std::shared_ptr<buttons::Service> NewButtons(std::shared_ptr<assistant::Service> changes,
                                             std::shared_ptr<stage::Service> stage,
                                             std::shared_ptr<buttons::Store> store,
                                             std::shared_ptr<monitor::Monitor> mon, std::shared_ptr<base::Logger> log) {
  auto svc = std::make_shared<buttons::Service>();
  svc->Assistant = changes;
  svc->Cache = changes ? changes->Cache : nullptr;
  svc->Store = std::move(store);
  // Without a monitor the hook stays unset; with one that has since gone it answers an empty text.
  if (mon) svc->Hardware = [m = std::weak_ptr<monitor::Monitor>(mon)] {
    auto live = m.lock();
    return live ? live->Status().Console.Hardware : std::string();
  };
  // Weak: the stage service belongs to the same core and may be closed
  // first.
  std::weak_ptr<stage::Service> weak = stage;
  svc->Edition = [weak] {
    auto s = weak.lock();
    return s && s->Edition ? s->Edition() : std::string();
  };
  // An empty list means either no effects buses or no view to read them from.
  svc->FXBuses = [weak] {
    std::vector<int> out;
    auto s = weak.lock();
    if (!s) return out;
    auto view = stage::mixes::Mixes(*s);
    if (!view) return out;
    for (const auto& slot : view->Slots) {
      if (slot.Kind == "bus" && slot.Use == "fx") out.push_back(static_cast<int>(slot.Num));
    }
    return out;
  };
  // Unlike FXBuses, this tells the two apart: nullopt when the mixes can't be read, an empty list
  // when no bus is used as a monitor.
  svc->Mixes = [weak]() -> std::optional<std::vector<buttons::MixChoice>> {
    auto s = weak.lock();
    if (!s) return std::nullopt;
    auto view = stage::mixes::Mixes(*s);
    if (!view) return std::nullopt;
    std::vector<buttons::MixChoice> out;
    for (const auto& slot : view->Slots) {
      if (slot.Kind == "bus" && slot.Use == "monitor") out.push_back({static_cast<int>(slot.Num), slot.Words});
    }
    return out;
  };
  if (log) svc->Log = [log](std::string_view line) { log->Info(line); };
  return svc;
}

}  // namespace tovanel::app
