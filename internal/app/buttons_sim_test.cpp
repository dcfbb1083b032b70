// The buttons of a core on the console simulator, on loopback: a mute put
// on a console button and undone, a GO button whose MIDI note runs GO, the
// effects returns muted together by one press, a tempo sent by an OSC app,
// and the console's own tap on the main delay, each one journal entry.

#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "internal/app/simcore_test.h"
#include "internal/app/triggers.h"
#include "internal/assistant/recorded_test.h"
#include "internal/buttons/service.h"
#include "internal/osc/osc.h"
#include "internal/state/cache.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/tempdir.h"
#include "internal/wingsim/testconsole.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;

// Runs a core against the simulated console and lets a test compare three views of a change: the
// console's own value (SimText), the core's copy of it (CacheHas) and the journal (Entries).
class ButtonsOnTheSimulator : public testing::SimCoreTest {
 protected:
  // The extra delay and the MIDI hook are in place before the core starts, so its first read
  // already finds them. The wrappers are needed because a fatal failure inside a called function
  // returns only from that function.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartConsole());
    // A third delay beside the simulator's stereo delays on FX5 and FX12.
    ASSERT_FALSE(console->Sim().Set("/fx/3/mdl", std::string("TAP-DL")));
    // The span is only a view, so its bytes are copied. The lock is there because the tests read
    // midi while the simulator may be adding to it.
    console->Sim().MIDIOut = [this](std::span<const uint8_t> bytes) {
      std::lock_guard lock(midi_mu);
      midi.emplace_back(bytes.begin(), bytes.end());
    };
    ASSERT_NO_FATAL_FAILURE(StartCore());
    ASSERT_TRUE(core->Buttons);
    // The triggers must hand tempos to this very service, or the tempo test would wait for an
    // entry that never comes.
    ASSERT_EQ(core->Triggers->Tempo, core->Buttons);
    buttons = core->Buttons;
    buttons->Debounce = 1ms;  // the quiet time after a tap, short for the test
  }

  // The console's own text of a leaf (its first argument).
  std::string SimText(const std::string& path) {
    auto leaf = console->Sim().Leaf(path);
    if (!leaf) return "<none>";
    osc::Message m = leaf->Message(path);
    return m.Args.empty() ? "<none>" : osc::ValueText(m.Args.front());
  }
  // Newest first.
  std::vector<assistant::Entry> Entries() { return core->Journal->Entries(100); }
  // Polls, since the core learns console values with a delay. A path that is missing or not a
  // number counts as not there yet.
  bool CacheHas(const std::string& path, double want) {
    return testkit::Eventually([&] {
      auto v = core->Cache->Get(path);
      return v && state::Number(v->Value) && std::abs(*state::Number(v->Value) - want) < 0.01;
    });
  }
  // Plans and applies one assignment.
  buttons::Plan Assign(buttons::Request req) {
    // Apply is given the token of the plan just made for the same request. A failure is recorded
    // but doesn't stop the test, and the caller then gets an empty Plan.
    auto p = buttons->Plan(req);
    EXPECT_TRUE(p) << (p ? "" : p.error().Message());
    if (!p) return {};
    auto [fresh, entry, err] = buttons->Apply(assistant::Context(), req, p->Token);
    EXPECT_FALSE(err) << err.Message();
    return fresh ? *fresh : buttons::Plan{};
  }
  // Presses the button from outside, through a simulator-only OSC address. The single quotes keep
  // the shell from expanding the $ in both the address and the slot.
  void Press(const std::string& slot) {
    ASSERT_EQ(std::system(fmt::format("oscsend 127.0.0.1 {} '/$sim/press' s '{}'", console->OSCPort(), slot).c_str()),
              0);
  }
  // The tests that press with oscsend, or send a tempo with it, check this first.
  bool HaveOSCSend() { return std::system("command -v oscsend >/dev/null 2>&1") == 0; }

  std::shared_ptr<buttons::Service> buttons;
  std::mutex midi_mu;
  std::vector<std::vector<uint8_t>> midi;
};

TEST_F(ButtonsOnTheSimulator, AMuteOnAButtonPlannedAppliedAndUndone) {
  const std::string slot = "/$ctl/user/1/2/bu";
  ASSERT_FALSE(console->Sim().Set("/ch/3/name", std::string("Snare")));
  // The plan words its strip by name, so the new name has to reach the core's cache before Plan is
  // called.
  ASSERT_TRUE(testkit::Eventually([&] {
    auto v = core->Cache->Get("/ch/3/name");
    return v && osc::ValueText(v->Value) == "Snare";
  }));
  // Kept so the undo is measured against what the simulator really started with.
  const std::string was = SimText(slot + "/mode");
  buttons::Request req{slot, "mute", {{"strip", buttons::ParamValue::Of(std::string("ch/3"))}}};
  auto p = buttons->Plan(req);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Words, "Mute on layer 1, upper button 2: Snare");
  Assign(req);
  EXPECT_EQ(SimText(slot + "/mode"), "MUTE");
  EXPECT_EQ(SimText(slot + "/ch"), "3");
  EXPECT_EQ(SimText(slot + "/name"), "Mute Snare");
  const assistant::Entry e = Entries().front();
  EXPECT_EQ(e.Reason, "Buttons: Mute on layer 1, upper button 2: Snare");
  // Undone by the entry's own ID, and checked on the console, not just in the journal.
  auto [undone, err] = assistant::Outcome(core->Assistant->Undo(assistant::Context(), e.ID, false));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(SimText(slot + "/mode"), was);
}

