/*
 * Checks the plain names given to console channels, buses and main mixes, and the text helpers
 * behind them. Each fixture test sets up the service first, then has Words build a model from
 * hand-written console values and join it with the band file of that moment, so a test that needs
 * a band calls Use before Words. The cases pair a console path with the name wanted, where an
 * empty string means that there is nothing worth showing. The text helpers need no service and are
 * tested alone.
 */
#include "internal/stage/roster/peoplewords.h"

#include <gtest/gtest.h>

#include "internal/assistant/service.h"
#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/service.h"
#include "internal/state/cache.h"

namespace tovanel::stage::roster {
namespace {

using std::string;
using Strings = std::vector<string>;

class PeopleWordsTest : public stage_test::ServiceTest {
 protected:
  PeopleWordsTest() : ServiceTest("peoplewords") {}
  PeopleWords Words(assistant::Values v) {
    return MakePeopleWords(svc_, std::make_shared<const assistant::Model>(assistant::Build(std::move(v))));
  }
};

// Channel 4 is a person's vocal, 5 and 7 belong to a player called Drums, which is no person's
// name, and 8 is talkback. The source on channel 7 is named like an unlabelled strip.
constexpr const char* kPeopleWordsBand = R"(band: Duo
stage: {width_m: 6, depth_m: 4}
musicians:
  - name: Juno
    role: vocals
    sings: lead
    position: {x_m: 0, y_m: 1, facing: 0}
    sources:
      - {name: Main Vox, kind: vocal-mic, source_type: lead-vocal, channel: 4}
      - {name: Gtr, kind: di, source_type: electric-guitar, channel: 6}
  - name: Drums
    role: drums
    position: {x_m: 1, y_m: 1, facing: 0}
    sources:
      - {name: Snare Top, kind: snare-mic, source_type: snare, channel: 5}
      - {name: CH 7, kind: kick-mic, source_type: kick, channel: 7}
      - {name: Host, kind: vocal-mic, source_type: talkback, channel: 8}
)";

TEST_F(PeopleWordsTest, Channels) {
  Use(kPeopleWordsBand);
  ASSERT_TRUE(svc_.Load()) << svc_.Load().error().Message();
  // Channel 7 has no console name here, so only the band file knows of it. Channels 9 to 14 are
  // the reverse: the console labels them and the band file has nothing on them.
  const PeopleWords w = Words({{"/ch/4/name", string("Main Vox")},
                               {"/ch/5/name", string("Snare Top")},
                               {"/ch/6/name", string("Gtr")},
                               {"/ch/9/name", string("CH 05")},
                               {"/ch/8/name", string("Host")},
                               {"/ch/10/name", string("Tamsin")},
                               {"/ch/11/name", string("kick.in")},
                               {"/ch/12/name", string("TB")},
                               {"/ch/13/name", string("gtr.L")},
                               {"/ch/14/name", string("BGV_2")}});
  // A label such as CH 05 counts as no name, and channel 7 stays nameless although its source type
  // is kick. Talkback gives an empty name both by source type (8) and by the label TB (12).
  const std::vector<std::pair<string, string>> cases = {
      {"/ch/4", "Juno \u2013 vocal"}, {"/ch/5", "Snare"},      {"/ch/6", "Juno \u2013 electric guitar"},
      {"/ch/7", ""},                  {"/ch/9", ""},                  {"/ch/8", ""},           {"/ch/10", "Tamsin"},
      {"/ch/11", "Kick in"},          {"/ch/12", ""},          {"/ch/13", "Guitar"},
      {"/ch/14", "Backing vocals 2"}, {"/ch/20", ""},          {"/nowhere/1", ""},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(w.Name(path), want) << path;
  EXPECT_EQ(w.Person("/ch/4"), "Juno");
  EXPECT_EQ(w.Person("/ch/10"), "Tamsin");
  EXPECT_EQ(w.Person("/ch/11"), "Kick in");
  // Of the five paths two have names, 7 counts as unnamed, and the talkback channels 12 and 8 are
  // left out of the count.
  EXPECT_EQ(w.NamesWords({"/ch/4", "/ch/7", "/ch/12", "/ch/8", "/ch/10"}), "Juno \u2013 vocal, Tamsin, 1 unnamed channel");
  EXPECT_EQ(w.NamesWords({"/ch/7", "/ch/20"}), "2 unnamed channels");
  // A path given twice is named twice; the list is not made unique.
  EXPECT_EQ(w.NamesWords({"/ch/5", "/ch/5"}), "Snare, Snare");
}

TEST_F(PeopleWordsTest, BusesAndTheMainMix) {
  svc_.Edition = [] { return string("church"); };
  assistant::Values v{{"/bus/1/name", string("FX 1")},       {"/bus/2/name", string("Echo Return")},
                      {"/bus/3/name", string("Click")},      {"/bus/4/name", string("Tracks")},
                      {"/bus/5/name", string("Choir Mix")},  {"/bus/6/name", string("BGV")},
                      {"/bus/7/name", string("Drum Sub")},   {"/bus/8/name", string("Band")},
                      {"/bus/9/name", string("Lobby")},      {"/ch/1/name", string("Kick")},
                      {"/ch/2/name", string("Bass")},        {"/ch/3/name", string("Keys")},
                      {"/ch/4/name", string("Pad")},         {"/bus/11/name", string("Band")}};
  for (int ch = 1; ch <= 4; ++ch) {
    v.Set("/ch/" + std::to_string(ch) + "/send/8/on", 1.0);
    // Channel 4 has its send switched on but at -120, so it must not appear in what bus 8 carries:
    // kick, bass, keys. Bus 11 has the same label and no sends, so it stays plain Band.
    v.Set("/ch/" + std::to_string(ch) + "/send/8/lvl", ch == 4 ? -120.0 : -10.0);
  }
  const PeopleWords w = Words(std::move(v));
  const std::vector<std::pair<string, string>> cases = {
      {"/bus/1", "Effects (reverb)"}, {"/bus/2", "Effects (delay)"}, {"/bus/3", ""},
      {"/bus/4", "Backing tracks"},   {"/bus/5", "Choir"},           {"/bus/6", "Singers"},
      {"/bus/7", "Drums"},            {"/bus/8", "Band: kick, bass, keys"},
      {"/bus/9", "Lobby"},            {"/bus/10", ""},               {"/bus/11", "Band"},
      {"/main/1", "Sanctuary (main mix)"}, {"/main/2", "Main 2"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(w.Name(path), want) << path;

  AddHall();
  auto [venue, err] = venues_->EditFloorplan("", [](floor::Floorplan& fp) {
    // Both spaces are marked as main. The edition is still church, yet the result is neither
    // Sanctuary nor Hall but the bare Main mix.
    fp.Spaces = {{.ID = "a", .Name = "Hall", .Main = true}, {.ID = "b", .Name = "Main Mix", .Main = true}};
    return base::Error{};
  });
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(HouseName(svc_, assistant::Build(assistant::Values{})), "Main mix");
}

TEST(PeopleWordsText, HumanNameAndFirstToken) {
  // A trailing side is dropped (gtr.L, L.R), a trailing number is kept, and a text of separators
  // alone comes back unchanged instead of empty.
  const std::vector<std::pair<string, string>> cases = {
      {"gtr.L", "Guitar"}, {"kick_in", "Kick in"}, {"BGV_2", "Backing vocals 2"}, {"Kick In", "Kick In"},
      {"L.R", "L"},        {"._", "._"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(humanName(in), want) << in;
  EXPECT_EQ(firstToken("Snare Top"), "Snare");
  EXPECT_EQ(firstToken("..."), "");
}

}  // namespace
}  // namespace tovanel::stage::roster
