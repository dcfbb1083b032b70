#include "internal/detector/pulse.h"

#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stop_token>
#include <thread>

namespace tovanel::detector {

namespace {

constexpr auto kListTime = std::chrono::seconds(2);
constexpr uint32_t kServerRate = 48000;
constexpr int kServerPeriod = 2048;

struct Listed {
  AudioInputDevice device;
  bool monitor = false;
};

// Lists the server's sources over one short connection driven on the
// calling thread; every wait on it ends within 2 s.
std::vector<Listed> listSources(const std::string& server) {
  std::vector<Listed> out;
  pa_mainloop* ml = pa_mainloop_new();
  if (ml == nullptr) return out;
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(ml), "Tovanel");
  auto deadline = std::chrono::steady_clock::now() + kListTime;
  auto until = [&](const std::function<bool()>& done) {
    while (!done()) {
      auto st = pa_context_get_state(ctx);
      if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) return false;
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      if (pa_mainloop_prepare(ml, static_cast<int>(std::min<int64_t>(us, 100000))) < 0) return false;
      if (pa_mainloop_poll(ml) < 0 || pa_mainloop_dispatch(ml) < 0) return false;
    }
    return true;
  };
  if (ctx != nullptr &&
      pa_context_connect(ctx, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
      until([&] { return pa_context_get_state(ctx) == PA_CONTEXT_READY; })) {
    pa_operation* op = pa_context_get_source_info_list(
        ctx,
        [](pa_context*, const pa_source_info* i, int eol, void* ud) {
          if (eol != 0 || i == nullptr || i->name == nullptr) return;
          std::string name = i->description != nullptr && *i->description != '\0' ? i->description : i->name;
          static_cast<std::vector<Listed>*>(ud)->push_back(
              {{i->index, std::move(name), static_cast<int>(i->sample_spec.channels), i->name},
               i->monitor_of_sink != PA_INVALID_INDEX});
        },
        &out);
    if (op != nullptr) {
      if (!until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; })) {
        pa_operation_cancel(op);
        out.clear();  // half a list would name the wrong device first
      }
      pa_operation_unref(op);
    }
  }
  if (ctx != nullptr) {
    pa_context_disconnect(ctx);
    pa_context_unref(ctx);
  }
  pa_mainloop_free(ml);
  return out;
}

class PulseCapture final : public Capture {
 public:
  PulseCapture(pa_simple* s, int channels) : s_(s), channels_(channels) {}
  ~PulseCapture() override {
    thread_ = {};  // stops and joins
    pa_simple_free(s_);
  }
  double SampleRate() const override { return kServerRate; }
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
  if (device.channels <= 0 || device.channels > static_cast<int>(PA_CHANNELS_MAX)) {
    return std::unexpected(base::MakeError(ListenerError{ListenerError::Kind::kNoChannels, 0}));
  }
  pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kServerRate, static_cast<uint8_t>(device.channels)};
  // About a period a fragment, so a read neither waits long nor spins.
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(kServerPeriod * device.channels * sizeof(float));
  int err = 0;
  pa_simple* s = pa_simple_new(server.empty() ? nullptr : server.c_str(), "Tovanel", PA_STREAM_RECORD,
                               device.source.c_str(), "Feedback guard", &format, nullptr, &attr, &err);
  if (s == nullptr) return std::unexpected(base::MakeError(ListenerError{ListenerError::Kind::kDevice, -err}));
  return std::make_unique<PulseCapture>(s, device.channels);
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
