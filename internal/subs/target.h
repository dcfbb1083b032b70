#pragma once
// Delivery targets: configured subscriptions that pass the console's change
// events on to a system outside the engine, as OSC datagrams to a UDP
// receiver or as one JSON POST per event to a webhook.
//
// The start-up wiring fills the record, compiles each configured pattern into
// a path predicate, calls Start, and adds the target to the hub, which then
// hands it (on its reader thread) every event one of the predicates accepts,
// in full form. The target throttles per path, applies its format and sends;
// nothing on the hub's thread waits.
//
//   auto t = std::make_shared<subs::Target>();
//   t->Name = "lights";
//   t->Paths = {[g](std::string_view p) { return g.Match(p); }};
//   t->Patterns = {"/ch/**"};
//   t->Webhook = "https://hooks.example/in?token=...";
//   t->Log = log;
//   if (auto err = t->Start(stop)) return err;
//   hub.AddTarget(t);

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/base/net.h"
#include "internal/base/queue.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/osc/osc.h"
#include "internal/subs/format.h"
#include "internal/subs/hub.h"

namespace tovanel::subs {

// The hub key of a configured target's subscriber is this prefix and the
// target's name; the hub's status lists other subscribers only.
inline constexpr std::string_view kTargetKeyPrefix = "config: ";

// One webhook delivery: the JSON body's fields in their order.
struct WebhookEvent {
  std::string Subscription;  // the target's name
  std::string Path;          // the normalized path
  std::string Address;       // as the console sent it
  osc::Value Value;          // nullptr when the event had no arguments
  std::string Display;       // left out of the body when empty
  base::Time Time;           // when it was queued (local time)
};

// The event as a webhook delivers it: with two or more arguments of which the
// first is text, that text is the display and the last argument the value;
// otherwise the first argument is the value (none: null).
WebhookEvent MakeWebhookEvent(std::string_view subscription, const osc::Message& m, base::Time now);

// The POST body: {"subscription":..,"path":..,"address":..,"value":..,
// ["display":..,]"time":..}, compact, no line end. Integers and floats as
// JSON numbers (a 32-bit float at its own width), byte lists as Base64, an
// impulse as {}. A float that is not a number or infinite is the serializer's
// error.
base::Result<std::string> WebhookBody(const WebhookEvent& ev);

// The URL as statistics and logs may show it: without user-info and query,
// which often carry tokens. A URL that does not parse shows as
// "(invalid URL)".
std::string RedactURL(std::string_view url);

// Webhook queue room and request limit.
inline constexpr size_t kWebhookQueue = 1000;
inline constexpr base::Duration kWebhookTimeout = std::chrono::seconds(5);

class Target {
 public:
  // The subscription's name: in the subscriber key, the webhook body, logs.
  std::string Name;
  // The compiled patterns; an event is delivered when one accepts its path.
  std::vector<PathPredicate> Paths;
  // The patterns as configured, shown by Stats.
  std::vector<std::string> Patterns;
  // Full or Compact; applies to OSC delivery.
  subs::Format Format{};
  // Shortest time between two sendings for one path; zero or less: none.
  base::Duration Throttle{};
  // The OSC receiver "host:port"; when set the target delivers by OSC.
  std::string OSC;
  // The URL to post to, used when OSC is empty.
  std::string Webhook;
  std::shared_ptr<base::Logger> Log;
  // Where time comes from; the system clock when null.
  base::Clock* clock = nullptr;

  Target();
  // Ends and joins the target's threads.
  ~Target();
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Opens the OSC socket or starts the webhook worker; the target stops
  // sending when stop is requested. Errors: "subscription %s: nothing to
  // deliver to", "subscription %s: osc %q: %w" (resolving), "subscription %s:
  // %w" (the socket).
  base::Error Start(std::stop_token stop);

  // The target's permanent subscriber: key "config: " + Name, full format,
  // the target's path predicates, delivering through the throttle.
  subs::Subscriber Subscriber();

  // A snapshot; safe from any thread.
  TargetStats Stats() const;

 private:
  void deliver(const osc::Message& m) EXCLUDES(mu_);
  void flushLoop(std::stop_token stop) EXCLUDES(mu_);
  void send(const osc::Message& m) EXCLUDES(mu_);
  void webhookWorker(std::stop_token stop);
  void result(const base::Error& err) EXCLUDES(errMu_);

  base::Clock& clk() const { return base::ClockOr(clock); }
  base::Logger& log() const { return base::LoggerOr(Log); }

  // OSC delivery.
  std::optional<base::UdpSocket> conn_;
  base::Endpoint oscAddr_;
  std::atomic<bool> closed_{false};
  std::unique_ptr<std::stop_callback<std::function<void()>>> onStop_;

  // Webhook delivery.
  std::unique_ptr<base::BoundedQueue<WebhookEvent>> queue_;

  // Throttle: last sending and held event per path, and the flush schedule.
  base::Mutex mu_;  // a leaf, let go for every send
  base::CondVar cv_;
  std::unordered_map<std::string, base::MonoTime> last_ GUARDED_BY(mu_);
  std::unordered_map<std::string, osc::Message> pending_ GUARDED_BY(mu_);
  std::multimap<base::MonoTime, std::string> due_ GUARDED_BY(mu_);

  std::atomic<bool> started_{false};
  std::atomic<int64_t> sent_{0};
  std::atomic<int64_t> dropped_{0};
  std::atomic<int64_t> failed_{0};
  mutable base::Mutex errMu_;  // a leaf
  std::string lastErr_ GUARDED_BY(errMu_);

  std::jthread flusher_;
  std::jthread worker_;
};

}  // namespace tovanel::subs
