/*
 * Runs a repeating look that turns two outside facts, the computer's audio inputs and the guard's
 * answer, into one running capture or a status text saying why there is none. Refresh gathers both
 * on a worker and posts them back to the loop, where looked maps console channels to USB channels
 * and decides whether to keep, restart or stop the capture. startCapture then wires the capture's
 * thread to the detector bank through copies, so that thread reads no member of the listener. A
 * count of stops ties each look to the run it began in.
 */
#include "internal/detector/listener.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/appcore/desktop.h"
#include "internal/appengine/http.h"
#include "internal/base/text.h"

namespace tovanel::detector {

using namespace std::chrono_literals;

namespace {

constexpr base::Duration kPollEvery = 10s;
constexpr base::Duration kCheckInEvery = 2s;
constexpr base::Duration kGuardTimeout = 1500ms;

// JSON writers may send 5 as 5.0, so a float with no fraction counts: 5.0 gives 5, 5.5 gives
// nothing. The 9e15 bound stays below 2^53, where a double still holds whole numbers exactly, so
// the cast loses nothing.
std::optional<int64_t> wholeNumber(const base::Json& v) {
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9e15) return static_cast<int64_t>(d);
  }
  return std::nullopt;
}

}  // namespace

// USB channels count from 1 and buffer channels from 0, so USB 3 reads index 2. The key is made
// only inside the check, so a channel the buffer lacks has no entry rather than an empty one.
Samples Tapped(const CaptureBuffer& b, const std::map<Channel, int>& taps) {
  Samples samples;
  for (const auto& [ch, u] : taps) {
    if (u >= 1 && u - 1 < b.channels) b.Channel(u - 1, samples[ch]);
  }
  return samples;
}

