// The sound system over a PulseAudio daemon of the test's own (user mode,
// its own runtime folder, ended with the test and by itself when idle)
// with two null sinks, one dressed as the console's USB audio; pactl, the
// server's own client, checks and makes changes beside it.

#include "internal/selfcheck/pulse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "internal/appcore/soundoutput.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/tempdir.h"
#include "tests/process.h"
#include "tests/pulse.h"

namespace tovanel::selfcheck {
namespace {

using namespace std::chrono_literals;
using appcore::AudioDevice;

class PulseTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pulse_ = testproc::PulseServer::Start(
        "load-module module-null-sink sink_name=wing sink_properties='device.description=WING "
        "device.vendor.name=Behringer device.bus=usb device.vendor.id=1397 device.product.id=0001'\n"
        "load-module module-null-sink sink_name=speakers sink_properties='device.description=\"Built-in "
        "Speakers\" device.form_factor=internal'\n"
        "set-default-sink speakers\n");
  }
  static void TearDownTestSuite() { pulse_.reset(); }
  void SetUp() override {
    if (pulse_ == nullptr) TOVANEL_NEEDS("no pulseaudio here");
    ASSERT_TRUE(pulse_->Ready()) << pulse_->Log();
    main_ = std::jthread([this](std::stop_token st) { loop.Serve(st); });
  }
  void TearDown() override {
    if (main_.joinable()) {
      main_.request_stop();
      main_.join();
    }
  }

  std::unique_ptr<PulseAudioSystem> System(bool readOnly = false) {
    auto p = std::make_unique<PulseAudioSystem>(loop, readOnly);
    p->server = pulse_->Server();
    return p;
  }
  static testproc::Result Pactl(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/pactl", "--server=" + pulse_->Server()});
    return testproc::Run(args);
  }
  static std::string DefaultSink() {
    auto r = Pactl({"get-default-sink"});
    std::string out = r.Out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  appcore::MainLoop loop;
  std::jthread main_;
  static std::unique_ptr<testproc::PulseServer> pulse_;
};

std::unique_ptr<testproc::PulseServer> PulseTest::pulse_;

TEST_F(PulseTest, DevicesAndOutputs) {
  ASSERT_EQ(Pactl({"set-default-sink", "speakers"}).Code, 0);
  auto pulse = System();
  auto devices = pulse->Devices();
  ASSERT_EQ(devices.size(), 2u);
  const AudioDevice& wing = devices[0];
  const AudioDevice& speakers = devices[1];
  EXPECT_EQ(wing.name, "WING");
  EXPECT_EQ(wing.manufacturer, "Behringer");
  EXPECT_EQ(wing.uid, "wing");
  EXPECT_EQ(wing.modelUID, "usb:1397:0001");
  EXPECT_EQ(wing.VendorID(), 0x1397);
  EXPECT_EQ(wing.transport, AudioDevice::Transport::kUSB);
  EXPECT_EQ(wing.outputs, 2);
  EXPECT_EQ(wing.inputs, 0);  // a sink's monitor is no input
  EXPECT_GE(wing.id, PulseAudioSystem::kSinkBase);
  EXPECT_TRUE(appcore::Consoles::Model(wing));
  EXPECT_EQ(speakers.name, "Built-in Speakers");
  EXPECT_EQ(speakers.transport, AudioDevice::Transport::kBuiltIn);
  EXPECT_EQ(pulse->DefaultOutput(), speakers.id);
  EXPECT_EQ(pulse->SystemOutput(), speakers.id);

  // Music into the WING, through this layer; the server says so too.
  ASSERT_FALSE(pulse->SetDefaultOutput(wing.id));
  EXPECT_EQ(DefaultSink(), "wing");
  EXPECT_EQ(pulse->DefaultOutput(), wing.id);
  auto status = appcore::SoundOutput::Status(*pulse, false, std::nullopt, std::nullopt);
  EXPECT_TRUE(status.mediaOnConsole);
  EXPECT_TRUE(status.alertsOnConsole);
  EXPECT_EQ(status.speakers, speakers);

  // Alert sounds go where the music goes: only that one can be had.
  EXPECT_FALSE(pulse->SetSystemOutput(wing.id));
  EXPECT_EQ(pulse->SetSystemOutput(speakers.id).Message(),
            "The sound server didn't change the alert sound output (19).");
  EXPECT_EQ(pulse->SetDefaultOutput(12345).Message(), "The sound server didn't change the sound output (5).");

  // The fix over the server: both to the speakers, and back.
  auto done = appcore::SoundOutputFix::UseSpeakers(*pulse);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(DefaultSink(), "speakers");
  EXPECT_FALSE(appcore::SoundOutputFix::Undo(done->undo, *pulse));
  EXPECT_EQ(DefaultSink(), "wing");
  // Moving the alerts alone is not to be had here, and changes nothing.
  auto alerts = appcore::SoundOutputFix::MoveAlerts(*pulse);
  ASSERT_FALSE(alerts);
  EXPECT_EQ(DefaultSink(), "wing");

  // A copy that changes nothing.
  auto readOnly = System(true);
  EXPECT_EQ(readOnly->SetDefaultOutput(speakers.id).Message(),
            "This copy of Tovanel doesn't change sound settings (it's a test copy).");
  EXPECT_EQ(readOnly->SetSystemOutput(wing.id).Message(),
            "This copy of Tovanel doesn't change sound settings (it's a test copy).");
  EXPECT_EQ(DefaultSink(), "wing");
  EXPECT_EQ(readOnly->Devices().size(), 2u);
}

TEST_F(PulseTest, ChangesReachTheLoop) {
  auto pulse = System();
  std::atomic<int> heard = 0;
  std::atomic<bool> onLoop = true;
  auto token = pulse->Observe([&] {
    onLoop = onLoop && loop.OnLoop();
    ++heard;
  });
  // The watch is in place once a change made now is heard.
  int tries = 0;
  ASSERT_TRUE(testkit::Eventually([&] {
    Pactl({"set-default-sink", ++tries % 2 == 0 ? "wing" : "speakers"});
    return heard > 0;
  }));
  int before = heard;
  auto loaded = Pactl({"load-module", "module-null-sink", "sink_name=third"});
  ASSERT_EQ(loaded.Code, 0) << loaded.Err;
  std::string module = loaded.Out.substr(0, loaded.Out.find('\n'));
  EXPECT_TRUE(testkit::Eventually([&] { return heard > before; }));
  EXPECT_TRUE(onLoop);
  // Released: no more calls.
  token.reset();
  loop.Call([] {});
  int after = heard;
  Pactl({"unload-module", module});
  Pactl({"set-default-sink", "speakers"});
  loop.Call([] {});
  EXPECT_EQ(heard, after);
}

TEST_F(PulseTest, WithoutASoundServer) {
  PulseAudioSystem none(loop, false);
  none.server = "unix:" + pulse_->Dir().Path("nobody-here");
  EXPECT_TRUE(none.Devices().empty());
  EXPECT_EQ(none.DefaultOutput(), std::nullopt);
  EXPECT_EQ(none.SystemOutput(), std::nullopt);
  EXPECT_THAT(none.SetDefaultOutput(1).Message(),
              ::testing::StartsWith("The sound server didn't change the sound output ("));
  auto token = none.Observe([] {});
  EXPECT_NE(token, nullptr);
}

}  // namespace
}  // namespace tovanel::selfcheck
