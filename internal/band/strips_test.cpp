/*
 * Checks the path from a band file's name to its strips file, and from there to a plan of console
 * changes, a renumbered share or a scrubbed text. The tests that touch the disk work in a
 * temporary directory, and most write the strips JSON by hand beside a band path that has no file,
 * since the strips path comes from the name alone. SaveStrips returns an error that reads as true
 * on failure, so ASSERT_FALSE means it worked. The mapping and collecting tests start from one
 * small act and then change its channels.
 */
#include "internal/band/strips.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/testkit/tempdir.h"

namespace tovanel::band {
namespace {

File StripsAct() {
  Parsed p = Parse(
      "band: The Testers\nstage: {width_m: 6, depth_m: 4}\nmusicians:\n"
      "  - {name: Ana, role: Vocals, position: {x_m: 0, y_m: 1}, sources: [{name: Vox, channel: 1}]}\n"
      "  - {name: Bo, role: Drums, position: {x_m: 1, y_m: 3}, sources: [{name: Kick, channel: 2}, "
      "{name: Snare, channel: 41}]}\n");
  EXPECT_TRUE(p.file) << p.err.Message();
  // EXPECT_TRUE carries on after a failure, so the empty File keeps an unset result from being
  // dereferenced.
  return p.file ? *p.file : File{};
}

TEST(StripsPath, OneRuleForBothEndings) {
  struct Case {
    std::string band, want;
  };
  // One ending at most comes off, and only in lower case: "duo.yaml.yml" loses ".yml" and keeps
  // ".yaml", while "duo.YAML" keeps its ending whole.
  for (const Case& c : std::vector<Case>{
           {"/acts/duo.yaml", "/acts/duo.strips.json"},
           {"/acts/duo.yml", "/acts/duo.strips.json"},
           {"/acts/duo", "/acts/duo.strips.json"},
           {"/acts/duo.YAML", "/acts/duo.YAML.strips.json"},
           {"/acts/duo.yaml.yml", "/acts/duo.yaml.strips.json"},
       }) {
    EXPECT_EQ(StripsPath(c.band), c.want) << c.band;
  }
}

TEST(StripsPath, SavingBesideAYmlFileLeavesTheBandFile) {
  testkit::TempDir tmp("strips");
  const std::string band = tmp.Write("act.yml", "band: X\n");
  // If the ".yml" ending were not recognised as a band file's, a path rule that swaps endings
  // could return the band path itself, and this save would overwrite the act.
  ASSERT_FALSE(SaveStrips(band, Strips{.Console = "WING", .Channels = {{.Source = "Vox", .Ch = 1}}}));
  EXPECT_EQ(tmp.Read("act.yml"), "band: X\n");
  ASSERT_TRUE(ReadStrips(band));
  EXPECT_EQ(ReadStrips(band)->Console, "WING");
}

TEST(StripPart, LeavesAndTheirParts) {
  struct Case {
    std::string leaf, want;
  };
  // The first segment picks the part, but the rest must fit too: a capital, an overlong name or a
  // third segment gives "". Under "in/set" only certain names count, so "trim" and "dlyon" pass
  // and "g" does not.
  for (const Case& c : std::vector<Case>{
           {"eq/1g", "EQ"},
           {"peq/on", "EQ"},
           {"dyn/thr", "dynamics"},
           {"dynxo/f", "dynamics"},
           {"gate/thr", "gate"},
           {"flt/lc", "filters"},
           {"in/set/trim", "trim"},
           {"in/set/dlyon", "trim"},
           {"in/set/g", ""},
           {"fdr", ""},
           {"eq/toolongname", ""},
           {"eq/1G", ""},
           {"eq/1g/x", ""},
           {"send/1/lvl", ""},
       }) {
    EXPECT_EQ(StripPart(c.leaf), c.want) << c.leaf;
  }
}

TEST(SaveStrips, WritesIndentedAndRemovesWithNone) {
  testkit::TempDir tmp("strips");
  const std::string band = tmp.Path("act.yaml");
  Strips s{.Console = "FOH S-1", .Channels = {{.Source = "Vox", .Ch = 1, .Values = {{"eq/1g", 3.5}}}}};
  ASSERT_FALSE(SaveStrips(band, s));
  const std::string text = tmp.Read("act.strips.json");
  EXPECT_NE(text.find("\n  \"channels\""), std::string::npos) << text;
  EXPECT_EQ(testkit::TempDir::Mode(tmp.Path("act.strips.json")), 0640u);
  EXPECT_EQ(ReadStrips(band), s);
  // Saving none twice covers both branches: the first call deletes the file, the second finds
  // nothing to delete and must still succeed.
  ASSERT_FALSE(SaveStrips(band, std::nullopt));
  EXPECT_FALSE(testkit::Exists(tmp.Path("act.strips.json")));
  EXPECT_FALSE(SaveStrips(band, std::nullopt)) << "a missing file is no error";
}

TEST(ReadStrips, NoneForMissingOrUnreadable) {
  testkit::TempDir tmp("strips");
  // Each text replaces the one before in the same file. They fail at different depths: no JSON at
  // all, a list at the top, then a wrong type for the channels, for a channel's number and for its
  // values.
  for (std::string text : {"", "[]", "{\"channels\": 3}", "{\"channels\": [{\"ch\": \"one\", \"values\": {}}]}",
                           "{\"channels\": [{\"ch\": 1, \"values\": []}]}", "not json"}) {
    tmp.Write("act.strips.json", text);
    EXPECT_FALSE(ReadStrips(tmp.Path("act.yaml"))) << text;
  }
  EXPECT_FALSE(ReadStrips(tmp.Path("gone.yaml")));
}

TEST(PlanStrips, ChangesLocksOrderAndLine) {
  testkit::TempDir tmp("strips");
  const std::string band = tmp.Path("act.yaml");
  // The channels stand out of order on purpose, 2 before 1, to show that the plan sorts them. The
  // faders ("fdr") are no strip settings, so channel 3 has nothing left to plan.
  tmp.Write("act.strips.json", R"({"console": "WING", "channels": [
    {"source": "Kick", "ch": 2, "values": {"in/set/trim": 4, "gate/thr": -40, "eq/1g": 2, "fdr": -3}},
    {"source": "Vox", "ch": 1, "values": {"dyn/thr": -20, "flt/lc": 1, "eq/on": 1}},
    {"source": "Far", "ch": 41, "values": {"eq/1g": 9}},
    {"source": "Nothing", "ch": 3, "values": {"fdr": 0}}
  ]})");
  // Numbers and texts are mixed because they must compare by value: saved 1 equals 1.0 and saved 2
  // equals "2", so both are skipped. Trim 4 against 0 and filter 1 against "0" are changes, and
  // gate -40 against -30 differs but is locked. "dyn/thr" has no console value here and still
  // counts as a change.
  assistant::Values console{{"/ch/1/eq/on", 1.0}, {"/ch/1/flt/lc", "0"}, {"/ch/2/eq/1g", "2"},
                            {"/ch/2/gate/thr", -30.0}, {"/ch/2/in/set/trim", 0.0}};
  auto locked = [](std::string_view path) -> std::pair<std::string, bool> {
    if (path == "/ch/2/gate/thr") return {"house gate", true};
    return {"", false};
  };
  auto plan = PlanStrips(band, console, locked);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->Rows.size(), 2u) << "channel 41 and a channel without strip settings are skipped";
  // Parts come from the saved settings, not from the changes: EQ is listed although "eq/on"
  // already matches.
  EXPECT_EQ(plan->Rows[0], (StripRow{.Ch = 1, .Source = "Vox", .Parts = {"EQ", "dynamics", "filters"}, .Changes = 2}));
  EXPECT_EQ(plan->Rows[1], (StripRow{.Ch = 2,
                                     .Source = "Kick",
                                     .Parts = {"EQ", "gate", "trim"},
                                     .Changes = 1,
                                     .Locked = 1,
                                     .Why = "house gate"}));
  std::vector<std::string> paths;
  for (const auto& c : plan->Changes) paths.push_back(c.Path);
  // Within a channel the settings follow their sorted names, so "dyn/thr" comes before "flt/lc".
  // The locked gate is missing because it must never be written.
  EXPECT_EQ(paths, (std::vector<std::string>{"/ch/1/dyn/thr", "/ch/1/flt/lc", "/ch/2/in/set/trim"}));
  EXPECT_EQ(std::get<double>(plan->Changes[0].Value), -20.0);
  // The count is 2 changes on channel 1 plus 1 on channel 2; the locked setting is left out of it.
  EXPECT_EQ(plan->Line, "Their channel strips: 3 settings on 2 channels (EQ, dynamics, gate, filters, trim)");

  StripChangeList list = StripChanges(band, console, locked);
  EXPECT_EQ(list.Changes.size(), 3u);
  EXPECT_EQ(list.Line, plan->Line);
}

