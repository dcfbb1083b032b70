// The server over TLS, as curl reaches it on loopback: the certificate it
// trusts, TLS 1.2 at least, HTTP/1.1 only, and a client speaking plain HTTP
// turned away without an answer.

#include "internal/httpd/tls.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <thread>

#include "internal/base/files.h"
#include "internal/httpd/router.h"
#include "internal/httpd/server.h"
#include "internal/httpd/testclient.h"
#include "internal/testkit/tempdir.h"
#include "internal/tlsutil/tlsutil.h"

namespace tovanel::httpd {
namespace {

// What the command wrote to its standard output and error.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

class TLSServer : public ::testing::Test {
 protected:
  void SetUp() override {
    cert_path = tmp.Path("web.crt");
    auto c = tlsutil::LoadOrCreate(cert_path, tmp.Path("web.key"), {"127.0.0.1"});
    ASSERT_TRUE(c) << c.error().Message();
    auto tls = NewTLS(c->Cert.CertPEM, c->Cert.KeyPEM);
    ASSERT_TRUE(tls) << tls.error().Message();
    auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
    ASSERT_TRUE(l) << l.error().Message();
    listener = std::move(*l);
    url = "https://" + listener.LocalEndpoint().String() + "/hello";
    auto router = std::make_shared<Router>();
    ASSERT_FALSE(router->Handle("GET /hello", [this](ResponseWriter& w, Request& r) {
      took = r.TakeConn().IsOpen();
      (void)w.Write("hello over tls\n");
    }));
    srv.Handler = ToHandler(router);
    srv.TLS = *tls;
    serving = std::jthread([this](std::stop_token st) { (void)srv.Serve(listener, st); });
  }
  void TearDown() override {
    if (serving.joinable()) {
      serving.request_stop();
      serving.join();
    }
  }
  std::string Curl(const std::string& flags) {
    return Shell("curl -sS --noproxy '*' --max-time 20 --cacert '" + cert_path + "' " + flags + " '" + url + "'");
  }

  testkit::TempDir tmp{"httpd-tls"};
  std::string cert_path, url;
  Server srv;
  base::TcpListener listener;
  std::jthread serving;
  std::atomic<bool> took{true};
};

TEST_F(TLSServer, AnswersTheClientThatTrustsItsCertificate) {
  EXPECT_EQ(Curl(""), "hello over tls\n");
  // Twice on one connection: the kept-alive connection reads its next request.
  EXPECT_EQ(Curl("--next --cacert '" + cert_path + "' '" + url + "'"), "hello over tls\nhello over tls\n");
  // The socket alone would carry nothing the browser could read.
  EXPECT_FALSE(took.load());
}

TEST_F(TLSServer, RefusesWhatItDoesNotSpeak) {
  // Without the certificate curl refuses the server, not the other way round.
  EXPECT_NE(Shell("curl -sS --noproxy '*' --max-time 20 '" + url + "'").find("certificate"), std::string::npos);
  // Nothing older than TLS 1.2.
  EXPECT_NE(Curl("--tlsv1.0 --tls-max 1.1 -o /dev/null -w '%{http_code}'").rfind("000"), std::string::npos);
  // HTTP/2 is not offered: curl asks for it and is answered in HTTP/1.1.
  std::string v = Curl("--http2 -v -o /dev/null");
  EXPECT_NE(v.find("HTTP/1.1 200"), std::string::npos) << v;
  EXPECT_EQ(v.find("HTTP/2 200"), std::string::npos) << v;
}

TEST_F(TLSServer, APlainClientGetsNoAnswer) {
  auto c = TestClient::Dial(listener.LocalEndpoint());
  ASSERT_TRUE(c) << c.error().Message();
  auto res = c->Do("GET", "/hello");
  EXPECT_FALSE(res && res->Status == 200);
}

// A client that opens a connection and never says hello holds no thread
// for ever: the handshake has the header's time, then the server closes.
TEST(TLSLimits, AClientThatNeverSaysHelloIsClosed) {
  testkit::TempDir tmp("httpd-tls");
  auto c = tlsutil::LoadOrCreate(tmp.Path("web.crt"), tmp.Path("web.key"), {"127.0.0.1"});
  ASSERT_TRUE(c) << c.error().Message();
  auto tls = NewTLS(c->Cert.CertPEM, c->Cert.KeyPEM);
  ASSERT_TRUE(tls);
  auto l = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(l);
  Server srv;
  srv.Handler = [](ResponseWriter& w, Request&) { (void)w.Write("never\n"); };
  srv.TLS = *tls;
  srv.HeaderTimeout = std::chrono::milliseconds(200);
  std::jthread serving([&](std::stop_token st) { (void)srv.Serve(*l, st); });

  for (std::string_view sent : {std::string_view(), std::string_view("\x16\x03\x01")}) {
    auto conn = base::TcpConn::Connect(l->LocalEndpoint(), std::chrono::seconds(5), std::stop_token());
    ASSERT_TRUE(conn) << conn.error().Message();
    if (!sent.empty()) {
      ASSERT_FALSE(conn->WriteAll(sent, std::stop_token(), std::chrono::seconds(5)));
    }
    std::array<std::byte, 64> buf;
    // Generous: only that the server ends it matters, not how soon.
    auto n = conn->ReadSome(buf, std::stop_token(), std::chrono::seconds(60));
    EXPECT_TRUE(!n || *n == 0) << "closed, with nothing written";
  }
}

}  // namespace
}  // namespace tovanel::httpd
