#include "internal/proxyenv/proxyenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <thread>

#include "internal/base/net.h"
#include "internal/proxyenv/curl.h"

namespace tovanel::proxyenv {
namespace {

const char* const kVars[] = {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy",
                             "NO_PROXY",   "no_proxy",   "TOVANEL_PROXY_FROM"};

// Clears the proxy variables around each test; each has its own settings.
class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      if (const char* old = std::getenv(v)) saved_[v] = old;
      ::unsetenv(v);
    }
  }
  void TearDown() override {
    for (const char* v : kVars) ::unsetenv(v);
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  static void Set(const char* name, const char* value) { ::setenv(name, value, 1); }

  Proxies proxies_;

  // The proxy's host:port for url, or "direct".
  std::string Via(std::string_view url) const {
    auto p = proxies_.Proxy(url);
    EXPECT_TRUE(p) << url << ": " << (p ? "" : p.error().Message());
    if (!p || !p->has_value()) return "direct";
    return (*p)->HostPort();
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST_F(ProxyTest, ParseAddress) {
  const std::string form =
      "the proxy's address should look like proxy.example.net:3128 (its user name and password go in their own boxes)";
  const std::string port = "the proxy's address needs its port, like proxy.example.net:3128";
  struct Case {
    std::string in;
    std::string want;  // String() of the result, or the error
  };
  for (const Case& tc : std::vector<Case>{
           {"proxy.example.net:3128", "http://proxy.example.net:3128"},
           {"  proxy.example.net:3128  ", "http://proxy.example.net:3128"},
           {"https://proxy.example.net:3129", "https://proxy.example.net:3129"},
           {"HTTP://proxy.example.net:3128/", "http://proxy.example.net:3128"},
           {"[fd00::1]:3128", "http://[fd00::1]:3128"},
           {"socks5://proxy.example.net:1080", form},
           {"ftp://proxy.example.net:21", form},
           {"http://venue:secret@proxy.example.net:3128", form},
           {"http://venue@proxy.example.net:3128", form},
           {"http://@proxy.example.net:3128", form},
           {"proxy.example.net:3128/path", form},
           {"http://", form},
           {"proxy.example.net", port},
           {"https://proxy.example.net/", port},
       }) {
    auto u = ParseAddress(tc.in);
    EXPECT_EQ(u ? u->String() : u.error().Message(), tc.want) << tc.in;
  }
}

TEST_F(ProxyTest, RedactTakesTheLoginOut) {
  EXPECT_EQ(Redact("http://venue:secret@proxy.example.net:3128"), "http://proxy.example.net:3128");
  EXPECT_EQ(Redact("venue:se@cret@proxy.example.net:3128/x@y"), "proxy.example.net:3128/x@y");
  EXPECT_EQ(Redact("proxy.example.net:3128"), "proxy.example.net:3128");

  // A URL with a login never shows it in its text form; the login travels
  // in its own fields.
  auto u = ParseURL("http://venue:s%40cret@proxy.example.net:3128/");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->String(), "http://proxy.example.net:3128/");
  EXPECT_EQ(u->User, "venue");
  EXPECT_EQ(u->Password, "s@cret");
}

TEST_F(ProxyTest, ConfiguredAddressWithTheExclusionList) {
  ASSERT_FALSE(proxies_.Configure({.Address = " proxy.example.net:3128 ", .User = "", .Password = ""}));
  for (const char* url : {"http://localhost:8080/", "https://stage.localhost/", "http://127.0.0.1/",
                          "http://[::1]:80/", "http://[::ffff:127.0.0.1]/", "https://LOCALHOST./"}) {
    EXPECT_EQ(Via(url), "direct") << url;
  }
  EXPECT_EQ(Via("http://10.0.0.5/"), "proxy.example.net:3128");
  EXPECT_EQ(Via("https://cloud.example.org/"), "proxy.example.net:3128");
  EXPECT_EQ(Via("wss://cloud.example.org/connect"), "proxy.example.net:3128");

  // The exclusion list is read when the settings are applied.
  Set("NO_PROXY", "*");
  EXPECT_EQ(Via("https://cloud.example.org/"), "proxy.example.net:3128");
  ASSERT_FALSE(proxies_.Configure({.Address = "proxy.example.net:3128", .User = "", .Password = ""}));
  EXPECT_EQ(Via("https://cloud.example.org/"), "direct");

  struct Case {
    const char* list;
    const char* url;
    bool direct;
  };
  for (const Case& tc : std::vector<Case>{
           {"example.org:8443", "https://example.org/", true},
           {"example.org:8443", "http://example.org:9000/", true},
           {"example.org", "https://cloud.example.org/", true},
           {"*.example.org", "https://example.org/", true},
           {"*.example.org", "https://a.b.example.org/", true},
           {".example.org", "https://cloud.example.org/", true},
           {"example.org", "https://badexample.org/", false},
           {" , EXAMPLE.org ", "https://example.org/", true},
           {"10.0.0.0/8", "http://10.1.2.3/", true},
           {"10.0.0.0/8", "http://ten.example.org/", false},
           {"10.0.0.5", "http://10.0.0.5/", true},
           {"10.0.0.5", "http://10.0.0.6/", false},
           {"", "http://192.168.1.20/", false},
       }) {
    EXPECT_EQ(detail::bypass(ParseURL(tc.url)->Host, tc.list), tc.direct) << tc.list << " " << tc.url;
  }
}

TEST_F(ProxyTest, ConfigureRefusalChangesNothing) {
  ASSERT_FALSE(proxies_.Configure({.Address = "proxy.example.net:3128", .User = "venue", .Password = "pw"}));
  base::Error err = proxies_.Configure({.Address = "http://a:b@other.example.net:1", .User = "", .Password = ""});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message().find("a:b"), std::string::npos);
  EXPECT_EQ(Via("https://cloud.example.org/"), "proxy.example.net:3128");
  EXPECT_TRUE(proxies_.HasLogin());
}

