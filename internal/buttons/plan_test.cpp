/*
 * Runs button assignments against a made-up console state: a request goes through Plan, and the
 * tests compare the resulting writes, sentences, warnings and token with exact expected values.
 * Some pass the token on to Apply and then look at the console, the journal entry and the stored
 * bindings. Plan changes nothing by itself, so state moves between steps only through Have, a
 * direct store edit, a replaced callback or cache, or Apply. Several tests build on their own
 * earlier steps, so the order of statements inside them matters.
 */
#include "internal/buttons/buttons_test.h"

namespace tovanel::buttons {
namespace {

constexpr const char* kU12 = "/$ctl/user/1/2/bu";  // layer 1, upper button 2
constexpr const char* kKnob = "/$ctl/user/1/1/enc";
// A control in the "gpio" group, which is what brings out the footswitch warning.
constexpr const char* kPedal = "/$ctl/user/gpio/1/bu";

// Flattens writes to "path=value" in their original order, so comparing two lists also checks the
// order in which the writes would be sent.
std::vector<std::string> texts(const std::vector<assistant::SetRequest>& w) {
  std::vector<std::string> out;
  for (const auto& r : w) out.push_back(r.Path + "=" + osc::ValueText(r.Value));
  return out;
}

// Starts every test with five unassigned controls, one named channel and three loaded effects. The
// other strips and effect slots are left unset, which the refusal and default-name cases rely on.
class PlanTest : public ButtonsTest {
 protected:
  void SetUp() override {
    // The base setup has to run first, as the Have calls below work on what it prepares.
    ButtonsTest::SetUp();
    // A control's own nodes, as the console reports them.
    for (const char* slot : {kU12, kKnob, kPedal, "/$ctl/user/1/3/bu", "/$ctl/user/1/4/bu"}) {
      for (const char* node : {"mode", "name", "ch", "note", "val", "fx", "par", "mgrp", "dca", "tag", "pg", "other"}) {
        // Mode starts as "OFF", text nodes empty and number nodes 0, so describe finds nothing on
        // the control and no "replaces" warning appears unless a test asks for one. Wrapping one
        // side in std::string compares the text instead of the pointers.
        Have(std::string(slot) + "/" + node, node == std::string("mode") ? osc::Value(std::string("OFF"))
                                            : node == std::string("name") || node == std::string("fx") ||
                                                      node == std::string("mgrp") || node == std::string("pg") ||
                                                      node == std::string("other")
                                                ? osc::Value(std::string(""))
                                                : osc::Value(int32_t{0}));
      }
    }
    Have("/ch/3/name", std::string("Kick"));
    // Slots 2 and 4 hold delays that can be tapped; slot 3 holds a chorus that can be used for a
    // mix but has no time to tap.
    Have("/fx/2/mdl", std::string("ST-DL"));
    Have("/fx/3/mdl", std::string("CHORUS"));
    Have("/fx/4/mdl", std::string("TAPE-DL"));
  }
};

// Walks through the checks in Plan, one failing request for each way a request can be turned down,
// and pins the exact sentence the user reads.
TEST_F(PlanTest, Refusals) {
  svc->Hardware = [] { return std::string("Wing Rack"); };
  struct Case {
    Request req;
    const char* want;
  };
  // Number cases sit just past an edge, such as 9 of 8 mute groups or scenes 0 and 129. A fraction
  // and a text of twenty digits, too big for 64 bits, must end in the same refusal. For tap, slot
  // 9 is a named but empty slot, while no slot at all asks for a delay to be picked. For mixes,
  // "x" yields no bus and "2, 17" yields one out of range.
  const std::vector<Case> cases{
      {Req("/$ctl/user/user/1/bu", "mute"), "that button isn't on this console"},
      {Req(kU12, "TAP"), "pick what the button should do"},
      {Req(kKnob, "mute"), "a knob turns: pick a level, a pan or an effect mix for it"},
      {Req(kU12, "fader"), "a button presses: pick something it can do"},
      {Req(kPedal, "pan"), "a button presses: pick something it can do"},
      {Req(kU12, "mute", {{"strip", T("dca/1")}}), "pick a channel, bus or main"},
      {Req(kU12, "mgrp", {{"mgrp", N(9)}}), "pick one of the 8 mute groups"},
      {Req(kU12, "mgrp", {{"mgrp", N(3.5)}}), "pick one of the 8 mute groups"},
      {Req(kU12, "mgrp", {{"mgrp", T("99999999999999999999")}}), "pick one of the 8 mute groups"},
      {Req(kU12, "dcamute", {{"dca", N(17)}}), "pick one of the 16 DCAs"},
      {Req(kU12, "scene", {{"scene", N(0)}}), "pick a scene number from 1 to 128"},
      {Req(kU12, "scene", {{"scene", N(129)}}), "pick a scene number from 1 to 128"},
      {Req(kU12, "page", {{"page", T("fx")}}), "pick a screen"},
      {Req(kU12, "talk", {{"talk", T("C")}}), "pick talkback A or B"},
      {Req(kKnob, "fxmix", {{"fx", N(7)}}), "pick an effect slot"},
      {Req(kU12, "fxtap", {{"tapfx", N(3)}}), "FX3 · Stereo Chorus has no time to tap: pick a delay"},
      {Req(kU12, "tap", {{"tapfx", N(9)}}), "pick an effect slot"},
      {Req(kU12, "tap"), "pick the delay the console taps on its own: it keeps time when Tovanel isn't running"},
      {Req(kU12, "talkmixes", {{"mixes", T("x")}}), "pick the mixes to talk to"},
      {Req(kU12, "talkmixes", {{"mixes", T("2, 17")}}), "pick buses 1 to 16"},
      {Req(kU12, "mutefx"), "no effects returns found: Tovanel looks for buses named for a reverb, delay or effect"},
  };
  for (const Case& c : cases) {
    auto p = svc->Plan(c.req);
    // Stops here if a plan came back, because the next line reads the error, which exists only on
    // failure.
    ASSERT_FALSE(p) << c.req.Action;
    EXPECT_EQ(p.error().Message(), c.want) << c.req.Action;
  }
  // The accepting side of the limits: 128 is the last scene, and "off" suits knobs and pedals as
  // well as buttons.
  EXPECT_TRUE(svc->Plan(Req(kU12, "scene", {{"scene", N(128)}})));
  EXPECT_TRUE(svc->Plan(Req(kKnob, "off")));
  EXPECT_TRUE(svc->Plan(Req(kPedal, "off")));
}

// Follows a plain console action through all of its output. The channel name in the writes and
// sentences comes from the console's own name node.
TEST_F(PlanTest, MuteAChannel) {
  auto p = svc->Plan(Req(kU12, "mute", {{"strip", T("ch/3")}}));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(texts(p->Changes), (std::vector<std::string>{"/$ctl/user/1/2/bu/mode=MUTE", "/$ctl/user/1/2/bu/ch=3",
                                                          "/$ctl/user/1/2/bu/name=Mute Kick"}));
  EXPECT_EQ(p->Words, "Mute on layer 1, upper button 2: Kick");
  EXPECT_EQ(p->Lines, (std::vector<std::string>{"Pressing layer 1, upper button 2 mutes Kick.",
                                                "Putting this on the button changes no sound."}));
  EXPECT_EQ(p->Status, "own");
  // The console does a mute by itself, so there is nothing for the engine to keep.
  EXPECT_FALSE(p->Binding);
  EXPECT_EQ(p->Token.size(), 16u);
  // A long name is cut to what the console keeps.
  Have("/ch/3/name", std::string("Kick drum inside mic"));
  auto longer = svc->Plan(Req(kU12, "mute", {{"strip", T("ch/3")}}));
  // The third write is the label. "Mute Kick drum inside mic" is cut after 16 characters, which
  // leaves "Mute Kick drum i".
  EXPECT_EQ(std::get<std::string>(longer->Changes[2].Value), "Mute Kick drum i");
}

// One row per action, checking the nodes written and the headline. Actions that need the engine
// have their own tests below.
TEST_F(PlanTest, ActionsWritesAndWords) {
  struct Case {
    const char* slot;
    const char* action;
    std::map<std::string, ParamValue> params;
    std::vector<std::string> writes;  // node=value, under the slot
    const char* words;
  };
  // Some parameters are deliberately loose: " 3 " counts as 3, a lower-case "b" as talkback B, and
  // "/ch/3" works with its leading slash. The pan row shows the strip numbering, where bus 2
  // becomes 50.
  const std::vector<Case> cases{
      {kU12, "off", {}, {"mode=OFF", "name="}, "Clear layer 1, upper button 2"},
      {kU12, "mgrp", {{"mgrp", T(" 3 ")}}, {"mode=MGRP", "mgrp=MGRP.3", "name=Mute grp 3"}, "Mute group 3 on layer 1, upper button 2"},
      {kU12, "dcamute", {{"dca", N(4)}}, {"mode=DCAMUTE", "dca=4", "name=Mute DCA 4"}, "Mute DCA 4 on layer 1, upper button 2"},
      {kU12, "scene", {{"scene", N(128)}}, {"mode=SCENES", "tag=128", "name=Scene 128"}, "Recall scene 128 on layer 1, upper button 2"},
      {kU12, "page", {{"page", T("FX")}}, {"mode=PAGE", "pg=FX", "name=Effects"}, "Open effects on layer 1, upper button 2"},
      {kU12, "talk", {{"talk", T("b")}}, {"mode=OTHER", "other=TBB", "name=Talk B"}, "Talkback B on layer 1, upper button 2"},
      {kU12, "fxtap", {{"tapfx", N(2)}}, {"mode=FXPAR", "fx=FX2", "par=1", "name=Tap FX2"}, "Tap FX2 · Stereo Delay on layer 1, upper button 2"},
      {kKnob, "fxmix", {{"fx", N(3)}}, {"mode=FX", "fx=FX3", "par=41", "name=FX3 mix"}, "Effect mix of FX3 · Stereo Chorus on layer 1, knob 1"},
      {kKnob, "fader", {{"strip", T("/ch/3")}}, {"mode=FDR", "ch=3", "name=Kick"}, "Level of Kick on layer 1, knob 1"},
      {kKnob, "pan", {{"strip", T("bus/2")}}, {"mode=PAN", "ch=50", "name=Bus 2"}, "Pan of Bus 2 on layer 1, knob 1"},
  };
  for (const Case& c : cases) {
    auto p = svc->Plan(Req(c.slot, c.action, c.params));
    ASSERT_TRUE(p) << c.action << ": " << p.error().Message();
    std::vector<std::string> want;
    // Puts the control's path back in front of each short "node=value", so the rows stay readable
    // while the comparison covers full paths.
    for (const auto& w : c.writes) want.push_back(std::string(c.slot) + "/" + w);
    EXPECT_EQ(texts(p->Changes), want) << c.action;
    EXPECT_EQ(p->Words, c.words) << c.action;
  }
  auto off = svc->Plan(Req(kU12, "off"));
  // The label opens this sentence, so it keeps its capital, unlike in the headline above.
  EXPECT_EQ(off->Lines, std::vector<std::string>{"Layer 1, upper button 2 will do nothing."});
  EXPECT_EQ(off->Status, "");
  auto scene = svc->Plan(Req(kU12, "scene", {{"scene", N(128)}}));
  // Comparing the whole list also shows that an unassigned button gets no warning about replacing
  // something.
  EXPECT_EQ(scene->Warnings, std::vector<std::string>{
                                 "A scene can change levels and mutes when it's recalled. Check what scene 128 holds "
                                 "before you rely on this button."});
}

// Sets up a pedal that already recalls scene 5, so one plan collects all three kinds of warning.
TEST_F(PlanTest, ReplacesAndPedalWarnings) {
  Have(std::string(kPedal) + "/mode", std::string("SCENES"));
  Have(std::string(kPedal) + "/tag", int32_t{5});
  auto p = svc->Plan(Req(kPedal, "scene", {{"scene", N(7)}}));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Replaces, "Recall scene 5");
  ASSERT_EQ(p->Warnings.size(), 3u);
  // Index 0 is the scene's own warning; the general ones are added after the action's branch,
  // replacement first and pedal second.
  EXPECT_EQ(p->Warnings[1], "This replaces what's on it now (Recall scene 5).");
  EXPECT_EQ(p->Warnings[2], "A footswitch jack: it presses this action when the pedal is pressed.");
  auto off = svc->Plan(Req(kPedal, "off"));
  // Clearing the same pedal gives neither the replacement nor the pedal warning, although scene 5
  // is still on it.
  EXPECT_TRUE(off->Warnings.empty());
  EXPECT_TRUE(off->Replaces.empty());
  // A mode the service doesn't recognise still counts as something that would be replaced.
  Have(std::string(kU12) + "/mode", std::string("WEIRD"));
  EXPECT_EQ(svc->Plan(Req(kU12, "talk", {{"talk", T("a")}}))->Replaces, "Set on the console");
}

// Takes one button from GO to a scene and watches its MIDI note being given out, kept and
// released. Each step depends on the bindings left by the one before.
TEST_F(PlanTest, GoNotesAndApply) {
  auto go = svc->Plan(Req(kU12, "go"));
  ASSERT_TRUE(go);
  // Nothing is bound yet, so the lowest note, 1, is chosen.
  EXPECT_EQ(texts(go->Changes), (std::vector<std::string>{"/$ctl/user/1/2/bu/mode=MIDINP", "/$ctl/user/1/2/bu/ch=16",
                                                           "/$ctl/user/1/2/bu/note=1", "/$ctl/user/1/2/bu/val=127",
                                                           "/$ctl/user/1/2/bu/name=GO"}));
  EXPECT_EQ(go->Lines.back(),
            "The console sends a MIDI note (channel 16, note 1) and Tovanel does the rest, so Tovanel has to be running.");
  EXPECT_EQ(go->Lines.front(), "Pressing layer 1, upper button 2 runs the next cue, like GO on the bar.");
  EXPECT_EQ(go->Status, "needs");
  // The request has to be the same as the previewed one, since its slot, action and parameters are
  // part of the token.
  auto [applied, entry, err] = svc->Apply({}, Req(kU12, "go"), go->Token);
  ASSERT_FALSE(err) << err.Message();
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Reason, "Buttons: GO on layer 1, upper button 2");
  EXPECT_EQ(console->Text("/$ctl/user/1/2/bu/note"), "1");
  // The stored note matches the one written to the console, which is what links the button press
  // to the action.
  EXPECT_EQ(svc->Store->Get().Bindings.at(kU12), (Binding{.Action = "go", .Note = 1}));
  // Another engine-run button gets the next note; the first keeps its own.
  EXPECT_EQ(texts(svc->Plan(Req("/$ctl/user/1/3/bu", "songstart"))->Changes)[2], "/$ctl/user/1/3/bu/note=2");
  // The same button changing to another engine-run action stays on note 1, whereas the other
  // button above had to skip it.
  EXPECT_EQ(texts(svc->Plan(Req(kU12, "songstart"))->Changes)[2], "/$ctl/user/1/2/bu/note=1");
  // The page now describes the button as GO, with its note.
  const ControlView cv = svc->View().Controls.at(kU12);
  EXPECT_EQ(cv.Action, "go");
  EXPECT_EQ(cv.Does, "GO: the next cue");
  EXPECT_EQ(cv.Note, 1);
  // A console action there drops the binding; GO again takes the lowest free note.
  auto scene = svc->Plan(Req(kU12, "scene", {{"scene", N(2)}}));
  auto [p2, e2, err2] = svc->Apply({}, Req(kU12, "scene", {{"scene", N(2)}}), scene->Token);
  ASSERT_FALSE(err2) << err2.Message();
  // The scene plan carries no binding, so applying it erases the old one.
  EXPECT_FALSE(svc->Store->Get().Bindings.contains(kU12));
  // Note 1 is free again, so a button that never had a note now gets it.
  EXPECT_EQ(texts(svc->Plan(Req("/$ctl/user/1/4/bu", "go"))->Changes)[2], "/$ctl/user/1/4/bu/note=1");
}