TEST_F(ButtonsOnTheSimulator, AGoButtonsNoteRunsGo) {
  if (!HaveOSCSend()) TOVANEL_NEEDS("oscsend (liblo-tools) isn't installed");
  std::mutex mu;
  int gos = 0;
  // NewButtons leaves GoStep unset, so the test supplies one that counts its calls.
  buttons->GoStep = [&](const assistant::Context&) -> base::Result<std::string> {
    std::lock_guard lock(mu);
    ++gos;
    return std::string("go: Opening");
  };
  const std::string slot = "/$ctl/user/2/1/bu";
  Assign({slot, "go", {}});
  EXPECT_EQ(SimText(slot + "/mode"), "MIDINP");
  Press(slot);
  // The lock is taken anew for each poll, so the simulator can add its note in between.
  ASSERT_TRUE(testkit::Eventually([&] {
    std::lock_guard lock(midi_mu);
    return !midi.empty();
  })) << "the console sent its note";
  std::vector<uint8_t> note;
  {
    std::lock_guard lock(midi_mu);
    // Copied out under the lock, which is released before the note is handed to the service.
    note = midi.front();
  }
  // In MIDI terms: note-on on channel 16 (0x9F), note 1, velocity 127.
  EXPECT_EQ(note, (std::vector<uint8_t>{0x9F, 0x01, 0x7F}));
  // The test passes the console's bytes on by itself; the words that come back are those GoStep
  // returned.
  auto [words, err] = buttons->MIDI(assistant::Context(), note);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(words, "go: Opening");
  std::lock_guard lock(mu);
  EXPECT_EQ(gos, 1);
}

TEST_F(ButtonsOnTheSimulator, OnePressMutesEveryEffectsReturn) {
  if (!HaveOSCSend()) TOVANEL_NEEDS("oscsend (liblo-tools) isn't installed");
  // Fixed buses replace the stage service's answer, so the test doesn't depend on how the
  // simulator's mixes are set up.
  buttons->FXBuses = [] { return std::vector<int>{3, 4, 5}; };
  // All three must be known as unmuted first, so that the mutes seen later come from the press.
  for (int b = 3; b <= 5; ++b) ASSERT_TRUE(CacheHas(fmt::format("/bus/{}/mute", b), 0));
  const std::string slot = "/$ctl/user/3/1/bu";
  Assign({slot, "mutefx", {}});
  // The assignment has written an entry of its own, so the press is counted from here.
  const size_t before = Entries().size();
  Press(slot);
  ASSERT_TRUE(testkit::Eventually([&] { return Entries().size() == before + 1; })) << "one entry for buses 4 and 5";
  const assistant::Entry e = Entries().front();
  EXPECT_EQ(e.Reason, "Mute all effects returns (button)");
  // Bus 3 ends up muted as well, as the last check shows, but it is not among this entry's
  // changes.
  ASSERT_EQ(e.Changes.size(), 2u);
  EXPECT_EQ(e.Changes[0].Path, "/bus/4/mute");
  EXPECT_EQ(e.Changes[1].Path, "/bus/5/mute");
  for (int b = 3; b <= 5; ++b) EXPECT_TRUE(SimComesTo(fmt::format("/bus/{}/mute", b), 1, 0));
}

TEST_F(ButtonsOnTheSimulator, ATempoFromAnOSCApp) {
  if (!HaveOSCSend()) TOVANEL_NEEDS("oscsend (liblo-tools) isn't installed");
  // The tempo can only be put on delays the core already knows, so wait until it has found some.
  ASSERT_TRUE(testkit::Eventually([&] { return buttons->FXSlots().size() >= 2; }));
  ASSERT_EQ(std::system(fmt::format("oscsend 127.0.0.2 {} /proxy/tempo/bpm f 120", console->OSCPort()).c_str()), 0);
  ASSERT_TRUE(testkit::Eventually([&] { return !Entries().empty(); }));
  auto entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Reason, "Tap tempo: 120 BPM (a trigger)");
  EXPECT_EQ(buttons->Store->Get().Tempo.BPM, 120);
  // A quarter note at 120 BPM lasts 60000 / 120 = 500 ms.
  EXPECT_TRUE(SimComesTo("/fx/3/time", 500, 0.5)) << "the ultra-tap delay on a quarter note";
}

