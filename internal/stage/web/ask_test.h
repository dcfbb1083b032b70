#pragma once
// What the stage features' route tests share: a route table's fixture on a
// stage service whose files live in a temporary folder, and every route of
// a feature asked without a stage service.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/routes.h"
#include "internal/admin/kit/table_test.h"
#include "internal/base/files.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"

namespace tovanel::stage::web {

// A room's route table (admin::kit::TableTest) over the stage service svc_.
class StageTableTest : public admin::kit::TableTest {
 protected:
  // The band file band.yaml with this text, in use.
  void UseBand(std::string_view text) {
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), text, 0640));
    svc_->SetBandFile(Path("band.yaml"));
  }

  bool locked_ = false;  // what the service's RackLocked answers, where a fixture asks it
  std::shared_ptr<Service> svc_ = std::make_shared<Service>();
};

// Each route (method, target) of group answers 404 in plain text saying why
// when its context has no stage service; a JSON body "{}" goes with every
// request.
inline void ExpectEachNeedsTheStage(const admin::kit::RouteGroup& group,
                                    const std::vector<std::pair<std::string, std::string>>& routes) {
  httpd::Router table;
  group(table);
  for (const auto& [method, target] : routes) {
    httpd::ResponseRecorder w = admin::kit::ServeOne(table, method, target, "{}");
    EXPECT_EQ(w.Code(), 404) << method << " " << target;
    EXPECT_EQ(w.Body(), "the stage view needs the state cache and the assistant (both on by default)\n")
        << method << " " << target;
    EXPECT_EQ(w.Sent().Get("Content-Type"), "text/plain; charset=utf-8") << method << " " << target;
  }
}

}  // namespace tovanel::stage::web
