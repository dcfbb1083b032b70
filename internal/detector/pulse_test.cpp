// The sound server's sources over a PulseAudio daemon of the test's own
// (user mode, its own runtime folder, ended with the test and by itself
// when idle): a null sink dressed as the console's USB audio, whose
// monitor is the source captured, a null source as another input, and
// pacat, the server's own client, playing a tone into the sink.

#include "internal/detector/pulse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>

#include "internal/testkit/eventually.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/tempdir.h"
#include "tests/process.h"
#include "tests/pulse.h"

namespace tovanel::detector {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::StartsWith;

class PulseSourceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::filesystem::exists("/usr/bin/pacat")) return;
    pulse_ = testproc::PulseServer::Start(
        "load-module module-null-sink sink_name=wing rate=48000 sink_properties='device.description=WING'\n"
        "load-module module-null-source source_name=mic channels=1 description=Microphone\n");
  }
  static void TearDownTestSuite() { pulse_.reset(); }
  void SetUp() override {
    if (pulse_ == nullptr) TOVANEL_NEEDS("no pulseaudio or pacat here (Debian's pulseaudio, pulseaudio-utils)");
    ASSERT_TRUE(pulse_->Ready()) << pulse_->Log();
  }
  static std::string Server() { return pulse_->Server(); }
  std::shared_ptr<PulseSource> Pulse() {
    auto p = std::make_shared<PulseSource>();
    p->server = Server();
    return p;
  }

  static std::unique_ptr<testproc::PulseServer> pulse_;
};

std::unique_ptr<testproc::PulseServer> PulseSourceTest::pulse_;

TEST_F(PulseSourceTest, SourcesRealInputsFirst) {
  auto devices = Pulse()->Devices();
  ASSERT_EQ(devices.size(), 2u) << pulse_->Log();
  EXPECT_EQ(devices[0].name, "Microphone");
  EXPECT_EQ(devices[0].source, "mic");
  EXPECT_EQ(devices[0].channels, 1);
  EXPECT_EQ(devices[1].name, "Monitor of WING");
  EXPECT_EQ(devices[1].source, "wing.monitor");
  EXPECT_EQ(devices[1].channels, 2);

  // The server's before the cards, each opened where it was found.
  auto cards = std::make_shared<AlsaSource>();
  testkit::TempDir proc("asound");
  proc.Write("cards", " 0 [WING           ]: USB-Audio - WING\n");
  proc.Write("card0/stream0", "WING : USB Audio\n\nCapture:\n  Interface 2\n    Channels: 48\n");
  cards->procRoot = proc.Dir();
  cards->pcmName = [](const AudioInputDevice&) { return std::string("hw:77"); };
  AudioInputs inputs(Pulse(), cards);
  EXPECT_THAT(inputs.Devices(),
              ElementsAre(Field(&AudioInputDevice::source, "mic"), Field(&AudioInputDevice::source, "wing.monitor"),
                          AudioInputDevice{0, "WING", 48, ""}));
  auto card = inputs.Open({0, "WING", 48, ""});
  ASSERT_FALSE(card);
  EXPECT_THAT(card.error().Message(), StartsWith("the device couldn't be chosen (-"));  // ALSA's hw:77
  EXPECT_TRUE(inputs.Open(devices[0]));

  // No server: the cards alone.
  auto none = std::make_shared<PulseSource>();
  none->server = "unix:" + pulse_->Dir().Path("nobody-here");
  EXPECT_TRUE(none->Devices().empty());
  EXPECT_THAT(AudioInputs(none, cards).Devices(), ElementsAre(AudioInputDevice{0, "WING", 48, ""}));
}

TEST_F(PulseSourceTest, CapturesTheMonitorOfWhatPlays) {
  // A second of 1 kHz at half scale on both channels, played into the sink.
  std::string tone;
  for (int i = 0; i < 48000; ++i) {
    float v = 0.5f * static_cast<float>(std::sin(2 * M_PI * 1000.0 * i / 48000.0));
    for (int c = 0; c < 2; ++c) tone.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  pulse_->Dir().Write("tone.raw", tone);

  AudioInputDevice wing{0, "", 0, ""};
  for (const auto& d : Pulse()->Devices()) {
    if (d.source == "wing.monitor") wing = d;
  }
  ASSERT_EQ(wing.channels, 2);
  auto cap = Pulse()->Open(wing);
  ASSERT_TRUE(cap) << cap.error().Message();
  EXPECT_EQ((*cap)->SampleRate(), 48000);
  EXPECT_EQ((*cap)->Channels(), 2);
  std::atomic<int> buffers = 0;
  std::atomic<float> loudest = 0;
  std::atomic<bool> shaped = true;
  ASSERT_FALSE((*cap)->Start([&](const CaptureBuffer& b) {
    shaped = shaped && b.channels == 2 && b.frames == 2048 && b.format == CaptureBuffer::Format::kFloat;
    std::vector<float> ch;
    b.Channel(1, ch);
    float most = loudest;
    for (float v : ch) most = std::max(most, std::abs(v));
    loudest = most;
    ++buffers;
  }));
  // Played again until heard: the first plays may come before the capture runs.
  std::optional<testproc::Process> play;
  EXPECT_TRUE(testkit::Eventually(
      [&] {
        if (!play || play->Wait(0ms)) {
          play.emplace(testproc::Process::Start({"/usr/bin/pacat", "--server=" + Server(), "-p", "--raw",
                                                 "--device=wing", "--format=float32le", "--rate=48000", "--channels=2",
                                                 pulse_->Dir().Path("tone.raw")}));
        }
        return loudest > 0.4f;
      },
      20s))
      << "loudest " << loudest;
  cap->reset();  // stops and joins the capture thread
  play.reset();
  EXPECT_GT(buffers, 0);
  EXPECT_TRUE(shaped);
  EXPECT_LT(loudest, 0.6f);
}

TEST_F(PulseSourceTest, ASourceThatDoesNotOpen) {
  auto pulse = Pulse();
  auto cap = pulse->Open({9, "WING", 2, "no-such-source"});
  ASSERT_FALSE(cap);
  const auto* e = base::As<ListenerError>(cap.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, ListenerError::Kind::kDevice);
  EXPECT_THAT(cap.error().Message(), StartsWith("the device couldn't be chosen (-"));
  auto zero = pulse->Open({9, "WING", 0, "wing.monitor"});
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "it has no input channels");
}

}  // namespace
}  // namespace tovanel::detector