// Parsing with exceptions off yields a discarded value for bad text, which is no object, so broken
// JSON and a wrong top level leave by the same return.
std::optional<GuardStatus> GuardStatus::Decode(std::string_view body) {
  base::Json j = base::Json::parse(body, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto chs = j.find("channels");
  if (chs == j.end() || !chs->is_array()) return std::nullopt;
  GuardStatus g;
  for (const auto& c : *chs) {
    if (!c.is_object()) return std::nullopt;
    auto ch = c.find("ch"), on = c.find("on"), sens = c.find("sensitivity"), watch = c.find("watch");
    if (ch == c.end() || on == c.end() || sens == c.end()) return std::nullopt;
    auto n = wholeNumber(*ch);
    if (!n || !on->is_boolean() || !sens->is_string()) return std::nullopt;
    Entry e{*n, on->get<bool>(), sens->get<std::string>(), {}};
    if (watch != c.end() && !watch->is_null()) {
      if (!watch->is_array()) return std::nullopt;
      for (const auto& hz : *watch) {
        if (!hz.is_number()) return std::nullopt;
        e.watch.push_back(hz.get<double>());
      }
    }
    g.channels.push_back(std::move(e));
  }
  auto usb = j.find("usb");
  if (usb != j.end() && !usb->is_null()) {
    if (!usb->is_object()) return std::nullopt;
    std::map<std::string, int64_t> m;
    for (const auto& [k, v] : usb->items()) {
      auto n = wholeNumber(v);
      if (!n) return std::nullopt;
      m[k] = *n;
    }
    g.usb = std::move(m);
  }
  return g;
}

FeedbackListener::FeedbackListener(appcore::MainLoop& loop, appcore::Workers& workers, const appengine::Paths& paths,
                                   appcore::Defaults& defaults, std::shared_ptr<CaptureSource> source)
    : loop_(loop), workers_(workers), paths_(paths), defaults_(defaults), source_(std::move(source)) {
  // The sender keeps a raw pointer to the paths, so they must outlive the sender and the bank that
  // shares it.
  const appengine::Paths* p = &paths_;
  sender_ = std::make_shared<FindingsSender>([p] { return p->AdminURL(); });
  bank_ = std::make_shared<DetectorBank>([sender = sender_](std::string body) { sender->Post(std::move(body)); });
  isOn.Set(defaults_.Bool(kSwitch).value_or(false));
}

FeedbackListener::~FeedbackListener() {
  if (poll_) loop_.Cancel(*poll_);
  if (heartbeat_) loop_.Cancel(*heartbeat_);
  capture_.reset();  // its thread feeds the bank: it goes first
}

// The constructor is private, which rules out make_shared. The object must be owned by a
// shared_ptr because Start and Refresh call weak_from_this.
std::shared_ptr<FeedbackListener> FeedbackListener::Make(appcore::MainLoop& loop, appcore::Workers& workers,
                                                         const appengine::Paths& paths, appcore::Defaults& defaults,
                                                         std::shared_ptr<CaptureSource> source) {
  return std::shared_ptr<FeedbackListener>(new FeedbackListener(loop, workers, paths, defaults, std::move(source)));
}

void FeedbackListener::SetOn(bool on) {
  (void)defaults_.SetBool(kSwitch, on);  // a failed write keeps the switch for this run
  // The switch is stored before this point because Start reads it from the defaults, not from
  // isOn.
  isOn.Update(on);
  if (on) {
    Start();
  } else {
    Stop();
  }
}

void FeedbackListener::Start() {
  if (!defaults_.Bool(kSwitch).value_or(false) || poll_) return;
  status.Update("Looking for the WING's USB audio…");
  std::weak_ptr<FeedbackListener> weak = weak_from_this();
  // The timers hold weak pointers, so they don't keep the listener alive.
  poll_ = loop_.Every(kPollEvery, kPollEvery, [weak] {
    if (auto self = weak.lock()) self->Refresh();
  });
  heartbeat_ = loop_.Every(kCheckInEvery, kCheckInEvery, [weak] {
    auto self = weak.lock();
    if (self && self->capture_) self->bank_->CheckIn();
  });
  loop_.Post([weak] {
    if (auto self = weak.lock()) self->Refresh();
  });
}

void FeedbackListener::Stop() {
  // Raised before anything else is torn down: looks already on the worker carry the old count and
  // are dropped when they come back.
  ++stops_;
  if (poll_) loop_.Cancel(*poll_);
  if (heartbeat_) loop_.Cancel(*heartbeat_);
  poll_.reset();
  heartbeat_.reset();
  stopCapture();
  status.Update("Off");
}

// The job holds the listener weakly but the paths and the loop by raw pointer, so those two must
// outlive it. done runs even when the listener has gone or stopped meanwhile.
void FeedbackListener::Refresh(std::function<void()> done) {
  std::weak_ptr<FeedbackListener> weak = weak_from_this();
  uint64_t stops = stops_;
  const appengine::Paths* paths = &paths_;
  appcore::MainLoop* loop = &loop_;
  // Listing the sound server's sources may wait on the server for seconds:
  // on a worker, like the guard's read, never on the loop that draws.
  workers_.Run([weak, stops, paths, loop, source = source_, done = std::move(done)](std::stop_token) {
    std::optional<AudioInputDevice> chosen;
    for (auto& d : source->Devices()) {
      // The name is compared in upper case and the first match wins, so "wing rack" listed before
      // "WING" is taken.
      if (base::ToUpperUnicode(d.name).find("WING") != std::string::npos) {
        chosen = d;
        break;
      }
    }
    std::optional<GuardStatus> guard;
    if (chosen) guard = FetchGuard(*paths);
    loop->Post([weak, stops, chosen, guard, done] {
      auto self = weak.lock();
      // A look begun at count 0 finds 1 after a Stop, and its answer changes neither capture nor
      // status.
      if (self && self->stops_ == stops) {
        if (chosen) {
          self->looked(*chosen, guard);
        } else {
          self->stopCapture();
          self->status.Update("No WING USB audio on this " + std::string(appcore::ComputerNoun(appcore::kThisDesktop)));
        }
      }
      if (done) done();
    });
  });
}

void FeedbackListener::looked(const AudioInputDevice& device, const std::optional<GuardStatus>& guard) {
  if (!guard) {
    stopCapture();
    status.Update("The engine isn't answering");
    return;
  }
  SensitivityMap sensitivity;
  WatchMap watch;
  std::map<Channel, int> taps;
  for (const auto& e : guard->channels) {
    // A number that doesn't fit in 32 bits would become another channel in the cast, so that entry
    // is skipped and the rest are kept.
    if (e.ch < INT32_MIN || e.ch > INT32_MAX) continue;
    Channel ch = static_cast<Channel>(e.ch);
    sensitivity[ch] = SensitivityOf(e.sensitivity);
    watch[ch] = e.watch;
    if (!guard->usb) continue;
    auto u = guard->usb->find(std::to_string(e.ch));
    if (u == guard->usb->end()) continue;
    if (u->second >= 1 && u->second <= device.channels) taps[ch] = static_cast<int>(u->second);
  }
  if (taps.empty()) {
    stopCapture();
    status.Update(guard->channels.empty()
                      ? "No PA mics in the band"
                      : "No PA mic is sent to USB: send its input to a USB output in the Patch Bay");
    return;
  }
  // Kept for the next startCapture: a changed sensitivity alone doesn't restart a running capture,
  // while a changed watch list goes to the bank at once.
  sensitivity_ = std::move(sensitivity);
  if (watch != watch_) {
    watch_ = watch;
    bank_->Watch(std::move(watch));
  }
  // A card and a server's source may share a number: the source's name tells them apart.
  if (capture_ && device_ && device_->id == device.id && device_->source == device.source && taps == taps_) return;

  // stopCapture clears taps_ and device_, so the new values are set after it, and before
  // startCapture, which reads taps_.
  stopCapture();
  taps_ = std::move(taps);
  device_ = device;
  if (auto err = startCapture(device)) {
    stopCapture();
    // A ListenerError's reason, or the system's words.
    status.Update("Couldn't open " + device.name + ": " + err.Message());
    return;
  }
  status.Update("Listening to " + TapList(taps_) + " on " + device.name);
  listening.Update(true);
}

base::Error FeedbackListener::startCapture(const AudioInputDevice& device) {
  auto cap = source_->Open(device);
  if (!cap) return cap.error();
  // Written as a negated comparison so that a rate of NaN is refused along with zero and below.
  if ((*cap)->Channels() <= 0 || !((*cap)->SampleRate() > 0)) {
    return base::MakeError(ListenerError{ListenerError::Kind::kNoChannels, 0});
  }
  std::vector<Channel> channels;
  for (const auto& [ch, u] : taps_) channels.push_back(ch);
  // The bank is set up before Start, so the first buffer already meets detectors for these
  // channels and this rate.
  bank_->Reset(channels, (*cap)->SampleRate(), sensitivity_, watch_);
  auto err = (*cap)->Start([taps = taps_, bank = bank_](const CaptureBuffer& b) { bank->Feed(Tapped(b, taps)); });
  if (err) return err;
  capture_ = std::move(*cap);
  return {};
}

void FeedbackListener::stopCapture() {
  capture_.reset();
  device_.reset();
  taps_.clear();
  listening.Update(false);
}

std::optional<GuardStatus> FeedbackListener::FetchGuard(const appengine::Paths& paths) {
  auto a = appengine::Fetch({.method = "GET", .url = paths.AdminURL() + "api/feedback", .timeout = kGuardTimeout});
  if (!a || a->status != 200) return std::nullopt;
  return GuardStatus::Decode(a->body);
}

std::string FeedbackListener::TapList(const std::map<Channel, int>& taps) {
  std::string out;
  for (const auto& [ch, u] : taps) {
    if (!out.empty()) out += ", ";
    out += "ch " + std::to_string(ch) + " (USB " + std::to_string(u) + ")";
  }
  return out;
}

}  // namespace tovanel::detector
