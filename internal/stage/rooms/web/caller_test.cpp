// Who the console changes of the stage routes are made as, on the simulated
// console: a paired phone's request (its caller put on by the phone gate)
// is journaled under the phone's name and limited by the phone's role; the
// engineer's own request keeps the change service's user.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/assistant/service.h"
#include "internal/pairing/pairing.h"
#include "internal/policy/policy.h"
#include "internal/settings/current.h"
#include "internal/stage/rooms/web/web.h"
#include "internal/stage/testbands_test.h"
#include "internal/stage/views/web/web.h"
#include "internal/stage/web/simroute_test.h"

namespace tovanel::stage::rooms::web {
namespace {

// Runs the routes against a simulated console whose three channels and lobby matrix have known
// levels, so each test can tell from the journal and the console what a request did.
class CallerRoutes : public stage::web::SimRouteTest {
 protected:
  // The rooms' routes and the Stage page's on one table, as the engine's
  // feature list registers both.
  admin::kit::RouteGroup Routes(std::shared_ptr<Service> stage) override {
    // Captures copies of the shared pointers rather than the fixture, so the returned function
    // keeps what it needs alive by itself.
    return [stage, log = log_, settings = settings_](httpd::Router& t) {
      stage::views::web::Register({.Stage = stage, .Log = log})(t);
      Register({.Stage = stage,
                .Log = log,
                .Settings = settings,
                .Place = {.Edition = [settings] { return settings->CurrentEdition(); }, .Log = log}})(t);
    };
  }
  void SetUp() override {
    StartSim(
        [](wingsim::Sim& sim) {
          const std::vector<std::string> names = {"Pulpit", "Keys", "Walk-in"};
          for (int ch = 1; ch <= 3; ++ch) {
            const std::string at = "/ch/" + std::to_string(ch);
            // Set returns an error that tests true on failure, hence ASSERT_FALSE for a write that
            // worked.
            ASSERT_FALSE(sim.Set(at + "/name", names[ch - 1]));
            ASSERT_FALSE(sim.Set(at + "/fdr", 0.0));
            // The pulpit is not in the lobby yet.
            ASSERT_FALSE(sim.Set(at + "/send/MX3/on", int32_t{ch == 1 ? 0 : 1}));
            ASSERT_FALSE(sim.Set(at + "/send/MX3/lvl", -10.0));
          }
          ASSERT_FALSE(sim.Set("/mtx/3/name", std::string("Lobby")));
          ASSERT_FALSE(sim.Set("/mtx/3/fdr", -6.0));
        },
        stage::testbands::PastorAndKeys(2));
    // The name the journal must show when a request comes with no caller.
    change_->User = "sam";
  }
  std::shared_ptr<settings::Current> settings_ = std::make_shared<settings::Current>();
};

// The cases share one console and journal and run in order, each starting from what the last one
// left. Two of them set the lobby from -6 to -10 and then to -12, so each has a real change to
// journal.
TEST_F(CallerRoutes, EachChangeIsMadeAsWhoAsked) {
  const auto operatorPhone = pairing::PhonePolicy()->Role("operator");
  const assistant::Caller ana{.Actor = "Ana (phone)", .Role = operatorPhone};
  const assistant::Caller nameless{.Actor = "Phone a1b2 (phone)", .Role = operatorPhone};
  // The extra pair of braces around the change makes "changes" a list holding one object; without
  // it the JSON would be a bare object.
  const base::Json keysDown = {{"reason", "keys down"}, {"changes", {{{"path", "/ch/2/fdr"}, {"value", -5.0}}}}};
  struct Case {
    const char* name;
    std::optional<assistant::Caller> caller;
    std::string target;
    base::Json body;
    std::string actor;
  };
  // The undo stands between two applies of the same body on purpose of order: the first takes
  // channel 2 from 0 to -5, and only once that is taken back does the desk's apply have something
  // to change again.
  const std::vector<Case> cases = {
      {"a room's level from a phone",
       ana,
       "/api/stage/rooms/set",
       {{"path", "/mtx/3"}, {"fader_db", -10}},
       "Ana (phone)"},
      {"a room's level from the desk",
       std::nullopt,
       "/api/stage/rooms/set",
       {{"path", "/mtx/3"}, {"fader_db", -12}},
       "sam"},
      {"a step of what a room hears from a nameless phone",
       nameless,
       "/api/stage/rooms/hears",
       {{"path", "/mtx/3"}, {"part", "music"}, {"steps", -1}},
       "Phone a1b2 (phone)"},
      {"the speech mics in a room from a phone",
       ana,
       "/api/stage/rooms/hears/speech",
       {{"path", "/mtx/3"}},
       "Ana (phone)"},
      {"the Stage page's apply from a phone", ana, "/api/stage/apply", keysDown, "Ana (phone)"},
      {"the Stage page's undo from a phone", ana, "/api/stage/undo", base::Json::object(), "Ana (phone)"},
      {"the Stage page's apply from the desk", std::nullopt, "/api/stage/apply", keysDown, "sam"},
  };
  for (const Case& c : cases) {
    // Taken before each request, so the check for before + 1 catches both a change that was not
    // journaled and one journaled twice.
    const int64_t before = journal_->Newest();
    admin::kit::Answer a = PostAs(c.caller, c.target, c.body);
    // ASSERT rather than EXPECT, since after a failed step the later cases would start from the
    // wrong state.
    ASSERT_EQ(a.code, 200) << c.name << ": " << a.body;
    ASSERT_EQ(journal_->Newest(), before + 1) << c.name << ": one entry";
    EXPECT_EQ(journal_->Entries(1).front().Actor, c.actor) << c.name;
    Refill();
  }
}

// Tries changes outside a band phone's own mix and expects each to be refused without a trace on
// the lobby's fader or in the journal.
TEST_F(CallerRoutes, APhonesRoleLimitsWhatItChanges) {
  // A band phone may change its own mix alone; a room is not its mix.
  const assistant::Caller band{.Actor = "Kofi (phone)", .Role = pairing::PhonePolicy()->Role("phone-band")};
  struct Case {
    const char* name;
    std::string target;
    base::Json body;
  };
  // Kept as the console's own text and compared at the end, which would show a fader moved without
  // a journal entry.
  const std::string lobby = SimText("/mtx/3/fdr");
  const std::vector<Case> cases = {
      {"a room's level", "/api/stage/rooms/set", {{"path", "/mtx/3"}, {"fader_db", -10}}},
      {"a step of what a room hears", "/api/stage/rooms/hears", {{"path", "/mtx/3"}, {"part", "music"}, {"steps", -1}}},
      {"the Stage page's apply",
       "/api/stage/apply",
       {{"reason", "keys down"}, {"changes", {{{"path", "/ch/2/fdr"}, {"value", -5.0}}}}}},
  };
  for (const Case& c : cases) {
    admin::kit::Answer a = PostAs(band, c.target, c.body);
    // Any error status will do: the test is about the refusal, not its exact code.
    EXPECT_GE(a.code, 400) << c.name << ": " << a.body;
    // The fixture is set up anew for each test, so the journal starts empty and has to stay so
    // through all the cases.
    EXPECT_EQ(journal_->Size(), 0u) << c.name << ": nothing changed";
  }
  EXPECT_EQ(SimText("/mtx/3/fdr"), lobby);
}

}  // namespace
}  // namespace tovanel::stage::rooms::web
