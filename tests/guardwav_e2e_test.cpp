// The feedback guard on sound, end to end: WAV files made here are played
// (paplay) into a sink of a PulseAudio server of the test's own, dressed as
// the console's USB audio and running at 44.1 kHz, as a console can. Its
// monitor is captured through the desktop listener's own capture and taps
// (USB 1 is the lead vocal's channel 5, USB 2 the pastor's channel 7), each
// buffer goes to the detector bank, each report the bank posts goes to the
// guard as the findings route hands it over, and the guard's worker acts on
// the console simulator through the change service. What the console holds
// afterwards is read back from the simulator.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/assistant/simservice_test.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/detector/bank.h"
#include "internal/detector/detector_test.h"
#include "internal/detector/listener.h"
#include "internal/detector/pulse.h"
#include "internal/detector/soundfile.h"
#include "internal/feedback/feedback.h"
#include "internal/testkit/eventually.h"
#include "internal/testkit/needs.h"
#include "tests/process.h"
#include "tests/pulse.h"

namespace tovanel {
namespace {

using namespace std::chrono_literals;
namespace testsignal = detector::testsignal;

constexpr double kRate = 44100;

class GuardWAV : public assistant::SimServiceTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/usr/bin/paplay")) {
      TOVANEL_NEEDS("no pulseaudio or paplay here (Debian's pulseaudio, pulseaudio-utils)");
    }
    SimServiceTest::SetUp();
    if (HasFatalFailure()) return;
    for (int ch : {5, 7}) {
      Sim(fmt::format("/ch/{}/fdr", ch), -5.0f);
      Sim(fmt::format("/ch/{}/mute", ch), int32_t{0});
    }
    Fill();
    svc_.Tends = [](std::string_view actor) { return actor == feedback::kActor; };
    console_->A = std::make_shared<assistant::Service>(svc_);
    guard_->Console = console_;
    guard_->Channels = [] {
      return std::vector<feedback::Channel>{{5, "Lead vox", "headset", ""}, {7, "Pastor", "lectern", ""}};
    };
    guard_->Edition = [] { return std::string("church"); };
    // The guard's worker on the computer's clock, as the sound comes.
    worker_ = std::jthread([g = guard_](std::stop_token st) { (void)g->Serve(st); });