// The line counts as a person says them: one setting, one channel.
TEST(PlanStrips, LineCountsInWords) {
  testkit::TempDir tmp("strips");
  const std::string band = tmp.Path("act.yaml");
  struct Case {
    const char* strips;
    const char* want;
  };
  const Case cases[] = {
      {R"([{"ch": 1, "values": {"eq/1g": 2}}])", "1 setting on 1 channel"},
      {R"([{"ch": 1, "values": {"eq/1g": 2, "dyn/thr": -20}}])", "2 settings on 1 channel"},
      {R"([{"ch": 1, "values": {"eq/1g": 2}}, {"ch": 2, "values": {"eq/1g": 2}}])", "2 settings on 2 channels"},
  };
  for (const Case& c : cases) {
    tmp.Write("act.strips.json", std::string(R"({"console": "WING", "channels": )") + c.strips + "}");
    // With no console values every saved setting is a change, so the counts follow from the JSON
    // alone. The empty pair means unlocked.
    auto plan = PlanStrips(band, assistant::Values{}, [](std::string_view) { return std::pair<std::string, bool>{}; });
    ASSERT_TRUE(plan) << c.strips;
    EXPECT_EQ(plan->Line, std::string("Their channel strips: ") + c.want + " (EQ, dynamics, gate, filters, trim)")
        << c.strips;
  }
}