// Fills all 127 notes with bindings on other controls. The button under test must hold none
// itself, or it would simply keep its own.
TEST_F(PlanTest, AllNotesTaken) {
  // Edit returns an error that tests true on failure, so a false result means the bindings were
  // stored.
  ASSERT_FALSE(svc->Store->Edit([](Config& c) {
    for (int n = 1; n <= 127; ++n) c.Bindings["/elsewhere/" + std::to_string(n)] = {.Action = "go", .Note = n};
  }));
  auto p = svc->Plan(Req(kU12, "go"));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "all the MIDI notes Tovanel could use are taken: clear a button");
}

// Covers the unset callback too: without an edition the name falls back to "Song start", the same
// as for "church" and "standard".
TEST_F(PlanTest, SongStartNames) {
  struct Case {
    std::function<std::string()> edition;
    const char* name;
  };
  for (const Case& c : std::vector<Case>{{nullptr, "Song start"},
                                         {[] { return std::string("church"); }, "Song start"},
                                         {[] { return std::string("standard"); }, "Song start"},
                                         {[] { return std::string("events"); }, "Cue start"}}) {
    svc->Edition = c.edition;
    EXPECT_EQ(svc->Plan(Req(kU12, "songstart"))->Words, std::string(c.name) + " on layer 1, upper button 2");
  }
}