// Each engine's settings are its own: two side by side choose apart, and a
// client handed none follows the environment as with no settings.
TEST_F(ProxyTest, EachProxiesChoosesByItsOwnSettings) {
  Set("HTTPS_PROXY", "http://envproxy.example.net:8080");
  Proxies other;
  ASSERT_FALSE(proxies_.Configure({.Address = "first.example.net:3128", .User = "venue", .Password = "pw"}));
  ASSERT_FALSE(other.Configure({.Address = "second.example.net:3129", .User = "", .Password = ""}));

  const std::string url = "https://cloud.example.org/";
  EXPECT_EQ(proxies_.For(url), (std::pair<std::string, std::string>{"first.example.net:3128", "settings"}));
  EXPECT_EQ(other.For(url), (std::pair<std::string, std::string>{"second.example.net:3129", "settings"}));
  EXPECT_EQ(For(nullptr, url), (std::pair<std::string, std::string>{"envproxy.example.net:8080", "environment"}));
  EXPECT_TRUE(HasLogin(&proxies_));
  EXPECT_FALSE(HasLogin(&other));
  EXPECT_FALSE(HasLogin(nullptr));
  auto p = Proxy(&other, url);
  ASSERT_TRUE(p && p->has_value());
  EXPECT_EQ((*p)->User, "");

  // Changing one leaves the other as it was.
  ASSERT_FALSE(other.Configure({}));
  EXPECT_EQ(other.For(url).first, "envproxy.example.net:8080");
  EXPECT_EQ(proxies_.For(url).first, "first.example.net:3128");
}

