/*
 * Drives the app's routes through a whole test site's handler and checks the answers, the log text
 * and the state file on disk; two plain tests at the end call the word and id helpers directly.
 * The fixture owns a temporary folder, a fake clock and a log buffer that the sites it builds
 * share. That lets a second site stand for the engine after a restart, and lets a test move time
 * by hand.
 */
#include "internal/mac/mac.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/admin/admin_test.h"
#include "internal/base/files.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::mac {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using admin::testing::Call;
using admin::testing::kAppKey;
using admin::testing::ParseBody;
using admin::testing::Req;


// Doubled braces are fmt's way to write a plain brace. The id goes in without JSON escaping, so it
// must hold no quote or backslash; it may be empty, which gives a check the engine drops.
std::string Check(std::string id, std::string state) {
  return fmt::format(R"({{"id":"{}","title":"T {}","state":"{}","message":"m"}})", id, id, state);
}

// The extra text goes in right after the list's closing bracket, so it has to start with its own
// comma.
std::string Report(const std::vector<std::string>& checks, std::string extra = "") {
  std::string list;
  for (const auto& c : checks) list += (list.empty() ? "" : ",") + c;
  return R"({"mac":"Studio Mac","app":"1.2","engine":"0.4.8","checks":[)" + list + "]" + extra + "}";
}

class MacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Build(site);
    h = site.Handler();
  }

  // Takes the site as a parameter so that a test can set up a second one on the same file, clock
  // and log.
  void Build(admin::testserver::Site& s) {
    s.mac->File = (dir / "data" / "mac.json").string();
    s.srv.clock = &clock;
    s.srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &clock);
  }

  // An empty key sends no X-Tovanel-App header at all. The default client is a loopback address,
  // so a test names key or client just when it wants something else.
  static httpd::ResponseRecorder Post(const httpd::Handler& h, std::string target, std::string body,
                                      std::string key = "", std::string client = "127.0.0.1:40000") {
    Req req{.Method = "POST", .Target = std::move(target), .Client = std::move(client),
            .Headers = {{"Content-Type", "application/json"}}, .Body = std::move(body)};
    if (!key.empty()) req.Headers.emplace_back("X-Tovanel-App", key);
    return Call(h, req);
  }

  // The order of these members matters: dir comes from tmp, mac refers into site, and site's
  // server holds a pointer to clock, so clock is declared earlier and destroyed later.
  testkit::TempDir tmp{"admin-mac"};
  fs::path dir = tmp.Dir();
  base::FakeClock clock;
  base::LogBuffer logs;
  admin::testserver::Site site;
  MacLink& mac = *site.mac;
  httpd::Handler h;
};

// The whole body is compared, so the order of keys counts too: the view's own keys come in the
// order MacNow adds them, while the words come sorted since they are held in a std::map.
TEST_F(MacTest, ViewBeforeAnything) {
  auto w = Call(h, Req{.Target = "/api/mac"});
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body(),
            "{\"house_from_mac\":false,\"report\":null,\"fresh\":false,\"attention\":[],"
            "\"phones\":{\"state\":\"no_key\",\"ok\":false,\"level\":\"warning\",\"title\":\"Phones from anywhere\","
            "\"summary\":\"Not registered yet\",\"message\":\"Phones can't reach this computer yet. Register this mixer "
            "with tovanel.app (Settings → tovanel.app) so links work from anywhere.\",\"fix\":\"#settings/cloud\"},"
            "\"console\":{\"state\":\"checking\",\"ok\":false,\"level\":\"info\",\"title\":\"Console\","
            "\"summary\":\"Checking\",\"message\":\"\",\"host\":\"\",\"addresses\":[],\"networks\":[]},\"words\":{\"band_files\":\"band files\",\"main_room\":\"Main room\","
            "\"setup_page\":\"Soundcheck\"}}\n");
}

// The fourth case sends the key without its first character, which fails on length before any
// bytes are compared.
TEST_F(MacTest, OnlyTheAppReportsWhileItHasAKey) {
  mac.AppKey = std::string(kAppKey);
  struct Case {
    std::string key, client;
    int status;
  } cases[] = {
      {std::string(kAppKey), "127.0.0.1:5000", 200},
      {std::string(kAppKey), "[::1]:5000", 200},
      {"", "127.0.0.1:5000", 403},
      {std::string(kAppKey.substr(1)), "127.0.0.1:5000", 403},
      {std::string(kAppKey), "127.0.0.2:5000", 200},  // 127/8 is loopback
  };
  for (const auto& c : cases) {
    auto w = Post(h, "/api/mac/report", Report({Check("wifi", "ok")}), c.key, c.client);
    EXPECT_EQ(w.Code(), c.status) << c.key << " " << c.client;
    if (c.status == 403) {
      EXPECT_EQ(w.Body(), "only the Tovanel app on this Mac reports its checks\n");
    }
  }
}

