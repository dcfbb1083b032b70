#include "internal/stage/web/meterstream.h"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/request.h"
#include "internal/base/json.h"
#include "internal/pairing/pairing.h"

namespace tovanel::stage::web {

namespace {

using namespace std::chrono_literals;

constexpr base::Duration kLiveEvery = 33ms;
// A paired phone's stream through the cloud relay goes over the internet.
constexpr base::Duration kRelayedEvery = 250ms;
constexpr base::Duration kTick = 1s;
// How long a stream waits for a meter update before it looks at its ticker
// and whether the client went.
constexpr base::Duration kWaitAtMost = 250ms;

// Tenths of a dB, halves away from zero: the frames stay small.
double tenth(double db) { return std::round(db * 10) / 10; }

int flags(const meters::Level& l) { return (l.Signal ? 1 : 0) | (l.Clip ? 2 : 0); }

base::Json entry(const meters::Level& l) {
  return base::Json::array({tenth(l.In), tenth(l.Out), tenth(l.Peak), flags(l)});
}

base::Json staleFrame(const MeterSource& src) {
  base::Json f{{"live", false}};
  if (std::string e = src.Status().LastError; !e.empty()) f["reason"] = std::move(e);
  return f;
}

// One frame written and flushed; false when either fails (the client went).
bool writeFrame(httpd::ResponseWriter& w, const base::Json& frame) {
  auto text = base::MarshalJSON(frame);
  if (!text) return false;
  if (w.Write(fmt::format("event: meters\ndata: {}\n\n", *text))) return false;
  return !w.Flush();
}

}  // namespace

MeterSource SourceOf(std::shared_ptr<meters::Client> c) {
  return MeterSource{
      .Status = [c] { return c->Status(); },
      .Levels = [c] { return c->Levels(); },
      .AuxLevel = [c](int aux) { return c->AuxLevel(aux); },
      .Subscribe = [c] { return c->Subscribe(); },
  };
}

void MeterStream(httpd::ResponseWriter& w, httpd::Request& r, std::stop_token stop, const MeterSource* src,
                 base::Clock& clock, const std::vector<int>& chans, const std::vector<int>& auxes,
                 base::Duration interval) {
  httpd::Headers& h = w.Header();
  h.Set("Content-Type", "text/event-stream");
  h.Set("Cache-Control", "no-store");
  h.Set("X-Accel-Buffering", "no");
  w.WriteHeader(200);

  if (!src) {
    if (!writeFrame(w, base::Json{{"live", false}, {"reason", kMetersOff}})) return;
    while (!r.ClientGone() && clock.Sleep(stop, kWaitAtMost)) {
    }
    return;
  }

  meters::Subscription sub = src->Subscribe();
  struct Unsubscribe {
    meters::Subscription& s;
    ~Unsubscribe() {
      if (s.Cancel) s.Cancel();
    }
  } unsubscribe{sub};

  std::optional<base::MonoTime> lastLive;  // none before the first live frame
  auto send = [&] {
    const base::MonoTime now = clock.Mono();
    auto levels = src->Levels();
    if (!levels) return writeFrame(w, staleFrame(*src));
    base::Json ch = base::Json::object();
    for (int n : chans) {
      if (n >= 1 && static_cast<size_t>(n) <= levels->size()) ch[std::to_string(n)] = entry((*levels)[n - 1]);
    }
    for (int n : auxes) {
      if (auto l = src->AuxLevel(n)) ch[fmt::format("a{}", n)] = entry(*l);
    }
    lastLive = now;
    return writeFrame(w, base::Json{{"live", true}, {"ch", std::move(ch)}});
  };
  auto since = [&](base::MonoTime now) {
    return lastLive ? now - *lastLive : base::Duration::max();
  };

  if (!send()) return;
  base::MonoTime nextTick = clock.Mono() + kTick;
  while (!stop.stop_requested() && !r.ClientGone()) {
    const bool woke = sub.Queue->PopFor(stop, kWaitAtMost).has_value();
    if (stop.stop_requested()) return;
    const base::MonoTime now = clock.Mono();
    bool sent = false;
    // Updates that come sooner than the interval are dropped, not queued.
    if (woke && since(now) >= interval) {
      if (!send()) return;
      sent = true;
    }
    if (now >= nextTick) {
      nextTick = now + kTick;
      if (!sent && since(now) > kTick && !send()) return;
    }
  }
}

void PhoneAwareMeterStream(const OnePhoneStream& one, httpd::ResponseWriter& w, httpd::Request& r,
                           const MeterSource* src, base::Clock& clock, const std::vector<int>& chans,
                           const std::vector<int>& auxes) {
  const pairing::Session* phone = r.Value(admin::kit::kPhoneSessionKey);
  if (!src || !phone || !one || !admin::kit::ThroughRelay(r)) {
    return MeterStream(w, r, r.Stop(), src, clock, chans, auxes, kLiveEvery);
  }
  // A phone that opens its meters again through the relay leaves the older
  // stream behind: that one is ended, so each phone costs one stream.
  std::stop_source own;
  std::stop_callback follow(r.Stop(), [&own] { own.request_stop(); });
  auto release = one(phone->ID, [own]() mutable { own.request_stop(); });
  MeterStream(w, r, own.get_token(), src, clock, chans, auxes, kRelayedEvery);
  release();
  own.request_stop();
}

}  // namespace tovanel::stage::web
