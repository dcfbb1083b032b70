// The start every stage-changing route shares: the rack lock first, then the
// stage service, then the body; and the locked-rack question of the tools.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/httpd/recorder.h"
#include "internal/stage/service.h"
#include "internal/stage/web/web.h"

namespace tovanel::stage::web {
namespace {

// Rows that break two conditions at once show which one answers: with no stage and the body "{",
// the code must be 404, not 400.
TEST(ChangePrelude, RefusalsInTheirOrder) {
  struct Case {
    const char* name;
    bool stage, locked, rack;
    std::string body;
    int code;  // 0: the service answered, nothing written
  };
  const Case cases[] = {
      {"changes", true, false, true, R"({"port": "A"})", 0},
      {"locked rack", true, true, true, R"({"port": "A"})", 409},
      {"locked, but not a rack change", true, true, false, R"({"port": "A"})", 0},
      {"no stage", false, false, true, "{}", 404},
      {"the stage before the body", false, false, true, "{", 404},
      {"a body that is not JSON", true, false, true, "{", 400},
  };
  for (const Case& c : cases) {
    std::shared_ptr<Service> svc;
    if (c.stage) {
      svc = std::make_shared<Service>();
      // Copies the row's flag into the lambda, which then holds no reference to the row.
      svc->RackLocked = [locked = c.locked] { return locked; };
    }
    auto r = httpd::Request::New("POST", "/x", c.body);
    // Ends the whole test, while the EXPECTs below let the remaining rows run.
    ASSERT_TRUE(r) << c.name;
    httpd::ResponseRecorder w;
    std::string port;
    Service* got = ChangePrelude(svc, w, *r, [&](const base::Json& j) { port = j.value("port", ""); }, c.rack);
    if (c.code == 0) {
      EXPECT_EQ(got, svc.get()) << c.name;
      // Shows that fill ran on the decoded body, not just that the service came back.
      EXPECT_EQ(port, "A") << c.name;
    } else {
      EXPECT_EQ(got, nullptr) << c.name;
      EXPECT_EQ(w.Code(), c.code) << c.name;
    }
  }
}

TEST(LockedAsk, OnlyAnUnconfirmedApplyOnALockedRack) {
  Service svc;
  // Each call gets its own recorder, so the body compared at the end holds one answer alone.
  httpd::ResponseRecorder free;
  EXPECT_FALSE(LockedAsk(svc, free, false));  // no lock at all
  // From here the rack is locked, and only the confirmed argument differs between the two calls.
  svc.RackLocked = [] { return true; };
  httpd::ResponseRecorder confirmed;
  EXPECT_FALSE(LockedAsk(svc, confirmed, true));
  httpd::ResponseRecorder asked;
  EXPECT_TRUE(LockedAsk(svc, asked, false));
  EXPECT_EQ(asked.Code(), 409);
  // Compares the exact text, so key order and the closing newline count too.
  EXPECT_EQ(asked.Body(), "{\"error\":\"The rack is locked\",\"show_mode\":true}\n");
}

}  // namespace
}  // namespace tovanel::stage::web