TEST_F(MacTest, WithoutAKeyAnyLoggedInRequestReports) {
  auto w = Post(h, "/api/mac/report", Report({Check("wifi", "ok")}));
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(ParseBody(w)["report"]["mac"], "Studio Mac");
}

TEST_F(MacTest, ChecksAreFilteredAndCapped) {
  // Three checks that get dropped: an unknown state, an empty id and no id. They stand first to
  // show that they take none of the 20 places; if they did, the last one kept would be c16 instead
  // of c19.
  std::vector<std::string> checks = {Check("bad", "error"), Check("", "ok"), R"({"title":"no id","state":"ok"})"};
  for (int i = 0; i < 25; ++i) checks.push_back(Check("c" + std::to_string(i), i % 2 ? "info" : "ok"));
  auto j = ParseBody(Post(h, "/api/mac/report", Report(checks, R"(,"received":"2001-01-01T00:00:00Z")")));
  ASSERT_EQ(j["report"]["checks"].size(), 20u);
  EXPECT_EQ(j["report"]["checks"][0]["id"], "c0");
  EXPECT_EQ(j["report"]["checks"][19]["id"], "c19");
  EXPECT_EQ(j["report"]["received"], "2026-01-01T00:00:00Z") << "the engine sets the arrival time";
  EXPECT_FALSE(j["report"]["checks"][0].contains("headline")) << "empty optional texts are left out";

  // A report left without checks is still stored.
  j = ParseBody(Post(h, "/api/mac/report", Report({Check("x", "broken")})));
  EXPECT_EQ(j["report"]["checks"], base::Json::array());
  EXPECT_EQ(Post(h, "/api/mac/report", "{").Code(), 400);
  EXPECT_EQ(Post(h, "/api/mac/report", R"({"checks":5})").Code(), 400);
}

TEST_F(MacTest, FreshForLessThan180Seconds) {
  Post(h, "/api/mac/report",
       Report({Check("wifi", "warning"), Check("disk", "ok"),
               R"({"id":"mic","title":"Mic","state":"problem","message":"m","fix":"Allow it"})"}));
  clock.Advance(std::chrono::seconds(179));
  auto j = ParseBody(Call(h, Req{.Target = "/api/mac"}));
  EXPECT_EQ(j["fresh"], true);
  ASSERT_EQ(j["attention"].size(), 2u);
  EXPECT_EQ(j["attention"][0]["id"], "wifi");
  EXPECT_EQ(j["attention"][1]["fix"], "Allow it");
  // 179 + 1 makes 180 seconds, and the age must be below 180, so the report stops being fresh
  // exactly here.
  clock.Advance(std::chrono::seconds(1));
  j = ParseBody(Call(h, Req{.Target = "/api/mac"}));
  EXPECT_EQ(j["fresh"], false);
  EXPECT_EQ(j["attention"], base::Json::array());
  EXPECT_EQ(j["report"]["mac"], "Studio Mac") << "a stale report is still shown";
}

TEST_F(MacTest, TheSelfCheckIsLoggedWhenItsAttentionChanges) {
  auto count = [&] {
    auto text = logs.Text();
    size_t n = 0;
    for (size_t p = text.find("the Mac's self check"); p != std::string::npos; p = text.find("the Mac's self check", p + 1)) ++n;
    return n;
  };
  Post(h, "/api/mac/report", Report({Check("wifi", "warning"), Check("mic", "problem")}));
  EXPECT_EQ(count(), 1u);
  EXPECT_THAT(logs.Text(), HasSubstr("mac=\"Studio Mac\" attention=wifi,mic"));
  // Both states change, but the ids in attention are "wifi,mic" before and after.
  Post(h, "/api/mac/report", Report({Check("wifi", "problem"), Check("disk", "ok"), Check("mic", "warning")}));
  EXPECT_EQ(count(), 1u) << "the same ids need no second line";
  Post(h, "/api/mac/report", Report({Check("wifi", "ok")}));
  EXPECT_EQ(count(), 2u);
}

TEST_F(MacTest, HouseMusicFromTheMacSurvivesARestart) {
  auto w = Post(h, "/api/mac/house", R"({"on":true})");
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(ParseBody(w)["house_from_mac"], true);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: house music from the Mac\" on=true remote=127.0.0.1:40000"));
  auto file = base::ReadFile(mac.File);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "{\n  \"house_from_mac\": true\n}");
  EXPECT_EQ(fs::status(mac.File).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // Stored so that the null report at the end shows that reports do not outlive the process.
  Post(h, "/api/mac/report", Report({Check("wifi", "ok")}));

  admin::testserver::Site next;  // the engine after a restart
  Build(next);
  auto nh = next.Handler();
  auto j = ParseBody(Call(nh, Req{.Target = "/api/mac"}));
  EXPECT_EQ(j["house_from_mac"], true);
  EXPECT_EQ(j["report"], nullptr);
}

