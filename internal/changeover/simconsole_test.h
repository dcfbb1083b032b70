// The changeover's console parts over the simulated console, shared by the
// adapter's tests and the routes' tests: backups in the test's folder, taken
// from the simulator, and settings moved as the state cache hears them.

#pragma once

#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "internal/changeover/stageconsole.h"
#include "internal/console/backups.h"
#include "internal/stage/service.h"
#include "internal/stage/web/simroute_test.h"

namespace tovanel::changeover {

class SimConsoleTest : public stage::web::SimRouteTest {
 protected:
  // The adapter's parts over this stage. The backups are made once: a
  // restarted fixture builds its routes again and must find the backups it
  // took before.
  ConsoleParts PartsOver(std::shared_ptr<stage::Service> stage) {
    if (!backups_) {
      backups_ = std::make_shared<console::Backups>();
      backups_->Dir = Path("data/backups");
      backups_->Console = client_;
    }
    return ConsoleParts{.Stage = std::move(stage), .Backups = backups_, .State = cache_, .Log = log_};
  }
  // A setting moved on the console, as the state cache hears it.
  void Move(const std::string& path, const osc::Value& v) {
    ASSERT_FALSE(sim_->Sim().Set(path, v)) << path;
    Refill();
  }

  std::shared_ptr<console::Backups> backups_;
};

}  // namespace tovanel::changeover
