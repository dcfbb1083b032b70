// Volunteer mixes and balance on a phone, without a console: the groups and
// meters a phone shows, a balance tap's rebalance and the grant of a
// volunteer's mix link.

#include "internal/handoff/stage/stage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "internal/stage/rebalance/rebalance.h"
#include "internal/stage/volunteer/volunteer.h"

namespace tovanel::handoff::stage {
namespace {

using json = base::Json;
using std::string;

// The key serves as the label too, as these tests look only at keys, offsets and ends.
GroupGrant Grp(string key, std::vector<Level> levels, std::vector<Level> members = {}) {
  return {.Key = key, .Label = key, .Levels = std::move(levels), .Members = std::move(members)};
}

// Every level has a base of 0, so the values in the map are the offsets themselves and the ends
// lie at 6 and -6. The rows differ in which groups stand at their ends together.
TEST(HandoffGroups, OffsetsAndEndsSettledAgainstTheOtherGroups) {
  // /a and /a2 sit on either side of the 0.05 dB margin: 5.96 counts as the top and 5.94 doesn't.
  // A path missing here, such as /unknown, stands for a level without a cached value.
  std::map<string, double> now = {{"/a", 6 - 0.04}, {"/a2", 6 - 0.06}, {"/b", -6}, {"/c", 6},  {"/d1", 2.04},
                                  {"/d2", 3.0},     {"/m", -0.25},     {"/t", 6},  {"/u", -6}};
  auto cached = [&](std::string_view p) -> std::optional<double> {
    auto it = now.find(string(p));
    return it == now.end() ? std::nullopt : std::optional<double>(it->second);
  };
  auto lv = [](string p) { return Level{.Path = p, .Base = 0}; };
  struct Row {
    string name;
    Grant grant;
    // A group's top or bottom is wanted only when all the other groups are at their opposite end,
    // so changing one group's level can change the flags expected of another.
    json want;  // key, offset, top, bottom per group
  } rows[] = {
      {"5.96 dB over counts as the top, 5.94 dB does not; the others at their bottom",
       {.Groups = {Grp("a", {lv("/a")}), Grp("b", {lv("/b")})}, .Mix = "/main/1"},
       {{"a", 6.0, true, false}, {"b", -6.0, false, true}}},
      {"5.94 dB: not at the top",
       {.Groups = {Grp("a", {lv("/a2")}), Grp("b", {lv("/b")})}, .Mix = "/main/1"},
       {{"a", 5.9, false, false}, {"b", -6.0, false, false}}},
      {"three groups in any order: A and C at their top, B at its bottom",
       {.Groups = {Grp("C", {lv("/c")}), Grp("B", {lv("/b")}), Grp("A", {lv("/a")})}, .Mix = "/main/1"},
       {{"C", 6.0, false, false}, {"B", -6.0, false, true}, {"A", 6.0, false, false}}},
      {"the mean offset, halves away from zero; an unknown level sits at its base",
       {.Groups = {Grp("d", {lv("/d1"), lv("/d2")}), Grp("x", {lv("/unknown")})}, .Mix = "/main/1"},
       {{"d", 2.5, false, false}, {"x", 0.0, false, false}}},
      {"a group without levels: both ends until the others settle it",
       {.Groups = {Grp("e", {})}, .Mix = "/main/1"},
       {{"e", 0.0, true, true}}},
      {"with the dip the talking never shows the top",
       {.Groups = {Grp("talking", {lv("/t")}), Grp("music", {lv("/u")})}, .Mix = "/main/1", .Carve = true},
       {{"talking", 6.0, false, false}, {"music", -6.0, false, true}}},
      {"the talking alone may",
       {.Groups = {Grp("talking", {lv("/t")})}, .Mix = "/main/1", .Carve = true},
       {{"talking", 6.0, true, false}}},
  };
  // No view is passed, so each group's words must come out empty.
  for (const auto& row : rows) {
    json got = HandoffGroups({.Kind = "mix", .Grant = row.grant}, nullptr, cached);
    json flat = json::array();
    for (const auto& g : got) {
      // HandoffGroups writes top and bottom only when they are true, so a missing one is read as
      // false.
      flat.push_back({g["key"], g["offset_db"], g.value("top", false), g.value("bottom", false)});
      EXPECT_EQ(g["words"], "") << row.name;
    }
    EXPECT_EQ(flat, row.want) << row.name;
  }

  // One member is at -0.25, which rounds away from zero to -0.3. The other is at its top and says
  // so, although its group, at 2.04, is not.
  json members = HandoffGroups(
      {.Kind = "mix", .Grant = {.Groups = {Grp("music", {lv("/d1")}, {lv("/m"), lv("/t")})}, .Mix = "/main/1"}}, nullptr,
      cached);
  EXPECT_EQ(members[0]["members"],
            json::parse(R"([{"path":"/m","label":"","offset_db":-0.3},{"path":"/t","label":"","offset_db":6.0,"top":true}])"));
  // An empty Mix gives an empty list even though the grant has a group.
  EXPECT_EQ(HandoffGroups({.Kind = "mix", .Grant = {.Groups = {Grp("a", {lv("/a")})}}}, nullptr, cached), json::array())
      << "a mix link without a mix";

  // The words come from the view's members, found by the group's key and joined with a comma, not
  // from the grant.
  tovanel::stage::volunteer::GroupsView view{.Mix = "/main/1",
                         .Groups = {{.Key = "a", .Members = {{.Path = "/ch/1", .Label = "Gtr"}, {.Path = "/ch/2", .Label = "Keys"}}}}};
  EXPECT_EQ(HandoffGroups({.Kind = "mix", .Grant = {.Groups = {Grp("a", {})}, .Mix = "/main/1"}}, &view, cached)[0]["words"],
            "Gtr, Keys");
}

// The same view and rooms serve every row, so the link's kind and grant alone decide what is
// metered.
TEST(HandoffMeterTable, ChannelsByKeyAscendingEachOnce) {
  // Channel 3 is in both groups and must appear under both. The members are out of order to show
  // the sorting, and /aux/1 must be dropped as it isn't a channel.
  tovanel::stage::volunteer::GroupsView view{
      .Mix = "/main/1",
      .Groups = {{.Key = "music", .Members = {{.Path = "/ch/12"}, {.Path = "/ch/3"}, {.Path = "/ch/7"}, {.Path = "/aux/1"}}},
                 {.Key = "talking", .Members = {{.Path = "/ch/3"}, {.Path = "/ch/5"}}}}};
  // The room mixes channels with buses among its feeds and its speech. The buses must not show up
  // under any key.
  HandoffRooms rooms{.Rooms = {{.Path = "/mtx/3",
                                .Parts = {{.Key = "speech", .Members = {"/ch/5", "/bus/2"}}, {.Key = "music", .Members = {"/ch/1"}}},
                                .Feeds = {"/ch/9", "/bus/4"}}}};
  const Grant groups{.Groups = {{.Key = "music"}, {.Key = "talking"}}, .Mix = "/main/1"};
  // There is no room for /mtx/4, so its level must give no key at all rather than an empty list.
  const Grant levels{.Levels = {{.Path = "/mtx/3/fdr"}, {.Path = "/mtx/4/fdr"}}};
  struct Row {
    string name;
    Link link;
    json want;
  } rows[] = {
      {"a mix link: each group's channels, sorted; one in two groups under both",
       {.Kind = "mix", .Grant = groups},
       {{"music", {3, 7, 12}}, {"talking", {3, 5}}}},
      {"a mix link without a mix", {.Kind = "mix", .Grant = {.Groups = groups.Groups}}, json::object()},
      {"an usher's room: feeds and parts that are channels; no room, no key",
       {.Kind = "usher", .Grant = levels},
       {{"/mtx/3/fdr", {1, 5, 9}}, {"/mtx/3|speech", json::array({5})}, {"/mtx/3|music", json::array({1})}}},
      {"a show link meters nothing", {.Kind = "show", .Grant = levels}, json::object()},
  };
  // Both the view and the rooms are passed each time, so the show link's empty result comes from
  // its kind and not from missing data.
  for (const auto& row : rows) EXPECT_EQ(HandoffMeterTable(row.link, &view, &rooms), row.want) << row.name;
}

// One tap with a direction of 0 on a level without a step, which covers both fallbacks at once.
TEST(BalanceRequest, FromTheGrant) {
  // /ch/3/mute is both granted and listed in Balance, but it isn't a fader and must stay out of
  // the members and the windows.
  Link l{.Kind = "show",
                  .Grant = {.Levels = {{.Path = "/ch/1/fdr", .Base = -10, .Step = 0}, {.Path = "/ch/2/fdr", .Base = -10},
                                       {.Path = "/ch/3/mute"}},
                            .Balance = {"/ch/1/fdr", "/ch/2/fdr", "/ch/3/mute"}}};
  tovanel::stage::levels::RebalanceRequest req = BalanceRequest(l, l.Grant.Levels[0], 0, "Ana (volunteer)");
  EXPECT_EQ(req.Members, (std::vector<string>{"/ch/1", "/ch/2"}));
  EXPECT_EQ(req.Target, std::vector<string>{"/ch/1"});
  EXPECT_EQ(req.Delta, -1) << "no step moves 1 dB; dir 0 is down";
  EXPECT_EQ(req.Ceiling, 10);
  EXPECT_EQ(req.Floor, -90);
  // A base of -10 with 6 dB to each side gives -16 to -4. The keys keep /fdr, while the members
  // above have lost it.
  EXPECT_EQ(req.Windows, (std::map<string, std::pair<double, double>>{{"/ch/1/fdr", {-16, -4}}, {"/ch/2/fdr", {-16, -4}}}));
  EXPECT_EQ(req.Actor, "Ana (volunteer)");
  // The grant has nothing to put in these two, so they stay empty.
  EXPECT_TRUE(req.Expect.empty() && req.Reason.empty());
}

// The house with music on a bus of its own and the talking on its
// parts' levels.
tovanel::stage::volunteer::GroupsView SmallView() {
  // The parts of "music" cover the choices MixGrant makes: a plain one, one with a Kind, and one
  // without People. The two levers differ as well: "bus" has a single level for the whole group,
  // while "sends" has one for each part.
  return {.Mix = "/main/1",
          .MixLabel = "Main",
          .Master = {.Path = "/main/1"},
          .Groups = {{.Key = "music",
                      .Label = "Music",
                      .Parts = {{.Path = "/ch/1", .People = "Guitar", .Level = "/ch/1/send/5/lvl"},
                                {.Path = "/ch/2", .People = "Keys", .Kind = "tracks", .Level = "/ch/2/send/5/lvl"},
                                {.Path = "/ch/3", .Level = "/ch/3/send/5/lvl"}},
                      .Lever = {.Kind = "bus", .Path = "/bus/5", .Level = "/bus/5/main/1/lvl"}},
                     {.Key = "talking",
                      .Label = "Talking",
                      .Parts = {{.Path = "/ch/5", .People = "Pastor", .Level = "/ch/5/main/1/lvl"},
                                {.Path = "/ch/6", .People = "Reader", .Level = "/ch/6/main/1/lvl"}},
                      .Lever = {.Kind = "sends"}}}};
}

// Checks which levels a mix link is granted and the base each starts from, for the master, for
// whole groups and for parts.
TEST(MixGrant, FromTheViewOfTheMix) {
  // At -100 and -144 a level counts as off and gets a base of -30, while -89 is just above the
  // limit and is kept. /ch/6/main/1/lvl is missing on purpose: a level without a value gets a base
  // of 0.
  std::map<string, double> model = {{"/main/1/fdr", -100}, {"/bus/5/main/1/lvl", -89}, {"/ch/1/send/5/lvl", -4},
                                    {"/ch/2/send/5/lvl", -5}, {"/ch/5/main/1/lvl", -144}};
  auto value = [&](std::string_view p) -> std::optional<double> {
    auto it = model.find(string(p));
    return it == model.end() ? std::nullopt : std::optional<double>(it->second);
  };
  // Flattens levels to path, label, base and step, so that the rows can be written as short lists.
  auto paths = [](const std::vector<Level>& lv) {
    json out = json::array();
    for (const auto& l : lv) out.push_back({l.Path, l.Label, l.Base, l.Step});
    return out;
  };
  struct Row {
    string name;
    MixAsk ask;
    json levels, groups;
  } rows[] = {
      {"the master alone: silence starts at -30 dB",
       {.Groups = {"master"}},
       {{"/main/1/fdr", "Master", -30.0, 2.0}},
       json::array()},
      {"a bus lever is one level; the parts of a sends lever one each; no parts asked",
       {.Groups = {"music", "talking"}},
       json::array(),
       {{"music", {{"/bus/5/main/1/lvl", "Music", -89.0, 3.0}}, json::array()},
        {"talking", {{"/ch/5/main/1/lvl", "Talking", -30.0, 3.0}, {"/ch/6/main/1/lvl", "Talking", 0.0, 3.0}},
         json::array()}}},
      {"default parts: named ones without a kind",
       {.Groups = {"music"}, .Parts = true},
       json::array(),
       {{"music", {{"/bus/5/main/1/lvl", "Music", -89.0, 3.0}}, {{"/ch/1/send/5/lvl", "Guitar", -4.0, 3.0}}}}},
      {"chosen parts by channel",
       {.Groups = {"music"}, .Parts = true, .Members = {"/ch/2", "/ch/3"}},
       json::array(),
       {{"music", {{"/bus/5/main/1/lvl", "Music", -89.0, 3.0}}, {{"/ch/2/send/5/lvl", "Keys", -5.0, 3.0}}}}},
  };
  // A fresh grant for each row, since MixGrant adds to what is already there.
  for (const auto& row : rows) {
    Grant g;
    MixGrantMade made = MixGrant(SmallView(), value, row.ask, g);
    EXPECT_TRUE(made.Missing.empty()) << row.name;
    EXPECT_EQ(g.Mix, "/main/1");
    EXPECT_EQ(g.Feedback, "/main/1/fdr") << "the house's own fader for Feedback!";
    EXPECT_EQ(paths(g.Levels), row.levels) << row.name;
    json groups = json::array();
    // Levels and members are kept apart: the first move the group as a whole, the second are the
    // parts a phone can move one by one.
    for (const auto& gr : g.Groups) groups.push_back({gr.Key, paths(gr.Levels), paths(gr.Members)});
    EXPECT_EQ(groups, row.groups) << row.name;
  }

  // "music" stands between two unknown keys, which must both be reported, in the order they were
  // asked for.
  Grant g;
  EXPECT_EQ(MixGrant(SmallView(), value, {.Groups = {"drums", "music", "choir"}}, g).Missing,
            (std::vector<string>{"drums", "choir"}));
  // The same groups under a matrix path, so that only the mix differs from the rows above.
  tovanel::stage::volunteer::GroupsView room = SmallView();
  room.Mix = "/mtx/3";
  Grant rg;
  MixGrant(room, value, {.Groups = {"music"}, .Carve = true}, rg);
  EXPECT_EQ(rg.Feedback, "") << "a room fed from a matrix has no Feedback!";
  // Carve is copied from the ask whatever the mix is.
  EXPECT_TRUE(rg.Carve);
}

}  // namespace
}  // namespace tovanel::handoff::stage
