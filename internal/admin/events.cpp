#include <nlohmann/json.hpp>

#include <algorithm>

#include <fmt/core.h>

#include "internal/admin/alerts.h"
#include "internal/admin/kit/answer.h"
#include "internal/admin/server_impl.h"
#include "internal/monitor/monitor.h"
#include "internal/state/cache.h"

namespace tovanel::admin {

namespace {

// How often a live stream looks for new OSC messages: often enough for a
// person, rare enough that hundreds of pages cost little.
constexpr base::Duration kStreamEvery = std::chrono::milliseconds(250);

// "event: name\ndata: json\n\n": the data as one line of compact JSON, empty
// when it cannot be written.
void AppendFrame(std::string& out, std::string_view name, const base::Json& data) {
  auto text = base::MarshalJSON(data);
  out += "event: ";
  out += name;
  out += "\ndata: ";
  if (text) out += *text;
  out += "\n\n";
}

// Writes the frames and flushes; false when writing failed.
bool Flush(httpd::ResponseWriter& w, std::string& frames) {
  if (frames.empty()) return true;
  bool ok = !w.Write(frames) && !w.Flush();
  frames.clear();
  return ok;
}

// One frame, flushed.
bool Send(httpd::ResponseWriter& w, std::string_view name, const base::Json& data) {
  std::string frame;
  AppendFrame(frame, name, data);
  return Flush(w, frame);
}

}  // namespace

std::optional<base::Json> Server::Impl::ConsoleState() {
  if (!srv_.State) return std::nullopt;
  state::Readiness ready = srv_.State->Readiness();
  base::Json j = base::Json::object();
  j["changes"] = srv_.State->Seq();
  j["entry"] = srv_.NewestEntry ? srv_.NewestEntry() : 0;
  j["ready"] = base::Json{{"complete", ready.Complete}, {"percent", ready.Percent}};
  return j;
}

void Server::Impl::Events(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!w.CanFlush()) {
    PlainError(w, "streaming unsupported", 500);
    return;
  }
  httpd::Headers& h = w.Header();
  h.Set("Content-Type", "text/event-stream");
  h.Set("Cache-Control", "no-store");
  h.Set("X-Accel-Buffering", "no");

  const std::shared_ptr<monitor::Monitor>& mon = srv_.Monitor;
  const bool osc = mon && !r.Has(kPairedPhoneKey);  // phones get no OSC messages
  auto send_status = [&] { return !mon || Send(w, "status", base::Json(mon->Status())); };
  std::string last_console;
  auto send_console = [&](bool always) {
    auto c = ConsoleState();
    if (!c) return true;
    auto text = base::MarshalJSON(*c);
    std::string printed = text ? *text : std::string();
    if (!always && printed == last_console) return true;
    last_console = printed;
    return Send(w, "console", *c);
  };
  int64_t last_rev = 0;
  auto send_alerts = [&](bool always) {
    AlertsView a = srv_.Alerts ? srv_.Alerts->Waiting() : AlertsView{};
    if (!always && a.Rev == last_rev) return true;
    last_rev = a.Rev;
    return Send(w, "alerts", base::Json(a));
  };

  // The full picture first; the live part starts where it ends. Under load
  // the server may end the stream to make room: the page reconnects.
  w.WriteHeader(200);
  r.StreamOpened();
  uint64_t osc_seq = osc ? mon->OSCSeq() : 0;
  if (!send_status()) return;
  uint64_t ev_seq = 0;
  if (mon) {
    monitor::Feed<monitor::Event> recent = mon->RecentFeed();
    ev_seq = recent.Last;
    std::string frames;
    for (const auto& ev : recent.Items) AppendFrame(frames, "event", base::Json(*ev));
    if (!Flush(w, frames)) return;
  }
  if (!send_console(true) || !send_alerts(true)) return;

  // Events wake the stream at once and are written as they come; OSC
  // messages are read at the stream's own pace, a few times a second, so a
  // flood of them costs a page a few wake-ups and the relays never wait
  // for, copy for or wake a page. A stream that fell behind skips ahead
  // and says so, but never over an alert.
  base::Clock& c = Clk();
  const base::Duration every = srv_.StatusEvery > base::Duration::zero() ? srv_.StatusEvery : std::chrono::seconds(1);
  const base::Duration batch = std::min<base::Duration>(every, kStreamEvery);
  base::MonoTime next = c.Mono() + every;
  base::MonoTime osc_at = c.Mono() + batch;
  std::stop_token stop = r.Stop();
  auto skipped = [&](std::string& frames, std::string_view type, std::string_view what, uint64_t n) {
    if (n == 0) return;
    monitor::Event ev{.Time = c.Now(), .Type = std::string(type), .Detail = fmt::format("{} {} skipped", n, what)};
    AppendFrame(frames, "event", base::Json(ev));
  };
  while (true) {
    if (mon) {
      (void)mon->WaitEvents(ev_seq, c, stop, osc_at);
    } else {
      (void)c.Sleep(stop, std::max(base::Duration::zero(), osc_at - c.Mono()));
    }
    if (stop.stop_requested() || r.ClientGone()) return;
    std::string frames;
    if (mon) {
      monitor::Feed<monitor::Event> evs = mon->EventsAfter(ev_seq);
      ev_seq = evs.Last;
      skipped(frames, monitor::kEventsSkipped, "events", evs.Skipped);
      for (const auto& ev : evs.Items) AppendFrame(frames, "event", base::Json(*ev));
    }
    const base::MonoTime now = c.Mono();
    if (now >= osc_at) {
      if (osc) {
        monitor::Feed<monitor::OSCMessage> msgs = mon->OSCAfter(osc_seq);
        osc_seq = msgs.Last;
        skipped(frames, monitor::kOSCSkipped, "messages", msgs.Skipped);
        for (const auto& m : msgs.Items) AppendFrame(frames, "osc", base::Json(*m));
      }
      osc_at += batch;
      if (osc_at <= now) osc_at = now + batch;  // a stream that slept
    }
    if (!Flush(w, frames)) return;
    if (now >= next) {
      if (!send_status() || !send_console(false) || !send_alerts(false)) return;
      next += every;
      if (next <= now) next = now + every;
    }
  }
}

}  // namespace tovanel::admin
