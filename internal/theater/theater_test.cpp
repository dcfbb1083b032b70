/*
 * Checks the show's own rules on plain values, with no console, store or page involved. Much of it
 * runs through Clean, which edits the show in place and returns an error, so a false result means
 * the show passed; the tidying tests assert that first, then look at the fields. They and the
 * refusal cases start from one small valid show and change it. The rest pins the order of scenes,
 * the JSON form and the shared helpers for names, ids and clipping.
 */
#include "internal/theater/theater.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/theater/theater_internal.h"

namespace tovanel::theater {
namespace {

// A show with two named scenes, a run and one actor, all within the limits.
Show twoScenes() {
  Show s;
  s.Scenes = {{.ID = "s1", .Name = "Prologue", .Mics = {{.Mic = "/ch/1"}}},
              {.ID = "s2", .Name = "Act 1", .Mics = {{.Mic = "/ch/2", .Actor = "Sam"}}}};
  s.Runs = {{.ID = "r1", .Kind = "tech", .Label = "Tech"}};
  s.Cast = {{"Ada", {.Character = "Cinderella"}}};
  return s;
}

// FullMatch ties the pattern to both ends, so eleven digits, a capital A or an empty id fail.
bool isID(const std::string& id) { return RE2::FullMatch(id, "[0-9a-f]{10}"); }

TEST(Show, CleanRefusesWithItsSentence) {
  struct Case {
    std::string name;
    // Changes a fresh valid show; err is then compared as the whole sentence, so the scene or
    // person named in it counts too.
    std::function<void(Show&)> change;
    std::string err;
  };
  const Case cases[] = {
      {"301 scenes", [](Show& s) { s.Scenes.resize(301); }, "a show has 300 scenes at most"},
      {"61 runs", [](Show& s) { s.Runs.resize(61, theater::Run{.Kind = "tech"}); },
       "a show has 60 rehearsals and performances at most"},
      {"201 cast entries, empty ones counted",
       [](Show& s) {
         // With Ada already there this makes 202 entries, 201 of them empty. Clean drops empty
         // entries from a show it accepts, so the limit has to be counted before that dropping.
         for (int i = 0; i < 201; ++i) s.Cast["Actor " + std::to_string(i)] = {};
       },
       "a cast has 200 people at most"},
      {"scenes tested before runs",
       [](Show& s) {
         s.Scenes.resize(301);
         s.Runs.resize(61);
       },
       "a show has 300 scenes at most"},
      {"runs tested before the cast",
       [](Show& s) {
         // Runs made this way have no kind, which is refused on its own further down; getting the
         // sentence about 60 shows the count is tested before the kinds.
         s.Runs.resize(61);
         for (int i = 0; i < 201; ++i) s.Cast["Actor " + std::to_string(i)] = {};
       },
       "a show has 60 rehearsals and performances at most"},
      {"65 mic lines, repeats counted",
       [](Show& s) {
         s.Scenes[1].Mics.clear();
         // i % 10 + 1 gives channels 1 to 10 over and over, so 65 lines name ten different mics.
         // Counted after repeats are dropped, they would fit.
         for (int i = 0; i < 65; ++i) s.Scenes[1].Mics.push_back({.Mic = "/ch/" + std::to_string(i % 10 + 1)});
       },
       "Act 1: a scene has 64 mics at most"},
      {"a path without its slash", [](Show& s) { s.Scenes[1].Mics.push_back({.Mic = "ch/1"}); },
       "Act 1: \"ch/1\" isn't a channel"},
      {"an empty path", [](Show& s) { s.Scenes[0].Mics.push_back({.Mic = "  "}); },
       "Prologue: \"\" isn't a channel"},
      {"a bus is no mic", [](Show& s) { s.Scenes[0].Mics.push_back({.Mic = "/bus/1"}); },
       "Prologue: \"/bus/1\" isn't a channel"},
      {"the scene named by its place",
       [](Show& s) {
         // The new scene has no name, so the sentence falls back on its place counted from 1: two
         // scenes plus this one gives Scene 3.
         s.Scenes.push_back({.Mics = {{.Mic = "main/1"}}});
       },
       "Scene 3: \"main/1\" isn't a channel"},
      {"a capitalised kind", [](Show& s) { s.Runs[0].Kind = "Dress"; },
       "a run is tech, dress or performance, not \"Dress\""},
      {"no kind", [](Show& s) { s.Runs[0].Kind = ""; }, "a run is tech, dress or performance, not \"\""},
      {"a kind with blanks", [](Show& s) { s.Runs[0].Kind = " dress"; },
       "a run is tech, dress or performance, not \" dress\""},
      {"a capitalised mic kind", [](Show& s) { s.Cast["Ada"].Mic = "Headset"; },
       "Ada: a mic is a headset, lav or handheld, not \"Headset\""},
      {"an area mic is no body mic", [](Show& s) { s.Cast["Sam"] = {.Mic = "area"}; },
       "Sam: a mic is a headset, lav or handheld, not \"area\""},
  };
  for (const Case& c : cases) {
    Show s = twoScenes();
    c.change(s);
    base::Error err = s.Clean();
    EXPECT_EQ(err.Message(), c.err) << c.name;
  }
  Show s = twoScenes();
  s.Scenes[1].Mics.clear();
  for (int i = 0; i < 64; ++i) s.Scenes[1].Mics.push_back({.Mic = "/ch/" + std::to_string(i + 1)});
  EXPECT_FALSE(s.Clean()) << "64 mics fit";
}

TEST(Show, CleanTidiesScenes) {
  Show s = twoScenes();
  s.Scenes[0].Name = "  Prologue \n";
  // The first path equals the third only once its blanks are gone, so trimming has to come before
  // the search for repeats. Sam's name goes with the dropped line.
  s.Scenes[0].Mics = {{.Mic = "  /ch/1\t", .Actor = " Ada "}, {.Mic = "/aux/3"}, {.Mic = "/ch/1", .Actor = "Sam"}};
  s.Scenes[1].ID = "s1";
  s.Scenes.push_back({.ID = "", .Name = "   ", .Cue = "  m12  "});
  ASSERT_FALSE(s.Clean());

  EXPECT_EQ(s.Scenes[0].ID, "s1");
  EXPECT_EQ(s.Scenes[0].Name, "Prologue");
  EXPECT_EQ(s.Scenes[0].Mics, (std::vector<MicLine>{{.Mic = "/ch/1", .Actor = "Ada"}, {.Mic = "/aux/3"}}))
      << "trimmed; the repeat of /ch/1 dropped, the first kept";
  EXPECT_TRUE(isID(s.Scenes[1].ID)) << "a repeated id is replaced: " << s.Scenes[1].ID;
  EXPECT_TRUE(isID(s.Scenes[2].ID)) << s.Scenes[2].ID;
  EXPECT_NE(s.Scenes[1].ID, s.Scenes[2].ID);
  EXPECT_EQ(s.Scenes[2].Name, "Scene 3");
  EXPECT_EQ(s.Scenes[2].Cue, "m12");
}

TEST(Show, CleanClipsByCharacters) {
  std::string accented, expected;
  // Each é takes two bytes in UTF-8, so 90 of them are 180 bytes. A cut at 80 bytes would leave 40
  // characters, and the comparison with 80 would fail.
  for (int i = 0; i < 90; ++i) accented += "\u00e9";
  for (int i = 0; i < 80; ++i) expected += "\u00e9";
  std::string long_notes(2100, 'n');
  Show s = twoScenes();
  s.Scenes[0].Name = accented;
  s.Scenes[0].Notes = long_notes;
  s.Scenes[0].Cue = std::string(50, 'c');
  s.Scenes[0].Mics[0].Actor = accented;
  s.Runs[0].Label = accented;
  s.Runs[0].Date = "2026-10-04 evening";
  s.Cast["Ada"] = {.Character = accented, .Pack = std::string(45, '7')};
  ASSERT_FALSE(s.Clean());
  EXPECT_EQ(s.Scenes[0].Name, expected);
  EXPECT_EQ(s.Scenes[0].Notes, std::string(2000, 'n'));
  EXPECT_EQ(s.Scenes[0].Cue, std::string(40, 'c'));
  EXPECT_EQ(s.Scenes[0].Mics[0].Actor, expected);
  EXPECT_EQ(s.Runs[0].Label, expected);
  EXPECT_EQ(s.Runs[0].Date, "2026-10-04");
  EXPECT_EQ(s.Cast["Ada"].Character, expected);
  EXPECT_EQ(s.Cast["Ada"].Pack, std::string(40, '7'));
}

TEST(Show, CleanTidiesRunsCastAndPointers) {
  Show s = twoScenes();
  s.At = "gone";
  s.Tonight = "gone too";
  s.Runs = {{.ID = "r1", .Kind = "dress", .Checks = {{"battery", true}, {"coffee", true}}},
            {.ID = "r1", .Kind = "performance"}};
  // Kim's character is blanks only, so the entry is empty after trimming and goes as Ada's does;
  // Sam stays for the mic kind alone.
  s.Cast = {{"Ada", {}}, {"Sam", {.Mic = "lav"}}, {"Kim", {.Character = "  "}}};
  s.Steps = {{.From = "", .To = "s1", .Entry = 4}};
  s.Rev = 7;
  ASSERT_FALSE(s.Clean());
  EXPECT_EQ(s.At, "") << "names no scene";
  EXPECT_EQ(s.Tonight, "") << "names no run";
  EXPECT_EQ(s.Runs[0].ID, "r1");
  EXPECT_TRUE(isID(s.Runs[1].ID)) << s.Runs[1].ID;
  EXPECT_EQ(s.Runs[0].Checks, (std::map<std::string, bool>{{"battery", true}})) << "unknown check ids go";
  EXPECT_EQ(s.Cast, (std::map<std::string, CastInfo>{{"Sam", {.Mic = "lav"}}})) << "empty entries go";
  EXPECT_EQ(s.Rev, 7) << "not cleaning's";
  EXPECT_EQ(s.Steps.size(), 1u) << "not cleaning's";

  Show kept = twoScenes();
  kept.At = "s2";
  kept.Tonight = "r1";
  ASSERT_FALSE(kept.Clean());
  EXPECT_EQ(kept.At, "s2");
  EXPECT_EQ(kept.Tonight, "r1");
}

TEST(Show, ReadyWithEveryCheckTicked) {
  struct Case {
    std::map<std::string, bool> checks;
    bool ready;
  };
  // The third case holds three entries but one is false, so counting entries isn't enough: each
  // check has to be true.
  const Case cases[] = {
      {{}, false},
      {{{"battery", true}, {"fresh-aa", true}}, false},
      {{{"battery", true}, {"fresh-aa", true}, {"walk", false}}, false},
      {{{"battery", true}, {"fresh-aa", true}, {"walk", true}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(theater::Run{.Checks = c.checks}.Ready(), c.ready) << c.checks.size();
  // Array order counts in this comparison, so the checks' order is fixed along with their ids and
  // labels.
  EXPECT_EQ(base::Json(Checks()), base::Json::parse(R"([{"id":"battery","label":"Battery on every pack"},
      {"id":"fresh-aa","label":"Fresh AAs in every pack"},{"id":"walk","label":"Walk the stage: no dropouts"}])"));
}

TEST(Show, CurrentNextAndPrevious) {
  Show s;
  s.Scenes = {{.ID = "a"}, {.ID = "b"}, {.ID = "c"}};
  struct Case {
    std::string at;
    std::string scene, next, prev;  // "" for none
  };
  // With no scene current, Next gives the first one, which is how a show starts. At the last scene
  // it gives none rather than wrapping round to a.
  const Case cases[] = {
      {"", "", "a", ""},
      {"a", "a", "b", ""},
      {"b", "b", "c", "a"},
      {"c", "c", "", "b"},
  };
  auto id = [](const std::optional<Scene>& sc) { return sc ? sc->ID : std::string(); };
  for (const Case& c : cases) {
    s.At = c.at;
    EXPECT_EQ(id(s.Scene()), c.scene) << c.at;
    EXPECT_EQ(id(s.Next()), c.next) << c.at;
    EXPECT_EQ(id(s.Prev()), c.prev) << c.at;
  }
  EXPECT_EQ(s.Index("b"), 1);
  EXPECT_EQ(s.Index("z"), -1);
  EXPECT_FALSE(Show{}.Next()) << "no scenes";
}

TEST(Show, JSONHasItsCollectionsAndLeavesStepsAndLogOut) {
  EXPECT_EQ(base::Json(Show{}).dump(), R"({"rev":0,"cast":{},"scenes":[],"at":"","runs":[]})");
  Show s;
  s.Scenes = {{.ID = "a", .Name = "Prologue"}};
  s.Runs = {{.ID = "r", .Kind = "tech", .Label = "Tech"}};
  // Entry is left unset here, and the expected step has no entry key; tonight, cue and notes are
  // likewise left out while empty.
  s.Steps = {{.To = "a"}};
  EXPECT_EQ(base::Json(s).dump(),
            R"({"rev":0,"cast":{},"scenes":[{"id":"a","name":"Prologue","mics":[]}],"at":"","runs":)"
            R"([{"id":"r","kind":"tech","label":"Tech","checks":{}}],"steps":[{"from":"","to":"a"}]})");
  // Nulls stand where lists and a map belong, and name and at are missing; reading has to accept
  // both without throwing.
  Show back = base::Json::parse(R"({"rev":2,"cast":null,"scenes":[{"id":"a","mics":null}],"runs":null})").get<Show>();
  EXPECT_EQ(back.Rev, 2);
  EXPECT_TRUE(back.Cast.empty());
  EXPECT_TRUE(back.Scenes[0].Mics.empty());
  EXPECT_EQ(base::Json(back)["scenes"][0]["mics"], base::Json::array()) << "null reads as empty, written []";
}

TEST(Words, JoinAndCountOrNames) {
  using V = std::vector<std::string>;
  EXPECT_EQ(JoinAnd({}), "");
  EXPECT_EQ(JoinAnd({"Ada"}), "Ada");
  EXPECT_EQ(JoinAnd({"Ada", "Sam"}), "Ada and Sam");
  EXPECT_EQ(JoinAnd({"Ada", "Sam", "Kim"}), "Ada, Sam and Kim");
  EXPECT_EQ(JoinAnd({"Ada", "Sam", "Kim", "Lou"}), "Ada, Sam, Kim and Lou");
  EXPECT_EQ(countOrNames(V{"Ada", "Sam", "Kim"}), "Ada, Sam and Kim");
  EXPECT_EQ(countOrNames(V{"Ada", "Sam", "Kim", "Lou"}), "4 others");
}

TEST(Words, NewIDsAreTenHexDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string id = NewID();
    EXPECT_TRUE(isID(id)) << id;
    seen.insert(id);
  }
  // Ten hex digits give 16^10, about 1.1 trillion, ids, so fifty draws spread over them have next
  // to no chance of a repeat.
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Words, ClipTrimsThenCountsCharacters) {
  EXPECT_EQ(clip("  Ada  ", 80), "Ada");
  EXPECT_EQ(clip("\u3000Ada\u00a0", 80), "Ada") << "Unicode blanks";
  // Three characters in five bytes: the first two take three bytes, so a byte cut at 2 would leave
  // just é.
  EXPECT_EQ(clip("\u00e9t\u00e9", 2), "\u00e9t");
  EXPECT_EQ(clip("Ada", 0), "");
}

}  // namespace
}  // namespace tovanel::theater
