/*
 * Runs user-control slots on a simulator built from the built-in snapshot. A write to a slot's
 * mode swaps its parameters, and the first fixture reads the outcome back through the desk:
 * children, records, defaults, describe text and "$fname". The second fixture adds a collector for
 * outgoing MIDI and presses the buttons it has set up. A mode has to be written before its
 * parameters, because that write creates them. gtest builds a fixture per test, so each test has
 * its own simulator, while the cases within one test share it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/wingsim/sim.h"
#include "internal/wingsim/trees_test.h"
#include "internal/wingsim/usercontrols.h"
#include "internal/wingsim/snapshot.h"

namespace tovanel::wingsim {

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using std::string;

struct Slots : ::testing::Test {
  std::shared_ptr<Sim> sim = New(BuiltinSnapshot());

  // An ASSERT in a helper ends only the helper: after a refused write the test itself goes on, and
  // the path in the message tells which write it was.
  void Set(const string& path, const osc::Value& v) { ASSERT_FALSE(sim->Set(path, v)) << path; }
  string Str(const string& path) {
    return sim->Desk().Read([&](const Tree& t) { return t.Str(path); });
  }
  // The list is copied inside the callback, so no pointer into the tree is used after the read
  // ends. A node the tree has no child list for gives an empty vector.
  std::vector<string> Kids(const string& node) {
    return sim->Desk().Read([&](const Tree& t) {
      const auto* kids = t.Children(node);
      return kids == nullptr ? std::vector<string>{} : *kids;
    });
  }
  string Describe(const string& node) {
    return sim->Desk().Read([&](const Tree& t) { return t.Describe(node, true); });
  }
  // Goes to the desk directly instead of through Sim::Set, holding the desk's mutex for the call.
  // That lets a test plant text in "$fname", which the describe lines mark r/o. The returned
  // messages show whether the write had anything to send.
  std::vector<Outgoing> Put(const string& path, Reply r) {
    std::vector<Outgoing> out;
    base::MutexLock lock(sim->Desk().Mu());
    sim->Desk().Put(path, std::move(r), out);
    return out;
  }
};

// The page may be a number or a name, and one level between "user" and the button may be absent,
// but not two, and one more is too many. The last part must match whole ("bux" fails), and the
// path must start with "/$ctl/user/".
TEST_F(Slots, WhichNodesAreSlots) {
  struct {
    string path;
    bool slot;
  } cases[] = {
      {"/$ctl/user/1/2/bu", true},   {"/$ctl/user/U1/3/bu", true},  {"/$ctl/user/gpio/1/bu", true},
      {"/$ctl/user/MM/4/bu", true},  {"/$ctl/user/1/1/bd", true},   {"/$ctl/user/16/4/enc", true},
      {"/$ctl/user/user/2/bd", true}, {"/$ctl/user/1/bu", true},    {"/$ctl/user/1/2/3/bu", false},
      {"/$ctl/user/bu", false},      {"/$ctl/user/1/2/bux", false}, {"/$ctl/user/1/2/bu/mode", false},
      {"/ctl/user/1/2/bu", false},   {"/x/$ctl/user/1/2/bu", false}, {"/$ctl/daw", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsUserSlot(c.path), c.slot) << c.path;
}

TEST_F(Slots, AModeBringsItsParameters) {
  const string slot = "/$ctl/user/1/1/bu";
  EXPECT_THAT(Kids(slot), ElementsAre("mode", "name", "$fname"));
  Set(slot + "/mode", string("MUTE"));
  EXPECT_THAT(Kids(slot), ElementsAre("mode", "name", "$fname", "ch"));
  auto ch = sim->Leaf(slot + "/ch");
  ASSERT_TRUE(ch);
  // Text, position within the range and whole number, the form ValueOf gives an "int" parameter.
  // Args[0] is therefore the text that shows.
  EXPECT_EQ(ch->Tags, "sfi");
  EXPECT_EQ(TextOf(ch->Args[0]), "1");
  EXPECT_EQ(Str(slot + "/$fname"), "MUTE 1");
  // Writing a parameter renews the function text too, not only writing the mode.
  Set(slot + "/ch", 5);
  EXPECT_EQ(Str(slot + "/$fname"), "MUTE 5");

  // The same mode again rebuilds nothing; "$fname" is written anew.
  ASSERT_TRUE(Put(slot + "/$fname", Reply{"s", {string("stale")}}).empty());
  // A rebuild would have put "ch" back to its default 1. It stays 5, while the planted "stale"
  // gives way to the right text.
  Set(slot + "/mode", string("MUTE"));
  EXPECT_EQ(Str(slot + "/ch"), "5");
  EXPECT_EQ(Str(slot + "/$fname"), "MUTE 5");
  // A name is not a function.
  ASSERT_TRUE(Put(slot + "/$fname", Reply{"s", {string("stale")}}).empty());
  // Writing the name must leave "$fname" alone, so the planted text survives this write.
  Set(slot + "/name", string("Kick"));
  EXPECT_EQ(Str(slot + "/$fname"), "stale");

  // Both modes have a "ch", but the new one is a different parameter: the 5 written under MUTE
  // doesn't carry over, and the range is now the MIDI channel's.
  Set(slot + "/mode", string("MIDINT"));
  EXPECT_THAT(Kids(slot), ElementsAre("mode", "name", "$fname", "ch", "note", "val"));
  EXPECT_EQ(Str(slot + "/ch"), "1");
  EXPECT_EQ(Str(slot + "/note"), "0");
  EXPECT_EQ(Str(slot + "/val"), "127");
  EXPECT_EQ(sim->Param(slot + "/ch")->Max, 16) << "the MIDI channel's record, not the strip's";
  EXPECT_EQ(Str(slot + "/name"), "Kick") << "kept";
  EXPECT_EQ(Str(slot + "/$fname"), "MIDINT");

  // A mode without parameters takes away the leaf as well as its record, so a later write to the
  // old path has to fail.
  Set(slot + "/mode", string("SPILL"));
  EXPECT_THAT(Kids(slot), ElementsAre("mode", "name", "$fname"));
  EXPECT_FALSE(sim->Leaf(slot + "/ch"));
  EXPECT_FALSE(sim->Param(slot + "/ch"));
  EXPECT_TRUE(sim->Set(slot + "/ch", 2)) << "gone";
  EXPECT_EQ(Str(slot + "/$fname"), "SPILL");
}

TEST_F(Slots, KnobsHaveTheirOwnTemplates) {
  const string knob = "/$ctl/user/2/3/enc";
  Set(knob + "/mode", string("MIDICC"));
  EXPECT_THAT(Kids(knob), ElementsAre("mode", "name", "$fname", "ch", "cc", "val"));
  // A knob's "val" starts at 0, where the button mode MIDINT starts it at 127: defaults belong to
  // the template, not to the parameter's name.
  EXPECT_EQ(Str(knob + "/val"), "0");
  Set(knob + "/mode", string("OTHER"));
  EXPECT_THAT(Kids(knob), ElementsAre("mode", "name", "$fname")) << "buttons have an OTHER template, knobs none";
  Set(knob + "/mode", string("FX"));
  EXPECT_EQ(Str(knob + "/$fname"), "FX1 PAR 1");
  Set(knob + "/par", 7);
  EXPECT_EQ(Str(knob + "/$fname"), "FX1 PAR 7");
}

// The cases run one after the other on the same slot. Each mode differs from the one before, so
// each write rebuilds the slot and the texts show default parameters. OFF comes last, to show that
// it clears the text GPIO left.
TEST_F(Slots, FunctionTexts) {
  const string slot = "/$ctl/user/gpio/2/bu";
  struct {
    string mode, fname;
  } cases[] = {
      {"FXPAR", "FX1 PAR 1"}, {"SOLO", "SOLO 1"},         {"SOF", "SOF 1"},    {"FSTART", "FSTART 1"},
      {"INS1", "INS1"},       {"MGRP", "MGRP.1"},         {"DCAMUTE", "DCA 1 MUTE"}, {"MIDICCT", "MIDICCT"},
      {"GPIO", "GPIO"},       {"OFF", ""},
  };
  for (const auto& c : cases) {
    Set(slot + "/mode", c.mode);
    EXPECT_EQ(Str(slot + "/$fname"), c.fname) << c.mode;
  }
}

// Every mode of the tree's own lists: the parameters a rebuild stores are
// what the slot's describe text says, read as the simulator reads it.
TEST_F(Slots, EveryModeOfTheTreeRebuildsConsistently) {
  for (const string slot : {"/$ctl/user/4/2/bu", "/$ctl/user/4/2/enc"}) {
    std::vector<string> modes = sim->Param(slot + "/mode")->List;
    ASSERT_GT(modes.size(), 6u) << slot;
    ASSERT_EQ(modes.front(), "OFF");
    std::rotate(modes.begin(), modes.begin() + 1, modes.end());  // OFF last, so that every write rebuilds
    for (const auto& mode : modes) {
      Set(slot + "/mode", mode);
      const string desc = Describe(slot);
      // Compares order as well as names: children must stand in the order of their describe lines.
      EXPECT_THAT(Kids(slot), ElementsAreArray(DescOrder(desc))) << slot << " " << mode;
      EXPECT_TRUE(desc.ends_with("\n")) << mode;
      auto records = ParseDesc(desc);
      for (const auto& name : Kids(slot)) {
        auto p = sim->Param(Join(slot, name));
        ASSERT_TRUE(p) << mode << " " << name;
        EXPECT_EQ(p->String(), records.at(name).String()) << mode << " " << name;
        auto v = sim->Leaf(Join(slot, name));
        ASSERT_TRUE(v) << mode << " " << name;
        // The kept three are left out of the comparison with defaults: "mode", for one, holds the
        // mode just written while its describe line still says OFF.
        if (name == "mode" || name == "name" || name == "$fname") continue;
        EXPECT_EQ(v->Tags, p->Kind == "int" ? "sfi" : "s") << mode << " " << name << ": the default converts";
        EXPECT_EQ(TextOf(v->Args[0]), DefaultOf(desc, name)) << mode << " " << name;
      }
    }
  }
}

// A rebuilt slot is part of the console: its describe text keeps the kept
// lines, and a saved console loads with the slot's parameters.
TEST_F(Slots, ARebuiltSlotIsSavedWithTheConsole) {
  const string slot = "/$ctl/user/U2/1/bu";
  Set(slot + "/mode", string("MIDICCT"));
  Set(slot + "/cc", 64);
  auto saved = sim->Snapshot();
  // Describe lines carry records and defaults, not current values: the mode still reads OFF here
  // and "cc" 0, though the slot holds MIDICCT and 64. The values are checked below, after loading.
  EXPECT_EQ(saved.Descs.at(slot),
            "  mode           OFF                 list [OFF, MUTE, SOLO, INS1, INS2, SOF, FSTART, MGRP, DCAMUTE, FXPAR, "
            "CHPAGE, PAGE, FDRPAGE, VIEWPAGE, SPILL, OTHER, GPIO, SHOWCTL, SCENES, MIDICCT, MIDICCP, MIDINT, MIDINP, "
            "MIDIPGM, USBPR, SDRECA, SDRECB, DAWBTN, DAWENC, SESSIONA, MARKERA, SESSIONB, MARKERB]\n"
            "  name                               string [16]\n"
            "  $fname                         r/o string [32]\n"
            "  ch             1                   int [1 .. 16]\n"
            "  cc             0                   int [0 .. 127]\n"
            "  val            127                 int [0 .. 127]\n")
      << "the kept lines as they were, then the template";
  EXPECT_THAT(saved.Nodes.at(slot), ElementsAre("mode", "name", "$fname", "ch", "cc", "val"));
  // A second simulator knows the slot only from the snapshot, so its parameters, ranges and
  // "$fname" must all have been saved.
  auto again = New(saved);
  EXPECT_EQ(TextOf(again->Leaf(slot + "/cc")->Args[0]), "64");
  EXPECT_EQ(again->Param(slot + "/val")->Max, 127);
  EXPECT_EQ(TextOf(again->Leaf(slot + "/$fname")->Args[0]), "MIDICCT");
  EXPECT_FALSE(again->Set(slot + "/val", 100));
}

}  // namespace
}  // namespace tovanel::wingsim

namespace tovanel::wingsim {
namespace {

using namespace std::chrono_literals;

// Presses of user buttons on the built-in console.
struct Presses : Slots {
  std::vector<std::vector<uint8_t>> midi;

  Presses() {
    // The bytes are copied because a span only views the sender's memory. Each call adds one
    // entry, which lets a test count messages.
    sim->MIDIOut = [this](std::span<const uint8_t> b) { midi.emplace_back(b.begin(), b.end()); };
  }
  // Writes the mode first, then the parameters in the order given. With the mode a slot already
  // has, nothing is rebuilt and only the listed parameters change.
  void Button(const string& slot, const string& mode, std::initializer_list<std::pair<string, osc::Value>> params = {}) {
    Set(slot + "/mode", mode);
    for (const auto& [k, v] : params) Set(slot + "/" + k, v);
  }
};

// The number runs on through the strip types: 42 is aux 2, which puts aux 1 at 41. Likewise 66 is
// main 2, so main 1 is 65, and 76 is mtx 8, so mtx 1 is 69.
TEST_F(Presses, MuteTogglesTheNumberedStrip) {
  const string b = "/$ctl/user/1/1/bu";
  struct {
    double ch;
    string mute;
  } cases[] = {{1, "/ch/1/mute"}, {40, "/ch/40/mute"}, {42, "/aux/2/mute"}, {49, "/bus/1/mute"},
               {66, "/main/2/mute"}, {76, "/mtx/8/mute"}};
  for (const auto& c : cases) {
    Button(b, "MUTE", {{"ch", c.ch}});
    ASSERT_EQ(Str(c.mute), "0");
    EXPECT_FALSE(sim->Press(b));
    EXPECT_EQ(Str(c.mute), "1") << c.ch;
    EXPECT_FALSE(sim->Press(b + "/")) << "one trailing / is taken off";
    EXPECT_EQ(Str(c.mute), "0") << c.ch;
  }
}

TEST_F(Presses, MuteGroupsAndDCAs) {
  Button("/$ctl/user/1/1/bu", "MGRP", {{"mgrp", string("MGRP.3")}});
  EXPECT_FALSE(sim->Press("/$ctl/user/1/1/bu"));
  EXPECT_EQ(Str("/mgrp/3/mute"), "1");
  Button("/$ctl/user/1/2/bu", "DCAMUTE", {{"dca", 16.0}});
  EXPECT_FALSE(sim->Press("/$ctl/user/1/2/bu"));
  EXPECT_EQ(Str("/dca/16/mute"), "1");
}

TEST_F(Presses, OtherModesChangeNothing) {
  Button("/$ctl/user/1/1/bu", "SOLO", {{"ch", 3.0}});
  // Taken after the button is set up, since those writes may count as changes themselves.
  const auto before = sim->Changes();
  EXPECT_FALSE(sim->Press("/$ctl/user/1/1/bu"));
  EXPECT_EQ(sim->Changes(), before);
  EXPECT_TRUE(midi.empty());
}

TEST_F(Presses, AButtonWithoutAModeIsNoButton) {
  auto err = sim->Press("/$ctl/user/99/1/bu");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "/$ctl/user/99/1/bu: no such button");
}

// The low four bits of the first byte are the channel less one: channel 16 with a control change
// gives 0xB0 + 15 = 0xBF. A program change has two bytes instead of three, and note 128 goes out
// as 0x7F, the highest value a MIDI data byte holds.
TEST_F(Presses, MIDIMessages) {
  struct {
    string mode;
    std::vector<std::pair<string, double>> params;
    std::vector<uint8_t> want;
  } cases[] = {
      {"MIDINT", {}, {0x90, 0x00, 0x7F}},
      {"MIDIPGM", {}, {0xC0, 0x00}},
      {"MIDICCT", {{"ch", 16}, {"cc", 7}, {"val", 100}}, {0xBF, 0x07, 0x64}},
      {"MIDINP", {{"ch", 2}, {"note", 60}, {"val", 1}}, {0x91, 60, 1}},
      {"MIDIPGM", {{"ch", 3}, {"note", 128}}, {0xC2, 0x7F}},
  };
  for (const auto& c : cases) {
    midi.clear();
    // Passing through OFF makes the next mode write a rebuild with default parameters, whatever
    // mode the previous case left.
    Set("/$ctl/user/2/1/bu/mode", string("OFF"));
    Set("/$ctl/user/2/1/bu/mode", c.mode);
    for (const auto& [k, v] : c.params) Set("/$ctl/user/2/1/bu/" + k, v);
    EXPECT_FALSE(sim->Press("/$ctl/user/2/1/bu"));
    ASSERT_EQ(midi.size(), 1u) << c.mode;
    EXPECT_EQ(midi[0], c.want) << c.mode;
  }
  sim->MIDIOut = nullptr;
  EXPECT_FALSE(sim->Press("/$ctl/user/2/1/bu")) << "without a callback the message goes nowhere";
}

// The write happens while Press is still running. If Press held a lock that Set needs during the
// callback, this test would hang.
TEST_F(Presses, TheMIDICallbackMayCallBackIntoTheSimulator) {
  Button("/$ctl/user/1/1/bu", "MIDINT");
  int calls = 0;
  sim->MIDIOut = [&](std::span<const uint8_t>) {
    ++calls;
    EXPECT_FALSE(sim->Set("/ch/1/name", string("from MIDI")));
  };
  EXPECT_FALSE(sim->Press("/$ctl/user/1/1/bu"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(Str("/ch/1/name"), "from MIDI");
}

// PressAt takes the time of the press, so no test has to wait. Taps at 0, 500 and 1250 ms have
// gaps of 500 and 750, whose average is 625. The tap at 4250 comes 3000 ms later and counts as a
// first tap, so the one at 4650 gives 400.
TEST_F(Presses, TapTempoSetsADelayTimeInMilliseconds) {
  Set("/fx/1/mdl", string("TAP-DL"));
  const string b = "/$ctl/user/1/1/bu";
  Button(b, "FXPAR", {{"fx", string("FX1")}, {"par", 1.0}});
  const string before = Str("/fx/1/time");
  const base::MonoTime t0{};
  EXPECT_FALSE(sim->PressAt(b, t0));
  EXPECT_EQ(Str("/fx/1/time"), before) << "one tap is no tempo";
  EXPECT_FALSE(sim->PressAt(b, t0 + 500ms));
  EXPECT_EQ(Str("/fx/1/time"), "500");
  EXPECT_FALSE(sim->PressAt(b, t0 + 1250ms));
  EXPECT_EQ(Str("/fx/1/time"), "625") << "the average of the taps: 96 bpm";
  EXPECT_FALSE(sim->PressAt(b, t0 + 4250ms));
  EXPECT_EQ(Str("/fx/1/time"), "625") << "3 s later counting starts again";
  EXPECT_FALSE(sim->PressAt(b, t0 + 4650ms));
  EXPECT_EQ(Str("/fx/1/time"), "400");

  // A second button has its own taps.
  Button("/$ctl/user/1/2/bu", "FXPAR", {{"fx", string("FX1")}, {"par", 1.0}});
  // Only 50 ms after the other button's last tap: with shared taps the time would change here, but
  // as this button's first tap it sets nothing.
  EXPECT_FALSE(sim->PressAt("/$ctl/user/1/2/bu", t0 + 4700ms));
  EXPECT_EQ(Str("/fx/1/time"), "400");
}

TEST_F(Presses, TapTempoLeavesATimeWithoutMilliseconds) {
  Set("/fx/1/mdl", string("OILCAN"));
  const string b = "/$ctl/user/1/1/bu";
  Button(b, "FXPAR", {{"fx", string("FX1")}, {"par", 1.0}});
  const string before = Str("/fx/1/time");
  const base::MonoTime t0{};
  // Four taps at 0, 500, 1000 and 1500 ms, enough for a tempo, so only the kind of parameter can
  // be what keeps the time as it was.
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(sim->PressAt(b, t0 + i * 500ms));
  EXPECT_EQ(Str("/fx/1/time"), before);

  Set("/fx/1/mdl", string("TAP-DL"));
  Set(b + "/par", 2.0);  // "rep", not "time"
  const string rep = Str("/fx/1/rep");
  for (int i = 4; i < 8; ++i) EXPECT_FALSE(sim->PressAt(b, t0 + i * 500ms));
  EXPECT_EQ(Str("/fx/1/rep"), rep);
}

// 0x95 is a note-on on channel 6. The notes run eight to a layer, the "bu" row before "bd": 12 = 1
// * 8 + 4 is layer 2, bd 1, and 200 = 25 * 8 + 0 is layer 26, bu 1, which doesn't exist. The cases
// build on each other: the first mutes, the next three must leave that, the last unmutes.
TEST_F(Presses, MIDINotesOnChannelSixPressButtons) {
  Button("/$ctl/user/2/1/bd", "MUTE", {{"ch", 5.0}});
  Set("/$ctl/midi/encustctl", string("USB"));
  struct {
    std::vector<uint8_t> bytes;
    string mute;
  } cases[] = {
      {{0x95, 12, 100}, "1"},  // layer 2, bd 1
      {{0x95, 12, 0}, "1"},    // velocity 0: dropped
      {{0x90, 12, 100}, "1"},  // channel 1: dropped
      {{0x95, 12}, "1"},       // too short
      {{0x95, 12, 1}, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(sim->MIDIIn(c.bytes));
    EXPECT_EQ(Str("/ch/5/mute"), c.mute);
  }
  Set("/$ctl/midi/encustctl", string("OFF"));
  EXPECT_FALSE(sim->MIDIIn(std::vector<uint8_t>{0x95, 12, 100}));
  EXPECT_EQ(Str("/ch/5/mute"), "0") << "custom-control MIDI off";
  Set("/$ctl/midi/encustctl", string("USB"));
  auto err = sim->MIDIIn(std::vector<uint8_t>{0x95, 200, 100});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "/$ctl/user/26/1/bu: no such button");
}

}  // namespace
}  // namespace tovanel::wingsim
