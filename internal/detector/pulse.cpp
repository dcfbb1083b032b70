#include "internal/detector/pulse.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <thread>
#include <variant>

namespace tovanel::detector {

namespace {

constexpr auto kListTime = std::chrono::seconds(2);
constexpr int kServerPeriod = 2048;

struct Listed {
  AudioInputDevice device;
  bool monitor = false;
};

// One short connection to the server, driven on the calling thread; every
// wait on it ends within 2 s of its start.
class Asking {
 public:
  explicit Asking(const std::string& server)
      : ml_(pa_mainloop_new()),
        ctx_(ml_ != nullptr ? pa_context_new(pa_mainloop_get_api(ml_), "Tovanel") : nullptr),
        deadline_(std::chrono::steady_clock::now() + kListTime) {
    ready_ =
        ctx_ != nullptr &&
        pa_context_connect(ctx_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
        Until([&] { return pa_context_get_state(ctx_) == PA_CONTEXT_READY; });
  }
  ~Asking() {
    if (ctx_ != nullptr) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (ml_ != nullptr) pa_mainloop_free(ml_);
  }
  Asking(const Asking&) = delete;
  Asking& operator=(const Asking&) = delete;

  // Connected and ready to be asked.
  bool Ready() const { return ready_; }
  pa_context* Context() const { return ctx_; }

  // Runs the loop until done holds; false when the connection fails or the
  // time is up first.
  bool Until(const std::function<bool()>& done) {
    while (!done()) {
      auto st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) return false;
      auto left = deadline_ - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      if (pa_mainloop_prepare(ml_, static_cast<int>(std::min<int64_t>(us, 100000))) < 0) return false;
      if (pa_mainloop_poll(ml_) < 0 || pa_mainloop_dispatch(ml_) < 0) return false;
    }
    return true;
  }

  // Waits for the operation to end (cancelled when it doesn't in time);
  // false when it didn't.
  bool Finish(pa_operation* op) {
    if (op == nullptr) return false;
    bool done = Until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!done) pa_operation_cancel(op);
    pa_operation_unref(op);
    return done;
  }

 private:
  pa_mainloop* ml_;
  pa_context* ctx_;
  std::chrono::steady_clock::time_point deadline_;
  bool ready_ = false;
};

// Lists the server's sources.
std::vector<Listed> listSources(const std::string& server) {
  std::vector<Listed> out;
  Asking ask(server);
  if (!ask.Ready()) return out;
  pa_operation* op = pa_context_get_source_info_list(
      ask.Context(),
      [](pa_context*, const pa_source_info* i, int eol, void* ud) {
        if (eol != 0 || i == nullptr || i->name == nullptr) return;
        std::string name = i->description != nullptr && *i->description != '\0' ? i->description : i->name;
        static_cast<std::vector<Listed>*>(ud)->push_back(
            {{i->index, std::move(name), static_cast<int>(i->sample_spec.channels), i->name},
             i->monitor_of_sink != PA_INVALID_INDEX});
      },
      &out);
  if (!ask.Finish(op)) out.clear();  // half a list would name the wrong device first
  return out;
}

// How a source holds its audio: its rate and its channels' positions.
struct Layout {
  uint32_t rate = 0;
  pa_channel_map map{};
};

// The source's layout as the server holds it now; a negative PulseAudio
// error when the server can't be asked or has no such source.
std::variant<Layout, int> layoutOf(const std::string& server, const std::string& source) {
  Asking ask(server);
  if (!ask.Ready()) return -PA_ERR_CONNECTIONREFUSED;
  std::optional<Layout> found;
  pa_operation* op = pa_context_get_source_info_by_name(
      ask.Context(), source.c_str(),
      [](pa_context*, const pa_source_info* i, int eol, void* ud) {
        if (eol != 0 || i == nullptr) return;
        *static_cast<std::optional<Layout>*>(ud) = Layout{i->sample_spec.rate, i->channel_map};
      },
      &found);
  if (!ask.Finish(op)) return -PA_ERR_TIMEOUT;
  if (!found) return -PA_ERR_NOENTITY;
  return *found;
}

class PulseCapture final : public Capture {
 public:
  PulseCapture(pa_simple* s, int channels, uint32_t rate) : s_(s), channels_(channels), rate_(rate) {}
  ~PulseCapture() override {
    thread_ = {};  // stops and joins
    pa_simple_free(s_);
  }
  double SampleRate() const override { return rate_; }
  int Channels() const override { return channels_; }

