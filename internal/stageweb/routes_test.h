#pragma once
// What the stage route tests share: every route without a stage service.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "internal/admin/server.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/stageweb/stageweb.h"

namespace tovanel::stageweb {

// Each route (method, target) answers 404 in plain text saying why when the
// pages have no stage service; a JSON body "{}" goes with every request.
inline void ExpectEachNeedsTheStage(const std::vector<std::pair<std::string, std::string>>& routes) {
  admin::Server srv;
  httpd::Router table;
  Routes(Pages{})(srv, table);
  for (const auto& [method, target] : routes) {
    auto r = httpd::Request::New(method, target, "{}");
    ASSERT_TRUE(r) << target;
    httpd::ResponseRecorder w;
    table.Serve(w, *r);
    EXPECT_EQ(w.Code(), 404) << method << " " << target;
    EXPECT_EQ(w.Body(), "the stage view needs the state cache and the assistant (both on by default)\n")
        << method << " " << target;
    EXPECT_EQ(w.Sent().Get("Content-Type"), "text/plain; charset=utf-8") << method << " " << target;
  }
}

}  // namespace tovanel::stageweb