// Shows when the fourth line appears. It depends on whether the chosen delay differs from the main
// one in the settings, so the test applies a tap halfway to change that.
TEST_F(PlanTest, TapLinesAndTheMainDelay) {
  auto p = svc->Plan(Req(kU12, "tap", {{"tapfx", N(2)}}));
  ASSERT_TRUE(p) << p.error().Message();
  ASSERT_EQ(p->Lines.size(), 4u);
  EXPECT_EQ(p->Lines[3], "This also makes FX2 · Stereo Delay the delay the console taps on its own.");
  EXPECT_EQ(p->Fallback, "taps FX2 · Stereo Delay");
  auto [a, e, err] = svc->Apply({}, Req(kU12, "tap", {{"tapfx", N(2)}}), p->Token);
  ASSERT_FALSE(err) << err.Message();
  // Applying a tap also makes its delay the main one, which the next requests rely on.
  EXPECT_EQ(svc->Store->Get().Tempo.Main, 2);
  // No delay is named, so the plan falls back to slot 2 from the settings. That changes nothing
  // about the main delay, which leaves three lines.
  auto again = svc->Plan(Req("/$ctl/user/1/3/bu", "tap"));
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(again->Lines.size(), 3u);
  // Slot 4 differs from the main slot 2, so the extra line is back.
  EXPECT_EQ(svc->Plan(Req("/$ctl/user/1/3/bu", "tap", {{"tapfx", N(4)}}))->Lines.size(), 4u);
  const ControlView cv = svc->View().Controls.at(kU12);
  EXPECT_EQ(cv.Does, "Tap tempo");
  EXPECT_EQ(cv.Status, "partly");
  EXPECT_EQ(cv.Fallback, "On its own it taps FX2 · Stereo Delay");
}

