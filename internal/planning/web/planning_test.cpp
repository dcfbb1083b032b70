/*
 * Checks the planning routes from the outside, by sending requests through a test site's handler
 * and looking at status and JSON body. One test calls PlanningFail directly, one runs a site
 * without a manager, and one gives the site a manager that has a store but nothing to open shows
 * with. In that last test the steps build on each other: the stock profile's ID feeds the new
 * show, and the show's ID feeds the copy and the open.
 */
#include "internal/planning/web/web.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string_view>
#include <vector>

#include "internal/admin/admin_test.h"
#include "internal/httpd/recorder.h"
#include "internal/planning/manager.h"
#include "internal/planning/store.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::planning::web {
namespace {

using admin::testing::Call;
using admin::testing::ParseBody;

TEST(PlanningFail, StatusByTheErrorItWraps) {
  struct Case {
    base::Error err;
    int code;
  };
  // One error for each branch: two that wrap a known cause, and a plain one that falls to 422.
  const std::vector<Case> cases = {
      {base::WrapMessage("show \"x\": not found", planning::ErrNotFound), 404},
      {base::WrapMessage("a capture is already running", planning::ErrRunning), 409},
      {base::NewError("give the show a name"), 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err.Message());
    httpd::ResponseRecorder w;
    PlanningFail(w, c.err);
    EXPECT_EQ(w.Code(), c.code);
    EXPECT_EQ(ParseBody(w), (base::Json{{"error", c.err.Message()}}));
  }
}

TEST(PlanningPages, WithoutAManagerTheViewSaysWhyAndActionsAre404) {
  // Both the view and the refused actions must give this same sentence, as both take it from
  // StatusOf.
  constexpr std::string_view kReason = "Planning needs the assistant's undo history (assistant.journal) turned on";
  admin::testserver::Site site;
  httpd::Handler h = site.Handler();
  auto view = Call(h, {.Target = "/api/planning"});
  ASSERT_EQ(view.Code(), 200) << view.Body();
  EXPECT_EQ(ParseBody(view)["available"], false);
  EXPECT_EQ(ParseBody(view)["reason"], kReason);
  // The body "{}" lacks the date a copy needs, yet the answer is 404 with the planning reason.
  // That holds only while the manager is looked for before the body is decoded.
  for (const char* path : {"/api/planning/profiles", "/api/planning/shows", "/api/planning/shows/copy",
                           "/api/planning/open", "/api/planning/close", "/api/planning/save",
                           "/api/planning/compare", "/api/planning/shows/delete", "/api/planning/profiles/delete"}) {
    SCOPED_TRACE(path);
    auto w = Call(h, {.Method = "POST", .Target = path, .Headers = {{"Content-Type", "application/json"}},
                      .Body = "{}"});
    EXPECT_EQ(w.Code(), 404);
    EXPECT_EQ(ParseBody(w), (base::Json{{"error", kReason}}));
  }
}

TEST(PlanningPages, ActionsOnAStoreWithoutAHost) {
  testkit::TempDir tmp{"admin-planning"};
  admin::testserver::Site site;
  admin::Server& srv = site.srv;
  // The manager and store are put in place before Handler() is called, because the routes work on
  // a Context that holds its own shared pointer.
  srv.Planning = std::make_shared<planning::Manager>();
  srv.Planning->Store = std::make_shared<planning::Store>(tmp.Dir() + "/planning");
  httpd::Handler h = site.Handler();
  auto post = [&](const char* path, const base::Json& body) {
    return Call(h, {.Method = "POST", .Target = path, .Headers = {{"Content-Type", "application/json"}},
                    .Body = body.dump()});
  };

  auto view = Call(h, {.Target = "/api/planning"});
  // The store makes planning available, but without a host no show can be opened, so the view
  // swaps in this reason.
  EXPECT_EQ(ParseBody(view)["reason"], "Shows can be planned here, but not opened");

  auto bad = post("/api/planning/profiles", {{"name", "Hall"}, {"from", "disk"}});
  EXPECT_EQ(bad.Code(), 400);
  EXPECT_EQ(ParseBody(bad)["error"], R"(from is "console" or "stock")");

  auto stock = post("/api/planning/profiles",
                    {{"name", "Hall"}, {"from", "stock"}, {"model", "wing-rack"}, {"boxes", {{"A", "SD16"}}}});
  ASSERT_EQ(stock.Code(), 200) << stock.Body();
  // IDs are taken from the replies, so the test does not depend on how they are formed.
  const std::string profile = ParseBody(stock)["profile"]["id"];

  // The markup in the name must come back unchanged in the copy below: these routes hand names on
  // as data and do not escape them.
  auto made = post("/api/planning/shows",
                   {{"name", "Spring <b>Gala</b>"}, {"date", "2026-10-04"}, {"from", "profile"}, {"source", profile}});
  ASSERT_EQ(made.Code(), 200) << made.Body();
  const std::string show = ParseBody(made)["show"]["id"];

  // A blank name takes the source show's.
  auto copy = post("/api/planning/shows/copy", {{"id", show}, {"name", "  "}, {"date", "2026-11-01"}});
  ASSERT_EQ(copy.Code(), 200) << copy.Body();
  EXPECT_EQ(ParseBody(copy)["show"]["name"], "Spring <b>Gala</b>");

  struct Case {
    const char* path;
    base::Json body;
    int code;
  };
  // The two copy cases differ in the name alone and so show which check comes first. "../x" is no
  // valid ID and counts as not found. Opening, saving and comparing fail with 422 because this
  // manager has no host.
  const std::vector<Case> cases = {
      // Nothing to take the name from: making the show says so.
      {"/api/planning/shows/copy", {{"id", "nope"}, {"name", ""}, {"date", "2026-11-01"}}, 422},
      {"/api/planning/shows/copy", {{"id", "nope"}, {"name", "Named"}, {"date", "2026-11-01"}}, 404},
      {"/api/planning/shows/delete", {{"id", "nope"}}, 404},
      {"/api/planning/profiles/delete", {{"id", "../x"}}, 404},
      {"/api/planning/open", {{"id", show}}, 422},
      {"/api/planning/save", base::Json::object(), 422},
      {"/api/planning/compare", base::Json::object(), 422},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto w = post(c.path, c.body);
    EXPECT_EQ(w.Code(), c.code) << w.Body();
    // Whatever the status, the page gets a sentence it can show under "error".
    EXPECT_TRUE(ParseBody(w)["error"].is_string());
  }
}

}  // namespace
}  // namespace tovanel::planning::web