// Each wanted text stops at the report key, so a prefix match proves both which plan fields are
// there and that they stand between house_from_mac and report.
TEST_F(MacTest, TheViewCarriesTheHouseMusicPlan) {
  struct Case {
    std::string name;
    bool fromMac;
    std::optional<MacLink::HouseState> plan;  // none: the plan fails
    std::string want;                            // the view's keys before "report"
  };
  const std::vector<Case> cases = {
      {"no plan", true, std::nullopt, R"({"house_from_mac":true,"report")"},
      {"the Mac's music, ready", true, MacLink::HouseState{"USB 1–2", true},
       R"({"house_from_mac":true,"mac_house_ready":true,"mac_house_usb":"USB 1–2","report")"},
      {"the Mac's music, to set up", true, MacLink::HouseState{"USB 1–2", false},
       R"({"house_from_mac":true,"mac_house_ready":false,"mac_house_usb":"USB 1–2","report")"},
      {"house music from elsewhere", false, MacLink::HouseState{"USB 1–2", true},
       R"({"house_from_mac":false,"mac_house_usb":"USB 1–2","report")"},
  };
  for (const Case& c : cases) {
    // A base::Error is true on failure, so ASSERT_FALSE means the write went through.
    ASSERT_FALSE(mac.SetMacHouse(c.fromMac));
    mac.House = [&c]() -> base::Result<MacLink::HouseState> {
      if (!c.plan) return std::unexpected(base::NewError("no free channel"));
      return *c.plan;
    };
    auto w = Call(h, Req{.Target = "/api/mac"});
    EXPECT_EQ(w.Code(), 200) << c.name;
    EXPECT_EQ(w.Body().substr(0, c.want.size()), c.want) << c.name;
  }
  // The function refers to an element of cases, which ends with this body while the site lives on
  // until the fixture is destroyed.
  mac.House = nullptr;
}

TEST_F(MacTest, AStateFileThatCannotBeWrittenKeepsTheFlagInMemory) {
  fs::create_directories(dir);
  // A plain file takes the folder's name, so making the folder fails before mac.json can be
  // written.
  ASSERT_FALSE(base::WriteFileAtomic((dir / "data").string(), "a file where the folder should be", 0644));
  auto w = Post(h, "/api/mac/house", R"({"on":true})");
  EXPECT_EQ(w.Code(), 500);
  auto j = ParseBody(w);
  EXPECT_TRUE(j.contains("error"));
  EXPECT_FALSE(j.contains("ok"));
  EXPECT_EQ(ParseBody(Call(h, Req{.Target = "/api/mac"}))["house_from_mac"], true);
}

TEST_F(MacTest, AMalformedStateFileReadsAsOff) {
  fs::create_directories(dir / "data");
  // Written before the first view, since the state file is read once and a later change would go
  // unseen.
  ASSERT_FALSE(base::WriteFileAtomic(mac.File, "{not json", 0644));
  EXPECT_EQ(ParseBody(Call(h, Req{.Target = "/api/mac"}))["house_from_mac"], false);
}

TEST_F(MacTest, APlanningSessionUsesTheLiveState) {
  Post(h, "/api/mac/house", R"({"on":true})");
  // Built from the live site; reads and changes through either handler must meet in one link and
  // its one file.
  admin::testserver::Site session(site);
  auto sh = session.SessionHandler();
  EXPECT_EQ(ParseBody(Call(sh, Req{.Target = "/api/mac"}))["house_from_mac"], true);
  // A change through the session is the live server's.
  ASSERT_EQ(Post(sh, "/api/mac/house", R"({"on":false})").Code(), 200);
  EXPECT_EQ(ParseBody(Call(h, Req{.Target = "/api/mac"}))["house_from_mac"], false);
  auto file = base::ReadFile(mac.File);
  ASSERT_TRUE(file);
  EXPECT_EQ(*file, "{\n  \"house_from_mac\": false\n}") << "the live state file";
}

TEST(MacWords, ByEdition) {
  EXPECT_EQ(MacWords("church").at("setup_page"), "Before the service");
  EXPECT_EQ(MacWords("church").at("band_files"), "saved setups");
  EXPECT_EQ(MacWords("church").at("main_room"), "Sanctuary");
  for (std::string e : {"venue", "theater", "festival"}) EXPECT_EQ(MacWords(e).at("main_room"), "House") << e;
  // An edition outside the named ones, an empty one included, falls through to the standard words.
  for (std::string e : {"standard", "events", ""}) EXPECT_EQ(MacWords(e).at("main_room"), "Main room") << e;
}

// Skipped checks leave no stray comma: a is dropped, and b starts the text without one.
TEST(MacAttention, IdsInReportOrder) {
  MacReport r;
  r.Checks = {{.ID = "a", .State = "ok"}, {.ID = "b", .State = "problem"}, {.ID = "c", .State = "warning"}};
  EXPECT_EQ(AttentionIDs(&r), "b,c");
  EXPECT_EQ(AttentionIDs(nullptr), "");
}

}  // namespace
}  // namespace tovanel::mac