TEST_F(ProxyTest, LoginAndReporting) {
  ASSERT_FALSE(proxies_.Configure({.Address = "proxy.example.net:3128", .User = "venue", .Password = "pw"}));
  auto p = proxies_.Proxy("https://cloud.example.org/");
  ASSERT_TRUE(p && p->has_value());
  EXPECT_EQ((*p)->User, "venue");
  EXPECT_EQ((*p)->Password, "pw");
  EXPECT_TRUE(proxies_.HasLogin());
  auto [addr, from] = proxies_.For("https://cloud.example.org/");
  EXPECT_EQ(addr, "proxy.example.net:3128");  // never the login
  EXPECT_EQ(from, "settings");
  EXPECT_EQ(proxies_.For("not a url"), (std::pair<std::string, std::string>{"", ""}));
  EXPECT_EQ(proxies_.For("http://localhost/"), (std::pair<std::string, std::string>{"", ""}));

  // A user name without an address logs in to the environment's proxy,
  // replacing the login written there.
  ASSERT_FALSE(proxies_.Configure({.Address = "", .User = "venue", .Password = "pw"}));
  Set("HTTPS_PROXY", "http://old:login@envproxy.example.net:8080");
  p = proxies_.Proxy("https://cloud.example.org/");
  ASSERT_TRUE(p && p->has_value());
  EXPECT_EQ((*p)->HostPort(), "envproxy.example.net:8080");
  EXPECT_EQ((*p)->User, "venue");
  EXPECT_EQ((*p)->Password, "pw");
  EXPECT_EQ(proxies_.For("https://cloud.example.org/"),
            (std::pair<std::string, std::string>{"envproxy.example.net:8080", "environment"}));
  Set("TOVANEL_PROXY_FROM", "macos");
  EXPECT_EQ(proxies_.For("https://cloud.example.org/").second, "macos");
  Set("TOVANEL_PROXY_FROM", "MacOS");
  EXPECT_EQ(proxies_.For("https://cloud.example.org/").second, "environment");

  // Without a configured user the environment's own login stays.
  ASSERT_FALSE(proxies_.Configure({}));
  p = proxies_.Proxy("https://cloud.example.org/");
  ASSERT_TRUE(p && p->has_value());
  EXPECT_EQ((*p)->User, "old");
  EXPECT_FALSE(proxies_.HasLogin());
}

// WebSocket addresses take their HTTP counterpart's proxy, so the cloud link
// (wss) passes a proxy that the network makes mandatory.
TEST_F(ProxyTest, EnvironmentRulesByScheme) {
  Set("http_proxy", "plain.example.net:3128");
  Set("HTTPS_PROXY", "https://secure.example.net:3129");
  EXPECT_EQ(Via("http://cloud.example.org/"), "plain.example.net:3128");
  EXPECT_EQ(Via("ws://cloud.example.org/connect"), "plain.example.net:3128");
  EXPECT_EQ(Via("https://cloud.example.org/"), "secure.example.net:3129");
  EXPECT_EQ(Via("wss://cloud.example.org/connect"), "secure.example.net:3129");
  EXPECT_EQ(Via("ftp://cloud.example.org/"), "direct");
  EXPECT_EQ(Via("https://localhost/"), "direct");
  EXPECT_EQ(Via("wss://127.0.0.1:9000/connect"), "direct");
  Set("no_proxy", "example.org");
  EXPECT_EQ(Via("wss://cloud.example.org/connect"), "direct");
  EXPECT_EQ(Via("wss://cloud.example.com/connect"), "secure.example.net:3129");

  Set("HTTPS_PROXY", "http://venue:topsecret@exa mple:80");
  auto p = proxies_.Proxy("https://cloud.example.com/");
  ASSERT_FALSE(p);
  EXPECT_TRUE(base::HasPrefix(p.error().Message(), "invalid proxy address \"http://exa mple:80\": "))
      << p.error().Message();
  EXPECT_EQ(proxies_.For("https://cloud.example.com/"), (std::pair<std::string, std::string>{"", ""}));
}

