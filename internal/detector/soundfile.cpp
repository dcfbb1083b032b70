/*
 * Moves recordings between sound files and interleaved float samples, and runs one channel of a
 * recording through a DetectorBank. ReadSound and WriteSound each open and close their own
 * libsndfile handle, so calls share nothing. DetectFile cuts the chosen channel into buffers,
 * feeds them to the bank and gathers findings from the JSON reports its callback receives. The
 * findings are read only after a final Drain.
 */
#include "internal/detector/soundfile.h"

#include <sndfile.h>

#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "internal/detector/bank.h"

namespace tovanel::detector {

namespace {

constexpr int kBufferFrames = 2048;
constexpr sf_count_t kMaxFrames = sf_count_t{1} << 31;  // about 12 hours at 48 kHz

}  // namespace

base::Result<Sound> ReadSound(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (f == nullptr) return std::unexpected(base::Errorf("{}: {}", path, sf_strerror(nullptr)));
  Sound s;
  s.rate = info.samplerate;
  s.channels = info.channels;
  // channels is tested before it divides, and dividing the maximum checks that frames * channels
  // fits without computing a product that might overflow.
  if (info.samplerate <= 0 || info.channels <= 0 || info.frames < 0 || info.frames > kMaxFrames ||
      info.frames > std::numeric_limits<sf_count_t>::max() / info.channels) {
    sf_close(f);
    return std::unexpected(base::Errorf("{}: not a recording this reads", path));
  }
  // Read in pieces: a header's frame count is a claim, not a promise.
  std::vector<float> piece(static_cast<size_t>(kBufferFrames) * info.channels);
  for (;;) {
    sf_count_t got = sf_readf_float(f, piece.data(), kBufferFrames);
    if (got <= 0) break;
    s.samples.insert(s.samples.end(), piece.begin(), piece.begin() + got * info.channels);
    // The limit is applied again to the samples actually read, so it holds whatever the header
    // said.
    if (static_cast<sf_count_t>(s.samples.size()) / info.channels >= kMaxFrames) break;
  }
  sf_close(f);
  return s;
}

base::Error WriteSound(const std::string& path, double rate, int channels, const std::vector<float>& samples) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return base::Errorf("{}: {}", path, sf_strerror(nullptr));
  // Only whole frames are written: 7 samples in 2 channels make 3 frames, and the last sample is
  // left out. channels must not be 0 here.
  sf_count_t frames = static_cast<sf_count_t>(samples.size()) / channels;
  sf_count_t put = sf_writef_float(f, samples.data(), frames);
  int closed = sf_close(f);
  if (put != frames || closed != 0) return base::Errorf("{}: the recording wasn't written whole", path);
  return {};
}

base::Result<std::vector<FeedbackFinding>> DetectFile(const Sound& sound, int channel, double sensitivity,
                                                      const std::vector<double>& watch) {
  if (channel < 1 || channel > sound.channels) {
    return std::unexpected(
        base::Errorf("the recording has {} channel(s): there is no channel {}", sound.channels, channel));
  }
  // mu and found come before the bank, so they are destroyed after it and its callback's
  // references to them stay valid.
  base::Mutex mu;
  std::vector<FeedbackFinding> found;  // guarded by mu (a local: the analysis reads members only)
  DetectorBank bank([&](std::string body) {
    base::Json j = base::Json::parse(body, nullptr, false);
    base::MutexLock lock(mu);
    for (const auto& r : j.value("reports", base::Json::array())) {
      for (const auto& f : r.value("findings", base::Json::array())) {
        FeedbackFinding x{f.value("hz", 0.0), f.value("level_db", 0.0), f.value("growth_db_s", 0.0),
                          f.value("confidence", 0.0), std::nullopt};
        if (f.contains("kind")) x.kind = f["kind"].get<std::string>();
        found.push_back(std::move(x));
      }
    }
  });
  bank.Reset({channel}, sound.rate, {{channel, sensitivity}}, {{channel, watch}});
  size_t frames = sound.samples.size() / sound.channels;
  for (size_t at = 0; at < frames; at += kBufferFrames) {
    size_t n = std::min<size_t>(kBufferFrames, frames - at);
    std::vector<float> list(n);
    // Picks one channel out of the interleaved data: channel 2 of a stereo recording at frame 3 is
    // sample 3 * 2 + 1 = 7.
    for (size_t i = 0; i < n; ++i) list[i] = sound.samples[(at + i) * sound.channels + (channel - 1)];
    // A file arrives faster than the queue takes it: wait now and then
    // rather than let the bank drop buffers.
    bank.Feed({{channel, std::move(list)}});
    // True at buffers 63, 127 and so on, so at most 64 buffers, 131072 frames, are fed between two
    // waits.
    if ((at / kBufferFrames) % 64 == 63) bank.Drain();
  }
  bank.Drain();
  base::MutexLock lock(mu);
  return found;
}

}  // namespace tovanel::detector
