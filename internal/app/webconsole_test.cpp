// The browser console as a run builds it: the names its certificate
// covers, its two halves of admission, and its identity under the engine's
// own name.

#include "internal/app/webconsole.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "internal/discovery/discovery.h"
#include "internal/monitor/monitor.h"
#include "internal/testkit/netns.h"
#include "internal/testkit/tempdir.h"
#include "internal/testkit/waiters.h"
#include "internal/web/web.h"
#include "internal/testkit/needs.h"

namespace tovanel::app {
namespace {

// Wraps the given web settings in a complete configuration, so a test writes only the lines it is
// about. The text lands directly under "web:", so it has to bring its own two-space indent. A
// parse failure is recorded as a test failure and gives a default configuration, not a read of an
// empty result.
config::Config WebConfig(const std::string& web) {
  auto c = config::Parse(
      "proxy:\n  name: Tovanel FOH\nconsole:\n  host: 127.0.0.3\n"
      "listeners:\n  - {name: foh, address: 127.0.0.2, allow: [127.0.0.0/8]}\n"
      "users: [{name: u, role: operator, login: {password_hash: "
      "'$argon2id$v=19$m=65536,t=3,p=2$dG92YW5lbC1maXh0dXJlMQ$X7LYX8SdGTBolgVkJ9M71vbpP4qOFLrNtL7UvDl3Xyc'}}]\n"
      "web:\n" +
      web);
  EXPECT_TRUE(c) << c.error().Message();
  return c ? *c : config::Config{};
}

TEST(WebConsole, TheNamesItsCertificateCovers) {
  struct Case {
    std::string what, listen;
    std::vector<std::string> hosts;
    std::string host_name;
    std::vector<std::string> want;
  };
  // The interfaces are handed in, so the result doesn't depend on the machine. The zoned fe80
  // address is expected back unchanged: leaving it out is the job of BrowserConsoleAddresses.
  const std::vector<std::string> ifaces = {"127.0.0.1", "192.168.1.10", "::1", "fe80::1%eth0"};
  // In "one address", the hosts give foh.local and foh, the host name adds foh again, and the
  // listen address comes last. The interface list plays no part there, because the listener is on
  // one address.
  const std::vector<Case> cases = {
      {"every address, without hosts", "0.0.0.0:8443", {}, "foh", {"foh", "127.0.0.1", "192.168.1.10", "::1", "fe80::1%eth0"}},
      {"every address on ::", "[::]:8443", {"foh.local"}, "foh", {"foh.local", "foh", "127.0.0.1", "192.168.1.10", "::1", "fe80::1%eth0"}},
      {"one address", "192.168.1.10:8443", {"foh.local", "foh"}, "foh", {"foh.local", "foh", "foh", "192.168.1.10"}},
      {"no host name", "127.0.0.1:8443", {}, "", {"127.0.0.1"}},
  };
  for (const Case& c : cases) {
    config::Web w;
    w.Hosts = c.hosts;
    EXPECT_EQ(CertificateNames(w, *base::Endpoint::Parse(c.listen), c.host_name, ifaces), c.want) << c.what;
  }
}

TEST(WebConsole, TheAddressesABrowserOpensItAt) {
  struct Case {
    std::string what;
    std::vector<std::string> names;
    std::string listen;
    bool tls;
    std::vector<std::string> want;
  };
  // The first case takes the list with foh twice, as CertificateNames can give it, and wants three
  // addresses in first-seen order. In the second, ::1 needs brackets to keep its colons apart from
  // the port, and fe80::1%eth0 gives no address at all.
  const std::vector<Case> cases = {
      {"each name once, on the port", {"foh.local", "foh", "foh", "192.168.1.10"}, "192.168.1.10:8443", true,
       {"https://foh.local:8443/", "https://foh:8443/", "https://192.168.1.10:8443/"}},
      {"IPv6 in brackets, a zone left out", {"foh", "::1", "fe80::1%eth0"}, "[::]:8443", true,
       {"https://foh:8443/", "https://[::1]:8443/"}},
      {"plain HTTP on loopback", {"127.0.0.1"}, "127.0.0.1:8080", false, {"http://127.0.0.1:8080/"}},
      {"no names", {}, "127.0.0.1:8443", true, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BrowserConsoleAddresses(c.names, *base::Endpoint::Parse(c.listen), c.tls), c.want) << c.what;
  }
}

TEST(WebConsole, AClientMustPassTheAllowListAndTheMonitor) {
  // With TLS off, the console needs no certificate files. Port 0 lets the configuration name an
  // address without claiming a fixed port.
  config::Config cfg = WebConfig("  listen: 127.0.0.1:0\n  tls: false\n  allow: [10.0.0.0/8]\n");
  auto mon = monitor::New("Tovanel FOH", "test", "127.0.0.3", 2223, {});
  auto srv = NewWebConsole(cfg, nullptr, mon, nullptr, "127.0.0.3:2223", nullptr, nullptr, base::DiscardLogger());
  ASSERT_TRUE(srv) << srv.error().Message();
  // The checks below call Allow, so an empty one has to end the test here.
  ASSERT_TRUE((*srv)->Allow);
  EXPECT_FALSE((*srv)->TLS) << "tls: false";
  const auto ip = [](const char* a) { return *base::Endpoint::FromAddress(a, 0); };
  // The block comes after the server is built, so Allow has to ask the monitor at each call and
  // not keep a copy of its blocks.
  mon->Block(ip("10.0.0.9"));
  EXPECT_TRUE((*srv)->Allow(ip("10.0.0.8"))) << "in the list, not blocked";
  EXPECT_FALSE((*srv)->Allow(ip("10.0.0.9"))) << "in the list, blocked";
  EXPECT_FALSE((*srv)->Allow(ip("192.168.1.5"))) << "not in the list";
  EXPECT_TRUE((*srv)->Allow(ip("::ffff:10.0.0.8"))) << "mapped into IPv6";

  // The engine's own name at the web listener's address, a serial of its own.
  auto [id, known] = (*srv)->Identity();
  EXPECT_FALSE(known) << "no console probed yet";
  EXPECT_EQ(id.Name, "Tovanel FOH");
  EXPECT_EQ(id.IP, "127.0.0.1");
  EXPECT_EQ(id.Serial, discovery::VirtualSerial("Tovanel FOH", "web"));
  // The configuration sets no session lifetime, so this is the default.
  EXPECT_EQ((*srv)->SessionTTL, std::chrono::hours(12));
}

// Errors are merged into the output, so a command that fails leaves its reason in the returned
// text. The exit status is dropped: callers judge by the text alone.
std::string Shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// The value of the attribute key= on the first log line holding what.
std::string AttrOf(const std::string& text, std::string_view what, std::string_view key) {
  // The search for the key starts where the match starts, so an attribute earlier on the same line
  // isn't found.
  size_t at = text.find(what);
  if (at == std::string::npos) return {};
  // On a last line without a line end, find gives npos and the length becomes huge. substr cuts it
  // at the end of the text.
  std::string line = text.substr(at, text.find('\n', at) - at);
  // The leading space makes the key match as a whole, not as the tail of a longer one.
  size_t k = line.find(" " + std::string(key) + "=");
  if (k == std::string::npos) return {};
  // Skips the space, the key and the equals sign: 8 characters for sha256. The value then runs to
  // the next space, so this suits values without blanks, such as a hex fingerprint.
  k += key.size() + 2;
  return line.substr(k, line.find(' ', k) - k);
}

// On every address of the machine, with no hosts given: the certificate
// names the host name and each interface address, and the next run loads
// it with the same fingerprint. In a network namespace of its own, whose
// addresses are known: loopback and one more.
TEST(WebConsole, OnEveryAddressTheCertificateNamesEachInterface) {
  testkit::TempDir tmp("web-cert");
  int rc = testkit::InNetns([&]() -> int {
    // The added address exists only inside this namespace. Finding it later shows that the names
    // come from the interfaces and not from a fixed list.
    CHILD_CHECK(std::system("ip addr add 10.9.9.1/24 dev lo") == 0);
    config::Config cfg = WebConfig(fmt::format("  listen: 0.0.0.0:8443\n  cert: {0}/web.crt\n  key: {0}/web.key\n", tmp.Path("tls")));
    testkit::LogWaiter logs;
    // This run finds no certificate at the configured paths and makes one. The run below uses the
    // same configuration and has to load it.
    auto first = NewWebConsole(cfg, nullptr, nullptr, nullptr, "127.0.0.3:2223", nullptr, nullptr, logs.Logger());
    CHILD_CHECK(first && (*first)->TLS);
    // The second run says where browsers find it, with the fingerprint it logged.
    web::web::Reach reach;
    auto second =
        NewWebConsole(cfg, nullptr, nullptr, nullptr, "127.0.0.3:2223", nullptr, nullptr, logs.Logger(), &reach);
    CHILD_CHECK(second && (*second)->TLS);
    // Both runs write to the same log, so the text holds the line about making the certificate and
    // the one about loading it.
    const std::string text = logs.Text();
    const std::string made = AttrOf(text, "msg=\"web: generated a self-signed certificate", "sha256");
    // A SHA-256 is 32 bytes, so 64 hex digits. The check also rules out the empty text AttrOf
    // gives for a missing line, with which the comparisons below could match by being empty too.
    CHILD_CHECK(made.size() == 64);
    CHILD_CHECK(AttrOf(text, "msg=\"web: certificate\"", "sha256") == made);
    CHILD_CHECK(reach.SHA256 == made);
    CHILD_CHECK(reach.Cert == tmp.Path("tls") + "/web.crt");
    // Exactly one, so an address that is missing and one that is listed twice both fail.
    CHILD_CHECK(std::count(reach.Addresses.begin(), reach.Addresses.end(), "https://10.9.9.1:8443/") == 1);
    CHILD_CHECK(std::count(reach.Addresses.begin(), reach.Addresses.end(), "https://127.0.0.1:8443/") == 1);

    std::string names = Shell("openssl x509 -noout -ext subjectAltName -in '" + tmp.Path("tls/web.crt") + "'");
    // The array starts zeroed and gethostname gets one byte less than its size, so the name is
    // terminated even when it is cut short.
    std::array<char, 256> host{};
    CHILD_CHECK(::gethostname(host.data(), host.size() - 1) == 0);
    for (const std::string& want :
         {"DNS:" + std::string(host.data()), std::string("IP Address:127.0.0.1"), std::string("IP Address:10.9.9.1")}) {
      // Printing the whole openssl output shows what the certificate does name, or why openssl
      // couldn't read it.
      if (names.find(want) == std::string::npos) {
        std::fprintf(stderr, "no %s in %s\n", want.c_str(), names.c_str());
        return 1;
      }
    }
    return 0;
  });
  // A machine that can't give the test a namespace is told apart from a check that failed inside
  // one.
  if (rc == testkit::kNoNetns) TOVANEL_NEEDS("network namespaces are not permitted here");
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace tovanel::app
