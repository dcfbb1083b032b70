// The proxy variables for the engine, from the desktop's settings and the
// system's choice for the cloud service.

#include "internal/appcore/proxy.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovanel::appcore {
namespace {

// parse throws on malformed text, so a typo in a case's JSON fails the test instead of passing as
// empty settings.
base::Json Settings(std::string_view text) { return base::Json::parse(text); }

// One row: settings is JSON text, chosen is the system's answer for the service, and existing is
// the inherited environment. want is compared as a whole, so a variable too many fails the row
// just as a missing one does.
struct VariablesCase {
  const char* name;
  std::string settings;
  ProxyChoice chosen;
  Environment existing;
  Environment want;
};

TEST(ProxyEnvironment, Variables) {
  const std::string manualHTTPS = R"({"HTTPSEnable": 1, "HTTPSProxy": "proxy1", "HTTPSPort": 3128})";
  // There is no HTTPPort here, which is why the rows built on this text expect web1 with port 80.
  // The two exceptions and ExcludeSimpleHostnames together give the three entries of NO_PROXY.
  const std::string both =
      R"({"HTTPSEnable": 1, "HTTPSProxy": "proxy1", "HTTPSPort": 3128, "HTTPEnable": 1, "HTTPProxy": "web1",
          "ExceptionsList": ["*.local", "169.254/16"], "ExcludeSimpleHostnames": 1})";
  // A non-empty https_proxy or ALL_PROXY in existing empties the whole result, while an empty
  // HTTPS_PROXY is ignored. Direct drops HTTPS_PROXY but keeps the manual HTTP proxy and NO_PROXY.
  // Via web1 with port 0 leaves the manual IPv6 proxy and its port 3128 in HTTPS_PROXY, whereas
  // Via web1 with port 80 takes the place of proxy1.
  const VariablesCase cases[] = {
      {"nothing set up anywhere", "{}", ProxyChoice::Direct(), {}, {}},
      {"a manual HTTPS proxy",
       manualHTTPS,
       ProxyChoice::Unknown(),
       {},
       {{"HTTPS_PROXY", "http://proxy1:3128"}, {"TOVANEL_PROXY_FROM", "macos"}}},
      {"an inherited https_proxy wins", both, ProxyChoice::Unknown(), {{"https_proxy", "http://mine:1"}}, {}},
      {"an inherited ALL_PROXY wins", both, ProxyChoice::Unknown(), {{"ALL_PROXY", "socks5://mine:1"}}, {}},
      {"an empty inherited one does not count",
       manualHTTPS,
       ProxyChoice::Unknown(),
       {{"HTTPS_PROXY", ""}, {"PATH", "/bin"}},
       {{"HTTPS_PROXY", "http://proxy1:3128"}, {"TOVANEL_PROXY_FROM", "macos"}}},
      {"the system's choice beats the manual proxy",
       manualHTTPS,
       ProxyChoice::Via({"pac-proxy", 8080}),
       {},
       {{"HTTPS_PROXY", "http://pac-proxy:8080"}, {"TOVANEL_PROXY_FROM", "macos"}}},
      {"direct for the service, a manual HTTP proxy",
       both,
       ProxyChoice::Direct(),
       {},
       {{"HTTP_PROXY", "http://web1:80"},
        {"NO_PROXY", ".local,169.254.0.0/16,localhost"},
        {"TOVANEL_PROXY_FROM", "macos"}}},
      {"every variable",
       both,
       ProxyChoice::Unknown(),
       {},
       {{"HTTPS_PROXY", "http://proxy1:3128"},
        {"HTTP_PROXY", "http://web1:80"},
        {"NO_PROXY", ".local,169.254.0.0/16,localhost"},
        {"TOVANEL_PROXY_FROM", "macos"}}},
      {"an IPv6 proxy",
       R"({"HTTPSEnable": 1, "HTTPSProxy": "fd00::5"})",
       ProxyChoice::Unknown(),
       {},
       {{"HTTPS_PROXY", "http://[fd00::5]:443"}, {"TOVANEL_PROXY_FROM", "macos"}}},
      {"an IPv6 HTTPS proxy the system replaced by the HTTP one",
       R"({"HTTPSEnable": 1, "HTTPSProxy": "fd00::5", "HTTPSPort": 3128, "HTTPEnable": 1, "HTTPProxy": "web1"})",
       ProxyChoice::Via({"web1", 0}),
       {},
       {{"HTTPS_PROXY", "http://[fd00::5]:3128"}, {"HTTP_PROXY", "http://web1:80"}, {"TOVANEL_PROXY_FROM", "macos"}}},
      {"the HTTP proxy chosen on purpose over a named HTTPS one",
       R"({"HTTPSEnable": 1, "HTTPSProxy": "proxy1", "HTTPSPort": 3128, "HTTPEnable": 1, "HTTPProxy": "web1"})",
       ProxyChoice::Via({"web1", 80}),
       {},
       {{"HTTPS_PROXY", "http://web1:80"}, {"HTTP_PROXY", "http://web1:80"}, {"TOVANEL_PROXY_FROM", "macos"}}},
      {"exceptions alone set nothing", R"({"ExceptionsList": ["*.local"]})", ProxyChoice::Unknown(), {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProxyEnvironment::Variables(Settings(c.settings), c.chosen, c.existing), c.want) << c.name;
  }
}

// nullopt stands for no usable proxy of that kind: it isn't enabled, or its host isn't non-empty
// text.
struct ManualCase {
  const char* name;
  std::string settings;
  std::optional<ProxyServer> https, http;
};

