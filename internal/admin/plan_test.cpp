/*
 * Drives whole servers in memory to check how "/plan/<show id>/..." requests are forwarded,
 * refused and counted. The first test stands a recording handler in for a show's server and looks
 * at the path it receives. The later ones use PlanningPair, where a live server and a show's
 * server carry the same stub routes, so a difference in the answers comes from the guard and not
 * from the routes. A fake clock lets the time of the last forwarded write be compared exactly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>

#include "internal/admin/admin_test.h"
#include "internal/admin/plan.h"
#include "internal/admin/server_impl.h"
#include "internal/base/clock.h"
#include "internal/httpd/recorder.h"
#include "internal/planning/manager.h"
#include "internal/planning/store.h"
#include "internal/testkit/tempdir.h"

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
  // One entry for each call of the Sessions hook; emptied before each case, so its size tells
  // whether the look-up ran.
  std::vector<Asked> asked;
  std::string seen;  // method, path and query as the show's server saw them
  Server srv;
  auto sessions = [&](const std::string& id, bool reopen) -> base::Result<httpd::Handler> {
    asked.push_back({id, reopen});
    if (id == "closed") return std::unexpected(ErrShowClosed);
    // The wrapped error has a text of its own but still matches planning::ErrNotFound, so the
    // answer is the fixed 404 sentence. "broken" below matches neither known error and comes back
    // as 422 with its own message.
    if (id == "gone") return std::unexpected(base::WrapMessage("show \"gone\": not found", planning::ErrNotFound));
    if (id == "broken") return std::unexpected(base::NewError("the show's services: no"));
    return httpd::Handler([&](httpd::ResponseWriter& w, httpd::Request& r) {
      // Without a query the last part is empty, which is why the expected texts end in a space, as
      // in "GET / ".
      seen = r.Method + " " + r.Path + " " + r.Query("x");
      w.WriteHeader(204);
    });
  };
  srv.Routes = {PlanSessionRoutes({.Sessions = sessions})};
  httpd::Handler h = srv.Handler();

  struct Case {
    std::string method, target;
    int code;
    std::string location, seen, error;
    bool reopen = false;
  };
  // The redirects are relative: from "/plan/sunday" a browser resolves "sunday/" to
  // "/plan/sunday/", and from "/plan/" it resolves "../#planning" to "/#planning". The reopen flag
  // is expected only where a GET has nothing after the show's slash, so "/plan/sunday/" sets it
  // and "/plan/sunday/api/state" does not.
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
    // Both redirects are answered before the Sessions hook is called, so asked is empty for them
    // and asked[0] must not be read.
    if (c.code != 302) {
      ASSERT_EQ(asked.size(), 1u);
      EXPECT_EQ(asked[0].reopen, c.reopen);
    }
    if (!c.error.empty()) {
      EXPECT_EQ(ParseBody(w)["error"], c.error);
    }
    // In this table a 409 comes only from the closed show; planning_closed sets it apart from the
    // guard's 409, which carries planning instead.
    if (c.code == 409) {
      EXPECT_EQ(ParseBody(w)["planning_closed"], true);
    }
  }
}

// These three texts repeat constants that plan.cpp keeps in an unnamed namespace, so a change of
// wording there has to be made here too.
constexpr std::string_view kLinksText =
    "This is a show being planned, not the live console. Make and share links from the live console.";
constexpr std::string_view kSetupsText = "This is a show being planned: switch saved setups from the live console.";

constexpr std::string_view kSettingsText =
    "This is a show being planned: its settings belong to the live console. Change them and restart from there.";

// Routes every server of these tests has, marked as the real ones are,
// answering 204.
kit::RouteGroup Reached() {
  return [](httpd::Router& t) {
    // The marks decide the refusal, not the method or the path alone: "/api/handoff" is refused
    // for POST but passes for GET and DELETE. Activating a profile by POST carries both kSetups
    // and kSettings, and RefuseInShow checks kSetups last, so the setups text wins.
    const std::pair<const char*, httpd::Marks> routes[] = {
        {"GET /api/handoff", mark::kAnyPhone},
        {"POST /api/handoff", mark::kConsole | mark::kLiveLinks | mark::kSecret},
        {"POST /api/handoff/mix", mark::kConsole | mark::kLiveLinks},
        {"DELETE /api/handoff", mark::kNone},
        {"GET /api/stage/people/link", mark::kNone},
        {"PUT /api/stage/people/link", mark::kNone},
        {"POST /api/stage/people/link", mark::kLiveLinks | mark::kSecret},
        {"POST /api/stage/people/text", mark::kLiveLinks},
        {"POST /api/stage/musician/invite", mark::kLiveLinks},
        {"GET /api/me/{token}", mark::kLiveLinks | mark::kAnyPhone},
        {"DELETE /api/h/{token}", mark::kLiveLinks},
        {"GET /m/{token}", mark::kLiveLinks},
        {"GET /h/{token}", mark::kLiveLinks},
        {"GET /api/profiles/{name}/activate", mark::kSetups},
        {"POST /api/profiles/{name}/activate", mark::kSetups | mark::kSettings},
        {"POST /api/settings/save", mark::kSettings},
        {"POST /api/restart", mark::kSettings},
        {"POST /api/setup/console", mark::kSettings},
        {"POST /api/units", mark::kSettings},
        {"GET /api/state", mark::kAnyPhone},
    };
    for (const auto& [p, m] : routes) {
      t.Handle(p, m, [](httpd::ResponseWriter& w, httpd::Request&) { w.WriteHeader(204); });
    }
  };
}

// The live server with one show "gala" open next to it, served by a server
// of its own whose planning manager holds the show's session, and a show
// "closed" that isn't running.
struct PlanningPair {
  // Declared before the servers, so it is destroyed after live, which keeps a pointer to it. The
  // routes hold that pointer too and the sessions hook captures this, so a PlanningPair must stay
  // where it was built.
  base::FakeClock clock{base::Time::FromUnixNano(1'790'000'000'000'000'000)};
  Server live, show;
  std::shared_ptr<PlanWrites> writes = std::make_shared<PlanWrites>();
  httpd::Handler handler;

  PlanningPair() {
    // Only show is given a planning manager. PlanningOn is false without one, so the same marked
    // routes pass on live.
    show.Planning = std::make_shared<planning::Manager>();
    show.Planning->Session = std::make_shared<planning::Session>();
    show.Routes = {Reached()};
    live.clock = &clock;
    // The reopen flag is ignored here, so "closed" stays closed even when its start page is
    // loaded.
    auto sessions = [this](const std::string& id, bool) -> base::Result<httpd::Handler> {
      if (id == "gala") return show.SessionHandler();
      return std::unexpected(ErrShowClosed);
    };
    live.Routes = {Reached(), PlanSessionRoutes({.Sessions = sessions, .Writes = writes, .clock = &clock})};
    handler = live.Handler();
  }
};

TEST(PlanningGuard, RefusesOnAShowsServerOnly) {
  PlanningPair p;
  struct Case {
    std::string method, target;
    int code;
    std::string_view error;  // "" when it passes
  };
  // The form of a refusal follows the path after the cut: "/plan/gala/m/tok" becomes "/m/tok" and
  // gets the 503 page, while "/plan/gala/api/me/tok" becomes "/api/me/tok" and gets 409 in JSON.
  const std::vector<Case> cases = {
      {"POST", "/api/handoff", 204, ""},
      {"GET", "/api/me/tok", 204, ""},
      {"GET", "/m/tok", 204, ""},
      {"POST", "/plan/gala/api/handoff", 409, kLinksText},
      {"POST", "/plan/gala/api/handoff/mix", 409, kLinksText},
      {"GET", "/plan/gala/api/handoff", 204, ""},
      {"GET", "/plan/gala/api/stage/people/link", 204, ""},
      {"PUT", "/plan/gala/api/stage/people/link", 204, ""},
      {"POST", "/plan/gala/api/stage/people/link", 409, kLinksText},
      {"POST", "/plan/gala/api/stage/people/text", 409, kLinksText},
      {"POST", "/plan/gala/api/stage/musician/invite", 409, kLinksText},
      {"GET", "/plan/gala/api/me/tok", 409, kLinksText},
      {"DELETE", "/plan/gala/api/h/tok", 409, kLinksText},
      {"GET", "/plan/gala/m/tok", 503, kLinksText},
      {"GET", "/plan/gala/h/tok", 503, kLinksText},
      // A phone's page or its API that the show's server has no route for
      // (the handoff pages live on the live console only) is refused all
      // the same, never "404 page not found".
      {"GET", "/plan/gala/h/tok/cues", 503, kLinksText},
      {"GET", "/plan/gala/m/tok/direct", 503, kLinksText},
      {"GET", "/plan/gala/api/h/tok/meters", 409, kLinksText},
      {"POST", "/plan/gala/api/me/tok/set", 409, kLinksText},
      {"GET", "/plan/gala/api/profiles/Sunday/activate", 409, kSetupsText},
      {"POST", "/plan/gala/api/profiles/Sunday/activate", 409, kSetupsText},
      // The settings belong to the live console: saving them, restarting,
      // choosing another console or other units in a show's window would
      // rewrite the live configuration.
      {"POST", "/api/settings/save", 204, ""},
      {"POST", "/plan/gala/api/settings/save", 409, kSettingsText},
      {"POST", "/plan/gala/api/restart", 409, kSettingsText},
      {"POST", "/plan/gala/api/setup/console", 409, kSettingsText},
      {"POST", "/plan/gala/api/units", 409, kSettingsText},
      {"GET", "/plan/gala/api/state", 204, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    testing::Req req{.Method = c.method, .Target = c.target};
    if (c.method != "GET") req.Headers = {{"Content-Type", "application/json"}};
    auto w = Call(p.handler, req);
    ASSERT_EQ(w.Code(), c.code) << w.Body();
    if (c.code == 409) {
      EXPECT_EQ(ParseBody(w), (base::Json{{"error", c.error}, {"planning", true}}));
    }
    if (c.code == 503) {
      EXPECT_EQ(w.Header().Get("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store");
      EXPECT_THAT(w.Body(), ::testing::HasSubstr(R"(<h1 style="font-size:1.25rem">Not right now</h1>)"));
      // The page escapes its text for HTML; this comparison works because kLinksText has no
      // character that escaping changes.
      EXPECT_THAT(w.Body(), ::testing::HasSubstr("<p>" + std::string(c.error) + "</p>"));
      EXPECT_THAT(w.Body(), ::testing::StartsWith("<!doctype html>"));
    }
  }
}

TEST(PlanningGuard, WritesForwardedToShowsAreMarkedBeforeTheLookUp) {
  PlanningPair p;
  // Last gives the zero time while nothing has been marked.
  const base::Time never{};
  EXPECT_EQ(p.writes->Last(), never);
  for (const char* m : {"GET", "HEAD"}) {
    Call(p.handler, {.Method = m, .Target = "/plan/gala/api/state"});
    Call(p.handler, {.Method = m, .Target = "/plan/closed/api/state"});
  }
  EXPECT_EQ(p.writes->Last(), never) << "reading never counts";

  // Refused because the show is closed, and still counted.
  auto w = Call(p.handler, {.Method = "POST", .Target = "/plan/closed/api/units",
                            .Headers = {{"Content-Type", "application/json"}}});
  EXPECT_EQ(w.Code(), 409);
  // The fake clock stands still between the call and this check, so equality also shows that the
  // mark used the clock handed to the routes.
  EXPECT_EQ(p.writes->Last(), p.clock.Now());

  // Without this step the next check would pass on the mark left by the POST.
  p.clock.Advance(std::chrono::seconds(5));
  Call(p.handler, {.Method = "DELETE", .Target = "/plan/gala/api/handoff"});
  EXPECT_EQ(p.writes->Last(), p.clock.Now());
}

TEST(PlanningGuard, AClosedShowsPagesShowTheClosedPage) {
  PlanningPair p;
  struct Case {
    // One "../" for each slash in the path within the show. For "guides/monitors" that is one, so
    // "../../../#planning" leads from "/plan/closed/guides/monitors" to "/#planning", and ".././"
    // leads to "/plan/closed/", the start page that asks for a reopen.
    std::string target, up;
  } pages[] = {{"/plan/closed/stage.html", ""}, {"/plan/closed/", ""}, {"/plan/closed/guides/monitors", "../"}};
  for (const auto& c : pages) {
    SCOPED_TRACE(c.target);
    auto w = Call(p.handler, {.Target = c.target});
    EXPECT_EQ(w.Code(), 409);
    EXPECT_EQ(w.Header().Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_THAT(w.Body(), ::testing::HasSubstr("<h1 style=\"font-size:1.25rem\">This show was closed</h1>"));
    EXPECT_THAT(w.Body(), ::testing::HasSubstr("<a href=\"" + c.up + "./\">Open it again</a>"));
    EXPECT_THAT(w.Body(), ::testing::HasSubstr("<a href=\"" + c.up + "../../#planning\">back to the live console</a>"));
  }
  // The window's own API still answers in JSON, which its strip reads.
  auto api = Call(p.handler, {.Target = "/plan/closed/api/state"});
  EXPECT_EQ(api.Code(), 409);
  EXPECT_EQ(ParseBody(api)["planning_closed"], true);
}

}  // namespace
}  // namespace tovanel::admin
