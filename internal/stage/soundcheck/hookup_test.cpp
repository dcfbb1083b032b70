// The hookup sheet of a band file: people in sheet order, items and their
// words, the socket order of the inputs, the sound tech's items outside the
// count, and the ticks that count.

#include <gtest/gtest.h>

#include "internal/stage/floor/stage_test_fixtures.h"
#include "internal/stage/soundcheck/hookup.h"
#include "internal/stage/soundcheck/linecheck.h"

namespace tovanel::stage::soundcheck {
namespace {

// Checks the word helpers on hand-built sources and a bare band file, so no service is needed.
// Each row's expected wording doubles as its failure message, which tells which row broke.
TEST(HookupWords, WhatCableAndHeadline) {
  struct Case {
    band::Source src;
    std::string what, cable;
  };
  // The rows pin which field wins. A mic name starting with wireless, in either case, gives the
  // receiver wording, and the bare word falls back to the kind: wireless vocal mic. Phantom power
  // says condenser only while no mic is named; with e904 given, the name is shown. A DI box keeps
  // its own words though Mic says Radial. A kind without wording of its own, such as theremin,
  // comes back as it is with an XLR cable.
  const std::vector<Case> cases = {
      {{.Kind = "keyboard", .Connector = "trs", .Stereo = true}, "stereo DI box (or line out)",
       "2 jack (TRS) cables (L and R)"},
      {{.Kind = "vocal-mic", .Mic = "Wireless SM58"}, "wireless SM58: the receiver sits at the box",
       "short XLR at the box"},
      {{.Kind = "vocal-mic", .Mic = "wireless"}, "wireless vocal mic: the receiver sits at the box",
       "short XLR at the box"},
      {{.Kind = "instrument-mic", .Phantom = true}, "condenser mic", "XLR cable"},
      {{.Kind = "instrument-mic", .Mic = "e904", .Phantom = true}, "e904 mic", "XLR cable"},
      {{.Kind = "di", .Mic = "Radial", .Connector = "ts"}, "DI box", "jack (TS) cable"},
      {{.Kind = "theremin"}, "theremin", "XLR cable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describeSource(c.src), std::make_pair(c.what, c.cable)) << c.what;
  }
  // Without a type name, or with the type name other, the headline comes from the source name.
  // Points turn into spaces, and LEAD goes when the person's name says it already: Lead Singer
  // gets Ac Gtr, while Bo keeps LEAD Ac Gtr.
  const band::Source gtr{.Name = "LEAD.Ac.Gtr", .Kind = "di"};
  EXPECT_EQ(itemLabel("Lead Singer", "", gtr), "Lead Singer – Ac Gtr");
  EXPECT_EQ(itemLabel("Lead Singer", "other", gtr), "Lead Singer – Ac Gtr");
  EXPECT_EQ(itemLabel("Bo", "", gtr), "Bo – LEAD Ac Gtr");
  EXPECT_EQ(itemLabel("Singer", "Lead Vocal", band::Source{.Name = "Vox"}), "Singer – lead vocal");
  EXPECT_EQ(itemLabel("Ana", "Lead Vocal", band::Source{.Name = "Vox", .Mic = "wireless"}), "Receiver for Ana");

  // On a stage 8 m wide, 0.4 m either side of the middle still counts as center and 0.41 m no
  // longer does. Positive XM is stage left, and a position given without YM reads as front.
  band::File f;
  f.Stage = {.WidthM = 8, .DepthM = 6};
  EXPECT_EQ(whereOnStage({.XM = 0.4, .YM = 1}, f), "front, center");
  EXPECT_EQ(whereOnStage({.XM = 0.41, .YM = 3}, f), "middle, stage left");
  EXPECT_EQ(whereOnStage({.XM = -0.41, .YM = 5}, f), "back, stage right");
  EXPECT_EQ(whereOnStage({.XM = -0.4}, f), "front, center");

  // The channel is left out when the source names none, and notes are trimmed before they go into
  // brackets. A socket that takes a cable and a port that can't be read both give the empty
  // string.
  EXPECT_EQ(overWords({.Name = "Tracks", .Port = "CRD.1", .Channel = 31}),
            "Tracks: card channel 1, over the card, ch 31");
  EXPECT_EQ(overWords({.Name = "Video", .Port = "USB.3", .Notes = " from the laptop "}),
            "Video: USB audio channel 3, over the computer's USB cable (from the laptop)");
  EXPECT_EQ(overWords({.Name = "Vox", .Port = "A.1"}), "");
  EXPECT_EQ(overWords({.Name = "Vox", .Port = "nowhere"}), "");
}

class HookupTest : public stage_test::ServiceTest {
 protected:
  HookupTest() : ServiceTest("stage-hookup") {}
  void SetUp() override {
    // The file is built around edge cases: Bo's sockets are listed out of order (A.10 before A.2),
    // Box on A.5 belongs to both Bo and Cy, Di has no sources, playback has an operator but an
    // empty list, and Ana's Tracks comes over the card. Changing a source here moves the orders
    // and counts expected below.
    Use("band: Five\nstage: {width_m: 8, depth_m: 6}\n"
        "musicians:\n"
        "  - name: Ana\n    role: vocals\n    position: {x_m: 0, y_m: 1}\n"
        "    monitor: {type: iem, mix: Vox}\n"
        "    power: [{outlets: 2, for: amp}, {outlets: 1, for: pedalboard}]\n"
        "    sources:\n"
        "      - {name: Vox, kind: vocal-mic, mic: Wireless SM58, port: LCL.1, channel: 1}\n"
        "      - {name: Keys, kind: keyboard, connector: trs, stereo: true, port: A.3-4, channel: 3}\n"
        "      - {name: Tracks, kind: playback, port: CRD.1, channel: 31}\n"
        "  - name: Bo\n    role: guitar\n    position: {x_m: 2, y_m: 5}\n"
        "    monitor: {type: wedge, mix: Bo.WEDGE}\n"
        "    power: [{outlets: 1}]\n"
        "    sources:\n"
        "      - {name: Amp, kind: instrument-mic, phantom: true, port: A.10, channel: 5}\n"
        "      - {name: Gtr, kind: di, port: A.2, channel: 6}\n"
        "      - {name: Box, kind: di, port: A.5, channel: 7}\n"
        "  - name: Cy\n    role: drums\n    position: {x_m: -2, y_m: 3}\n"
        "    sources:\n"
        "      - {name: Box, kind: di, port: A.5, channel: 8}\n"
        "  - name: Di\n    role: percussion\n    position: {x_m: 0, y_m: 3}\n"
        "playback: {operator: Jo, position: {x_m: 3, y_m: 5}, sources: []}\n"
        "tech: {name: Sam, hears: mix, mix: Sam.IEM, path: /mtx/2, phones: true, outputs: [AUX.3]}\n");
  }
};

TEST_F(HookupTest, PeopleItemsOrderAndCounts) {
  auto sheet = HookupOf(svc_);
  ASSERT_TRUE(sheet) << sheet.error().Message();
  EXPECT_EQ(sheet->Band, "Five");
  std::vector<std::string> people;
  for (const HookupPerson& p : sheet->People) people.push_back(p.Name);
  // Playback and the sound tech follow the musicians, and a person with nothing to plug in still
  // gets a place.
  EXPECT_EQ(people, (std::vector<std::string>{"Ana", "Bo", "Cy", "Di", "Playback (Jo)", "Sam"}));

  const HookupPerson& ana = sheet->People[0];
  EXPECT_EQ(ana.Monitor, "in-ears: Vox");
  EXPECT_EQ(ana.Power, "3 outlets: amp, pedalboard");
  EXPECT_EQ(ana.Where, "front, center");
  EXPECT_EQ(ana.Over, std::vector<std::string>{"Tracks: card channel 1, over the card, ch 31"});
  // Ana has three sources but two items: Tracks needs no cable of its own, so it went to Over
  // instead.
  ASSERT_EQ(ana.Items.size(), 2u);
  EXPECT_EQ(ana.Items[0].ID, "Vox@LCL.1");
  // LCL.1 is a socket on the console, so the receiver's place changes from the box, as
  // describeSource words it, to the console.
  EXPECT_EQ(ana.Items[0].What, "wireless SM58: the receiver sits at the console");
  EXPECT_EQ(ana.Items[0].Cable, "short XLR at the console");
  EXPECT_EQ(ana.Items[0].Label, "Receiver for Ana");
  EXPECT_TRUE(ana.Items[0].Wireless);
  EXPECT_EQ(ana.Items[0].At.Box, "console");
  EXPECT_EQ(ana.Items[1].What, "stereo DI box (or line out)");

  const HookupPerson& bo = sheet->People[1];
  EXPECT_EQ(bo.Monitor, "wedge");  // a mix name with a point is not shown
  EXPECT_EQ(bo.Power, "1 outlet");
  EXPECT_EQ(bo.Where, "back, stage left");
  EXPECT_EQ(bo.Items[0].What, "condenser mic");
  EXPECT_TRUE(bo.Items[0].Phantom);
  // Both sources are called Box, so the sentence names it twice; its ending is the wording of the
  // sheet's own conflict entry.
  EXPECT_EQ(bo.Items[2].Conflict, "Conflict: Box and Box are both on " + sheet->Conflicts.at(0).Words);
  EXPECT_EQ(sheet->People[2].Where, "middle, stage right");
  EXPECT_TRUE(sheet->People[3].Items.empty());  // nobody's sources, still on the sheet
  EXPECT_TRUE(sheet->People[4].Items.empty());

  const HookupPerson& sam = sheet->People[5];
  EXPECT_EQ(sam.Role, "sound tech");
  EXPECT_EQ(sam.Monitor, "headphones: Sam.IEM, plus solos");
  ASSERT_EQ(sam.Items.size(), 2u);
  EXPECT_EQ(sam.Items[0].ID, "tech:phones");
  EXPECT_EQ(sam.Items[0].Port, "PHONES");
  EXPECT_EQ(sam.Items[1].ID, "tech:AUX.3");
  EXPECT_EQ(sam.Items[1].Name, "in-ear transmitter or headphone amp");
  EXPECT_EQ(sam.Items[1].Plug, "aux out 3 on the back of the console");

  std::vector<std::string> ids;
  for (const HookupItem& i : sheet->Inputs) ids.push_back(i.ID);
  // Sockets sort by number, not as text, which would put A.10 before A.2; the pair A.3-4 goes by
  // its first number. Both Box sources stay in the list although they share a key, and the tech's
  // two items are absent.
  EXPECT_EQ(ids, (std::vector<std::string>{"Vox@LCL.1", "Gtr@A.2", "Keys@A.3-4", "Box@A.5", "Box@A.5", "Amp@A.10"}));
  EXPECT_EQ(sheet->Total, 6);
  EXPECT_EQ(sheet->Done, 0);

  // The tech's and the players' happy ticks never count; one key ticks both
  // sources that share it.
  ASSERT_EQ(Tick(svc_, "tech:phones", true, "Sam"), base::Error{});
  ASSERT_EQ(Tick(svc_, "happy:Ana", true, "Ana"), base::Error{});
  ASSERT_EQ(Tick(svc_, "Box@A.5", true, "Cy"), base::Error{});
  sheet = HookupOf(svc_);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->Done, 2);
  EXPECT_EQ(sheet->Checked.size(), 3u);
  EXPECT_EQ(sheet->Checked.at("Box@A.5").By, "Cy");

  auto sources = HookupSources(svc_);
  ASSERT_TRUE(sources);
  EXPECT_EQ(sources->Total, sheet->Total);  // no gear on this sheet
  EXPECT_EQ(sources->People.size(), sheet->People.size());
  ResetChecklist(svc_);
}

TEST_F(HookupTest, VenueMicsAndTheLoadError) {
  // With no musicians at all, the talkback source alone must still bring up a Venue mics person,
  // whose place reads front, center.
  Use("band: Solo\nstage: {width_m: 8, depth_m: 6}\nmusicians: []\n"
      "venue:\n  talkback: {switch: mic, source: {name: TB, kind: talkback, port: LCL.8, channel: 40}}\n");
  auto sheet = HookupOf(svc_);
  ASSERT_TRUE(sheet) << sheet.error().Message();
  ASSERT_EQ(sheet->People.size(), 1u);
  EXPECT_EQ(sheet->People[0].Name, "Venue mics");
  EXPECT_EQ(sheet->People[0].Role, "venue");
  EXPECT_EQ(sheet->People[0].Where, "front, center");
  ASSERT_EQ(sheet->People[0].Items.size(), 1u);
  EXPECT_EQ(sheet->People[0].Items[0].ID, "TB@LCL.8");
  EXPECT_TRUE(sheet->Conflicts.empty());

  // A service that was never given a band file can't load one, so this shows that the load's
  // message reaches the caller.
  Service none;
  EXPECT_EQ(HookupOf(none).error().Message(), "no band file is set: choose one under Settings → Band");
}

}  // namespace
}  // namespace tovanel::stage::soundcheck
