// A WebSocket over the server's TLS layer, with a real WebSocket client on
// loopback: messages both ways, a write from another thread while a read
// waits, and a close with its code and reason; messages that come together;
// and a socket watched alongside while a read waits, over TLS and plain.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "internal/base/net.h"
#include "internal/httpd/router.h"
#include "internal/httpd/server.h"
#include "internal/httpd/tls.h"
#include "internal/httpd/websocket.h"
#include "internal/testkit/tempdir.h"
#include "internal/tlsutil/tlsutil.h"

namespace tovanel::httpd {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace wsock = boost::beast::websocket;

TEST(WebSocketTLS, MessagesBothWaysAndACloseWithItsReason) {
  testkit::TempDir tmp{"httpd-wstls"};
  auto c = tlsutil::LoadOrCreate(tmp.Path("web.crt"), tmp.Path("web.key"), {"127.0.0.1"});
  ASSERT_TRUE(c) << c.error().Message();
  auto tls = NewTLS(c->Cert.CertPEM, c->Cert.KeyPEM);
  ASSERT_TRUE(tls) << tls.error().Message();
  auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(l) << l.error().Message();
  base::TcpListener listener = std::move(*l);

  auto router = std::make_shared<Router>();
  ASSERT_FALSE(router->Handle("GET /ws", [](ResponseWriter& w, Request& r) {
    auto ws = WebSocket::Accept(w, r, 1024);
    if (!ws) return;
    (*ws)->SetWriteLimit(std::chrono::seconds(5));
    // Written from another thread while the reader waits for the client.
    std::jthread greet([&] { (void)(*ws)->Write("hello"); });
    while (auto msg = (*ws)->Read()) {
      if (*msg == "bye") {
        (*ws)->Close(1000, "logged out");
        break;
      }
      (void)(*ws)->Write("echo " + *msg);
    }
  }));
  Server srv;
  srv.Handler = ToHandler(router);
  srv.TLS = *tls;
  std::jthread serving([&](std::stop_token st) { (void)srv.Serve(listener, st); });

  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.add_certificate_authority(asio::buffer(c->Cert.CertPEM.data(), c->Cert.CertPEM.size()));
  ctx.set_verify_mode(asio::ssl::verify_peer);
  wsock::stream<beast::ssl_stream<asio::ip::tcp::socket>> client(io, ctx);
  auto ep = listener.LocalEndpoint();
  beast::get_lowest_layer(client).connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), ep.Port()));
  client.next_layer().handshake(asio::ssl::stream_base::client);
  client.handshake(ep.String(), "/ws");

  beast::flat_buffer buf;
  client.read(buf);
  EXPECT_EQ(beast::buffers_to_string(buf.data()), "hello");
  for (std::string m : {"one", "two"}) {
    client.write(asio::buffer(m));
    buf.clear();
    client.read(buf);
    EXPECT_EQ(beast::buffers_to_string(buf.data()), "echo " + m);
  }
  client.write(asio::buffer(std::string("bye")));
  buf.clear();
  beast::error_code ec;
  client.read(buf, ec);
  // The close frame came whole; the TLS layer then ends without a
  // close_notify, which the client may report after it.
  EXPECT_TRUE(ec == wsock::error::closed || ec == asio::ssl::error::stream_truncated) << ec.message();
  EXPECT_EQ(client.reason().code, 1000);
  EXPECT_EQ(std::string(client.reason().reason.c_str()), "logged out");
  serving.request_stop();
}

// Messages that come together, their records taken off the socket by one
// read, are each read and answered: a read takes what the TLS layer holds
// before it waits on the socket, where nothing more is coming.
TEST(WebSocketTLS, MessagesThatComeTogetherAreEachRead) {
  testkit::TempDir tmp{"httpd-wsburst"};
  auto c = tlsutil::LoadOrCreate(tmp.Path("web.crt"), tmp.Path("web.key"), {"127.0.0.1"});
  ASSERT_TRUE(c) << c.error().Message();
  auto tls = NewTLS(c->Cert.CertPEM, c->Cert.KeyPEM);
  ASSERT_TRUE(tls) << tls.error().Message();
  auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(l) << l.error().Message();
  base::TcpListener listener = std::move(*l);
  auto router = std::make_shared<Router>();
  ASSERT_FALSE(router->Handle("GET /ws", [](ResponseWriter& w, Request& r) {
    auto ws = WebSocket::Accept(w, r, 1024);
    if (!ws) return;
    while (auto msg = (*ws)->Read()) (void)(*ws)->Write("echo " + *msg);
  }));
  Server srv;
  srv.Handler = ToHandler(router);
  srv.TLS = *tls;
  std::jthread serving([&](std::stop_token st) { (void)srv.Serve(listener, st); });

  asio::io_context io;
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_verify_mode(asio::ssl::verify_none);
  wsock::stream<beast::ssl_stream<asio::ip::tcp::socket>> client(io, ctx);
  const auto ep = listener.LocalEndpoint();
  beast::get_lowest_layer(client).connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), ep.Port()));
  client.next_layer().handshake(asio::ssl::stream_base::client);
  client.handshake(ep.String(), "/ws");
  const int fd = beast::get_lowest_layer(client).native_handle();
  // A read that gets nothing ends the test instead of waiting on.
  std::promise<void> done;
  std::jthread watchdog([&, finished = done.get_future()] {
    if (finished.wait_for(std::chrono::seconds(10)) != std::future_status::ready) ::shutdown(fd, SHUT_RDWR);
  });
  // Held back while written (a record each), then sent in one segment.
  int cork = 1;
  ASSERT_EQ(::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork), 0);
  const std::vector<std::string> sent = {"one", "two", "three", "four"};
  for (const auto& m : sent) client.write(asio::buffer(m));
  cork = 0;
  ASSERT_EQ(::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &cork, sizeof cork), 0);
  std::vector<std::string> got;
  beast::flat_buffer buf;
  beast::error_code ec;
  while (got.size() < sent.size()) {
    buf.clear();
    client.read(buf, ec);
    if (ec) break;
    got.push_back(beast::buffers_to_string(buf.data()));
  }
  done.set_value();
  EXPECT_EQ(got, (std::vector<std::string>{"echo one", "echo two", "echo three", "echo four"})) << ec.message();
  client.close(wsock::close_code::normal, ec);
  serving.request_stop();
}