TEST(ProxyEnvironment, Manual) {
  // The enable value is read as a number, so "1" and 1.7 both count as 1, while 2, true and a
  // missing key leave the proxy off. Settings that are an array give no proxy and no error.
  const ManualCase cases[] = {
      {"on with ports",
       R"({"HTTPSEnable": 1, "HTTPSProxy": "p", "HTTPSPort": 3128, "HTTPEnable": "1", "HTTPProxy": "q", "HTTPPort": "8080"})",
       ProxyServer{"p", 3128}, ProxyServer{"q", 8080}},
      {"no ports: 443 and 80", R"({"HTTPSEnable": 1, "HTTPSProxy": "p", "HTTPEnable": 1.7, "HTTPProxy": "q"})",
       ProxyServer{"p", 443}, ProxyServer{"q", 80}},
      {"enabled as 2, or missing", R"({"HTTPSEnable": 2, "HTTPSProxy": "p", "HTTPProxy": "q"})", std::nullopt,
       std::nullopt},
      {"enabled as true is no number", R"({"HTTPSEnable": true, "HTTPSProxy": "p"})", std::nullopt, std::nullopt},
      {"no host", R"({"HTTPSEnable": 1, "HTTPSProxy": "", "HTTPEnable": 1, "HTTPProxy": 5})", std::nullopt,
       std::nullopt},
      {"not a dictionary", R"([1, 2])", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    base::Json s = Settings(c.settings);
    EXPECT_EQ(ProxyEnvironment::Manual(s, "HTTPS"), c.https) << c.name;
    EXPECT_EQ(ProxyEnvironment::Manual(s, "HTTP"), c.http) << c.name;
  }
}

TEST(ProxyEnvironment, Number) {
  // Fractions are cut toward zero, so -2.9 gives -2 and not -3. Text must be digits with at most
  // one sign before them. Values outside int64_t, such as 1e300 or 18446744073709551615 (2^64 -
  // 1), give nullopt rather than a wrapped number.
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"5", 5},
      {"-3", -3},
      {"2.9", 2},
      {"-2.9", -2},
      {"\"42\"", 42},
      {"\"+42\"", 42},
      {"\"-42\"", -42},
      {"\"\"", std::nullopt},
      {"\" 42\"", std::nullopt},
      {"\"4x\"", std::nullopt},
      {"\"+\"", std::nullopt},
      {"true", std::nullopt},
      {"null", std::nullopt},
      {"[1]", std::nullopt},
      {"1e300", std::nullopt},
      {"18446744073709551615", std::nullopt},
      {"\"99999999999999999999\"", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    base::Json v = base::Json::parse(text);
    EXPECT_EQ(ProxyEnvironment::Number(&v), want) << text;
  }
  // A null pointer is another input than the JSON null in the table: there is no value to look at,
  // and the answer is still nullopt.
  EXPECT_EQ(ProxyEnvironment::Number(nullptr), std::nullopt);
}

TEST(ProxyEnvironment, NoProxy) {
  // A leading "*" is dropped, and an address cut short before its "/" is filled up to four parts
  // with zeros, so "/24" alone gets four of them. Names and five-part addresses stay as they are,
  // blanks go, and duplicates stay. One entry that isn't text discards the whole list.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"ExceptionsList": ["*.local", "169.254/16"], "ExcludeSimpleHostnames": 1})",
       ".local,169.254.0.0/16,localhost"},
      {R"({"ExceptionsList": ["  ", "\t10.0.0.0/8 ", "a.b/8", "1.2.3.4.5/8", "/24", "x.example.org", "x.example.org"]})",
       "10.0.0.0/8,a.b/8,1.2.3.4.5/8,0.0.0.0/24,x.example.org,x.example.org"},
      {R"({"ExceptionsList": ["*.local", 3]})", ""},
      {R"({"ExceptionsList": "*.local", "ExcludeSimpleHostnames": "1"})", "localhost"},
      {R"({"ExcludeSimpleHostnames": 0})", ""},
  };
  for (const auto& [settings, want] : cases) EXPECT_EQ(ProxyEnvironment::NoProxy(Settings(settings)), want) << settings;
}

TEST(ProxyEnvironment, FromTheSystemsAnswer) {
  const std::pair<std::vector<std::string>, ProxyChoice> cases[] = {
      {{}, ProxyChoice::Unknown()},
      {{"direct://"}, ProxyChoice::Direct()},
      {{"direct://", "http://p:1"}, ProxyChoice::Direct()},
      {{"http://proxy1:3128"}, ProxyChoice::Via({"proxy1", 3128})},
      {{"https://proxy1"}, ProxyChoice::Via({"proxy1", 8080})},
      {{"socks5://s:1080", "http://user:pw@proxy2:3128/"}, ProxyChoice::Via({"proxy2", 3128})},
      {{"http://[fd00::5]:3128"}, ProxyChoice::Via({"fd00::5", 3128})},
      {{"http://:3128", "http://p:x", "direct://"}, ProxyChoice::Direct()},
      {{"socks5://s:1080"}, ProxyChoice::Unknown()},
  };
  for (const auto& [uris, want] : cases) {
    // front() on an empty vector is undefined, and the first case has no URIs, hence the "(none)".
    EXPECT_EQ(ProxyEnvironment::FromURIs(uris), want) << (uris.empty() ? "(none)" : uris.front());
  }
}

}  // namespace
}  // namespace tovanel::appcore
