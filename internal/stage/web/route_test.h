#pragma once
// A fixture for a stage feature's routes: its route table on a stage
// service whose files (band, venues) live in a temporary folder, with the
// log lines the routes wrote (StageTableTest). A feature's fixture says how
// its routes are registered (Routes) and calls Build once it has set the
// service up.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/routes.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/router.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::web {

class RouteTest : public StageTableTest {
 protected:
  // The feature's routes on this stage service (none: without one) and
  // log_, as the engine's feature list registers them.
  virtual admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) = 0;

  void TearDown() override {
    // The stores (and the venue list's purge thread) go before whatever
    // the fixture gave them, a clock for one.
    svc_.reset();
    built_.reset();
    table_.reset();
  }
  // The route table on svc_, or on another stage service.
  void Build() { Build(svc_); }
  void Build(std::shared_ptr<Service> stage) {
    built_ = std::move(stage);
    table_ = std::make_shared<httpd::Router>();
    Routes(built_)(*table_);
  }
  // The route table again, after the test changed what the routes take a
  // copy of when they are made.
  void Rebuild() { Build(built_); }
  void Relog() override {
    if (table_) Rebuild();
  }

  // A venue list in venues.json (with that text, when given).
  void UseVenues(std::string_view text = "") {
    if (!text.empty()) {
      ASSERT_FALSE(base::WriteFileAtomic(Path("venues.json"), text, 0640));
    }
    svc_->Venues = std::make_shared<floor::Venues>();
    svc_->Venues->File = Path("venues.json");
  }

  std::shared_ptr<Service> built_;
};

}  // namespace tovanel::stage::web
