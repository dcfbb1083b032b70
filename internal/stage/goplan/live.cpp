/*
 * Builds a function that looks afresh at each call, the rack lock before the running service.
 */
#include "internal/stage/goplan/live.h"

#include "internal/serviceplan/store.h"
#include "internal/stage/service.h"

namespace tovanel::stage::goplan {

std::function<std::string()> LiveWhyOf(const std::shared_ptr<Service>& stage,
                                       const std::shared_ptr<serviceplan::Store>& plans) {
  return [weak = std::weak_ptr<Service>(stage), plans]() -> std::string {
    if (auto svc = weak.lock(); svc && svc->RackLocked && svc->RackLocked()) return "The rack is locked";
    // Reached also when the stage is gone or has no RackLocked; the captured plans keeps the store
    // alive.
    return plans ? serviceplan::RunningAt(*plans, plans->Clock()) : std::string();
  };
}

}  // namespace tovanel::stage::goplan