  base::Error Start(std::function<void(const CaptureBuffer&)> onBuffer) override {
    thread_ = std::jthread([this, onBuffer = std::move(onBuffer)](std::stop_token stop) { run(stop, onBuffer); });
    return {};
  }

 private:
  // The simple API's read has no descriptor to wait on beside a stop: it
  // returns once a period (about 43 ms), and the stop is looked at then.
  void run(std::stop_token stop, const std::function<void(const CaptureBuffer&)>& onBuffer) {
    std::vector<float> data(static_cast<size_t>(kServerPeriod) * channels_);
    CaptureBuffer buf{CaptureBuffer::Format::kFloat, data.data(), channels_, kServerPeriod};
    while (!stop.stop_requested()) {
      int err = 0;
      if (pa_simple_read(s_, data.data(), data.size() * sizeof(float), &err) < 0) break;  // the server went away
      onBuffer(buf);
    }
  }

  pa_simple* s_;
  int channels_;
  uint32_t rate_;
  std::jthread thread_;  // last: it stops before the rest goes
};

}  // namespace

std::vector<AudioInputDevice> PulseSource::Devices() {
  auto listed = listSources(server);
  std::stable_partition(listed.begin(), listed.end(), [](const Listed& l) { return !l.monitor; });
  std::vector<AudioInputDevice> out;
  for (auto& l : listed) {
    if (l.device.channels > 0) out.push_back(std::move(l.device));
  }
  return out;
}

base::Result<std::unique_ptr<Capture>> PulseSource::Open(const AudioInputDevice& device) {
  auto noChannels = [] { return std::unexpected(base::MakeError(ListenerError{ListenerError::Kind::kNoChannels, 0})); };
  if (device.channels <= 0 || device.channels > static_cast<int>(PA_CHANNELS_MAX)) return noChannels();
  // The stream takes the source's own rate and channel positions: asked for
  // others, the server resamples (its resampler leaves images of every loud
  // tone some 80 dB down, which grow with a ring as a ring of their own
  // would) and remixes the channels whose positions differ (a numbered
  // channel of the console's meets none and is silent).
  auto layout = layoutOf(server, device.source);
  if (const int* err = std::get_if<int>(&layout)) {
    return std::unexpected(base::MakeError(ListenerError{ListenerError::Kind::kDevice, *err}));
  }
  const Layout& l = std::get<Layout>(layout);
  if (l.map.channels == 0 || !pa_channel_map_valid(&l.map)) return noChannels();
  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, l.rate, l.map.channels};
  if (!pa_sample_spec_valid(&format)) return noChannels();
  // About a period a fragment, so a read neither waits long nor spins.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(kServerPeriod * l.map.channels * sizeof(float));
  int err = 0;
  pa_simple* s = pa_simple_new(server.empty() ? nullptr : server.c_str(), "Tovanel", PA_STREAM_RECORD,
                               device.source.c_str(), "Feedback guard", &format, &l.map, &attr, &err);
  if (s == nullptr) return std::unexpected(base::MakeError(ListenerError{ListenerError::Kind::kDevice, -err}));
  return std::make_unique<PulseCapture>(s, l.map.channels, l.rate);
}

std::vector<AudioInputDevice> AudioInputs::Devices() {
  std::vector<AudioInputDevice> out;
  if (server_) out = server_->Devices();
  if (cards_) {
    for (auto& d : cards_->Devices()) out.push_back(std::move(d));
  }
  return out;
}

base::Result<std::unique_ptr<Capture>> AudioInputs::Open(const AudioInputDevice& device) {
  CaptureSource* from = device.source.empty() ? static_cast<CaptureSource*>(cards_.get()) : server_.get();
  if (from == nullptr) return std::unexpected(base::MakeError(ListenerError{ListenerError::Kind::kNoAudioUnit, 0}));
  return from->Open(device);
}

}  // namespace tovanel::detector
