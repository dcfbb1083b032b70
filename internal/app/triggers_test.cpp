// The "/proxy/" addresses: what each row answers with and without what it
// needs, and who may use the Go Live and tempo rows.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/app/triggers.h"
#include "internal/buttons/service.h"
#include "internal/macros/macros.h"

namespace tovanel::app {
namespace {

// Goes through policy::Compile, so the role's rights come from a spec as they would from a config.
// An empty macros text gives a role that may not run them, "run" one that may.
std::shared_ptr<const policy::Role> RoleOf(std::string name, std::string macros) {
  auto pol = policy::Compile({{name, policy::RoleSpec{.Macros = std::move(macros)}}}, {});
  EXPECT_TRUE(pol) << pol.error().Message();
  return (*pol)->Role(name);
}

// Folds success and failure into one string, so a table can compare either; the "error: " prefix
// keeps a refusal from passing as an answer.
std::string Answer(const Triggers& t, const policy::Subject& who, osc::Message m) {
  auto r = t.Handle(base::Context(), who, m);
  return r ? *r : "error: " + r.error().Message();
}

// With nothing handed in, each row shows which check comes first. Go Live and tempo look at the
// role before availability, so crew is told about its role although nothing is there to run. The
// macro row has no role check of its own. A subject without a role counts as allowed.
TEST(Triggers, EachRowAnswers) {
  Triggers none;
  const policy::Subject anyone;
  const policy::Subject crew{.User = "sam", .Role = RoleOf("crew", "")};
  const policy::Subject runner{.User = "ana", .Role = RoleOf("runner", "run")};
  struct Case {
    std::string what;
    const policy::Subject* who;
    osc::Message m;
    std::string want;
  };
  // The last case pins that addresses match by exact case: "/proxy/GoLive/go" fits no prefix and
  // reaches the closing error.
  const std::vector<Case> cases = {
      {"no macro manager", &anyone, {"/proxy/macro/go", "", {}}, "error: macros aren't available"},
      {"go live for a role without macros: run", &crew, {"/proxy/golive/go", "", {}},
       "error: role crew can't run Go Live: it needs macros: run"},
      {"go live not yet here", &runner, {"/proxy/golive/back", "", {}}, "error: Go Live isn't available here"},
      {"press for a role without macros: run", &crew, {"/proxy/golive/press", "s", {std::string("Start")}},
       "error: role crew can't press Go Live buttons: it needs macros: run"},
      {"press not here", &anyone, {"/proxy/golive/press", "s", {std::string("Start")}},
       "error: Go Live isn't available here"},
      {"tempo for a role without macros: run", &crew, {"/proxy/tempo/tap", "", {}},
       "error: role crew can't tap the tempo: it needs macros: run"},
      {"tempo not here", &runner, {"/proxy/tempo/bpm", "f", {120.0f}}, "error: the tap tempo isn't available here"},
      {"a capital letter falls through", &anyone, {"/proxy/GoLive/go", "", {}},
       "error: /proxy/GoLive/go isn't one of Tovanel's addresses (/proxy/macro/go, /proxy/macro/back, "
       "/proxy/macro/run, /proxy/golive/press, /proxy/golive/go, /proxy/golive/back, /proxy/golive/lead)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Answer(none, *c.who, c.m), c.want) << c.what;
}

TEST(Triggers, GoLiveStepsAndPressesWhenHandedIn) {
  Triggers t;
  std::vector<std::string> calls;
  // Records step and argument joined by "|", so an empty argument still shows, as in "go|".
  t.GoLiveStep = [&](const base::Context&, std::string_view step, std::string_view arg) -> base::Result<std::string> {
    calls.push_back(std::string(step) + "|" + std::string(arg));
    return "stepped";
  };
  t.GoLive = [&](const base::Context&, std::string_view button) -> base::Result<std::string> {
    calls.push_back("press|" + std::string(button));
    return "pressed";
  };
  const policy::Subject anyone;
  // Blank after trimming, so it is refused before the callback and leaves no entry in calls.
  EXPECT_EQ(Answer(t, anyone, {"/proxy/golive/lead", "s", {std::string("   ")}}),
            "error: name the lead: /proxy/golive/lead ,s \"Orvena\"");
  // Trimming serves only the blank check: the callback gets " Ada " with its spaces.
  EXPECT_EQ(Answer(t, anyone, {"/proxy/golive/lead", "s", {std::string(" Ada ")}}), "stepped");
  // A first argument that isn't text is passed on as empty, not refused.
  EXPECT_EQ(Answer(t, anyone, {"/proxy/golive/go", "i", {int32_t{3}}}), "stepped");
  // press wants exactly one argument, and two are refused before the callback.
  EXPECT_EQ(Answer(t, anyone, {"/proxy/golive/press", "ss", {std::string("a"), std::string("b")}}),
            "error: name the button: /proxy/golive/press ,s \"Service start\"");
  // The count is right, so the number passes as an empty button name; judging the name is left to
  // the callback.
  EXPECT_EQ(Answer(t, anyone, {"/proxy/golive/press", "i", {int32_t{1}}}), "pressed");
  // Five messages, three entries: the blank lead and the two-argument press never got through.
  EXPECT_EQ(calls, (std::vector<std::string>{"lead| Ada ", "go|", "press|"}));
}

// Handle passes the role on as a pointer, null for a subject without one, and leaves the decision
// to the manager. So the refusal here reads "your role", not "role crew" as in the Go Live rows.
TEST(Triggers, MacroAddressesGoToTheManager) {
  Triggers t;
  auto m = macros::Open(nullptr, "");
  ASSERT_TRUE(m);
  t.Macros = *m;
  const policy::Subject crew{.User = "sam", .Role = RoleOf("crew", "")};
  EXPECT_EQ(Answer(t, {}, {"/proxy/macro/go", "", {}}), "error: the end of the cue list: choose a macro to go next");
  EXPECT_EQ(Answer(t, crew, {"/proxy/macro/back", "", {}}),
            "error: your role can't run this macro: it needs macros: run")
      << "the manager checks the role itself; an empty library offers nothing to run";
}

// Uses a bare buttons service, so the replies show how far each message gets: refused in Triggers
// for its shape, or passed to the service, whose own words come back unchanged.
TEST(Triggers, TempoAddressesGoToTheButtons) {
  Triggers t;
  t.Tempo = std::make_shared<buttons::Service>();
  const policy::Subject runner{.User = "ana", .Role = RoleOf("runner", "run")};
  struct Case {
    osc::Message m;
    std::string want;
  };
  // For bpm only double, float and int32 count as numbers: the text "120" and the int64 120 are
  // both refused by type. The int32 500 passes that check and fails on the service's range of 30
  // to 300, while 120.0 is in range and fails later, as no effect follows the tap. The first tap
  // alone can't give a tempo, so it asks for another.
  const std::vector<Case> cases{
      {{"/proxy/tempo/tap", "", {}}, "Tap again to set the tempo"},
      {{"/proxy/tempo/go", "", {}}, "error: GO isn't set up here: it needs the plan for the day"},
      {{"/proxy/tempo/songstart", "", {}}, "error: GO isn't set up here: it needs the plan for the day"},
      {{"/proxy/tempo/bpm", "", {}}, "error: send the tempo: /proxy/tempo/bpm ,f 120"},
      {{"/proxy/tempo/bpm", "ff", {120.0f, 1.0f}}, "error: send the tempo: /proxy/tempo/bpm ,f 120"},
      {{"/proxy/tempo/bpm", "s", {std::string("120")}}, "error: send the tempo as a number: /proxy/tempo/bpm ,f 120"},
      {{"/proxy/tempo/bpm", "h", {int64_t{120}}}, "error: send the tempo as a number: /proxy/tempo/bpm ,f 120"},
      {{"/proxy/tempo/bpm", "i", {int32_t{500}}}, "error: a tempo from 30 to 300 BPM"},
      {{"/proxy/tempo/bpm", "d", {120.0}},
       "error: no effect follows the tap yet: turn on \"Follows the tap\" for the delays you want"},
      {{"/proxy/tempo/stop", "", {}},
       "error: /proxy/tempo/stop isn't one of the tempo addresses (/proxy/tempo/tap, /proxy/tempo/bpm, "
       "/proxy/tempo/go, /proxy/tempo/songstart)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Answer(t, runner, c.m), c.want) << c.m.Address;
}

}  // namespace
}  // namespace tovanel::app