TEST_F(ButtonsOnTheSimulator, TheConsolesOwnTapOnTheMainDelay) {
  ASSERT_TRUE(testkit::Eventually([&] { return buttons->FXSlots().size() >= 2; }));
  const std::string slot = "/$ctl/user/4/1/bu";
  // Choosing FX5 for the tap button also stores it as the main delay, which the next line checks.
  Assign({slot, "tap", {{"tapfx", buttons::ParamValue::Of(5.0)}}});
  EXPECT_EQ(buttons->Store->Get().Tempo.Main, 5);
  EXPECT_EQ(SimText(slot + "/mode"), "FXPAR");
  const size_t before = Entries().size();
  const base::MonoTime t0 = std::chrono::steady_clock::now();
  // The press times are passed in, so the interval is exactly 400 ms however slowly the test runs:
  // 60000 / 400 = 150 BPM.
  ASSERT_FALSE(console->Sim().PressAt(slot, t0));
  // 400 ms apart: 150 BPM (the delay's own time starts at 500 ms).
  ASSERT_FALSE(console->Sim().PressAt(slot, t0 + 400ms));
  EXPECT_NEAR(SimNumber("/fx/5/time"), 400, 0.5) << "the console set its own delay";
  // Two presses give one entry, written after the console has set its own delay.
  ASSERT_TRUE(testkit::Eventually([&] { return Entries().size() == before + 1; }));
  const assistant::Entry e = Entries().front();
  EXPECT_EQ(e.Reason, "Tap tempo: 150 BPM (the console's tap button)");
  std::vector<std::string> paths;
  for (const auto& c : e.Changes) paths.push_back(c.Path);
  // FX5 is absent because the console had already set it; the service brings only the other two
  // delays into line.
  EXPECT_EQ(paths, (std::vector<std::string>{"/fx/3/time", "/fx/12/time"})) << "the main delay is left to the console";
  EXPECT_TRUE(SimComesTo("/fx/3/time", 400, 0.5));
  EXPECT_TRUE(SimComesTo("/fx/12/time", 400, 0.5));
  EXPECT_EQ(buttons->Store->Get().Tempo.BPM, 150);
}

// A tap button's assignment names two changes in its preview: the button,
// and the delay the console taps on its own. One Undo takes back both, a
// Redo puts both back, and an Undo leaves a main delay chosen since alone.
TEST_F(ButtonsOnTheSimulator, ATapAssignmentsUndoTakesBackAllItNamed) {
  ASSERT_TRUE(testkit::Eventually([&] { return buttons->FXSlots().size() >= 2; }));
  // Starts from a main delay other than the one assigned below, so the undo has a distinct value
  // to return to: 12, then 5, then 12 again.
  ASSERT_TRUE(buttons->SaveTempo({.Main = 12, .Effects = {}}));
  const std::string slot = "/$ctl/user/4/2/bu";
  const std::string was = SimText(slot + "/mode");
  const buttons::Request req{slot, "tap", {{"tapfx", buttons::ParamValue::Of(5.0)}}};
  const buttons::Plan p = Assign(req);
  ASSERT_FALSE(p.Lines.empty());
  EXPECT_EQ(p.Lines.back(), "This also makes " + buttons->fxName(5) + " the delay the console taps on its own.");
  EXPECT_EQ(buttons->Tempo().Main, 5);
  EXPECT_EQ(SimText(slot + "/mode"), "FXPAR");
  const assistant::Entry e = Entries().front();

  auto [undone, err] = assistant::Outcome(core->Assistant->Undo(assistant::Context(), e.ID, false));
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(SimText(slot + "/mode"), was);
  EXPECT_EQ(buttons->Tempo().Main, 12) << "the main delay as before the assignment";
  // The undo reaches past the console's leaves: the stored binding goes too.
  EXPECT_FALSE(buttons->Store->Get().Bindings.contains(slot));

  auto [redone, rerr] = assistant::Outcome(core->Assistant->Redo(assistant::Context(), false));
  ASSERT_FALSE(rerr) << rerr.Message();
  EXPECT_EQ(SimText(slot + "/mode"), "FXPAR");
  EXPECT_EQ(buttons->Tempo().Main, 5);
  // The redo has to restore the binding and the main delay along with the button's mode.
  EXPECT_EQ(buttons->Store->Get().Bindings.at(slot), (buttons::Binding{.Action = "tap", .FX = 5}));

  // The main delay chosen again on the tempo page after the redo stays.
  ASSERT_TRUE(buttons->SaveTempo({.Main = 3, .Effects = {}}));
  // No entry is named here (ID 0); the checks below show that the redone assignment is what gets
  // taken back.
  auto [again, aerr] = assistant::Outcome(core->Assistant->Undo(assistant::Context(), 0, false));
  ASSERT_FALSE(aerr) << aerr.Message();
  EXPECT_EQ(SimText(slot + "/mode"), was);
  // Neither 5 nor 12: the main delay is put back only while it is still the one the assignment
  // chose. Here it had been changed to 3, so the undo removes the button and its binding and
  // leaves the delay.
  EXPECT_EQ(buttons->Tempo().Main, 3);
  EXPECT_FALSE(buttons->Store->Get().Bindings.contains(slot));
}

}  // namespace
}  // namespace tovanel::app
