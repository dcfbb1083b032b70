// A link's WebSocket session, written once for both kinds of stream; each
// kind is instantiated in a source of its own (relay_wss.cpp, relay_ws.cpp),
// since one instantiation of Beast's stream over TLS on coroutines costs
// more to compile than the rest of the package.

#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "internal/base/base64.h"
#include "internal/base/net.h"
#include "internal/base/text.h"
#include "internal/cloud/http.h"
#include "internal/cloud/relay_internal.h"

namespace tovanel::cloud::detail {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
namespace ip = boost::asio::ip;

// The link's WebSocket over next. The relay never offers permessage-deflate,
// and a stream that can't compress refuses a compressed frame just as one
// that never agreed to, so the compression is left out of the code: a
// tenth of each session's compile.
template <class Next>
using Stream = ws::stream<Next, false>;

// A link on which nothing came for half of this is pinged, and closed when
// nothing answers within the other half.
constexpr auto kIdle = std::chrono::seconds(60);
// A read's buffer is kept for the next one up to this size.
constexpr size_t kKeepBuffer = 256 * 1024;

// What a refused upgrade means for the link.
inline Down Declined(const ws::response_type& res) {
  const int status = res.result_int();
  std::string said(base::TrimSpace(res.body()));
  if (said.size() > 200) said.resize(200);
  std::string why = said.empty() ? fmt::format("it answered {}", status) : said;
  // Only a refusal of the mixer itself rules out polling.
  if (status == 401) return {"refused", "the cloud service refused the link: " + why};
  if (status == 410) return {"revoked", "the cloud service ended this mixer's registration: " + why};
  if (status == 407) return {"proxy_login", "the proxy asks for a login (cloud.proxy_user, cloud.proxy_password)"};
  if (status == 403) return {"refused", "the cloud service refused the link: " + why, true};
  return {"unreachable", "the cloud service didn't take the link: " + why, true};
}

// The link's own watch for a service gone silent. Beast's idle timer is
// set afresh at every read, a system call and a cancelled wait for each
// frame; this one looks every half of kIdle whether anything came since.
struct Watch {
  explicit Watch(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool heard = true;       // a frame, or a ping's answer, since the last look
  bool pinged = false;
  bool timedOut = false;  // it closed the link
  bool over = false;       // the session has ended: its stream is gone
};

template <class WS>
void Look(const std::shared_ptr<Watch>& w, WS& s) {
  w->timer.expires_after(kIdle / 2);
  w->timer.async_wait([w, &s](beast::error_code ec) {
    if (ec || w->over) return;
    if (w->heard) {
      w->heard = false;
      w->pinged = false;
    } else if (!w->pinged) {
      w->pinged = true;
      s.async_ping({}, [](beast::error_code) {});
    } else {
      w->timedOut = true;
      beast::get_lowest_layer(s).close();
      return;
    }
    Look(w, s);
  });
}

template <class WS>
void WriteNext(detail::Link& l, WS& s) {
  auto next = l.NextOut();
  if (!next) return;
  auto text = std::make_shared<std::string>(std::move(*next));
  s.async_write(asio::buffer(*text), [&l, &s, text](beast::error_code ec, size_t) {
    l.Wrote(text->size());
    if (ec) {
      l.Close();
      return;
    }
    WriteNext(l, s);
  });
}

// Dials, greets and serves one link; the failure it ends with in f.
template <class WS, bool kTLS>
asio::awaitable<void> Session(Client& c, detail::Link& l, const Target& t, std::optional<proxyenv::URL> proxy,
                              std::string bearer, std::string rig, ssl::context* tls, Down& f) {
  auto ex = co_await asio::this_coro::executor;
  std::optional<WS> s;
  if constexpr (kTLS) {
    s.emplace(ex, *tls);
  } else {
    s.emplace(ex);
  }
  auto& low = beast::get_lowest_layer(*s);
  l.Closer = [&low] { low.close(); };
  if (l.Closed()) co_return;
  base::Logger& log = base::LoggerOr(c.Log);
  ws::response_type res;
  std::shared_ptr<Watch> watch;
  // However the session ends, the watch's wait goes with it.
  struct EndWatch {
    std::shared_ptr<Watch>& w;
    ~EndWatch() {
      if (!w) return;
      w->over = true;
      w->timer.cancel();
    }
  } end_watch{watch};
  try {
    ip::tcp::resolver resolver(ex);
    const std::string host = proxy ? proxy->Host : t.Host;
    const std::string port = proxy ? (proxy->Port.empty() ? "80" : proxy->Port) : t.Port;
    low.expires_after(kConnectTimeout);
    auto addrs = co_await resolver.async_resolve(host, port, asio::use_awaitable);
    co_await low.async_connect(addrs, asio::use_awaitable);
    // Frames are small and answered at once: waiting to fill a packet would
    // hold each one for the peer's delayed acknowledgement.
    low.socket().set_option(ip::tcp::no_delay(true));
    if (proxy) {
      const std::string to = base::JoinHostPort(t.Host, t.Port);
      http::request<http::empty_body> req{http::verb::connect, to, 11};
      req.set(http::field::host, to);
      if (proxy->HasLogin()) {
        req.set(http::field::proxy_authorization, "Basic " + base::EncodeBase64(proxy->User + ":" + proxy->Password));
      }
      co_await http::async_write(low, req, asio::use_awaitable);
      beast::flat_buffer buf;
      http::response_parser<http::empty_body> p;
      p.skip(true);
      co_await http::async_read_header(low, buf, p, asio::use_awaitable);
      const int status = p.get().result_int();
      if (status == 407) {
        f = {"proxy_login", "the proxy asks for a login (cloud.proxy_user, cloud.proxy_password)"};
        co_return;
      }
      if (status / 100 != 2) {
        f = {"unreachable", fmt::format("the proxy {} answered {}", proxy->HostPort(), status)};
        co_return;
      }
    }
    if constexpr (kTLS) {
      auto& stream = s->next_layer();
      SSL_set_tlsext_host_name(stream.native_handle(), t.Host.c_str());
      stream.set_verify_mode(ssl::verify_peer);
      stream.set_verify_callback(ssl::host_name_verification(t.Host));
      co_await stream.async_handshake(ssl::stream_base::client, asio::use_awaitable);
    }
    low.expires_never();
    ws::stream_base::timeout opt{.handshake_timeout = kConnectTimeout,
                                 .idle_timeout = ws::stream_base::none(),
                                 .keep_alive_pings = false};
    s->set_option(opt);
    s->set_option(ws::stream_base::decorator([&](ws::request_type& r) {
      r.set(http::field::authorization, "Bearer " + bearer);
      r.set(http::field::user_agent, "Tovanel");
      if (!c.Name.empty()) r.set("X-Tovanel-Name", c.Name);
      if (!rig.empty()) r.set("X-Tovanel-Rig", rig);
    }));
    s->read_message_max(kMaxFrame);
    // Frames carry their bytes raw (frame::EncodeRaw).
    s->binary(true);
    co_await s->async_handshake(res, t.HostHeader, t.Path, asio::use_awaitable);
    bearer.clear();

    watch = std::make_shared<Watch>(ex);
    s->control_callback([w = watch.get()](ws::frame_type, beast::string_view) { w->heard = true; });
    Look(watch, *s);
    l.Kick = [&l, &s] { WriteNext(l, *s); };
    WriteNext(l, *s);
    // One buffer for every read, the frame decoded where it lies.
    beast::flat_buffer buf;
    for (;;) {
      buf.clear();
      if (buf.capacity() > kKeepBuffer) buf.shrink_to_fit();
      co_await s->async_read(buf, asio::use_awaitable);
      watch->heard = true;
      l.Count();
      const auto data = buf.cdata();
      auto got = frame::Decode(std::string_view(static_cast<const char*>(data.data()), data.size()));
      if (!got) {
        log.Warn("relay: the cloud service sent a frame Tovanel can't read");
        continue;
      }
      Dispatch(c, l, *got, "websocket");
    }
  } catch (const boost::system::system_error& e) {
    const auto ec = e.code();
    if (watch && watch->timedOut) {
      f = {"reconnecting", fmt::format("no answer from {}", HostOf(c.URL))};
    } else if (ec == ws::error::upgrade_declined) {
      f = Declined(res);
    } else if (ec == ws::error::closed || ec == asio::error::eof) {
      f = {"reconnecting", "the cloud service closed the link"};
    } else if (ec == beast::error::timeout) {
      f = {l.Up() ? "reconnecting" : "unreachable", fmt::format("no answer from {}", HostOf(c.URL))};
    } else if (ec.category() == asio::error::get_ssl_category() || ec.category() == ssl::error::get_stream_category()) {
      f = {"unreachable", fmt::format("the secure link to {} failed: {}", HostOf(c.URL), ec.message())};
    } else if (l.Up()) {
      f = {"reconnecting", "the link broke: " + ec.message()};
    } else {
      f = {"unreachable", fmt::format("couldn't reach {}: {}", HostOf(c.URL), ec.message())};
    }
  }
  l.Kick = nullptr;
  l.Close();
  beast::error_code ignored;
  low.socket().close(ignored);
  // A write still under way holds the stream; it ends now the socket is shut.
  asio::steady_timer pause(ex);
  while (l.Writing()) {
    pause.expires_after(std::chrono::milliseconds(5));
    co_await pause.async_wait(asio::use_awaitable);
  }
  l.Closer = nullptr;
}

}  // namespace tovanel::cloud::detail
