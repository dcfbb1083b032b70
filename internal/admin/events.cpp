#include <nlohmann/json.hpp>

#include <optional>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/admin/streams.h"
#include "internal/admin/server_impl.h"
#include "internal/alerts/alerts.h"
#include "internal/monitor/monitor.h"
#include "internal/state/cache.h"

namespace tovanel::admin {

std::optional<base::Json> Server::Impl::ConsoleState() {
  if (!srv_.State) return std::nullopt;
  state::Readiness ready = srv_.State->Readiness();
  base::Json j = base::Json::object();
  j["changes"] = srv_.State->Seq();
  j["entry"] = srv_.NewestEntry ? srv_.NewestEntry() : 0;
  j["ready"] = base::Json{{"complete", ready.Complete}, {"percent", ready.Percent}};
  return j;
}

Streams& Server::Impl::StreamsOf() {
  std::call_once(streams_once_, [this] {
    StreamSources src{
        .Monitor = srv_.Monitor,
        .Console = [this] { return ConsoleState(); },
        .Alerts =
            [this] {
              alerts::View a = srv_.Alerts ? srv_.Alerts->Waiting() : alerts::View{};
              return std::pair<base::Json, int64_t>(base::Json(a), a.Rev);
            },
        .Every = srv_.StatusEvery,
        .MaxSockets = srv_.MaxStreams,
        .Log = srv_.Log,
        .clock = srv_.clock,
    };
    streams_ = std::make_unique<Streams>(std::move(src));
    streams_built_.store(true);
  });
  return *streams_;
}

void Server::Impl::EndStreams() {
  if (streams_built_.load()) streams_->Close();
}

void Server::Impl::Events(httpd::ResponseWriter& w, httpd::Request& r) {
  if (!w.CanFlush()) {
    kit::PlainError(w, "streaming unsupported", 500);
    return;
  }
  const bool osc = srv_.Monitor && !r.Has(kit::kPairedPhoneKey);  // phones get no OSC messages
  Streams& streams = StreamsOf();
  // A page on the admin listener itself is handed over whole once its
  // header is out: its connection's thread is free at once, and the
  // fan-out's threads write to every such page. Its place is asked first,
  // so that a page past the fan-out's bound is told so in a sentence.
  const bool take =
      r.Method == "GET" && r.Version >= 11 && r.Has(kOwnListenerKey) && !r.Has(kit::kPairedPhoneKey) && !r.Has(kit::kRelayKey);
  std::optional<Streams::Place> place;
  if (take) {
    auto p = streams.Reserve(r.Remote);
    if (!p) {
      kit::WriteJSONStatus(w, 503, base::Json{{"error", p.error().Message()}});
      return;
    }
    place = std::move(*p);
  }
  httpd::Headers& h = w.Header();
  h.Set("Content-Type", "text/event-stream");
  h.Set("Cache-Control", "no-store");
  h.Set("X-Accel-Buffering", "no");

  // The full picture first; the live part follows in the batches every page
  // shares. Under load the server may end the stream to make room: the
  // page reconnects.
  w.WriteHeader(200);
  r.StreamOpened();
  if (place) {
    if (w.Flush()) return;
    if (base::TcpConn conn = r.TakeConn(); conn.IsOpen()) {
      streams.AddSocket(std::move(*place), std::move(conn), osc);
      return;
    }
  }
  streams.Follow(w, r, osc);
}

}  // namespace tovanel::admin
