/*
 * Drives the server's handler while a start-up question is open and checks what it serves, who may
 * answer and what the health answer reports. Build makes a question on a fake clock and a handler
 * over it; the tests send requests through Call and then look at the response and at the question
 * itself, which the fixture shares with the server. Build has to run before the first request, and
 * running it again starts over with an unanswered question.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/admin/admin_test.h"
#include "internal/base/clock.h"
#include "internal/virtualwing/question.h"

namespace tovanel::admin {
namespace {

using ::testing::HasSubstr;
using testing::Basic;
using testing::Call;
using testing::kAppKey;
using testing::ParseBody;
using testing::Req;

// Repeats the sentence of startup.cpp, whose constant is local to that file; a change of wording
// has to be made in both.
constexpr std::string_view kStarting = "Tovanel is starting. It connects to a console in a few seconds.";

class StartupTest : public ::testing::Test {
 protected:
  void Build(std::string password) {
    virtualwing::Active active{.ID = "sunday", .Since = {}, .Real = {.Name = "FOH WING", .Model = "wing"}};
    virtualwing::Wing wing{.ID = "sunday", .Name = "Sunday"};
    // The deadline lies 30 seconds after the fake clock's time, which stands still until a test
    // advances it, so the seconds left can be checked exactly.
    question = virtualwing::NewQuestion(active, wing, "church", clock.Now(), std::chrono::seconds(30), &clock);
    srv.Listen = "127.0.0.1:8089";
    srv.Login.Password = std::move(password);
    srv.AppKey = std::string(kAppKey);
    srv.Startup = question;
    srv.clock = &clock;
    h = srv.Handler();
  }

  // The choice is pasted into the JSON as it is, so it must not hold quotes or backslashes.
  static Req Answer(std::string target, std::string choice, std::string client = "127.0.0.1:40000") {
    return Req{.Method = "POST",
               .Target = std::move(target),
               .Client = std::move(client),
               .Headers = {{"Content-Type", "application/json"}},
               .Body = R"({"choice":")" + choice + R"("})"};
  }

  // Declared first and so destroyed last: the question and the server both hold a pointer to it.
  base::FakeClock clock;
  std::shared_ptr<virtualwing::Question> question;
  Server srv;
  httpd::Handler h;
};

TEST_F(StartupTest, OnlyTheQuestionItsPageAndTheStartingAnswerAreServed) {
  Build("");
  auto w = Call(h, Req{.Target = "/api/virtual/startup"});
  ASSERT_EQ(w.Code(), 200) << w.Body();
  base::Json q = ParseBody(w);
  EXPECT_EQ(q["id"], "sunday");
  EXPECT_EQ(q["copy"], "Sunday");
  EXPECT_EQ(q["real"], "FOH WING");
  EXPECT_EQ(q["edition"], "church");
  EXPECT_EQ(q["deadline"], base::Json(question->Deadline));

  // Every other API path: 503, the sentence and the question.
  for (std::string target : {"/api/status", "/api/state", "/api/mac"}) {
    // None of these has a route of its own at this stage, so they land on the "/api/" pattern.
    // "/api/mac" is such a path too, although "/api/mac/startup" is a route.
    w = Call(h, Req{.Target = target});
    EXPECT_EQ(w.Code(), 503) << target;
    base::Json j = ParseBody(w);
    EXPECT_EQ(j["error"], kStarting);
    EXPECT_EQ(j["startup"]["id"], "sunday");
  }
  // Every page path: the page that asks, never kept.
  for (std::string target : {"/", "/index.html", "/policy.html", "/plan/x/", "/mcp"}) {
    // The paths reach the page in different ways: "/" has an empty name and the .html ones skip
    // the asset lookup, while "/plan/x/" and "/mcp" are looked up as assets first and fall through
    // to startup.html.
    w = Call(h, Req{.Target = target});
    EXPECT_EQ(w.Code(), 200) << target;
    EXPECT_THAT(w.Body(), HasSubstr("virtual/startup.js")) << target;
    EXPECT_EQ(w.Header().Get("Cache-Control"), "no-store") << target;
  }
  // Its own files load as they are.
  w = Call(h, Req{.Target = "/virtual/startup.js"});
  // A name without .html that is found as an asset is served itself, so the page can load its
  // script and style sheet while the question is open.
  EXPECT_EQ(w.Code(), 200);
  EXPECT_THAT(w.Body(), HasSubstr("api/virtual/startup"));
  w = Call(h, Req{.Target = "/style.css"});
  EXPECT_EQ(w.Code(), 200);
  EXPECT_THAT(w.Header().Get("Content-Type"), HasSubstr("text/css"));
}

TEST_F(StartupTest, HealthCarriesTheQuestionAndThenItsAnswer) {
  Build("");
  // Asks anew on each call, so the same lambda shows the state before and after the clock moves or
  // an answer arrives.
  auto health = [&] { return ParseBody(Call(h, Req{.Target = "/api/health"})); };
  base::Json j = health();
  EXPECT_EQ(j["console"], base::Json::parse(R"({"host":"","reachable":false,"last_check":"0001-01-01T00:00:00Z"})"));
  EXPECT_EQ(j["startup"], base::Json::parse(R"({"pending":true,"id":"sunday","copy":"Sunday","real":"FOH WING",
                                              "edition":"church","seconds_left":30})"));
  // 30 s less 10.5 s leaves 19.5 s, which is rounded up to 20; cutting off the fraction would give
  // 19.
  clock.Advance(std::chrono::milliseconds(10500));
  EXPECT_EQ(health()["startup"]["seconds_left"], 20);

  // Refused before the body is read, so the question stays open and the keyed request below is
  // still the first answer.
  ASSERT_EQ(Call(h, Answer("/api/mac/startup", "stay")).Code(), 403);  // no app key
  Req mac = Answer("/api/mac/startup", "stay");
  mac.Headers.emplace_back("X-Tovanel-App", std::string(kAppKey));
  auto w = Call(h, mac);
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(ParseBody(w), base::Json::parse(R"({"ok":true,"stay":true,"restarting":true})"));
  EXPECT_EQ(health()["startup"]["answered"], base::Json::parse(R"({"stay":true,"default":false,"who":"the Mac app"})"));

  // The first answer wins.
  w = Call(h, Answer("/api/virtual/startup", "connect"));
  // The late "connect" still gets 200, but `stay` is true because it reports the recorded answer
  // and not the choice just sent.
  EXPECT_EQ(ParseBody(w), base::Json::parse(R"({"ok":true,"already":true,"stay":true})"));
  EXPECT_TRUE(question->Answered().first.Stay);
}

TEST_F(StartupTest, ABrowsersAnswerNeedsTheLoginWhenOneIsConfigured) {
  struct Case {
    std::string name;
    std::string password;
    Req req;
    int code;
    std::string who;  // the answer recorded; "" for none
  };
  // Takes the request by value and returns the changed copy, so a case can add a header inside the
  // table.
  auto with = [](Req r, std::string k, std::string v) {
    r.Headers.emplace_back(std::move(k), std::move(v));
    return r;
  };
  // The refusals come from different steps: the foreign origin gets 403 even with no password set,
  // a missing or wrong login 401, a body that does not parse 400, and readable JSON with an
  // unknown choice 422.
  const std::vector<Case> cases = {
      {"no login configured", "", Answer("/api/virtual/startup", "stay", "127.0.0.5:5000"), 200,
       "a browser at 127.0.0.5"},
      {"a page of another site", "", with(Answer("/api/virtual/startup", "stay"), "Origin", "http://evil.example"), 403,
       ""},
      {"login configured, none sent", "s3cret", Answer("/api/virtual/startup", "stay"), 401, ""},
      {"login configured, wrong one", "s3cret",
       with(Answer("/api/virtual/startup", "stay"), "Authorization", Basic("admin", "guess")), 401, ""},
      {"login configured and sent", "s3cret",
       with(Answer("/api/virtual/startup", "connect", "127.0.0.5:5000"), "Authorization", Basic("admin", "s3cret")),
       200, "a browser at 127.0.0.5 (admin)"},
      {"neither stay nor connect", "", Answer("/api/virtual/startup", "maybe"), 422, ""},
      {"not JSON", "",
       with(Req{.Method = "POST", .Target = "/api/virtual/startup", .Body = "{"}, "Content-Type", "application/json"),
       400, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new question for each case; otherwise the first accepted answer would stand for all that
    // follow.
    Build(c.password);
    auto w = Call(h, c.req);
    EXPECT_EQ(w.Code(), c.code) << w.Body();
    auto [answer, answered] = question->Answered();
    // An empty `who` also means that no answer may be recorded, so each refused request is checked
    // to leave the question open.
    EXPECT_EQ(answered, !c.who.empty());
    EXPECT_EQ(answer.Who, c.who);
    if (c.code == 422) {
      EXPECT_EQ(ParseBody(w)["error"], "Choose to stay on the virtual WING or connect to the real console");
    }
  }

  // The page and its script load; the page asks for the login like any other.
  Build("s3cret");
  // None of these three requests carries a login: the script loads without one, while the page and
  // the question are refused.
  EXPECT_EQ(Call(h, Req{.Target = "/virtual/startup.js"}).Code(), 200);
  EXPECT_EQ(Call(h, Req{.Target = "/"}).Code(), 401);
  EXPECT_EQ(Call(h, Req{.Target = "/api/virtual/startup"}).Code(), 401);
}

}  // namespace
}  // namespace tovanel::admin