// A datagram that reaches the socket watched alongside is taken by the
// reader while it waits, on the reader's own thread, and what it writes
// reaches the client; the client's messages are read as before.
TEST(WebSocketTLS, TheSocketAlongsideIsServedOnTheReadersThread) {
  testkit::TempDir tmp{"httpd-wsside"};
  auto c = tlsutil::LoadOrCreate(tmp.Path("web.crt"), tmp.Path("web.key"), {"127.0.0.1"});
  ASSERT_TRUE(c) << c.error().Message();
  auto tls = NewTLS(c->Cert.CertPEM, c->Cert.KeyPEM);
  ASSERT_TRUE(tls) << tls.error().Message();
  for (bool overTLS : {true, false}) {
    SCOPED_TRACE(overTLS ? "TLS" : "plain");
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(l) << l.error().Message();
    base::TcpListener listener = std::move(*l);
    auto side = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(side) << side.error().Message();
    std::vector<bool> onReader;  // for each datagram: taken on the reader's thread
    auto router = std::make_shared<Router>();
    ASSERT_FALSE(router->Handle("GET /ws", [&](ResponseWriter& w, Request& r) {
      auto ws = WebSocket::Accept(w, r, 1024);
      if (!ws) return;
      const auto reader = std::this_thread::get_id();
      (*ws)->WatchAlongside(side->fd(), [&] {
        std::vector<std::byte> buf(512);
        while (auto n = side->Recv(buf, std::stop_token(), base::Duration::zero())) {
          onReader.push_back(std::this_thread::get_id() == reader);
          (void)(*ws)->Write("side " + std::string(reinterpret_cast<const char*>(buf.data()), *n));
        }
      });
      while (auto msg = (*ws)->Read()) (void)(*ws)->Write("echo " + *msg);
    }));
    Server srv;
    srv.Handler = ToHandler(router);
    if (overTLS) srv.TLS = *tls;
    std::jthread serving([&](std::stop_token st) { (void)srv.Serve(listener, st); });

    auto app = base::UdpSocket::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(app) << app.error().Message();
    const auto ep = listener.LocalEndpoint();
    const asio::ip::tcp::endpoint to(asio::ip::make_address("127.0.0.1"), ep.Port());
    asio::io_context io;
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_verify_mode(asio::ssl::verify_none);
    wsock::stream<beast::ssl_stream<asio::ip::tcp::socket>> secure(io, ctx);
    wsock::stream<asio::ip::tcp::socket> plain(io);
    auto exchange = [&](auto& client) {
      // A read that gets nothing fails the test instead of waiting on.
      timeval limit{.tv_sec = 5, .tv_usec = 0};
      ::setsockopt(beast::get_lowest_layer(client).native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      client.handshake(ep.String(), "/ws");
      beast::flat_buffer buf;
      auto next = [&] {
        buf.clear();
        client.read(buf);
        return beast::buffers_to_string(buf.data());
      };
      for (std::string_view d : {"one", "two"}) ASSERT_FALSE(app->SendTo(base::AsBytes(d), side->LocalEndpoint()));
      EXPECT_EQ(next(), "side one");
      EXPECT_EQ(next(), "side two");
      client.write(asio::buffer(std::string("three")));
      EXPECT_EQ(next(), "echo three");
      ASSERT_FALSE(app->SendTo(base::AsBytes(std::string_view("four")), side->LocalEndpoint()));
      EXPECT_EQ(next(), "side four");
      // The server's TLS layer ends without a close_notify, which the
      // client may report after the close frames.
      beast::error_code ec;
      client.close(wsock::close_code::normal, ec);
    };
    if (overTLS) {
      beast::get_lowest_layer(secure).connect(to);
      secure.next_layer().handshake(asio::ssl::stream_base::client);
      exchange(secure);
    } else {
      plain.next_layer().connect(to);
      exchange(plain);
    }
    serving.request_stop();
    serving.join();
    EXPECT_EQ(onReader, (std::vector<bool>{true, true, true}));
  }
}

}  // namespace
}  // namespace tovanel::httpd
