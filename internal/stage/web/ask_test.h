#pragma once
// Every route of a stage feature asked without a stage service.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/admin/kit/ask_test.h"
#include "internal/admin/kit/routes.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"

namespace tovanel::stage::web {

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