    pulse_ = testproc::PulseServer::Start(
        "load-module module-null-sink sink_name=wing format=float32le rate=44100 channels=2 "
        "channel_map=front-left,front-right sink_properties='device.description=WING'\n");
    ASSERT_NE(pulse_, nullptr);
    ASSERT_TRUE(pulse_->Ready()) << pulse_->Log();
  }
  void TearDown() override { worker_ = {}; }

  void Sim(const std::string& path, const osc::Value& v) {
    auto err = sim_->Sim().Set(path, v);
    ASSERT_FALSE(err) << path << ": " << err.Message();
  }
  double Num(const std::string& path) {
    auto v = client_->Get(console::Context(), path);
    if (!v) return -1000;
    return state::Number(v->Raw).value_or(-1000);
  }

  // Plays the two channels (USB 1, USB 2) into the console's USB audio and
  // hears them as the listener does, until the capture has had all of it.
  void Play(const std::vector<float>& usb1, const std::vector<float>& usb2) {
    std::vector<float> both(usb1.size() * 2);
    for (size_t i = 0; i < usb1.size(); ++i) {
      both[2 * i] = usb1[i];
      both[2 * i + 1] = usb2[i];
    }
    const std::string wav = pulse_->Dir().Path("played.wav");
    ASSERT_FALSE(detector::WriteSound(wav, kRate, 2, both));

    // The first input named for the console, as the listener chooses.
    detector::PulseSource server;
    server.server = pulse_->Server();
    std::optional<detector::AudioInputDevice> wing;
    for (const auto& d : server.Devices()) {
      if (base::ToUpperUnicode(d.name).find("WING") != std::string::npos) {
        wing = d;
        break;
      }
    }
    ASSERT_TRUE(wing) << pulse_->Log();
    auto cap = server.Open(*wing);
    ASSERT_TRUE(cap) << cap.error().Message();

    detector::DetectorBank bank([this](std::string body) { posted(body); });
    bank.Reset({5, 7}, (*cap)->SampleRate(), {{5, 0.5}, {7, 0.5}}, {});
    const std::map<detector::Channel, int> taps = {{5, 1}, {7, 2}};
    std::atomic<size_t> heard = 0;  // frames since the first sound
    ASSERT_FALSE((*cap)->Start([&](const detector::CaptureBuffer& b) {
      detector::Samples s = detector::Tapped(b, taps);
      if (heard == 0 && std::all_of(s[7].begin(), s[7].end(), [](float v) { return v == 0; })) return;
      heard += s[7].size();
      bank.Feed(std::move(s));
    }));
    auto play = testproc::Process::Start({"/usr/bin/paplay", "--server=" + pulse_->Server(), "--device=wing", wav});
    EXPECT_TRUE(testkit::Eventually([&] { return heard >= usb1.size(); }, 60s)) << pulse_->Log();
    cap->reset();  // stops and joins the capture thread
    play.Wait(10s);
    bank.Drain();
  }

  // Plays the rings over the two mics' sound and checks what the console
  // holds afterwards.
  void RingsOver(std::vector<float> lead, std::vector<float> pastor);

  // What the findings route does with a body the bank posted.
  void posted(const std::string& body) {
    std::vector<feedback::Report> reports;
    ASSERT_FALSE(base::DecodeJSONWith(body, 0, [&](const base::Json& j) { base::ReadField(j, "reports", reports); }))
        << body;
    std::lock_guard lock(mu_);
    guard_->Alive();
    for (const auto& r : reports) {
      for (const auto& f : r.Findings) found_.push_back({r.Ch, f});
      EXPECT_FALSE(guard_->Accept(r)) << body;
    }
  }

  std::vector<std::pair<int64_t, feedback::Finding>> Found() {
    std::lock_guard lock(mu_);
    return found_;
  }
  // The findings, the guard's log and the journal, for a failure's message.
  std::string Story() {
    std::string out = "\nfindings:";
    for (const auto& [ch, f] : Found()) {
      out += fmt::format("\n  ch {}: {:.1f} Hz, {:.1f} dB, {:.1f} dB/s, {:.2f}", ch, f.Hz, f.Level, f.Growth,
                         f.Confidence);
    }
    out += "\nthe guard's log:";
    for (const auto& a : guard_->Status().Actions) {
      out += fmt::format("\n  ch {}: {}{}", a.Ch, a.What, a.Skipped.empty() ? "" : " (left alone: " + a.Skipped + ")");
    }
    out += "\nthe journal:";
    for (const auto& e : Entries()) out += "\n  " + e.Reason;
    return out;
  }
  std::vector<assistant::Entry> Entries() {
    std::vector<assistant::Entry> out;
    for (int64_t id = 1; id <= static_cast<int64_t>(journal_->Size()); ++id) {
      if (auto e = journal_->Get(id)) out.push_back(*e);
    }
    return out;
  }
  // The band's frequency, gain and Q on the console.
  std::vector<double> Band(int ch, int band) {
    const std::string p = fmt::format("/ch/{}/eq/{}", ch, band);
    return {Num(p + "f"), Num(p + "g"), Num(p + "q")};
  }

  std::shared_ptr<feedback::AssistantConsole> console_ = std::make_shared<feedback::AssistantConsole>();
  std::shared_ptr<feedback::Engine> guard_ = std::make_shared<feedback::Engine>();
  std::unique_ptr<testproc::PulseServer> pulse_;
  std::mutex mu_;
  std::vector<std::pair<int64_t, feedback::Finding>> found_;  // guarded by mu_
  std::jthread worker_;                                       // last: stopped first
};

// A quiet room's hiss, a noisy preamp, noise played loud: white on the lead
// vocal's mic, pink on the pastor's, 3 s at each level. Nothing is heard as
// a ring and nothing on the console changes.
TEST_F(GuardWAV, NoiseAloneIsLeftAlone) {
  std::vector<float> white, pink;
  for (double level : {-90.0, -60.0, -30.0}) {
    auto w = testsignal::Noise(kRate, 3, level, false, 5);
    auto p = testsignal::Noise(kRate, 3, level, true, 6);
    white.insert(white.end(), w.begin(), w.end());
    pink.insert(pink.end(), p.begin(), p.end());
  }
  Play(white, pink);
  EXPECT_TRUE(Found().empty()) << Story();
  EXPECT_EQ(journal_->Size(), 0u) << Story();
  for (int ch : {5, 7}) {
    for (int band : {1, 3}) EXPECT_EQ(Band(ch, band)[1], 0) << "ch " << ch << " band " << band << Story();
    EXPECT_NEAR(Num(fmt::format("/ch/{}/fdr", ch)), -5, 0.1);
  }
}