TEST(PlanStrips, NothingToChange) {
  testkit::TempDir tmp("strips");
  const std::string band = tmp.Path("act.yaml");
  EXPECT_FALSE(PlanStrips(band, {}, nullptr)) << "no strips file";
  EXPECT_TRUE(StripChanges(band, {}, nullptr).Changes.empty());
  tmp.Write("act.strips.json", R"({"channels": [{"source": "Vox", "ch": 1, "values": {"eq/1g": 1.5}}]})");
  // The text "1.5" equals the saved 1.5. A plan with a row but no changes and an empty line is a
  // different answer from no plan, which means there was no readable strips file.
  auto plan = PlanStrips(band, assistant::Values{{"/ch/1/eq/1g", "1.5"}}, nullptr);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->Rows.size(), 1u);
  EXPECT_EQ(plan->Rows[0].Changes, 0);
  EXPECT_TRUE(plan->Changes.empty());
  EXPECT_EQ(plan->Line, "");
}

TEST(MapStrips, FollowsTheSources) {
  EXPECT_FALSE(MapStrips(std::nullopt, StripsAct()));
  File mapped = StripsAct();
  mapped.Musicians[0].Sources[0].Channel = 7;   // Vox moved
  mapped.Musicians[1].Sources[0].Channel = 0;   // Kick lost its channel
  mapped.Musicians[1].Sources[1].Channel = 3;   // Snare now fits
  Strips shared{.Console = "WING",
                .Channels = {{.Source = "Vox", .Ch = 1, .Values = {{"eq/1g", 1}}},
                             {.Source = "Kick", .Ch = 2},
                             {.Source = "Snare", .Ch = 41},
                             {.Source = "Gone", .Ch = 5}}};
  // Names decide, not old numbers: Vox goes from 1 to 7 and Snare from 41 to 3, a channel that now
  // fits. Kick's channel 0 and the source missing from the act are both dropped.
  auto got = MapStrips(shared, mapped);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Console, "WING");
  ASSERT_EQ(got->Channels.size(), 2u);
  // Snare comes first because the result is ordered by the new channel, 3 before 7, not by the
  // order of the share.
  EXPECT_EQ(got->Channels[0], (StripChannel{.Source = "Snare", .Ch = 3}));
  EXPECT_EQ(got->Channels[1], (StripChannel{.Source = "Vox", .Ch = 7, .Values = {{"eq/1g", 1}}}));
  // Strips without channels stay a value; only nullopt maps to nullopt.
  EXPECT_TRUE(MapStrips(Strips{}, mapped)->Channels.empty());
}

