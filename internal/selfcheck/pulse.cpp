/*
 * Shows a PulseAudio server's cards and card-less sinks as AudioDevice entries, and gets, sets and
 * watches the default output. A query opens a fresh Session, copies four answers into a Snapshot
 * and disconnects, so nothing is cached between calls. Ids tie the calls together: a card goes by
 * its index, a sink without a card by kSinkBase plus its own, and DeviceOf maps a sink to the id
 * that Devices lists. Queries block the calling thread, while Observe keeps a second kind of
 * connection open on a library thread that only posts to the main loop.
 */
#include "internal/selfcheck/pulse.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace tovanel::selfcheck {

using appcore::AudioDevice;
using appcore::AudioError;

namespace {

// The limit is for one wait, not one call: read() has up to five in a row, the connection and four
// answers, so a slow server can hold it for about 10 s.
constexpr auto kOpTime = std::chrono::seconds(2);

std::string prop(const pa_proplist* p, const char* key) {
  const char* v = p != nullptr ? pa_proplist_gets(p, key) : nullptr;
  return v != nullptr ? v : "";
}

// One short connection to the server, driven on the calling thread; every
// wait on it ends within 2 s.
class Session {
 public:
  explicit Session(const std::string& server) {
    ml_ = pa_mainloop_new();
    if (ml_ == nullptr) return;
    ctx_ = pa_context_new(pa_mainloop_get_api(ml_), "Tovanel");
    if (ctx_ == nullptr) return;
    // A null server name lets the library choose its default server, and the flag keeps it from
    // starting a daemon when none runs. An early return leaves ready_ false, which callers must
    // check.
    if (pa_context_connect(ctx_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return;
    }
    ready_ = Until([&] { return pa_context_get_state(ctx_) == PA_CONTEXT_READY; });
  }
  ~Session() {
    // The context uses the main loop's API, so it has to go before the loop is freed.
    if (ctx_ != nullptr) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (ml_ != nullptr) pa_mainloop_free(ml_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Ready() const { return ready_; }
  pa_context* Context() const { return ctx_; }
  int Errno() const { return ctx_ != nullptr ? pa_context_errno(ctx_) : PA_ERR_CONNECTIONREFUSED; }

  // Waits for the operation to end; false when it did not in time.
  bool Wait(pa_operation* op) {
    // Takes over the caller's reference to op. Null means the request could not even be issued.
    if (op == nullptr) return false;
    bool ended = Until([&] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    // The callbacks write into variables on the caller's stack. Cancelling makes sure that a late
    // answer no longer calls them once the caller has returned.
    if (!ended) pa_operation_cancel(op);
    pa_operation_unref(op);
    return ended;
  }

 private:
  bool Until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + kOpTime;
    while (!done()) {
      auto st = pa_context_get_state(ctx_);
      if (st == PA_CONTEXT_FAILED || st == PA_CONTEXT_TERMINATED) return false;
      auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return false;
      auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
      // The time is in microseconds and capped at 100 ms, so state and deadline are looked at
      // again at least that often: 2 s left polls for 100000, 30 ms left for 30000.
      if (pa_mainloop_prepare(ml_, static_cast<int>(std::min<int64_t>(us, 100000))) < 0) return false;
      if (pa_mainloop_poll(ml_) < 0) return false;
      if (pa_mainloop_dispatch(ml_) < 0) return false;
    }
    return true;
  }

  pa_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
  bool ready_ = false;
};

// The order decides: an "internal" form factor wins even on the USB bus. With no bus named, a sink
// without a card is virtual, but a card is merely "other", as is one on a bus not listed here.
AudioDevice::Transport transportOf(const std::string& bus, const std::string& formFactor, bool ofCard) {
  if (formFactor == "internal") return AudioDevice::Transport::kBuiltIn;
  if (bus == "usb") return AudioDevice::Transport::kUSB;
  if (bus == "pci" || bus == "platform" || bus == "isa") return AudioDevice::Transport::kBuiltIn;
  if (bus.empty() && !ofCard) return AudioDevice::Transport::kVirtual;
  return AudioDevice::Transport::kOther;
}

// Vendor "1397" and product "0001" on bus "usb" give "usb:1397:0001". Without a vendor there is no
// model to name, so the result is empty.
std::string modelOf(const std::string& bus, const std::string& vendor, const std::string& product) {
  if (vendor.empty()) return "";
  return (bus.empty() ? "other" : bus) + ":" + vendor + ":" + (product.empty() ? "0" : product);
}

}  // namespace

struct PulseAudioSystem::Snapshot {
  struct Card {
    uint32_t index;
    std::string name, description, vendor, bus, formFactor, vendorID, productID;
  };
  struct Sink {
    uint32_t index, card;
    std::string name, description, vendor, bus, formFactor, vendorID, productID;
    int channels;
  };
  struct Source {
    // monitorOf is the sink a monitor source listens to, or PA_INVALID_INDEX for a real input.
    uint32_t card, monitorOf;
    int channels;
  };
  std::vector<Card> cards;
  std::vector<Sink> sinks;
  std::vector<Source> sources;
  std::string defaultSink;

  // The device a sink belongs to.
  uint32_t DeviceOf(const Sink& s) const { return s.card != PA_INVALID_INDEX ? s.card : kSinkBase + s.index; }
};

PulseAudioSystem::PulseAudioSystem(appcore::MainLoop& loop, bool readOnly) : loop_(loop), readOnly_(readOnly) {}

// All or nothing: once one step fails, ok stops the later requests from being sent and the result
// is nullopt, so callers don't see cards whose sinks are missing.
std::optional<PulseAudioSystem::Snapshot> PulseAudioSystem::read() {
  Session s(server);
  if (!s.Ready()) return std::nullopt;
  Snapshot snap;
  bool ok = s.Wait(pa_context_get_server_info(
      s.Context(),
      [](pa_context*, const pa_server_info* i, void* ud) {
        if (i != nullptr && i->default_sink_name != nullptr)
          static_cast<Snapshot*>(ud)->defaultSink = i->default_sink_name;
      },
      &snap));
  ok = ok && s.Wait(pa_context_get_card_info_list(
                 s.Context(),
                 [](pa_context*, const pa_card_info* i, int eol, void* ud) {
                   // The library calls this once per card and a last time with eol set and no
                   // card. The card's strings are valid only during the call, hence the copies.
                   if (eol != 0 || i == nullptr) return;
                   static_cast<Snapshot*>(ud)->cards.push_back(
                       {i->index, i->name != nullptr ? i->name : "", prop(i->proplist, "device.description"),
                        prop(i->proplist, "device.vendor.name"), prop(i->proplist, "device.bus"),
                        prop(i->proplist, "device.form_factor"), prop(i->proplist, "device.vendor.id"),
                        prop(i->proplist, "device.product.id")});
                 },
                 &snap));
  ok = ok && s.Wait(pa_context_get_sink_info_list(
                 s.Context(),
                 [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
                   if (eol != 0 || i == nullptr) return;
                   std::string description = i->description != nullptr ? i->description : "";
                   static_cast<Snapshot*>(ud)->sinks.push_back(
                       {i->index, i->card, i->name != nullptr ? i->name : "", description,
                        prop(i->proplist, "device.vendor.name"), prop(i->proplist, "device.bus"),
                        prop(i->proplist, "device.form_factor"), prop(i->proplist, "device.vendor.id"),
                        prop(i->proplist, "device.product.id"), i->channel_map.channels});
                 },
                 &snap));
  ok =
      ok && s.Wait(pa_context_get_source_info_list(
                s.Context(),
                [](pa_context*, const pa_source_info* i, int eol, void* ud) {
                  if (eol != 0 || i == nullptr) return;
                  static_cast<Snapshot*>(ud)->sources.push_back({i->card, i->monitor_of_sink, i->channel_map.channels});
                },
                &snap));
  if (!ok) return std::nullopt;
  return snap;
}

// Empty both when the server can't be read and when it has no devices.
std::vector<AudioDevice> PulseAudioSystem::Devices() {
  auto snap = read();
  if (!snap) return {};
  std::vector<AudioDevice> out;
  for (const auto& c : snap->cards) {
    AudioDevice d;
    d.id = c.index;
    d.name = c.description.empty() ? c.name : c.description;
    d.manufacturer = c.vendor;
    d.uid = c.name;
    d.modelUID = modelOf(c.bus, c.vendorID, c.productID);
    d.transport = transportOf(c.bus, c.formFactor, true);
    for (const auto& s : snap->sinks) {
      // A card can have several sinks, and their channels add up: sinks of 2 and 8 give 10
      // outputs.
      if (s.card == c.index) d.outputs += s.channels;
    }
    for (const auto& s : snap->sources) {
      // Monitors carry what a sink plays; counting them would give an output-only card inputs.
      if (s.card == c.index && s.monitorOf == PA_INVALID_INDEX) d.inputs += s.channels;
    }
    out.push_back(std::move(d));
  }
  for (const auto& s : snap->sinks) {
    if (s.card != PA_INVALID_INDEX) continue;
    AudioDevice d;
    // The offset keeps these ids apart from card indexes: card 3 is 3, a card-less sink 3 is
    // kSinkBase + 3.
    d.id = kSinkBase + s.index;
    d.name = s.description.empty() ? s.name : s.description;
    d.manufacturer = s.vendor;
    d.uid = s.name;
    d.modelUID = modelOf(s.bus, s.vendorID, s.productID);
    d.transport = transportOf(s.bus, s.formFactor, false);
    d.outputs = s.channels;
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<uint32_t> PulseAudioSystem::DefaultOutput() {
  auto snap = read();
  if (!snap) return std::nullopt;
  // The server names its default by sink name, while the answer is the owning device's id, the
  // same one Devices() lists. No sink of that name gives nullopt.
  for (const auto& s : snap->sinks) {
    if (s.name == snap->defaultSink) return snap->DeviceOf(s);
  }
  return std::nullopt;
}

std::optional<uint32_t> PulseAudioSystem::SystemOutput() { return DefaultOutput(); }

base::Error PulseAudioSystem::SetDefaultOutput(uint32_t id) {
  static const std::string what = "the sound output";
  if (readOnly_) return base::MakeError(AudioError::ReadOnly());
  auto snap = read();
  if (!snap) return base::MakeError(AudioError::Failed(what, PA_ERR_CONNECTIONREFUSED));
  const Snapshot::Sink* sink = nullptr;
  // An id may stand for a card with several sinks; the first one the server listed is taken. A
  // card without sinks finds none and ends in PA_ERR_NOENTITY.
  for (const auto& s : snap->sinks) {
    if (snap->DeviceOf(s) == id) {
      sink = &s;
      break;
    }
  }
  if (sink == nullptr) return base::MakeError(AudioError::Failed(what, PA_ERR_NOENTITY));
  Session s(server);
  if (!s.Ready()) return base::MakeError(AudioError::Failed(what, s.Errno()));
  // Starts as neither answer, so an operation that ends without its callback does not pass for a
  // success.
  int success = -1;
  bool ended = s.Wait(pa_context_set_default_sink(
      s.Context(), sink->name.c_str(), [](pa_context*, int ok, void* ud) { *static_cast<int*>(ud) = ok; }, &success));
  // After a timeout the context may hold no error, and code 0 would read as "OK", so
  // PA_ERR_UNKNOWN stands in.
  if (!ended || success != 1)
    return base::MakeError(AudioError::Failed(what, s.Errno() != 0 ? s.Errno() : PA_ERR_UNKNOWN));
  return {};
}

base::Error PulseAudioSystem::SetSystemOutput(uint32_t id) {
  if (readOnly_) return base::MakeError(AudioError::ReadOnly());
  // Alert sounds follow the default output: only that one can be had.
  if (DefaultOutput() == id) return {};
  // A default that could not be read equals no id, so an unreachable server ends here as well.
  return base::MakeError(AudioError::Failed("the alert sound output", PA_ERR_NOTSUPPORTED));
}

namespace {

// A connection of its own that hears the server's sink, card and server
// events on the library's thread and hands each to the main loop, until it
// is dropped.
class Watch {
 public:
  Watch(appcore::MainLoop& loop, std::function<void()> onChange) : loop_(loop) {
    live_ = std::make_shared<std::function<void()>>(std::move(onChange));
  }
  ~Watch() {
    // Stopping first waits for the library's thread to end, so no callback can still use this
    // object while the rest is torn down. For the same reason the watch must not be dropped on
    // that thread.
    if (ml_ != nullptr) pa_threaded_mainloop_stop(ml_);
    if (ctx_ != nullptr) {
      pa_context_disconnect(ctx_);
      pa_context_unref(ctx_);
    }
    if (ml_ != nullptr) pa_threaded_mainloop_free(ml_);
  }

  void Connect(const std::string& server) {
    ml_ = pa_threaded_mainloop_new();
    if (ml_ == nullptr) return;
    ctx_ = pa_context_new(pa_threaded_mainloop_get_api(ml_), "Tovanel watch");
    if (ctx_ == nullptr) return;
    pa_context_set_state_callback(
        ctx_,
        [](pa_context* c, void* ud) {
          // A subscription can only be requested on a ready connection, so it is made from here
          // and not right after connecting.
          if (pa_context_get_state(c) != PA_CONTEXT_READY) return;
          auto* self = static_cast<Watch*>(ud);
          pa_context_set_subscribe_callback(
              c,
              [](pa_context*, pa_subscription_event_type_t, uint32_t, void* ud2) {
                static_cast<Watch*>(ud2)->changed();
              },
              self);
          // A change of the default sink arrives as a server event, not as a sink event.
          auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_CARD |
                                                          PA_SUBSCRIPTION_MASK_SERVER);
          if (pa_operation* op = pa_context_subscribe(c, mask, nullptr, nullptr)) pa_operation_unref(op);
        },
        this);
    if (pa_context_connect(ctx_, server.empty() ? nullptr : server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return;
    }
    // The thread starts only after the callbacks and the connection are set up, so none of that
    // needs the loop's lock.
    pa_threaded_mainloop_start(ml_);
  }

 private:
  void changed() {
    // Runs on the library's thread, so it only posts. Events are not merged: plugging in one card
    // can run onChange several times.
    std::weak_ptr<std::function<void()>> weak = live_;
    loop_.Post([weak] {
      if (auto fn = weak.lock()) (*fn)();
    });
  }

  appcore::MainLoop& loop_;
  std::shared_ptr<std::function<void()>> live_;  // gone with the watch: posted calls do nothing then
  pa_threaded_mainloop* ml_ = nullptr;
  pa_context* ctx_ = nullptr;
};

}  // namespace

// The caller must hold the result for as long as it wants events; releasing the last reference
// runs ~Watch even through the void pointer. It is non-null even when the connection failed, and
// the main loop must outlive it.
std::shared_ptr<void> PulseAudioSystem::Observe(std::function<void()> onChange) {
  auto w = std::make_shared<Watch>(loop_, std::move(onChange));
  w->Connect(server);
  return w;
}

}  // namespace tovanel::selfcheck
