/*
 * Pins the wording of Describe to a JSON table on disk, and checks JoinAnd, Uses and Without
 * against cases written here. Because the page logic's test reads the same table, a changed phrase
 * has to be changed there as well as in the code. The Without test also calls Uses, so the two
 * must agree on what counts as naming a path.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/cues/cue.h"

namespace tovanel::cues {
namespace {

// The description table the page logic's test reads too.
base::Json DescribeTable() {
  // ADD_FAILURE records the error and carries on, which lets this function still return a value;
  // after a failed read, "{}" stands in so that the parse does not report a second error.
  auto text = base::ReadFile(std::string(TOVANEL_PACKAGE_DIR) + "/../../testdata/cues/describe.json");
  if (!text) ADD_FAILURE() << text.error().Message();
  auto table = base::ParseJSON(text.value_or("{}"));
  if (!table) ADD_FAILURE() << table.error().Message();
  return table.value_or(base::Json::object());
}

TEST(Describe, TheTable) {
  const base::Json table = DescribeTable();
  const auto names = table.at("names").get<std::map<std::string, std::string>>();
  const Namer namer = [&](const std::string& s) {
    auto it = names.find(s);
    // A path or macro missing from the names keeps its own text, so a table case can mix named and
    // unnamed entries.
    return it == names.end() ? s : it->second;
  };
  // Guards against a table that has lost its cases, over which the loop below would pass while
  // checking little; at least 21 are needed.
  ASSERT_GT(table.at("cases").size(), 20u);
  for (const auto& c : table.at("cases")) {
    const std::string what = c.at("case").get<std::string>();
    Changes changes;
    ReadChanges(c.at("changes"), changes);
    // Checked before the skip below, so page-only cases still test Empty.
    EXPECT_EQ(changes.Empty(), c.at("empty").get<bool>()) << what;
    if (c.value("page_only", false)) continue;
    // The nullptr makes an empty Namer, which sends Describe down its plain-text branch.
    EXPECT_EQ(changes.Describe(c.value("named", false) ? namer : nullptr), c.at("engine").get<std::string>()) << what;
  }
}

TEST(Describe, JoinAnd) {
  struct Case {
    std::vector<std::string> in;
    std::string want;
  };
  const Case cases[] = {
      {{}, ""},
      {{"a"}, "a"},
      {{"a", "b"}, "a and b"},
      {{"a", "b", "c"}, "a, b and c"},
      {{"a", "b", "c", "d"}, "a, b, c and d"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinAnd(c.in), c.want);
}

// Two levels and two lead buttons share /ch/5 here, yet each kind of change may answer only once.
TEST(Describe, Uses) {
  const Changes c{.Unmute = {"/ch/5"},
                  .Mute = {"/ch/6"},
                  .Levels = {{"/ch/5", -6}, {"/ch/5", -3}},
                  .Lead = "/ch/7",
                  .Leads = {{"Ana", "/ch/5"}, {"Ben", "/ch/5"}}};
  struct Case {
    std::string path;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"/ch/5", {"unmute", "set its level", "a lead button"}},
      {"/ch/6", {"mute"}},
      {"/ch/7", {"make it the lead"}},
      {"/ch/8", {}},
      {"/ch/05", {}},  // exact text only
  };
  for (const auto& k : cases) EXPECT_EQ(c.Uses(k.path), k.want) << k.path;
  // One path in four kinds of change at once fixes the order of the phrases.
  const Changes all{.Unmute = {"/ch/5"}, .Levels = {{"/ch/5", 0}}, .Lead = "/ch/5", .Leads = {{"Ana", "/ch/5"}}};
  EXPECT_EQ(all.Uses("/ch/5"), (std::vector<std::string>{"unmute", "set its level", "make it the lead", "a lead button"}));
  EXPECT_EQ((Changes{.Mute = {"/ch/5"}}.Uses("/ch/5")), (std::vector<std::string>{"mute"}));
}

TEST(Describe, Without) {
  const Changes c{.Unmute = {"/ch/5", "/ch/1"},
                  .Mute = {"/ch/2"},
                  .Levels = {{"/ch/5", -6}, {"/ch/2", -3}},
                  .Lead = "/ch/5",
                  .Leads = {{"Ana", "/ch/5"}, {"Ben", "/ch/3"}},
                  .Macros = {"m1"},
                  .House = "on",
                  .Track = 4,
                  .Backup = true,
                  .Do = {"shutdown"}};
  const Changes before = c;
  const Changes want{.Unmute = {"/ch/1"},
                     .Mute = {"/ch/2"},
                     .Levels = {{"/ch/2", -3}},
                     .Lead = "",  // no change of lead, not "off"
                     .Leads = {{"Ben", "/ch/3"}},
                     .Macros = {"m1"},
                     .House = "on",
                     .Track = 4,
                     .Backup = true,
                     .Do = {"shutdown"}};
  EXPECT_EQ(c.Without("/ch/5"), want);
  // Compared with a copy taken before the call, so a removal that reached the original's lists
  // would show.
  EXPECT_EQ(c, before);
  EXPECT_TRUE(c.Without("/ch/5").Uses("/ch/5").empty());

  // Lists left empty come out absent; the lead "off" is no path and stays.
  EXPECT_EQ((Changes{.Mute = {"/ch/2"}, .Levels = {{"/ch/2", 0}}, .Lead = "off"}.Without("/ch/2")),
            (Changes{.Lead = "off"}));

  // A path the record does not name: an equal record with lists of its own.
  Changes same = c.Without("/ch/9");
  EXPECT_EQ(same, c);
  // If the two records shared a list, this entry would turn up in c.Unmute too.
  same.Unmute.push_back("/ch/9");
  EXPECT_EQ(c.Unmute, before.Unmute);
}

}  // namespace
}  // namespace tovanel::cues
