// The desktop's proxy settings as the engine gets them, read from GSettings
// (in memory for the test program) and GIO's resolver.

#include "internal/appengine/systemproxy.h"
#include "internal/testkit/needs.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovanel::appengine {
namespace {

// Starts each test from the schema's default values and writes through its own GSettings objects,
// while SystemProxy makes fresh ones and sees the writes through the shared backend.
class ProxySettings : public ::testing::Test {
 protected:
  void SetUp() override {
    GSettingsSchemaSource* src = g_settings_schema_source_get_default();
    GSettingsSchema* schema = src ? g_settings_schema_source_lookup(src, "org.gnome.system.proxy", TRUE) : nullptr;
    // Checked before g_settings_new, which would abort the whole test program on a missing schema.
    if (schema == nullptr) TOVANEL_NEEDS("the desktop's proxy schema is not installed");
    g_settings_schema_unref(schema);
    proxy_ = g_settings_new("org.gnome.system.proxy");
    https_ = g_settings_get_child(proxy_, "https");
    http_ = g_settings_get_child(proxy_, "http");
    for (GSettings* s : {proxy_, https_, http_}) {
      GSettingsSchema* sc = nullptr;
      g_object_get(s, "settings-schema", &sc, nullptr);
      gchar** keys = g_settings_schema_list_keys(sc);
      // The backend outlives a single test, so without the reset one test's mode, hosts or ports
      // would reach the next.
      for (gchar** k = keys; *k != nullptr; ++k) g_settings_reset(s, *k);
      g_strfreev(keys);
      g_settings_schema_unref(sc);
    }
  }
  void TearDown() override {
    for (GSettings* s : {http_, https_, proxy_}) {
      // The pointers are still null when SetUp ended before making them.
      if (s != nullptr) g_object_unref(s);
    }
  }
  // An empty host leaves that protocol without a proxy, and port 0 leaves its port entry out of
  // the dictionary.
  void Manual(const char* httpsHost, int httpsPort, const char* httpHost, int httpPort) {
    g_settings_set_string(proxy_, "mode", "manual");
    g_settings_set_string(https_, "host", httpsHost);
    g_settings_set_int(https_, "port", httpsPort);
    g_settings_set_string(http_, "host", httpHost);
    g_settings_set_int(http_, "port", httpPort);
  }
  void Ignore(std::vector<const char*> hosts) {
    // g_settings_set_strv finds the end of the list by a null pointer. The vector is taken by
    // value, so the caller's list is not changed.
    hosts.push_back(nullptr);
    g_settings_set_strv(proxy_, "ignore-hosts", hosts.data());
  }

  GSettings* proxy_ = nullptr;
  GSettings* https_ = nullptr;
  GSettings* http_ = nullptr;
};

TEST_F(ProxySettings, NoProxyGivesNothing) {
  g_settings_set_string(proxy_, "mode", "none");
  // Looks for the one key rather than an empty dictionary, because the ignored hosts are read in
  // this mode too.
  EXPECT_FALSE(SystemProxy::Settings().contains("HTTPSEnable"));
  EXPECT_EQ(SystemProxy().Lookup(), std::vector<std::string>{"direct://"});
  EXPECT_TRUE(SystemProxy().Variables({}).empty());
}

TEST_F(ProxySettings, AManualProxyReachesTheEngine) {
  Manual("proxy1", 3128, "web1", 0);
  Ignore({"localhost", "*.local", "169.254/16"});
  base::Json dict = SystemProxy::Settings();
  // Compares the text, so the order of the entries counts as well: HTTPS, HTTP, then the
  // exceptions. HTTPPort is absent because web1's port is 0.
  EXPECT_EQ(dict.dump(), R"({"HTTPSEnable":1,"HTTPSProxy":"proxy1","HTTPSPort":3128,"HTTPEnable":1,"HTTPProxy":"web1",)"
                         R"("ExceptionsList":["localhost","*.local","169.254/16"]})");
  EXPECT_EQ(SystemProxy().Lookup(), std::vector<std::string>{"http://proxy1:3128"});
  EXPECT_EQ(SystemProxy().Variables({{"PATH", "/usr/bin"}, {"HTTPS_PROXY", ""}}),
            (appcore::Environment{{"HTTPS_PROXY", "http://proxy1:3128"},
                                  {"HTTP_PROXY", "http://web1:80"},
                                  {"NO_PROXY", "localhost,.local,169.254.0.0/16"},
                                  {"TOVANEL_PROXY_FROM", "macos"}}));
  // The app's own proxy variables win.
  EXPECT_TRUE(SystemProxy().Variables({{"http_proxy", "http://mine:8080"}}).empty());
}

TEST_F(ProxySettings, AnIPv6HTTPSProxyStaysTheHTTPSOne) {
  Manual("fd00::5", 3128, "web1", 0);
  Ignore({"localhost"});
  // The address gains brackets in the URL, so its own colons stay apart from the one before the
  // port, and web1 does not take its place.
  EXPECT_EQ(SystemProxy().Variables({}), (appcore::Environment{{"HTTPS_PROXY", "http://[fd00::5]:3128"},
                                                               {"HTTP_PROXY", "http://web1:80"},
                                                               {"NO_PROXY", "localhost"},
                                                               {"TOVANEL_PROXY_FROM", "macos"}}));
}

TEST_F(ProxySettings, AnIgnoredServiceGoesDirect) {
  Manual("proxy1", 3128, "", 0);
  Ignore({"cloud.tovanel.app"});
  EXPECT_EQ(SystemProxy().Lookup(), std::vector<std::string>{"direct://"});
  // Direct for the service, and no manual HTTP proxy: nothing at all.
  EXPECT_TRUE(SystemProxy().Variables({}).empty());
  // Same settings, another target: the ignored host no longer matches, so the resolver answers
  // with the proxy.
  SystemProxy other;
  other.target = "https://elsewhere.example/connect";
  auto vars = other.Variables({});
  EXPECT_EQ(vars["HTTPS_PROXY"], "http://proxy1:3128");
}

TEST_F(ProxySettings, OutsideGNOMEOnlyGIOsAnswerCounts) {
  // Another desktop's resolver doesn't follow GNOME's settings: what they
  // say is not handed on, and the engine never gets the HTTP proxy alone.
  Manual("proxy1", 3128, "web1", 0);
  Ignore({"cloud.tovanel.app"});
  SystemProxy elsewhere;
  // Set by hand so that the branch taken does not depend on the desktop the test runs on.
  elsewhere.desktopSettings = false;
  EXPECT_TRUE(elsewhere.Variables({}).empty()) << "direct for the service: nothing";
  elsewhere.target = "https://elsewhere.example/connect";
  // Only the resolver's answer is left: HTTP_PROXY and NO_PROXY would have come from the settings,
  // which are not read here.
  EXPECT_EQ(elsewhere.Variables({}), (appcore::Environment{{"HTTPS_PROXY", "http://proxy1:3128"},
                                                           {"TOVANEL_PROXY_FROM", "macos"}}));
  // Under GNOME the settings are the resolver's own.
  SystemProxy gnome;
  gnome.desktopSettings = true;
  // The service itself goes direct, so there is no HTTPS_PROXY, yet web1 and the ignored host are
  // passed on from the settings.
  EXPECT_EQ(gnome.Variables({}), (appcore::Environment{{"HTTP_PROXY", "http://web1:80"},
                                                       {"NO_PROXY", "cloud.tovanel.app"},
                                                       {"TOVANEL_PROXY_FROM", "macos"}}));
}

}  // namespace
}  // namespace tovanel::appengine