// Checks that only the destinations that differ are written, and that names and binding treat the
// order of the mixes differently.
TEST_F(PlanTest, TalkToMixes) {
  // Talkback B reaches buses 1 and 2 at the start. Asking for 5 and 2 therefore leaves B2 alone,
  // switches B1 off and B5 on.
  for (int b = 1; b <= 16; ++b) Have("/cfg/talk/B/B" + std::to_string(b), b <= 2 ? 1.0 : 0.0);
  svc->Mixes = [] { return std::optional<std::vector<MixChoice>>({{2, "Drums"}, {5, "Keys"}}); };
  auto p = svc->Plan(Req(kU12, "talkmixes", {{"mixes", ParamValue::Of(std::vector<double>{5, 2})}}));
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(texts(p->Changes),
            (std::vector<std::string>{"/$ctl/user/1/2/bu/mode=OTHER", "/$ctl/user/1/2/bu/other=TBB",
                                      "/$ctl/user/1/2/bu/name=Talk mixes", "/cfg/talk/B/B1=0", "/cfg/talk/B/B5=1"}));
  // The binding is sorted, while the headline below keeps the order of the request.
  EXPECT_EQ(p->Binding->Mixes, (std::vector<int>{2, 5}));
  EXPECT_EQ(p->Words, "Talk to Keys and Drums on layer 1, upper button 2");
  // Before talkback B's destinations are read, only the control's nodes.
  auto bare = std::make_shared<state::Cache>();
  // An empty cache knows none of the talkback nodes, so the plan skips them all and keeps just the
  // mode, the talkback choice and the label.
  svc->Cache = bare;
  auto q = svc->Plan(Req(kU12, "talkmixes", {{"mixes", T("2,5")}}));
  ASSERT_TRUE(q);
  EXPECT_EQ(q->Changes.size(), 3u);
}

