/*
 * Lists capture cards from the text files under procRoot and captures from one of them over ALSA.
 * Devices() reads names and channel counts, asking the PCM itself where the text gives no count.
 * Open() settles format, channels, rate and period, then hands the PCM to an AlsaCapture, which
 * closes it in the end. Start() launches a thread that reads without blocking and sleeps in
 * poll(), where an eventfd lets a stop request wake it.
 */
#include "internal/detector/capture.h"

#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <filesystem>
#include <stop_token>
#include <thread>

#include "internal/base/files.h"
#include "internal/base/text.h"

namespace tovanel::detector {

namespace {

// Both are wishes: Open() takes the nearest the card offers. At 48000 Hz, 2048 frames last about
// 43 ms.
constexpr unsigned kRate = 48000;
constexpr snd_pcm_uframes_t kPeriod = 2048;

// A file that can't be read gives "", which the parsers below take as one that lists nothing.
std::string readSmall(const std::string& path) {
  auto b = base::ReadFile(path, 1 << 20);
  return b ? std::string(*b) : std::string();
}

// The card's name in /proc/asound/cards: " 1 [WING   ]: USB-Audio - WING".
std::string cardName(const std::string& cards, int card) {
  size_t at = 0;
  while (at < cards.size()) {
    size_t nl = cards.find('\n', at);
    std::string_view line(cards.data() + at, (nl == std::string::npos ? cards.size() : nl) - at);
    at = nl == std::string::npos ? cards.size() : nl + 1;
    std::string_view t = base::TrimSpace(line);
    int n = -1;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    // A card's second line starts with text, so no number parses and it is skipped. The test
    // against the end comes before *end is read.
    if (ec != std::errc() || n != card || end == t.data() + t.size() || *end != ' ') continue;
    // The first " - " with spaces on both sides ends the driver's name; the hyphen in "USB-Audio"
    // doesn't match. "1 [WING   ]: USB-Audio - WING" gives "WING".
    size_t dash = line.find(" - ");
    if (dash == std::string_view::npos) return {};
    return std::string(base::TrimSpace(line.substr(dash + 3)));
  }
  return {};
}

// The capture channels a USB card's stream0 lists (the most of its
// alternate settings), 0 when it lists none.
int streamChannels(const std::string& stream) {
  // The newline ties the heading to the start of a line, and cap + 1 below steps over it, so the
  // loop's first line is the heading itself.
  size_t cap = stream.find("\nCapture:");
  if (cap == std::string::npos) return 0;
  int most = 0;
  size_t at = cap + 1;
  while (at < stream.size()) {
    size_t nl = stream.find('\n', at);
    std::string_view line(stream.data() + at, (nl == std::string::npos ? stream.size() : nl) - at);
    at = nl == std::string::npos ? stream.size() : nl + 1;
    if (!line.empty() && line[0] != ' ' && line[0] != '\t' && line != "Capture:") break;  // the next section
    std::string_view t = base::TrimSpace(line);
    if (!base::HasPrefix(t, "Channels:")) continue;
    std::string_view v = base::TrimSpace(t.substr(9));
    int n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Only a line that is a number to its end counts. Settings with 32 and then 48 channels give
    // 48.
    if (ec == std::errc() && end == v.data() + v.size()) most = std::max(most, n);
  }
  return most;
}

int probe(const std::string& pcm) {
  snd_pcm_t* h = nullptr;
  // Non-blocking, so a PCM in use fails at once instead of holding up the listing.
  if (snd_pcm_open(&h, pcm.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return 0;
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  unsigned most = 0;
  if (snd_pcm_hw_params_any(h, hw) >= 0) snd_pcm_hw_params_get_channels_max(hw, &most);
  snd_pcm_close(h);
  return most > 1024 ? 0 : static_cast<int>(most);  // a plug-in without a card claims any number
}

// Owns the opened PCM. Once Start() has succeeded, the capture thread does the reading and calls
// onBuffer.
class AlsaCapture final : public Capture {
 public:
  AlsaCapture(snd_pcm_t* pcm, snd_pcm_format_t format, int channels, double rate, snd_pcm_uframes_t period)
      : pcm_(pcm), format_(format), channels_(channels), rate_(rate), period_(period) {}
  ~AlsaCapture() override {
    // This must come before the close, since run() still uses the PCM. Leaving it to the member's
    // own destructor would be too late: that runs after this body.
    thread_ = {};  // stops and joins
    snd_pcm_close(pcm_);
  }
  double SampleRate() const override { return rate_; }
  int Channels() const override { return channels_; }

  base::Error Start(std::function<void(const CaptureBuffer&)> onBuffer) override {
    int err = snd_pcm_prepare(pcm_);
    if (err >= 0) err = snd_pcm_start(pcm_);
    if (err < 0) return base::NewError(snd_strerror(err));
    thread_ = std::jthread([this, onBuffer = std::move(onBuffer)](std::stop_token stop) { run(stop, onBuffer); });
    return {};
  }

 private:
  void run(std::stop_token stop, const std::function<void(const CaptureBuffer&)>& onBuffer) {
    // The capture thread sleeps in poll(), which a stop token alone can't interrupt, so the stop
    // callback writes to this descriptor.
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    {
      // Gone before the descriptor it writes to is closed.
      std::stop_callback woken(stop, [wake] {
        uint64_t one = 1;
        // Only the wake matters; a full counter has woken it already.
        [[maybe_unused]] ssize_t woke = ::write(wake, &one, sizeof one);
      });
      int n = std::max(snd_pcm_poll_descriptors_count(pcm_), 0);
      // One place more than ALSA needs: the last, fds[n], is for the wake descriptor.
      std::vector<pollfd> fds(n + 1);
      std::vector<int32_t> data(static_cast<size_t>(period_) * channels_);  // 32 bits a sample, either format
      CaptureBuffer buf;
      buf.format = format_ == SND_PCM_FORMAT_FLOAT_LE ? CaptureBuffer::Format::kFloat : CaptureBuffer::Format::kS32;
      buf.data = data.data();
      buf.channels = channels_;
      while (!stop.stop_requested()) {
        snd_pcm_sframes_t got = snd_pcm_readi(pcm_, data.data(), period_);
        // No audio is ready yet. The descriptors are filled in afresh for each wait, which ends
        // with audio, a stop or after a second. The wake descriptor is never read, so it stays
        // readable after a stop and no later poll() can sleep through it.
        if (got == -EAGAIN) {
          snd_pcm_poll_descriptors(pcm_, fds.data(), n);
          fds[n] = {wake, POLLIN, 0};
          if (::poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
          continue;
        }
        if (got < 0) {
          // An overrun or a suspend: start again; anything else ends the capture.
          if (snd_pcm_recover(pcm_, static_cast<int>(got), 1) < 0) break;
          // Recovery from an overrun leaves the stream prepared but not running, and a capture has
          // to be started before it delivers again.
          snd_pcm_start(pcm_);
          continue;
        }
        // A read may give fewer frames than a period, so receivers must go by frames and not by
        // the size asked for.
        buf.frames = static_cast<int>(got);
        if (got > 0) onBuffer(buf);
      }
    }
    ::close(wake);
  }

  snd_pcm_t* pcm_;
  snd_pcm_format_t format_;
  int channels_;
  double rate_;
  snd_pcm_uframes_t period_;
  std::jthread thread_;  // last: it stops before the rest goes
};

base::Error listenerError(ListenerError::Kind kind, int32_t status = 0) {
  return base::MakeError(ListenerError{kind, status});
}

}  // namespace

std::string ListenerError::Message() const {
  switch (kind) {
    case Kind::kDevice:
      return "the device couldn't be chosen (" + std::to_string(status) + ")";
    case Kind::kNoAudioUnit:
      return "no audio input unit";
    case Kind::kNoChannels:
      return "it has no input channels";
  }
  return {};
}

void CaptureBuffer::Channel(int c, std::vector<float>& out) const {
  out.resize(frames);
  if (format == Format::kFloat) {
    const float* in = static_cast<const float*>(data);
    // Frame i starts at i * channels: with 2 channels, channel 1 takes items 1, 3, 5. c must lie
    // between 0 and channels - 1. The index is widened before the multiplication, so it is not
    // limited to int.
    for (int i = 0; i < frames; ++i) out[i] = in[static_cast<size_t>(i) * channels + c];
  } else {
    const int32_t* in = static_cast<const int32_t*>(data);
    for (int i = 0; i < frames; ++i)
      out[i] = static_cast<float>(in[static_cast<size_t>(i) * channels + c] / 2147483648.0);
  }
}

AlsaSource::AlsaSource() : probeChannels(probe) {}

std::string AlsaSource::PCMOf(const AudioInputDevice& device) const {
  return pcmName ? pcmName(device) : "hw:" + std::to_string(device.id);
}

std::vector<AudioInputDevice> AlsaSource::Devices() {
  std::vector<AudioInputDevice> out;
  std::string cards = readSmall(procRoot + "/cards");
  std::vector<int> numbers;
  std::error_code ec;
  // With ec passed, a folder that can't be opened gives no entries instead of an exception.
  for (const auto& e : std::filesystem::directory_iterator(procRoot, ec)) {
    std::string name = e.path().filename().string();
    // A symbolic link is just another name for a folder, so following it could list a card twice.
    if (!base::HasPrefix(name, "card") || std::filesystem::is_symlink(e.path(), ec)) continue;
    int n = -1;
    auto [end, err] = std::from_chars(name.data() + 4, name.data() + name.size(), n);
    // The rest of the name must be all number: "card10" gives 10, while "cards" fails at the "s".
    if (err == std::errc() && end == name.data() + name.size() && n >= 0) numbers.push_back(n);
  }
  // Directory order is unspecified; sorting the numbers puts card 2 before card 10, which sorting
  // the names would not.
  std::sort(numbers.begin(), numbers.end());
  for (int n : numbers) {
    std::string dir = procRoot + "/card" + std::to_string(n);
    AudioInputDevice d{static_cast<uint32_t>(n), cardName(cards, n), 0};
    d.channels = streamChannels(readSmall(dir + "/stream0"));
    // Only capture device 0 is looked for, as that is the one "hw:<card>" opens. A card with
    // playback alone is not probed and stays at 0 channels, so it is left out.
    if (d.channels == 0 && std::filesystem::exists(dir + "/pcm0c", ec) && probeChannels) {
      d.channels = probeChannels(PCMOf(d));
    }
    if (d.channels > 0) out.push_back(std::move(d));
  }
  return out;
}

base::Result<std::unique_ptr<Capture>> AlsaSource::Open(const AudioInputDevice& device) {
  snd_pcm_t* pcm = nullptr;
  int err = snd_pcm_open(&pcm, PCMOf(device).c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err < 0) return std::unexpected(listenerError(ListenerError::Kind::kDevice, err));
  // Until the AlsaCapture takes the PCM over, each failure after the open has to close it here.
  auto fail = [&](ListenerError::Kind kind) {
    snd_pcm_close(pcm);
    return std::unexpected(listenerError(kind));
  };
  snd_pcm_hw_params_t* hw;
  snd_pcm_hw_params_alloca(&hw);
  if (snd_pcm_hw_params_any(pcm, hw) < 0 || snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0) {
    return fail(ListenerError::Kind::kNoAudioUnit);
  }
  // Integers are tried first, then floats. Both take 4 bytes a sample, which the buffer in run()
  // relies on.
  snd_pcm_format_t format = SND_PCM_FORMAT_S32_LE;
  if (snd_pcm_hw_params_set_format(pcm, hw, format) < 0) {
    format = SND_PCM_FORMAT_FLOAT_LE;
    if (snd_pcm_hw_params_set_format(pcm, hw, format) < 0) return fail(ListenerError::Kind::kNoAudioUnit);
  }
  unsigned channels = static_cast<unsigned>(std::max(device.channels, 0));
  unsigned rate = kRate;
  snd_pcm_uframes_t period = kPeriod;
  // The device's count is only a starting point: ALSA writes back the nearest it can do, hence the
  // second test for 0. Channels() later reports that number, not the one in device.
  if (channels == 0 || snd_pcm_hw_params_set_channels_near(pcm, hw, &channels) < 0 || channels == 0 ||
      snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0 || rate == 0) {
    return fail(ListenerError::Kind::kNoChannels);
  }
  snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
  if (snd_pcm_hw_params(pcm, hw) < 0) return fail(ListenerError::Kind::kNoAudioUnit);
  // The period in force is read back after the parameters are set, because run() sizes its buffer
  // and its reads by it.
  snd_pcm_hw_params_get_period_size(hw, &period, nullptr);
  if (period == 0) period = kPeriod;
  return std::make_unique<AlsaCapture>(pcm, format, static_cast<int>(channels), static_cast<double>(rate), period);
}

int TryOpenCapture(const std::string& pcm) {
  snd_pcm_t* h = nullptr;
  int err = snd_pcm_open(&h, pcm.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK);
  if (err < 0) return err;
  snd_pcm_close(h);
  return 0;
}

}  // namespace tovanel::detector