// Two rings on the pastor's lectern mic over what else the mics hear, each
// growing out of what is under it from -100 dBFS on: at 2.51 kHz from 1 s,
// 15 dB a second up to -11 dBFS (at 6.9 s; no runaway), then at 800 Hz too
// from 8.5 s, 30 dB a second up to -6 dBFS (at 11.6 s; a runaway). The
// lead vocal's mic hears both 15 dB down. Nothing but the two rings is
// heard; each ring gets its notch on the pastor's channel, the first on
// band 3 and the second on band 1, the runaway a pull as well; the lead
// vocal's channel is left alone.
void GuardWAV::RingsOver(std::vector<float> lead, std::vector<float> pastor) {
  for (auto [mic, down] : {std::pair{&pastor, 0.0}, std::pair{&lead, -15.0}}) {
    testsignal::AddRing(*mic, kRate, 2510, 1.0, -100 + down, 15, -11 + down);
    testsignal::AddRing(*mic, kRate, 800, 8.5, -100 + down, 30, -6 + down);
  }
  Play(lead, pastor);
  auto ring = [](double hz) { return std::abs(hz - 2510) < 5 || std::abs(hz - 800) < 5; };
  std::string others;
  for (const auto& [ch, f] : Found()) {
    if (!ring(f.Hz)) others += fmt::format(" ch {}: {:.1f} Hz at {:.1f} dB;", ch, f.Hz, f.Level);
  }
  EXPECT_EQ(others, "") << Story();

  // The worker has the last of the reports in a moment.
  EXPECT_TRUE(testkit::Eventually([&] { return std::abs(Band(7, 1)[0] - 800) < 10; }, 10s)) << Story();
  const auto first = Band(7, 3), second = Band(7, 1);
  EXPECT_NEAR(first[0], 2510, 30) << Story();
  EXPECT_LE(first[1], -6);
  EXPECT_GE(first[1], -12);
  EXPECT_NEAR(first[2], 10, 0.5);
  EXPECT_NEAR(second[0], 800, 10) << Story();
  EXPECT_LE(second[1], -6);
  EXPECT_NEAR(second[2], 10, 0.5);

  // Every change is the pastor's; the runaway's is the one pull.
  int pulls = 0;
  for (const auto& e : Entries()) {
    EXPECT_EQ(e.Actor, "feedback guard");
    EXPECT_THAT(e.Reason, ::testing::StartsWith("Feedback on Pastor (ch 7): ")) << Story();
    if (e.Reason.find("runaway at") == std::string::npos) continue;
    ++pulls;
    EXPECT_THAT(e.Reason, ::testing::ContainsRegex("runaway at (79[5-9]|80[0-5]) Hz: channel down 6 dB")) << Story();
  }
  EXPECT_EQ(pulls, 1) << Story();
  for (const auto& c : guard_->Status().Channels) {
    EXPECT_EQ(c.Notches.size(), c.Ch == 7 ? 2u : 0u) << "ch " << c.Ch << Story();
    for (const auto& n : c.Notches) EXPECT_TRUE(ring(n.Hz)) << "a notch at " << n.Hz << " Hz" << Story();
  }
  // The lead vocal's channel as it was: its EQ flat, its fader where it was.
  for (int band : {1, 3}) EXPECT_EQ(Band(5, band)[1], 0) << Story();
  EXPECT_NEAR(Num("/ch/5/fdr"), -5, 0.1);
}

// A quiet church: the room's hiss at -80 dBFS and nothing else, where a
// resampler's images of a loud ring, 80 dB down, stand out.
TEST_F(GuardWAV, RingsInAQuietRoomAreNotched) {
  RingsOver(testsignal::Noise(kRate, 12.5, -80, true, 7), testsignal::Noise(kRate, 12.5, -80, true, 8));
}

// A band playing into both mics.
TEST_F(GuardWAV, RingsRisingOutOfMusicAreNotched) {
  RingsOver(testsignal::Music(kRate, 12.5, 1.0, 2), testsignal::Music(kRate, 12.5, 0.8, 3));
}

}  // namespace
}  // namespace tovanel
