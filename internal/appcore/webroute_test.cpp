// Where the engine's pages open: routes, the remembered page, zoom steps,
// the menu commands and the open plan, as tables of cases.

#include "internal/appcore/webroute.h"

#include <gtest/gtest.h>

#include <map>

#include "internal/appcore/url.h"

namespace tovanel::appcore {
namespace {

// A store of the test's own; a value of another type reads as none, as in
// the user defaults.
class MemoryStore : public SettingsStore {
 public:
  // std::less<> lets find take a string_view without building a string first.
  std::map<std::string, std::variant<bool, std::string>, std::less<>> values;
  std::optional<bool> Bool(std::string_view key) const override {
    auto it = values.find(key);
    // A missing key and a value of the other type both give none, so callers fall back to their
    // defaults.
    if (it == values.end() || !std::holds_alternative<bool>(it->second)) return std::nullopt;
    return std::get<bool>(it->second);
  }
  std::optional<std::string> String(std::string_view key) const override {
    auto it = values.find(key);
    if (it == values.end() || !std::holds_alternative<std::string>(it->second)) return std::nullopt;
    return std::get<std::string>(it->second);
  }
  base::Error SetBool(std::string_view key, bool v) override {
    // Assigning replaces the value whatever type it held, so a bool can take the place of a
    // string.
    values[std::string(key)] = v;
    return {};
  }
  base::Error SetString(std::string_view key, std::string_view v) override {
    values[std::string(key)] = std::string(v);
    return {};
  }
};

// Shared by the tests below; with port 8089, a URL that names no port counts as port 80 and isn't
// the engine's.
const WebRouter kRouter{.port = 8089};

TEST(WebRouter, RoutesEachKindOfURL) {
  struct Case {
    const char* url;
    WebRoute want;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8089/", WebRoute::kStay},
      {"http://127.0.0.1:8089/#settings/privacy", WebRoute::kStay},
      {"http://127.0.0.1:8089/power.html?x=1", WebRoute::kStay},
      {"HTTP://127.0.0.1:8089/", WebRoute::kStay},
      {"http://127.0.0.1/", WebRoute::kBlock},           // port 80: another service here
      {"http://sam@127.0.0.1:8089/", WebRoute::kBlock},  // a login is never the engine's page
      {"http://sam:pw@127.0.0.1:8089/", WebRoute::kBlock},
      {"https://127.0.0.1:8089/", WebRoute::kBlock},
      {"http://localhost:8089/", WebRoute::kBlock},
      {"http://foo.localhost/", WebRoute::kBlock},
      {"http://[::1]:8089/", WebRoute::kBlock},
      {"http://0.0.0.0:8089/", WebRoute::kBlock},
      {"http://127.0.0.2:8089/", WebRoute::kBlock},
      {"http://169.254.10.1/", WebRoute::kBlock},
      {"http://127.0.0.1:9000/", WebRoute::kBlock},
      {"https://example.org/help", WebRoute::kBrowser},
      {"http://wing.local/", WebRoute::kBrowser},
      {"http://192.168.1.20/", WebRoute::kBrowser},
      {"about:blank", WebRoute::kStay},
      {"ABOUT:Blank", WebRoute::kStay},
      {"about:srcdoc", WebRoute::kStay},
      {"about:config", WebRoute::kBlock},
      {"blob:http://127.0.0.1:8089/8c3a-11", WebRoute::kStay},
      {"blob:http://127.0.0.1:9000/8c3a-11", WebRoute::kBlock},
      {"blob:https://example.org/8c3a-11", WebRoute::kBlock},
      {"blob:nonsense", WebRoute::kBlock},
      {"mailto:foh@example.org", WebRoute::kSystem},
      {"tel:+15551234", WebRoute::kSystem},
      {"sms:+15551234", WebRoute::kSystem},
      {"file:///etc/passwd", WebRoute::kBlock},
      {"data:text/html,hi", WebRoute::kBlock},
      {"javascript:alert(1)", WebRoute::kBlock},
      {"no scheme at all", WebRoute::kBlock},
      {"", WebRoute::kBlock},
  };
  for (const auto& c : cases) EXPECT_EQ(kRouter.Route(c.url), c.want) << c.url;
  EXPECT_EQ(kRouter.RouteWindow(std::nullopt), WebRoute::kStay);
  // An empty URL stays only when a new window is asked for; Route itself blocks it, as the last
  // row shows.
  EXPECT_EQ(kRouter.RouteWindow(""), WebRoute::kStay);
  // Any URL that isn't empty gets the same answer as from Route.
  EXPECT_EQ(kRouter.RouteWindow("file:///tmp/x"), WebRoute::kBlock);
  EXPECT_EQ(kRouter.Origin(), "http://127.0.0.1:8089");
}

TEST(WebRouter, LocalHosts) {
  for (const char* h : {"localhost", "a.localhost", "127.0.0.1", "127.9.9.9", "::1", "[::1]", "0.0.0.0", "169.254.1.1"})
    EXPECT_TRUE(WebRouter::Local(h)) << h;
  // "localhost.example.org" is here because ".localhost" counts only at the end of a name, and
  // private addresses because they belong to other machines.
  for (const char* h : {"wing.local", "example.org", "192.168.1.20", "10.0.0.1", "localhost.example.org"})
    EXPECT_FALSE(WebRouter::Local(h)) << h;
}

TEST(WindowMemory, RemembersOnlyTheRootPagesView) {
  MemoryStore store;
  WindowMemory m(&store);
  // Nothing stored: the root.
  EXPECT_EQ(m.LastPage(kRouter), "http://127.0.0.1:8089/");
  // Page cuts the URL down to "#settings/privacy" before it is stored; the origin is added again
  // on reading.
  m.Remember("http://127.0.0.1:8089/#settings/privacy", kRouter);
  EXPECT_EQ(store.String(WindowMemory::kPageKey), "#settings/privacy");
  EXPECT_EQ(m.LastPage(kRouter), "http://127.0.0.1:8089/#settings/privacy");
  // Another path of the engine, or another site, leaves the view alone.
  m.Remember("http://127.0.0.1:8089/power.html#x", kRouter);
  // Page gives none for both of these URLs, so Remember writes nothing and the earlier view
  // survives.
  m.Remember("https://example.org/#y", kRouter);
  EXPECT_EQ(m.LastPage(kRouter), "http://127.0.0.1:8089/#settings/privacy");
  // Only the fragment is kept, so a new port keeps the view.
  EXPECT_EQ(m.LastPage(WebRouter{.port = 9090}), "http://127.0.0.1:9090/#settings/privacy");
  // The root without a fragment is remembered as the root.
  m.Remember("http://127.0.0.1:8089", kRouter);
  // The root is stored as "", not skipped, or the old "#settings/privacy" would come back on the
  // next LastPage.
  EXPECT_EQ(store.String(WindowMemory::kPageKey), "");
  EXPECT_EQ(m.LastPage(kRouter), "http://127.0.0.1:8089/");
}

TEST(WindowMemory, PageOfEachURL) {
  struct Case {
    const char* url;
    std::optional<std::string> want;
  };
  // The query is dropped and doesn't stop a match: "/?edition=church#rack" gives "#rack". An empty
  // fragment counts as the root, while another path or port gives none.
  const Case cases[] = {
      {"http://127.0.0.1:8089/", ""},
      {"http://127.0.0.1:8089", ""},
      {"http://127.0.0.1:8089/#", ""},
      {"http://127.0.0.1:8089/?edition=church#rack", "#rack"},
      {"http://127.0.0.1:8089/setup.html", std::nullopt},
      {"http://127.0.0.1:9000/#rack", std::nullopt},
      {"about:blank", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(WindowMemory::Page(c.url, kRouter), c.want) << c.url;
}

TEST(WindowMemory, StoredValuesThatLeadNowhereGiveTheRoot) {
  // The bool reads as none through String, and the text lacks the leading "#" that LastPage asks
  // for.
  for (std::variant<bool, std::string> stored :
       {std::variant<bool, std::string>(true), std::variant<bool, std::string>("settings/privacy")}) {
    MemoryStore store;
    // Written straight into the map, since Remember stores only "" or a text that starts with "#".
    store.values[std::string(WindowMemory::kPageKey)] = stored;
    EXPECT_EQ(WindowMemory(&store).LastPage(kRouter), "http://127.0.0.1:8089/");
  }
}

TEST(WindowMemory, OwnWindowChoice) {
  MemoryStore store;
  WindowMemory m(&store);
  // With nothing stored, the choice is on.
  EXPECT_TRUE(m.OpenInWindow());
  // SetOpenInWindow writes only bools, so the wrong type has to be put in by hand.
  store.values[std::string(WindowMemory::kSettingKey)] = std::string("no");
  EXPECT_TRUE(m.OpenInWindow());  // not a truth value
  m.SetOpenInWindow(false);
  EXPECT_FALSE(m.OpenInWindow());
  EXPECT_EQ(WindowMemory::kSettingLabel, "Open Tovanel in its own window");
}

TEST(PageZoom, Steps) {
  struct Case {
    double from, bigger, smaller;
  };
  // 0.999 lies within the margin of 1.0, so it steps to 1.1 and 0.9 just as 1.0 does. Between
  // steps, 0.7 goes to its neighbours 0.75 and 0.67. Outside the range both directions lead to the
  // nearest end: 5.0 gives 3.0 twice, 0.1 gives 0.5 twice.
  const Case cases[] = {
      {1.0, 1.1, 0.9}, {0.999, 1.1, 0.9}, {3.0, 3.0, 2.5}, {0.5, 0.67, 0.5}, {0.7, 0.75, 0.67}, {1.1, 1.25, 1.0},
      {5.0, 3.0, 3.0}, {0.1, 0.5, 0.5},
  };
  for (const auto& c : cases) {
    // DOUBLE_EQ allows for tiny rounding differences, though the steps come back straight from the
    // table.
    EXPECT_DOUBLE_EQ(PageZoom::Bigger(c.from), c.bigger) << c.from;
    EXPECT_DOUBLE_EQ(PageZoom::Smaller(c.from), c.smaller) << c.from;
  }
  EXPECT_EQ(PageZoom::Steps().size(), 13u);
}

TEST(WebCommand, Table) {
  std::string titles;
  for (const auto& c : WebCommands()) {
    // Each row becomes "name=title|key|menu;", with S for shift and C for control after the key. A
    // dash means no key for openInBrowser, but for zoomOut it is the key itself.
    titles += std::string(c.name) + "=" + std::string(c.title) + "|" + (c.key ? std::string(1, *c.key) : "-") +
              (c.shift ? "S" : "") + (c.control ? "C" : "") + "|" + std::string(c.menu) + ";";
    EXPECT_EQ(WebCommandNamed(c.name), c.command);
    // Compares addresses, not contents: c refers to the table's own row, so a row out of the
    // enum's order fails here.
    EXPECT_EQ(&Info(c.command), &c);
  }
  EXPECT_EQ(titles,
            "back=Back|[|History;forward=Forward|]|History;reload=Reload Page|r|View;actualSize=Actual Size|0|View;"
            "zoomIn=Zoom In|+|View;zoomOut=Zoom Out|-|View;fullScreen=Toggle Full Screen|fC|View;"
            "print=Print\u2026|p|File;find=Find\u2026|f|Edit;findNext=Find Next|g|Edit;"
            "findPrevious=Find Previous|gS|Edit;openInBrowser=Open in Browser|-|File;");
  // Names must match exactly; there is no match by prefix.
  EXPECT_EQ(WebCommandNamed("print..."), std::nullopt);
}

TEST(AppWindowPlan, Targets) {
  using K = OpenTarget::Kind;
  struct Case {
    OpenRequest request;
    bool own;
    OpenTarget want;
  };
  const std::string page = "http://127.0.0.1:8089/#power";
  // The own window takes only the engine's pages, so example.org goes to the browser even with the
  // choice on. A last-used request carries no URL: the browser gets the root page, the window an
  // empty URL.
  const Case cases[] = {
      {OpenRequest::Page(page), false, {K::kBrowser, page}},
      {OpenRequest::Page(page), true, {K::kWindowAt, page}},
      {OpenRequest::Page("https://example.org/"), true, {K::kBrowser, "https://example.org/"}},
      {OpenRequest::LastUsed(), false, {K::kBrowser, "http://127.0.0.1:8089/"}},
      {OpenRequest::LastUsed(), true, {K::kWindow, ""}},
  };
  // The comparison covers both kind and URL, so a right kind with a wrong page fails too.
  for (const auto& c : cases) EXPECT_EQ(AppWindowPlan::Target(c.request, c.own, kRouter), c.want) << c.request.url;
  EXPECT_FALSE(AppWindowPlan::ShowsInDock(0));
  EXPECT_TRUE(AppWindowPlan::ShowsInDock(2));
}

TEST(URL, Parts) {
  // Scheme and host come back in lower case while the user name keeps its capitals. WebRouter
  // relies on this, as it compares both with lower-case texts.
  auto u = URL::Parse("HTTP://Sam:pw@Example.ORG:8080/a/b?q=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->user, "Sam");
  EXPECT_EQ(u->password, "pw");
  EXPECT_EQ(u->host, "example.org");
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->path, "/a/b");
  EXPECT_EQ(u->query, "q=1");
  EXPECT_EQ(u->fragment, "frag");
  // The brackets are taken off an IPv6 host.
  EXPECT_EQ(URL::Parse("http://[::1]:80/")->host, "::1");
  // A port too large to be one makes the whole URL fail to parse, so Route would block it.
  EXPECT_FALSE(URL::Parse("http://x:99999999/"));
  EXPECT_FALSE(URL::Parse("/relative"));
}

}  // namespace
}  // namespace tovanel::appcore