TEST(StripsOf, TheBandsChannelsStripSettings) {
  File f = StripsAct();
  f.Musicians[1].Sources.push_back(Source{.Name = "Second on 2", .Channel = 2});
  auto under = [](int64_t ch) -> std::vector<std::pair<std::string, base::Json>> {
    if (ch == 1) return {{"/ch/1/eq/1g", 2.5}, {"/ch/1/fdr", -3}, {"/ch/1/name", "Vox"}, {"/ch/1/dyn/mode", "COMP"}};
    if (ch == 2) return {{"/ch/2/mute", 1}};
    // Channel 41 is given a valid EQ setting, so Snare would turn up in the result if the limit of
    // 40 were not kept.
    return {{"/ch/41/eq/1g", 1}};
  };
  Strips got = StripsOf(f, "WING S-1", under);
  // Channel 2 has only a mute, which is no strip setting, so neither of its two sources appears.
  // On channel 1 the fader and name are left out and the "/ch/1/" prefix is cut off.
  EXPECT_EQ(got, (Strips{.Console = "WING S-1",
                         .Channels = {{.Source = "Vox", .Ch = 1, .Values = {{"dyn/mode", "COMP"}, {"eq/1g", 2.5}}}}}));
}

TEST(ShareFile, ContactDetailsTakenOut) {
  struct Case {
    std::string in, want;
  };
  // Separators go with the address they belonged to, so two addresses and a name leave just the
  // name, but a label such as "tel." stays. Short numbers like a room or channel must survive.
  for (const Case& c : std::vector<Case>{
           {"Ana, ana.b@example.org", "Ana"},
           {"call +47 912 34 567 before noon", "call before noon"},
           {"tel. 0151 234 5678", "tel."},
           {"Room 12, channel 7", "Room 12, channel 7"},
           {"ana@example.org +4791234567", ""},
           {"+47 912 34 567 at the door", "at the door"},
           {"a@b.io; c@d.io; Kim", "Kim"},
       }) {
    EXPECT_EQ(ScrubContact(c.in), c.want) << c.in;
  }

  File f = StripsAct();
  f.Contact = "Tour manager: tm@band.example, +44 20 7946 0958";
  // The second note is nothing but an address, so it is dropped from the list rather than kept as
  // an empty entry.
  f.Notes = {"Load in at 4", "bo@band.example"};
  f.Musicians[0].Notes = "phone 0176 1234 5678";
  f.Musicians[0].Sources[0].Notes = "her own mic; mail ana@x.io";
  f.FrontOfHouse = FrontOfHouse{.Contact = AdvanceContact{.Share = true, .Name = "Kim", .Phone = "+1 555 0100", .Email = "kim@x.io"}};
  ShareFile(f);
  EXPECT_EQ(f.Contact, "Tour manager:");
  EXPECT_EQ(f.Notes, std::vector<std::string>{"Load in at 4"});
  EXPECT_EQ(f.Musicians[0].Notes, "phone");
  EXPECT_EQ(f.Musicians[0].Sources[0].Notes, "her own mic; mail");
  EXPECT_EQ(f.FrontOfHouse->Contact, (AdvanceContact{.Share = true, .Name = "Kim"}));
}

}  // namespace
}  // namespace tovanel::band
