// MIDI in on the console simulator, through a fake source in place of a
// foot pedal: its note on the GO button's channel steps GO once per press,
// and a controller learned as tap tempo sets the tempo the console's delay
// then follows, one journal entry.

#include <filesystem>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "internal/app/midi.h"
#include "internal/app/simcore_test.h"
#include "internal/base/clock.h"
#include "internal/buttons/service.h"
#include "internal/midi/fake.h"
#include "internal/testkit/eventually.h"

namespace tovanel::app {
namespace {

using namespace std::chrono_literals;

class MIDIOnTheSimulator : public testing::SimCoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartConsole());
    // A delay that follows the tempo beside the simulator's own.
    ASSERT_FALSE(console->Sim().Set("/fx/3/mdl", std::string("TAP-DL")));
    // Taps are timed on the test's clock; it is the buttons' before they run.
    ASSERT_NO_FATAL_FAILURE(StartCore([this](Core& c) {
      ASSERT_TRUE(c.Buttons);
      c.Buttons->clock = &clock;
    }));
    buttons = core->Buttons;
    reader = std::jthread([this](std::stop_token st) { (void)MIDIIn(pedal, buttons, nullptr).Serve(st); });
  }
  void TearDown() override {
    if (reader.joinable()) {
      reader.request_stop();
      reader.join();
    }
    SimCoreTest::TearDown();
  }
  // Pushes one event and waits until the buttons have taken it.
  void Send(midi::Event e) {
    e.Port = "pedal:0";
    pedal->Push(std::move(e));
    ASSERT_TRUE(pedal->WaitHandled(++sent)) << "event " << sent;
  }
  static midi::Event Note(int channel, int note, int velocity) {
    return {.Kind = midi::Kind::kNoteOn, .Channel = channel, .Number = note, .Value = velocity};
  }
  static midi::Event Control(int number, int value) {
    return {.Kind = midi::Kind::kControl, .Channel = 0, .Number = number, .Value = value};
  }

  base::FakeClock clock;
  std::shared_ptr<buttons::Service> buttons;
  std::shared_ptr<midi::FakeSource> pedal = std::make_shared<midi::FakeSource>();
  size_t sent = 0;
  std::jthread reader;
};

TEST_F(MIDIOnTheSimulator, APedalStepsGoAndTapsTheTempo) {
  std::mutex mu;
  int gos = 0;
  buttons->GoStep = [&](const assistant::Context&) -> base::Result<std::string> {
    std::lock_guard lock(mu);
    ++gos;
    return std::string("go: Opening");
  };
  const std::string slot = "/$ctl/user/2/1/bu";
  const buttons::Request go{slot, "go", {}};
  auto plan = buttons->Plan(go);
  ASSERT_TRUE(plan) << plan.error().Message();
  auto [fresh, entry, err] = buttons->Apply(assistant::Context(), go, plan->Token);
  ASSERT_FALSE(err) << err.Message();
  const int note = buttons->Store->Get().Bindings.at(slot).Note;
  ASSERT_GT(note, 0);

  // A press, its release both ways, and a press on another channel.
  for (const midi::Event& e : {Note(15, note, 127), Note(15, note, 0), Note(14, note, 127)}) Send(e);
  {
    midi::Event off = Note(15, note, 64);
    off.Kind = midi::Kind::kNoteOff;
    Send(off);
  }
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(gos, 1) << "one press, one GO";
  }

  // The pedal's controller learned as tap tempo, kept in buttons.json.
  ASSERT_FALSE(buttons->Learn("tap"));
  Send(Control(64, 127));
  auto kept = buttons::OpenStore(tmp.Path("buttons.json"));
  ASSERT_TRUE(kept) << kept.error().Message();
  EXPECT_EQ((*kept)->Get().Learned, (std::map<std::string, std::string>{{"1/cc/64", "tap"}}));

  // Two presses 500 ms apart, with the pedal's release between: 120 BPM.
  ASSERT_TRUE(testkit::Eventually([&] { return buttons->FXSlots().size() >= 2; }));
  const size_t before = core->Journal->Entries(100).size();
  Send(Control(64, 127));
  clock.Advance(500ms);
  Send(Control(64, 0));
  Send(Control(64, 127));
  ASSERT_TRUE(clock.BlockUntilDeadlineWithin(350ms)) << "the tempo waits its quiet time";
  clock.Advance(350ms);
  ASSERT_TRUE(testkit::Eventually([&] { return core->Journal->Entries(100).size() == before + 1; }));
  EXPECT_EQ(core->Journal->Entries(100).front().Reason, "Tap tempo: 120 BPM (a MIDI control)");
  EXPECT_TRUE(SimComesTo("/fx/3/time", 500, 0.5)) << "the delay on a quarter note";
  std::lock_guard lock(mu);
  EXPECT_EQ(gos, 1) << "the taps ran no GO";
}

}  // namespace
}  // namespace tovanel::app
