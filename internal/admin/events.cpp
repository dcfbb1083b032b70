#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

#include "internal/admin/alerts.h"
#include "internal/admin/answer.h"
#include "internal/admin/server_impl.h"
#include "internal/monitor/monitor.h"
#include "internal/state/cache.h"

namespace tovanel::admin {

namespace {

// What one stream has to send, filled from the monitor's queues by the
// stream's own forwarders and read by the stream's thread, which also waits
// for its tick here.
class Inbox {
 public:
  using Item = std::variant<monitor::Event, monitor::OSCMessage>;
  static constexpr size_t kRoom = monitor::kEventQueue + monitor::kOSCQueue;

  // Adds what fits; a stream that falls behind misses the rest.
  template <class T>
  void Push(std::vector<T>& batch) {
    {
      std::lock_guard lock(mu);
      for (auto& item : batch) {
        if (items.size() >= kRoom) break;
        items.push_back(std::move(item));
      }
    }
    batch.clear();
    cv.notify_all();
  }

  // A plain std::mutex: the stream waits for its tick through base::Clock,
  // whose waits take a std::unique_lock<std::mutex>. Only Push and the
  // stream's loop touch items, each under mu.
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<Item> items;
};

// Moves a monitor queue's items into the inbox until stopped, all that
// wait at once together.
template <class T>
std::jthread Forward(std::shared_ptr<base::BoundedQueue<T>> q, Inbox& inbox) {
  return std::jthread([q = std::move(q), &inbox](std::stop_token st) {
    std::vector<Inbox::Item> batch;
    while (auto item = q->Pop(st)) {
      batch.emplace_back(std::move(*item));
      while (auto more = q->TryPop()) batch.emplace_back(std::move(*more));
      inbox.Push(batch);
    }
  });
}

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

  Inbox inbox;
  const std::shared_ptr<monitor::Monitor>& mon = srv_.Monitor;
  std::optional<monitor::Subscription<monitor::Event>> ev_sub;
  std::optional<monitor::Subscription<monitor::OSCMessage>> osc_sub;
  std::jthread ev_fwd, osc_fwd;
  if (mon) {
    ev_sub = mon->Subscribe();
    osc_sub = mon->SubscribeOSC();
    if (r.Has(kPairedPhoneKey)) {  // phones get no OSC messages
      osc_sub->Cancel();
      osc_sub.reset();
    }
    ev_fwd = Forward(ev_sub->Queue, inbox);
    if (osc_sub) osc_fwd = Forward(osc_sub->Queue, inbox);
  }
  // Whatever ends the stream, the subscriptions end with it.
  struct Cleanup {
    std::jthread& a;
    std::jthread& b;
    std::optional<monitor::Subscription<monitor::Event>>& ev;
    std::optional<monitor::Subscription<monitor::OSCMessage>>& osc;
    ~Cleanup() {
      if (a.joinable()) {
        a.request_stop();
        a.join();
      }
      if (b.joinable()) {
        b.request_stop();
        b.join();
      }
      if (osc) osc->Cancel();
      if (ev) ev->Cancel();
    }
  } cleanup{ev_fwd, osc_fwd, ev_sub, osc_sub};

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
    AlertsView a = Alerts().Waiting();
    if (!always && a.Rev == last_rev) return true;
    last_rev = a.Rev;
    return Send(w, "alerts", base::Json(a));
  };

  // The full picture first.
  w.WriteHeader(200);
  if (!send_status()) return;
  if (mon) {
    if (auto recent = mon->RecentEvents()) {
      for (const auto& ev : *recent) {
        if (!Send(w, "event", base::Json(ev))) return;
      }
    }
  }
  if (!send_console(true) || !send_alerts(true)) return;

  base::Clock& c = Clk();
  base::Duration every = srv_.StatusEvery > base::Duration::zero() ? srv_.StatusEvery : std::chrono::seconds(1);
  base::MonoTime next = c.Mono() + every;
  std::stop_token stop = r.Stop();
  while (true) {
    std::deque<Inbox::Item> items;
    {
      std::unique_lock lock(inbox.mu);
      c.WaitUntil(lock, inbox.cv, stop, next, [&] { return !inbox.items.empty(); });
      items.swap(inbox.items);
    }
    if (stop.stop_requested() || r.ClientGone()) return;
    // Frames that arrived together go out in one write.
    std::string frames;
    for (const auto& item : items) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            AppendFrame(frames, std::is_same_v<T, monitor::Event> ? "event" : "osc", base::Json(v));
          },
          item);
    }
    if (!Flush(w, frames)) return;
    if (c.Mono() >= next) {
      if (!send_status() || !send_console(false) || !send_alerts(false)) return;
      next += every;
      if (base::MonoTime now = c.Mono(); next <= now) next = now + every;  // a stream that slept
    }
  }
}

}  // namespace tovanel::admin
