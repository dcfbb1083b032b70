// The sound server's sources over a PulseAudio daemon of the test's own
// (user mode, its own runtime folder, ended with the test and by itself
// when idle): a null sink dressed as the console's USB audio, whose
// monitor is the source captured, a null source as another input, and
// pacat, the server's own client, playing a tone into the sink. Then
// sources of other rates and channel layouts (the console at 44.1 kHz, a
// card's four corners, the pro-audio profile's numbered channels, as many
// of the console's as the server holds), each captured as it was played.

#include "internal/detector/pulse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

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

// "aux0,aux1,...": the channel map of a sound server's numbered channels.
std::string AuxMap(int n) {
  std::string out;
  for (int c = 0; c < n; ++c) out += (c > 0 ? "," : "") + std::string("aux") + std::to_string(c);
  return out;
}

// A least-squares sine of hz through the samples at rate: its peak level
// (dBFS) and what is left of the samples beside it (RMS against a full-scale
// sine's, dBFS).
std::pair<double, double> ToneAndRest(const std::vector<float>& x, double rate, double hz) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s;
    sc += s * c;
    cc += c * c;
    xs += x[i] * s;
    xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double rest = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / rate;
    const double r = x[i] - (a * std::sin(w) + b * std::cos(w));
    rest += r * r;
  }
  auto db = [](double v) { return 10 * std::log10(v + 1e-30); };
  return {db(a * a + b * b), db(2 * rest / static_cast<double>(x.size()))};
}

// The console's USB audio through the sound server as the server holds it:
// at the rate the console runs at and in the source's own channel layout.
// Each channel plays a tone of its own at a level of its own, and the
// capture hears each at its rate, on its channel, at its level, with
// nothing of the others and nothing the server made (a resampler's images,
// a remix of channels the capture's layout names otherwise).
TEST(PulseSourceLayouts, EachChannelIsCapturedAsPlayed) {
  if (!std::filesystem::exists("/usr/bin/pacat")) {
    TOVANEL_NEEDS("no pulseaudio or pacat here (Debian's pulseaudio, pulseaudio-utils)");
  }
  struct Case {
    std::string sink;
    int rate;
    std::string map;
    std::string why;
  };
  const std::vector<Case> cases = {
      {"s44", 44100, "front-left,front-right", "the console at 44.1 kHz"},
      {"quad", 48000, "front-left,front-right,rear-left,rear-right", "a card's four corners"},
      {"pro2", 48000, AuxMap(2), "the pro-audio profile's numbered channels"},
      {"wing32", 48000, AuxMap(32), "32 of the console's USB channels, the most the server holds"},
  };
  std::string modules;
  for (const Case& c : cases) {
    const int channels = static_cast<int>(std::count(c.map.begin(), c.map.end(), ',')) + 1;
    // Floats, so the sink adds nothing of its own (16 bits would add their
    // noise at -98 dBFS).
    modules += "load-module module-null-sink sink_name=" + c.sink + " format=float32le rate=" + std::to_string(c.rate) +
               " channels=" + std::to_string(channels) + " channel_map=" + c.map +
               " sink_properties='device.description=WING'\n";
  }
  auto pulse = testproc::PulseServer::Start(modules);
  ASSERT_NE(pulse, nullptr);
  ASSERT_TRUE(pulse->Ready()) << pulse->Log();
  PulseSource server;
  server.server = pulse->Server();
  const auto devices = server.Devices();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int channels = static_cast<int>(std::count(c.map.begin(), c.map.end(), ',')) + 1;
    auto tone = [&](int ch) { return 300.0 + 200.0 * ch; };
    auto level = [&](int ch) { return -20.0 - 0.25 * ch; };
    // 0.8 s of each channel's tone, interleaved as the sink takes it.
    const size_t frames = static_cast<size_t>(0.8 * c.rate);
    std::string raw;
    raw.reserve(frames * channels * sizeof(float));
    for (size_t i = 0; i < frames; ++i) {
      for (int ch = 0; ch < channels; ++ch) {
        const double t = static_cast<double>(i) / c.rate;
        float v = static_cast<float>(std::pow(10.0, level(ch) / 20) * std::cos(2 * std::numbers::pi * tone(ch) * t));
        raw.append(reinterpret_cast<const char*>(&v), sizeof v);
      }
    }
    pulse->Dir().Write(c.sink + ".raw", raw);

    auto it = std::find_if(devices.begin(), devices.end(),
                           [&](const AudioInputDevice& d) { return d.source == c.sink + ".monitor"; });
    ASSERT_NE(it, devices.end());
    EXPECT_EQ(it->channels, channels);
    auto cap = server.Open(*it);
    ASSERT_TRUE(cap) << cap.error().Message() << "\n" << pulse->Log();
    EXPECT_EQ((*cap)->SampleRate(), c.rate) << "captured at the source's own rate";
    ASSERT_EQ((*cap)->Channels(), channels);
    std::mutex mu;
    std::vector<std::vector<float>> got(channels);  // guarded by mu, from the first sound on
    ASSERT_FALSE((*cap)->Start([&](const CaptureBuffer& b) {
      std::lock_guard lock(mu);
      std::vector<float> one;
      for (int ch = 0; ch < channels; ++ch) {
        b.Channel(ch, one);
        auto& into = got[ch];
        if (into.empty()) {
          // Silence before the player starts is left out, on every channel
          // from the same frame.
          auto first = std::find_if(one.begin(), one.end(), [](float v) { return v != 0; });
          if (ch == 0 && first == one.end()) return;
          if (ch == 0) one.erase(one.begin(), first);
          else one.erase(one.begin(), one.begin() + (b.frames - static_cast<int>(got[0].size())));
        }
        into.insert(into.end(), one.begin(), one.end());
      }
    }));
    auto play = testproc::Process::Start({"/usr/bin/pacat", "--server=" + pulse->Server(), "-p", "--raw",
                                          "--device=" + c.sink, "--format=float32le",
                                          "--rate=" + std::to_string(c.rate), "--channels=" + std::to_string(channels),
                                          "--channel-map=" + c.map, pulse->Dir().Path(c.sink + ".raw")});
    EXPECT_TRUE(testkit::Eventually(
        [&] {
          std::lock_guard lock(mu);
          return got[0].size() >= frames;
        },
        20s))
        << pulse->Log();
    cap->reset();  // stops and joins the capture thread
    play.Wait(10s);

    // Half a second from the middle of the tones.
    for (int ch = 0; ch < channels; ++ch) {
      ASSERT_GE(got[ch].size(), frames) << "channel " << ch + 1;
      std::vector<float> mid(got[ch].begin() + static_cast<long>(0.15 * c.rate),
                             got[ch].begin() + static_cast<long>(0.65 * c.rate));
      auto [heard, rest] = ToneAndRest(mid, c.rate, tone(ch));
      EXPECT_NEAR(heard, level(ch), 0.1) << "channel " << ch + 1 << " at " << tone(ch) << " Hz";
      EXPECT_LT(rest, -100) << "channel " << ch + 1 << ": something beside its own tone";
    }
  }
}

}  // namespace
}  // namespace tovanel::detector