TEST_F(ProxyTest, NeedsLogin) {
  EXPECT_FALSE(NeedsLogin({}));
  EXPECT_FALSE(NeedsLogin(base::NewError("connection refused")));
  EXPECT_TRUE(NeedsLogin(base::NewError("proxyconnect tcp: 407 Proxy Authentication Required")));
}

// A proxy on loopback that records the first request head and answers it.
struct FakeProxy {
  base::TcpListener listener = *base::TcpListener::Listen(base::Endpoint::Loopback(0));
  std::string head;
  std::jthread thread;

  explicit FakeProxy(std::string answer) {
    thread = std::jthread([this, answer](std::stop_token stop) {
      auto conn = listener.Accept(stop, std::chrono::seconds(30));
      if (!conn) return;
      std::array<char, 4096> buf{};
      while (head.find("\r\n\r\n") == std::string::npos) {
        auto n = conn->ReadSome(buf, stop, std::chrono::seconds(30));
        if (!n || *n == 0) return;
        head.append(buf.data(), *n);
      }
      (void)conn->WriteAll(answer, stop, std::chrono::seconds(30));
    });
  }
  std::string Address() const { return listener.LocalEndpoint().String(); }
};

struct Easy {
  CURL* h = curl_easy_init();
  ~Easy() { curl_easy_cleanup(h); }
};

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

TEST_F(ProxyTest, CurlHandlesFollowTheChoice) {
  // A plain HTTP request goes to the proxy with its absolute URL and the
  // proxy's login.
  {
    FakeProxy proxy("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
    ASSERT_FALSE(proxies_.Configure({.Address = proxy.Address(), .User = "venue", .Password = "pw"}));
    Set("NO_PROXY", "*");  // read by libcurl itself, which must not apply it
    Easy e;
    curl_easy_setopt(e.h, CURLOPT_URL, "http://tovanel.invalid/ping");
    curl_easy_setopt(e.h, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, Discard);
    ASSERT_FALSE(Apply(e.h, &proxies_, "http://tovanel.invalid/ping"));
    CURLcode rc = curl_easy_perform(e.h);
    EXPECT_FALSE(CurlError(e.h, rc)) << curl_easy_strerror(rc);
    proxy.thread.join();
    EXPECT_TRUE(base::HasPrefix(proxy.head, "GET http://tovanel.invalid/ping HTTP/1.1\r\n")) << proxy.head;
    // venue:pw in Base64.
    EXPECT_NE(proxy.head.find("Proxy-Authorization: Basic dmVudWU6cHc=\r\n"), std::string::npos) << proxy.head;
    ::unsetenv("NO_PROXY");
  }
  // A proxy that refuses the tunnel for want of a login.
  {
    FakeProxy proxy(
        "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"venue\"\r\n"
        "Content-Length: 0\r\n\r\n");
    ASSERT_FALSE(proxies_.Configure({.Address = proxy.Address(), .User = "", .Password = ""}));
    Easy e;
    curl_easy_setopt(e.h, CURLOPT_URL, "https://tovanel.invalid/");
    curl_easy_setopt(e.h, CURLOPT_TIMEOUT, 30L);
    ASSERT_FALSE(Apply(e.h, &proxies_, "https://tovanel.invalid/"));
    CURLcode rc = curl_easy_perform(e.h);
    base::Error err = CurlError(e.h, rc);
    proxy.thread.join();
    EXPECT_TRUE(base::HasPrefix(proxy.head, "CONNECT tovanel.invalid:443 HTTP/1.1\r\n")) << proxy.head;
    EXPECT_TRUE(NeedsLogin(err)) << err.Message();
  }
  // Direct: libcurl's own reading of the environment is turned off.
  {
    ASSERT_FALSE(proxies_.Configure({}));
    Set("HTTP_PROXY", "");
    Set("http_proxy", "");
    Easy e;
    ASSERT_FALSE(Apply(e.h, &proxies_, "http://127.0.0.1:1/"));
  }
}

}  // namespace
}  // namespace tovanel::proxyenv
