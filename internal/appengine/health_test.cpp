// The health answer: how it is read, how it moves the supervisor's state and
// names, the start-up question's deadline, and the answer sent back.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/appengine/supervisor_test.h"

namespace tovanel::appengine {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Runs raw bodies through Decode, then checks the fields of one good answer. A null value or an
// unknown key does no harm, but a missing "reachable" or a value of the wrong type costs the whole
// answer, not just its field.
TEST(EngineStatus, Decode) {
  struct Case {
    const char* name;
    // Kept as text rather than Json so that the table can also hold bodies that don't parse.
    std::string body;
    bool usable;
  };
  const Case cases[] = {
      {"the usual", HealthyAnswer().dump(), true},
      {"while asking",
       R"({"console":{"host":"","reachable":false,"last_check":"0001-01-01T00:00:00Z"},"version":"0.4.8",)"
       R"("startup":{"pending":true,"id":"x","copy":"Sunday","seconds_left":20}})",
       true},
      {"nulls and unknown keys", R"({"console":{"name":null,"reachable":true,"extra":[1]},"virtual":null,"more":{}})",
       true},
      {"no console", R"({"version":"0.4.8"})", false},
      {"no reachable", R"({"console":{"host":"x"}})", false},
      {"a virtual WING without a name", R"({"console":{"reachable":true},"virtual":{"real":"FOH"}})", false},
      {"a version that is a number", R"({"console":{"reachable":true},"version":48})", false},
      {"seconds as a fraction", R"({"console":{"reachable":true},"startup":{"pending":true,"seconds_left":2.5}})",
       false},
      {"an answer without its choice", R"({"console":{"reachable":true},"startup":{"pending":true,"answered":{}}})",
       false},
      {"not JSON", "<html>", false},
      {"a list", "[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EngineStatus::Decode(c.body).has_value(), c.usable) << c.name;
  // Three edge cases in one body: a virtual WING needs no "real"; 20.0 counts as a whole number,
  // where 2.5 above is refused; and "answered" comes out true although "stay" is false, because it
  // tells that a choice was made, not which one.
  auto st =
      EngineStatus::Decode(R"({"console":{"reachable":true},"virtual":{"name":"Copy"},)"
                           R"("startup":{"pending":true,"seconds_left":20.0,"answered":{"stay":false,"who":"x"}}})");
  ASSERT_TRUE(st);
  EXPECT_EQ(st->virtualConsole->name, "Copy");
  EXPECT_EQ(st->startup->secondsLeft, 20);
  EXPECT_TRUE(st->startup->answered);
}

// Takes the same way as a real answer, through text and Decode. A body that Decode refuses becomes
// nullopt, which Apply treats as no answer at all.
std::optional<EngineStatus> Status(const Json& j) { return EngineStatus::Decode(j.dump()); }

// Starts from "reachable": false because Decode refuses a console without that key; update() lets
// the caller's fields win, so a row that gives true gets true.
Json Console(Json fields) {
  Json c = {{"reachable", false}};
  c.update(fields);
  return {{"console", c}, {"version", "0.4.8"}};
}

class ApplyTest : public SupervisorTest {};

// Feeds one engine a row of answers without a reset between them, so each case also shows that the
// names and state of the one before are replaced. The order matters: later checks start from what
// the last row left.
TEST_F(ApplyTest, StatesAndNames) {
  Boot();
  struct Case {
    const char* name;
    Json answer;
    EngineState state;
    std::string consoleName;
    // Empty while no look at the console has been made, false once a look has failed to reach it.
    std::optional<bool> up;
  };
  // The time of the last look decides between starting and missing: year 1 or no "last_check"
  // means never looked, so an unreachable console isn't reported missing yet. With a real time it
  // is, under its host or, lacking one, as "the console".
  const Case cases[] = {
      {"never looked", Console({{"name", "FOH"}, {"last_check", "0001-01-01T00:00:00Z"}}), EngineState::Starting(),
       "FOH", std::nullopt},
      {"no look at all", Console({{"model", "WING Rack"}}), EngineState::Starting(), "WING Rack", std::nullopt},
      {"reached",
       Console({{"name", "FOH"}, {"model", "WING Rack"}, {"reachable", true}, {"last_check", "2026-05-01T18:00:00Z"}}),
       EngineState::Running(), "FOH · WING Rack", true},
      {"missing, with its host", Console({{"host", "10.0.0.2"}, {"last_check", "2026-05-01T18:00:00Z"}, {"name", ""}}),
       EngineState::ConsoleMissing("10.0.0.2"), "", false},
      {"missing, unnamed", Console({{"last_check", "2026-05-01T18:00:00Z"}}),
       EngineState::ConsoleMissing("the console"), "", false},
  };
  for (const auto& c : cases) {
    On([&] { engine->Apply(Status(c.answer)); });
    EXPECT_EQ(State(), c.state) << c.name;
    EXPECT_EQ(On([&] { return engine->consoleName.Get(); }), c.consoleName) << c.name;
    EXPECT_EQ(On([&] { return engine->consoleUp.Get(); }), c.up) << c.name;
  }
  // No answer and no child: nothing changes.
  On([&] { engine->Apply(std::nullopt); });
  // Still the state from the table's last row.
  EXPECT_EQ(State(), EngineState::ConsoleMissing("the console"));
  // The virtual WING's names.
  Json virt = Console({{"reachable", true}, {"last_check", "2026-05-01T18:00:00Z"}});
  virt["virtual"] = {{"name", "Sunday copy"}, {"real", "FOH"}};
  On([&] { engine->Apply(Status(virt)); });
  EXPECT_EQ(On([&] { return engine->virtualName.Get(); }), "Sunday copy");
  EXPECT_EQ(On([&] { return engine->realName.Get(); }), "FOH");
  // The same copy without "real": the earlier "FOH" must go, not linger.
  virt["virtual"] = {{"name", "Sunday copy"}};
  On([&] { engine->Apply(Status(virt)); });
  EXPECT_EQ(On([&] { return engine->realName.Get(); }), "");
  // Another copy stays another copy, whatever it answers.
  On([&] {
    // Set by hand, since no answer here leads to it. The answer that follows would otherwise give
    // ConsoleMissing, as in the table.
    engine->state.Update(EngineState::OtherCopy());
    engine->Apply(Status(Console({{"last_check", "2026-05-01T18:00:00Z"}})));
    engine->Apply(std::nullopt);
  });
  EXPECT_EQ(State(), EngineState::OtherCopy());
  // An unchanged answer announces nothing.
  uint64_t before = On([&] { return engine->consoleName.Announcements() + engine->runningVersion.Announcements(); });
  // virt is by now the answer without "real"; its version and its lack of a console name match
  // what was applied last.
  On([&] { engine->Apply(Status(virt)); });
  EXPECT_EQ(On([&] { return engine->consoleName.Announcements() + engine->runningVersion.Announcements(); }), before);
}

// No answer means something different once a child runs: a running engine falls back to Stopped
// with a message, while a starting one keeps its state.
TEST_F(ApplyTest, AHangingChildIsNotAnsweringYet) {
  Serve();
  Boot();
  On([&] { engine->Start(); });
  ASSERT_TRUE(Running());
  On([&] { engine->Apply(std::nullopt); });
  EXPECT_EQ(State(), EngineState::Stopped("The engine isn't answering yet…"));
  On([&] { engine->state.Update(EngineState::Starting()); });
  On([&] { engine->Apply(std::nullopt); });
  EXPECT_EQ(State(), EngineState::Starting()) << "a starting engine is given time";
}

// A health answer with the start-up question open. Without a copy the key is left out altogether,
// and the year 1 look keeps the state at Starting.
Json Asking(std::optional<std::string> copy, int seconds, bool answered = false) {
  Json up = {{"pending", true}, {"seconds_left", seconds}, {"real", "FOH"}};
  if (copy) up["copy"] = *copy;
  if (answered) up["answered"] = {{"stay", true}};
  Json j = Console({{"host", ""}, {"last_check", "0001-01-01T00:00:00Z"}});
  j["startup"] = up;
  return j;
}

TEST_F(ApplyTest, TheStartupQuestionKeepsItsDeadline) {
  Boot();
  int asked = 0;
  On([&] { engine->ask = [&](Engine&) { ++asked; }; });
  base::Time t0 = clock.Now();
  // Gives the whole question, copy included, read afresh at each call.
  auto deadline = [&] { return On([&] { return engine->startupQuestion.Get(); }); };
  On([&] { engine->Apply(Status(Asking("Sunday", 20))); });
  ASSERT_TRUE(deadline());
  EXPECT_EQ(deadline()->deadline, t0.Add(20s));
  EXPECT_EQ(deadline()->copy, "Sunday");
  EXPECT_EQ(State(), EngineState::Starting());
  clock.Advance(5s);
  On([&] { engine->Apply(Status(Asking("Sunday", 15))); });
  EXPECT_EQ(deadline()->deadline, t0.Add(20s)) << "the same copy keeps its deadline";
  // Five seconds in, with 16 left: t0 + 5 + 16 = t0 + 21.
  On([&] { engine->Apply(Status(Asking("Monday", 16))); });
  EXPECT_EQ(deadline()->deadline, t0.Add(21s)) << "a new copy: now plus its seconds";
  // No copy named, so the question falls back to a general name; 5 + 12 = 17.
  On([&] { engine->Apply(Status(Asking(std::nullopt, 12))); });
  EXPECT_EQ(deadline()->deadline, t0.Add(17s));
  EXPECT_EQ(deadline()->copy, "the virtual WING");
  clock.Advance(1s);
  // Now six seconds in: 6 + 12 = 18, although the answer is the same as the last.
  On([&] { engine->Apply(Status(Asking(std::nullopt, 12))); });
  EXPECT_EQ(deadline()->deadline, t0.Add(18s)) << "no copy: a fresh deadline each time";
  // One call for each open question applied so far, the repeated "Sunday" included.
  EXPECT_EQ(asked, 5);
  // "pending" is still true here; "answered" alone withdraws the question.
  On([&] { engine->Apply(Status(Asking("Sunday", 10, true))); });
  EXPECT_EQ(deadline(), std::nullopt) << "answered elsewhere";
}

TEST_F(ApplyTest, TheAnswerGoesBackWithTheAppKey) {
  Json asking = Asking("Sunday", 20);
  Serve(asking);
  Boot();
  On([&] { engine->Start(); });
  ASSERT_TRUE(Settle([&] { return engine->startupQuestion.Get().has_value(); }));
  // While the question is open the engine is asked once a second as well.
  std::atomic<int> done = 0;
  On([&] { engine->AnswerStartup(true, [&] { ++done; }); });
  ASSERT_TRUE(testkit::Eventually([&] { return done == 1; }));
  std::string answers = Read("answers.jsonl");
  // The body is JSON inside a JSON line, hence the escaped quotes.
  EXPECT_THAT(answers, ::testing::HasSubstr(R"("body":"{\"choice\":\"stay\"}")"));
  EXPECT_THAT(answers, ::testing::HasSubstr("\"key\":\"" + Engine::AppKey() + "\""));
  // Still asking: the question is back with the next answer.
  EXPECT_TRUE(On([&] { return engine->startupQuestion.Get().has_value(); }));
  // Changed before the second answer is sent, so that the health read after it finds the question
  // settled.
  asking["startup"]["answered"] = {{"stay", true}};
  Serve(asking);
  On([&] { engine->AnswerStartup(false, [&] { ++done; }); });
  ASSERT_TRUE(testkit::Eventually([&] { return done == 2; }));
  EXPECT_THAT(Read("answers.jsonl"), ::testing::HasSubstr(R"({\"choice\":\"connect\"})"));
  EXPECT_EQ(On([&] { return engine->startupQuestion.Get(); }), std::nullopt);
}

}  // namespace
}  // namespace tovanel::appengine
