// Recordings written as WAV files, read back and heard through the detector
// bank in the buffers a capture hands it: noise alone at several levels is
// no ring, music alone is none either, and a ring rising out of music is
// heard at its own frequency, soon after it starts, and nowhere else.

#include "internal/detector/soundfile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/detector/bank.h"
#include "internal/detector/detector_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::detector {
namespace {

using ::testing::IsEmpty;

// A finding and when in the recording it was posted.
struct Heard {
  double at = 0;  // seconds from the start of the recording
  FeedbackFinding f;
};

// The recording written to a WAV file and read back, then its channel 1
// through a bank in buffers of 2048 frames, as the capture feeds it: each
// finding with the end of the buffer that gave it.
std::vector<Heard> Listen(const testkit::TempDir& dir, const std::string& name, double rate,
                          const std::vector<float>& samples, double sensitivity) {
  const std::string path = dir.Path(name + ".wav");
  EXPECT_FALSE(WriteSound(path, rate, 1, samples));
  auto sound = ReadSound(path);
  EXPECT_TRUE(sound) << sound.error().Message();
  if (!sound) return {};
  EXPECT_EQ(sound->rate, rate);
  std::mutex mu;
  std::vector<Heard> heard;
  double at = 0;
  DetectorBank bank([&](std::string body) {
    const nlohmann::json j = nlohmann::json::parse(body);
    std::lock_guard lock(mu);
    for (const auto& r : j["reports"]) {
      for (const auto& f : r["findings"]) {
        heard.push_back({at, {f["hz"], f["level_db"], f["growth_db_s"], f["confidence"], std::nullopt}});
      }
    }
  });
  bank.Reset({1}, sound->rate, {{1, sensitivity}}, {});
  constexpr size_t kFrames = 2048;
  for (size_t from = 0; from < sound->samples.size(); from += kFrames) {
    const size_t n = std::min(kFrames, sound->samples.size() - from);
    {
      std::lock_guard lock(mu);
      at = static_cast<double>(from + n) / rate;
    }
    bank.Feed({{1, std::vector<float>(sound->samples.begin() + from, sound->samples.begin() + from + n)}});
    bank.Drain();
  }
  return heard;
}

std::string Words(const std::vector<Heard>& heard) {
  std::string out;
  for (const Heard& h : heard) {
    out += "\n  at " + std::to_string(h.at) + " s: " + std::to_string(h.f.hz) + " Hz, " + std::to_string(h.f.levelDB) +
           " dB, " + std::to_string(h.f.growthDBs) + " dB/s, confidence " + std::to_string(h.f.confidence);
  }
  return out;
}

// A quiet room's hiss, a noisy preamp and noise played loud: none of it is
// a ring, at either rate and at the most eager sensitivity.
TEST(SoundFile, NoiseAloneIsNoRing) {
  testkit::TempDir dir("noise");
  for (double rate : {48000.0, 44100.0}) {
    for (bool pink : {false, true}) {
      for (double level : {-90.0, -60.0, -30.0}) {
        const std::string name = std::string(pink ? "pink" : "white") + std::to_string(static_cast<int>(-level)) + "-" +
                                 std::to_string(static_cast<int>(rate));
        auto heard = Listen(dir, name, rate, testsignal::Noise(rate, 10, level, pink, 3), SensitivityOf("high"));
        EXPECT_THAT(heard, IsEmpty()) << name << Words(heard);
      }
    }
  }
}

TEST(SoundFile, ARingRisingOutOfMusic) {
  testkit::TempDir dir("ring");
  for (double rate : {48000.0, 44100.0}) {
    SCOPED_TRACE(std::to_string(static_cast<int>(rate)) + " Hz");
    const auto music = testsignal::Music(rate, 6);
    auto heard = Listen(dir, "music", rate, music, SensitivityOf("high"));
    EXPECT_THAT(heard, IsEmpty()) << "music alone" << Words(heard);

    // 2.51 kHz grows out of the music by 15 dB a second, through -60 dBFS
    // at 1 s, up to -11 dBFS (at 4.3 s), where it stays.
    auto ringing = music;
    testsignal::AddRing(ringing, rate, 2510, 1.0, -60, 15, -11);
    heard = Listen(dir, "ringing", rate, ringing, SensitivityOf("normal"));
    ASSERT_FALSE(heard.empty());
    // Heard while it is still 20 dB below where it ends up, before 3 s: once
    // it has grown steadily among the frame's most prominent peaks for some
    // 32 frames (the detector follows the 12 most prominent a frame, and the
    // chords' partials crowd a quiet ring out at first).
    EXPECT_LT(heard.front().at, 3.0) << Words(heard);
    EXPECT_LT(heard.front().f.levelDB, -30) << Words(heard);
    for (const Heard& h : heard) {
      EXPECT_NEAR(h.f.hz, 2510, 3) << "at " << h.at << " s" << Words(heard);
      EXPECT_GE(h.f.confidence, 0.5);
    }
    EXPECT_NEAR(heard.front().f.growthDBs, 15, 2);
  }
}

}  // namespace
}  // namespace tovanel::detector
