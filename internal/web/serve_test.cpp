// The browser console served over TLS on loopback, as curl reaches it with
// the certificate it was told to trust: the page, HSTS on refusals too, the
// login's Secure cookie, and an orderly stop.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "internal/auth/gate.h"
#include "internal/auth/password.h"
#include "internal/httpd/tls.h"
#include "internal/policy/policy.h"
#include "internal/testkit/tempdir.h"
#include "internal/tlsutil/tlsutil.h"
#include "internal/web/web.h"

namespace tovanel::web {
namespace {

// Standard error is merged into the output, so curl's own complaint shows up in a failed
// expectation. The exit status is dropped: the tests judge by the text alone.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(Serve, OverTLSWithTheCertificateTrusted) {
  testkit::TempDir tmp("web-serve");
  auto cert = tlsutil::LoadOrCreate(tmp.Path("tls/web.crt"), tmp.Path("tls/web.key"), {"127.0.0.1"});
  ASSERT_TRUE(cert) << cert.error().Message();
  auto tls = httpd::NewTLS(cert->Cert.CertPEM, cert->Cert.KeyPEM);
  ASSERT_TRUE(tls) << tls.error().Message();
  auth::MemoryGate gate;
  auto hash = auth::HashPasswordWith("right", auth::Params{.memory = 8192, .passes = 1, .threads = 1}, gate);
  ASSERT_TRUE(hash);
  auto pol = policy::Compile({}, {{.Name = "ana", .Role = "operator", .Login = {.PasswordHash = *hash}}});
  ASSERT_TRUE(pol) << pol.error().Message();

  Server srv;
  // Port 0 lets the system pick a free port; the real one comes from Ready below.
  srv.Listen = "127.0.0.1:0";
  srv.TLS = *tls;
  srv.Policy = *pol;
  srv.Log = base::DiscardLogger();
  base::Error served;
  std::jthread serving([&](std::stop_token st) { served = srv.Serve(st); });
  // Serve publishes the endpoint after the listener is open, so curl can connect from here on.
  auto bound = srv.Ready().Pop(std::stop_token());
  ASSERT_TRUE(bound);
  const std::string base = "https://" + bound->String();
  const std::string curl = "curl -sS --noproxy '*' --max-time 20 --cacert '" + tmp.Path("tls/web.crt") + "' ";

  std::string page = Shell(curl + "'" + base + "/'");
  EXPECT_NE(page.find("<title>Tovanel</title>"), std::string::npos) << page;

  // With --data and no header of its own, curl sends a form's Content-Type, hence the 415. The
  // security headers are set before that check, so the refusal carries HSTS as well.
  std::string refused = Shell(curl + "-i -X POST --data x '" + base + "/api/login'");
  EXPECT_NE(refused.find("HTTP/1.1 415"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Strict-Transport-Security: max-age=31536000"), std::string::npos) << refused;

  std::string login =
      Shell(curl + "-i -H 'Content-Type: application/json' --data '{\"user\":\"ana\",\"password\":\"right\"}' '" +
            base + "/api/login'");
  EXPECT_NE(login.find("HTTP/1.1 200"), std::string::npos) << login;
  EXPECT_NE(login.find("; Secure; HttpOnly; SameSite=Strict"), std::string::npos) << login;
  EXPECT_NE(login.find("\"role\":\"operator\""), std::string::npos) << login;

  serving.request_stop();
  // The serving thread writes served, so it is read after the join.
  serving.join();
  EXPECT_FALSE(served) << served.Message();
}

TEST(Serve, AListenerThatCantBeOpenedEndsTheRun) {
  // Held to the end of the test: the port stays taken, and Serve's own listen on it fails.
  auto taken = base::TcpListener::Listen(base::Endpoint::Loopback(0));
  ASSERT_TRUE(taken);
  Server srv;
  srv.Listen = taken->LocalEndpoint().String();
  srv.Log = base::DiscardLogger();
  std::stop_source stop;
  base::Error err = srv.Serve(stop.get_token());
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("web: ")) << err.Message();
}

}  // namespace
}  // namespace tovanel::web