// Bus 3 has a name and bus 5 doesn't, so one sentence shows both a console name and the "Bus 5"
// default.
TEST_F(PlanTest, MuteEffectsReturns) {
  svc->FXBuses = [] { return std::vector<int>{3, 5}; };
  Have("/bus/3/name", std::string("Verb"));
  auto p = svc->Plan(Req(kU12, "mutefx"));
  ASSERT_TRUE(p) << p.error().Message();
  // The first bus in the list is the one the console can mute alone: 48 + 3 = 51.
  EXPECT_EQ(texts(p->Changes)[1], "/$ctl/user/1/2/bu/ch=51");
  EXPECT_EQ(p->Fallback, "mutes Verb only");
  EXPECT_EQ(p->Binding->Buses, (std::vector<int>{3, 5}));
  EXPECT_EQ(p->Lines, (std::vector<std::string>{"Pressing layer 1, upper button 2 mutes Verb and Bus 5 together.",
                                                "On its own, the console mutes Verb only."}));
}

// The token must hold still while nothing changes and move when the request or the console does.
// The second half checks how Apply acts on each kind of token.
TEST_F(PlanTest, TokenStaysUntilSomethingItRestsOnChanges) {
  const Request req = Req(kU12, "mute", {{"strip", T("ch/3")}});
  const std::string t1 = svc->Plan(req)->Token;
  EXPECT_EQ(svc->Plan(req)->Token, t1);
  EXPECT_NE(svc->Plan(Req(kU12, "mute", {{"strip", T("ch/4")}}))->Token, t1);
  // The console changes a node the plan writes.
  Have(std::string(kU12) + "/ch", int32_t{9});
  const std::string t2 = svc->Plan(req)->Token;
  EXPECT_NE(t2, t1);
  // The old token gets the up-to-date plan back, with no journal entry and nothing written, so the
  // caller can preview again without another request.
  auto [fresh, entry, err] = svc->Apply({}, req, t1);
  EXPECT_TRUE(base::Is(err, ErrStale));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Token, t2);
  EXPECT_FALSE(entry);
  EXPECT_TRUE(console->Writes().empty());
  auto [f2, e2, err2] = svc->Apply({}, req, "");
  EXPECT_TRUE(base::Is(err2, ErrStale)) << "an empty token is always stale";
  // The token from the second preview matches the current state, so this time the writes go
  // through.
  auto [f3, e3, err3] = svc->Apply({}, req, t2);
  ASSERT_FALSE(err3) << err3.Message();
  EXPECT_EQ(console->Text("/$ctl/user/1/2/bu/mode"), "MUTE");
  EXPECT_EQ(console->Text("/$ctl/user/1/2/bu/ch"), "3");
}

}  // namespace
}  // namespace tovanel::buttons
