#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/admin/admin_test.h"
#include "internal/planning/store.h"

namespace tovanel::admin {
namespace {

using testing::Call;
using testing::ParseBody;
using testing::Req;

TEST(PlanSessions, RequestsReachTheShowsOwnServerWithThePrefixCut) {
  struct Asked {
    std::string id;
    bool reopen = false;
  };
  std::vector<Asked> asked;
  std::string seen;  // method, path and query as the show's server saw them
  Server srv;
  srv.PlanSessions = [&](const std::string& id, bool reopen) -> base::Result<httpd::Handler> {
    asked.push_back({id, reopen});
    if (id == "closed") return std::unexpected(ErrShowClosed);
    if (id == "gone") return std::unexpected(base::WrapMessage("show \"gone\": not found", planning::ErrNotFound));
    if (id == "broken") return std::unexpected(base::NewError("the show's services: no"));
    return httpd::Handler([&](httpd::ResponseWriter& w, httpd::Request& r) {
      seen = r.Method + " " + r.Path + " " + r.Query("x");
      w.WriteHeader(204);
    });
  };
  httpd::Handler h = srv.Handler();

  struct Case {
    std::string method, target;
    int code;
    std::string location, seen, error;
    bool reopen = false;
  };
  const std::vector<Case> cases = {
      {"GET", "/plan/", 302, "../#planning", "", ""},
      {"GET", "/plan/sunday", 302, "sunday/", "", ""},
      {"GET", "/plan/sunday/", 204, "", "GET / ", "", true},
      {"GET", "/plan/sunday/api/state?x=1", 204, "", "GET /api/state 1", ""},
      {"POST", "/plan/sunday/api/units", 204, "", "POST /api/units ", ""},
      {"GET", "/plan/closed/api/state", 409, "", "", "This show isn't open. Open it again from the Planning page."},
      {"GET", "/plan/gone/", 404, "", "", "There's no such show. It may have been deleted.", true},
      {"GET", "/plan/broken/", 422, "", "", "the show's services: no", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    asked.clear();
    seen.clear();
    Req req{.Method = c.method, .Target = c.target};
    if (c.method == "POST") req.Headers = {{"Content-Type", "application/json"}};
    auto w = Call(h, req);
    EXPECT_EQ(w.Code(), c.code) << w.Body();
    EXPECT_EQ(w.Header().Get("Location"), c.location);
    EXPECT_EQ(seen, c.seen);
    if (c.code != 302) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].reopen, c.reopen);
    }
    if (!c.error.empty()) {
      EXPECT_EQ(ParseBody(w)["error"], c.error);
    }
    if (c.code == 409) {
      EXPECT_EQ(ParseBody(w)["planning_closed"], true);
    }
  }
}

}  // namespace
}  // namespace tovanel::admin
