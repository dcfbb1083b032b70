/*
 * Checks the plan that PlanScene makes of a scene's mic lines and the sentence that Words makes of
 * the changes. Both tests run tables of cases, with the inputs beside the expected result.
 * sceneOpen shortens the wants to a string such as "1:Kim 20", so that a case can state its open
 * mics briefly; the order of the wants, the warnings and the JSON of a want are checked apart from
 * that.
 */
#include "internal/theater/scene.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovanel::theater {
namespace {

const std::vector<Mic> kSceneMics = {
    {.Path = "/ch/1", .Who = "Ada", .Kind = "headset", .Label = "Ada"},
    {.Path = "/ch/2", .Who = "Sam", .Kind = "lav", .Label = "Sam"},
    {.Path = "/ch/20", .Who = "Area", .Kind = "area", .Label = "Area"},
};

// Which mics are open, and on whom when not their usual wearer: "1 2:Kim".
std::string sceneOpen(const std::vector<Want>& wants) {
  std::string out;
  for (const Want& w : wants) {
    if (!w.Open) continue;
    if (!out.empty()) out += " ";
    // Cuts the four characters of "/ch/", so "/ch/20" becomes "20". substr throws on a path
    // shorter than that, so the mics of the cases need the prefix.
    out += w.Mic.Path.substr(4);
    if (!w.Actor.empty()) out += ":" + w.Actor;
  }
  return out;
}

TEST(PlanScene, OpensWhatTheSceneListsAndClosesTheRest) {
  struct Case {
    std::string name;
    std::vector<MicLine> lines;
    std::vector<Mic> mics;
    std::string open;
    std::vector<std::string> warnings;
  };
  // Warnings are expected in alphabetical order, not in line order. A warning names the line's
  // actor, or the path when there is none, and two lines with the same text give two warnings.
  const Case cases[] = {
      {"no lines close every mic", {}, kSceneMics, "", {}},
      {"own wearers", {{.Mic = "/ch/2"}, {.Mic = "/ch/1", .Actor = "Ada"}}, kSceneMics, "1 2", {}},
      {"someone on another's mic", {{.Mic = "/ch/1", .Actor = "Kim"}, {.Mic = "/ch/20"}}, kSceneMics, "1:Kim 20", {}},
      {"lines for mics that left",
       {{.Mic = "/ch/9", .Actor = "Zed"}, {.Mic = "/ch/1"}, {.Mic = "/ch/8"}, {.Mic = "/ch/7", .Actor = "Bea"}},
       kSceneMics,
       "1",
       {"/ch/8's mic isn't one of the show's mics any more: check the Cast page",
        "Bea's mic isn't one of the show's mics any more: check the Cast page",
        "Zed's mic isn't one of the show's mics any more: check the Cast page"}},
      {"a show without mics",
       {{.Mic = "/ch/1", .Actor = "Ada"}, {.Mic = "/ch/2", .Actor = "Ada"}},
       {},
       "",
       {"Ada's mic isn't one of the show's mics any more: check the Cast page",
        "Ada's mic isn't one of the show's mics any more: check the Cast page"}},
  };
  for (const Case& c : cases) {
    auto [wants, warnings] = PlanScene(Scene{.ID = "s", .Mics = c.lines}, c.mics);
    // Stops the test on a wrong count, because the loop below indexes c.mics by the wants'
    // positions.
    ASSERT_EQ(wants.size(), c.mics.size()) << c.name;
    for (size_t i = 0; i < wants.size(); ++i) EXPECT_EQ(wants[i].Mic, c.mics[i]) << c.name << " in order";
    EXPECT_EQ(sceneOpen(wants), c.open) << c.name;
    EXPECT_EQ(warnings, c.warnings) << c.name;
  }
  auto [wants, warnings] = PlanScene(Scene{.Mics = {{.Mic = "/ch/1", .Actor = "Kim"}}}, kSceneMics);
  EXPECT_EQ(base::Json(wants[0]).dump(),
            R"({"mic":{"path":"/ch/1","name":"","who":"Ada","kind":"headset","label":"Ada","stereo":false},)"
            R"("open":true,"actor":"Kim"})");
  // The mic at index 1 stays closed and has no actor, so the key is left out, not written as an
  // empty string.
  EXPECT_FALSE(base::Json(wants[1]).contains("actor"));
}

TEST(Words, OpenNamedCloseCountedBeyondThree) {
  using V = std::vector<std::string>;
  struct Case {
    V open, close;
    std::string words;
  };
  // Four closed mics become a count, while five opened ones are still named. With nothing opened,
  // the closing part starts the sentence and takes the capital.
  const Case cases[] = {
      {{}, {}, "Nothing changes: the mics are set already"},
      {{}, {"Ada"}, "Close Ada"},
      {{}, {"Ada", "Sam", "Kim", "Lou"}, "Close 4 others"},
      {{"Ada"}, {}, "Open Ada"},
      {{"Ada", "Sam", "Kim", "Lou", "Max"}, {}, "Open Ada, Sam, Kim, Lou and Max"},
      {{"Ada", "Sam", "Kim"}, {"Lou", "Max", "Bea", "Zed"}, "Open Ada, Sam and Kim; close 4 others"},
      {{"Kim (on Ada's mic)"}, {"Sam", "Lou"}, "Open Kim (on Ada's mic); close Sam and Lou"},
  };
  for (const Case& c : cases) EXPECT_EQ(Words(c.open, c.close), c.words);
}

}  // namespace
}  // namespace tovanel::theater
