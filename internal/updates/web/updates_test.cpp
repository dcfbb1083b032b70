/*
 * Drives the update and Mac app routes through a whole test server and checks the answers, the
 * manager's stored state and the log text. Rig joins a ManagerSetup (fake feed, clock and manager)
 * to a server site that borrows that manager; a test first sets the manager's version, mode and
 * hooks, publishes a feed, then sends requests with Page or App. App carries the app key and Page
 * doesn't, which is how the two kinds of caller are told apart. Many tests are tables: some build
 * a new Rig for each row, others keep one Rig so that a row starts from the state the row before
 * left. Later tests skip the routes in places and ask the Updater directly what holds an install
 * back.
 */
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/admin/admin_test.h"
#include "internal/base/files.h"
#include "internal/cloud/registry.h"
#include "internal/serviceplan/store.h"
#include "internal/telemetry/client.h"
#include "internal/telemetry/fakecloud_test.h"
#include "internal/updates/manager_fixture_test.h"

namespace tovanel::updates::web {
namespace {

namespace kit = admin::kit;
using ::testing::HasSubstr;
using admin::testing::Call;
using admin::testing::kAppKey;
using admin::testing::ParseBody;
using admin::testing::Req;
using holds::PlannedShow;
using holds::Updater;
using updates::testing::ManagerSetup;

// The exact sentences a confirmation must list when the manager's mode is "deb". The "mac-app"
// mode adds one more, see FiveDrops.
const std::vector<std::string> kFourDrops = {
    "GO, cues and fades pause for about a minute, and so does the Stream Deck.",
    "Phones and tablets lose Tovanel for about a minute, then reconnect by themselves.",
    "WING Edit and other apps lose the console for a moment, then reconnect.",
    "The WING itself keeps mixing: no sound stops."};

std::vector<std::string> FiveDrops() {
  // Works on a copy, so the shared list keeps its four lines for the other tests.
  auto d = kFourDrops;
  d.emplace_back("Tovanel for Mac quits and opens again by itself.");
  return d;
}

// A registration in dir as the registry keeps one: its identity and its key.
void Register(const std::string& dir) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  // A fatal assertion leaves this function alone; the calling test goes on, and would then find no
  // registration in dir.
  ASSERT_NE(key, nullptr);
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  // BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the text has to be copied
  // before BIO_free releases it.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(b);
  EVP_PKEY_free(key);
  updates::testing::WriteText(dir + "/key.pem", pem);
  updates::testing::WriteText(dir + "/identity.json",
                              R"({"mixer":"m1","name":"FOH","org":"o1","org_name":"Church","rig":"r1"})");
}

// A server with an update manager on a fake feed and clock; the manager's
// version and mode, and what blocks an install, set by each test.
struct Rig {
  Rig() {
    // Gives the server the key that App sends in its header; without a match the Mac routes answer
    // 403.
    site.srv.AppKey = std::string(kAppKey);
    // Server, log and manager setup share one fake clock, so times that a request records can be
    // compared with u.clock.Now() in the tests.
    site.srv.clock = &u.clock;
    site.srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output(), &u.clock);
    upd.Manager = m;
    // The banner has its own link to the manager, separate from upd.Manager, and both must point
    // to the same one for the banner to match the update view.
    site.banners->Updates = m;
    h = site.Handler();
  }

  // An alpha build on an install that updates itself, whose beta and
  // stable feed offers stable.
  void Alpha(const std::string& mode, const std::string& stable = "0.4.8") {
    // The eight digits are read as the build date, 2026-03-01, and the version sorts below a
    // release 0.5.0 but above the 0.4.8 offered by default.
    m->Current = "0.5.0-alpha.20260301";
    m->Mode = mode;
    u.InstallUnit();
    u.feed.Publish(u.feed.Feed(stable));
    // Stands in for the real backup and ignores its argument, so no archive is written;
    // RollBackAnswers looks for this very path in the answer.
    m->Backup = [](std::string_view) -> base::Result<std::string> { return std::string("/data/backups/x.zip"); };
  }

  // The feed offers version, and the manager has read it.
  void Offer(const std::string& version = "0.4.9") {
    u.feed.Publish(u.feed.Feed(version));
    // The check reads the feed at once, so a test can ask for the install right after Offer. A
    // failure ends Offer but not the test that called it.
    ASSERT_FALSE(m->Check({}));
  }
  // The update page's first try at Update now.
  base::Json AskToInstall() { return ParseBody(Page("POST", "/api/updates/install", R"({"confirm":false})")); }

  // The defaults describe the Mac app itself: the right key, sent from this computer.
  // TheAppsRoutesAnswerOnlyTheApp replaces the key or the client to see each of them refused.
  httpd::ResponseRecorder App(std::string method, std::string target, std::string body = "",
                              std::string key = std::string(kAppKey), std::string client = "127.0.0.1:40000") {
    Req req{.Method = std::move(method),
            .Target = std::move(target),
            .Client = std::move(client),
            .Headers = {{"Content-Type", "application/json"}},
            .Body = std::move(body)};
    // An empty key leaves the header out altogether instead of sending it blank; Page relies on
    // this to look like a browser.
    if (!key.empty()) req.Headers.emplace_back("X-Tovanel-App", key);
    return Call(h, req);
  }
  httpd::ResponseRecorder Page(std::string method, std::string target, std::string body = "") {
    return App(std::move(method), std::move(target), std::move(body), "");
  }

  // Declared first because m is made from u.m, and upd in turn refers into site. Members go away
  // in the reverse order, so the handler and the server are gone before the manager they use.
  ManagerSetup u;
  base::LogBuffer logs;
  // The setup owns the manager; the server only borrows it.
  std::shared_ptr<updates::Manager> m{u.m.get(), [](updates::Manager*) {}};
  admin::testserver::Site site;
  // A reference, so a hook or store a test sets on upd is seen by the server at once.
  Updater& upd = *site.updates;
  httpd::Handler h;
};

// A block whose time is empty. The tests compare its JSON as text and expect just code and text,
// so an empty time must not appear as a key.
const std::vector<updates::Block> kLive = {{.Code = "live", .Text = "\"Sunday\" is running", .At = {}}};

TEST(UpdatesOff, EveryRouteWithoutAManager) {
  admin::testserver::Site site;
  site.srv.AppKey = std::string(kAppKey);
  auto h = site.Handler();
  // Without a manager the page routes answer 200 with enabled false. The app's check and roll-back
  // test for the app and the manager in one condition and so answer 403 even to the app, while its
  // install passes the app test first and then gives the page's answer. A result report is dropped
  // with an empty 200.
  struct Case {
    std::string method, target, body;
    bool app;
    int status;
    std::string want;
  } cases[] = {
      {"GET", "/api/updates", "", false, 200, R"({"enabled":false})"},
      {"POST", "/api/updates/rollback", "{}", false, 200, R"({"enabled":false})"},
      {"POST", "/api/updates/check", "{}", false, 200, R"({"enabled":false})"},
      {"POST", "/api/updates/settings", R"({"auto":false})", false, 200, R"({"enabled":false})"},
      {"POST", "/api/updates/install", R"({"confirm":true})", false, 200, R"({"enabled":false})"},
      {"POST", "/api/mac/update/rollback", "{}", true, 403, R"({"error":"only Tovanel for Mac asks this"})"},
      {"GET", "/api/mac/update", "", true, 200, R"({"install":null})"},
      {"POST", "/api/mac/update/result", R"({"version":"1.0.0","state":"failed"})", true, 200, ""},
      {"POST", "/api/mac/update/check", "{}", true, 403, R"({"error":"only Tovanel for Mac asks this"})"},
      {"POST", "/api/mac/update/install", "{}", true, 200, R"({"enabled":false})"},
      {"GET", "/api/mac/beta", "", true, 200,
       R"({"show":false,"registered":false,"channel":"stable","version":"","alpha":false,"alpha_built":""})"},
      {"GET", "/api/mac/privacy", "", true, 200, R"({"enabled":false,"asked":false,"on":false})"},
      {"POST", "/api/mac/privacy", R"({"on":true})", true, 404,
       "install counts and error reports aren't available in this copy of Tovanel\n"},
  };
  for (const auto& c : cases) {
    Req req{.Method = c.method, .Target = c.target, .Headers = {{"Content-Type", "application/json"}}, .Body = c.body};
    if (c.app) req.Headers.emplace_back("X-Tovanel-App", std::string(kAppKey));
    auto w = Call(h, req);
    EXPECT_EQ(w.Code(), c.status) << c.target;
    std::string body = w.Body();
    // JSON answers end in a line feed that the table leaves out. The plain-text 404 doesn't begin
    // with a brace, so its line feed stays and is part of the expected text.
    if (!body.empty() && body.back() == '\n' && body.front() == '{') body.pop_back();
    EXPECT_EQ(body, c.want) << c.target;
  }
  EXPECT_FALSE(site.banners->AlphaBanner());
}

TEST(Updates, TheAppsRoutesAnswerOnlyTheApp) {
  // The Rig has a manager on purpose: the check and roll-back routes also answer 403 when there is
  // none, which would hide whether the caller was really refused for not being the app.
  Rig t;
  struct Case {
    std::string method, target;
    std::string error = "only Tovanel for Mac asks this";
  } cases[] = {
      {"GET", "/api/mac/update"},           {"POST", "/api/mac/update/result", "only Tovanel for Mac reports this"},
      {"POST", "/api/mac/update/check"},    {"POST", "/api/mac/update/install"},
      {"POST", "/api/mac/update/rollback"}, {"GET", "/api/mac/beta"},
      {"POST", "/api/mac/beta/preview"},    {"POST", "/api/mac/beta/report"},
  };
  // Key and origin are both required: no key, a key short of its first character, and the right
  // key sent from another computer are each refused.
  struct Who {
    const char* name;
    std::string key, client;
  } who[] = {{"no key", "", "127.0.0.1:40000"},
             {"wrong key", std::string(kAppKey.substr(1)), "127.0.0.1:40000"},
             {"from elsewhere", std::string(kAppKey), "192.168.1.30:40000"}};
  for (const auto& c : cases) {
    for (const auto& ww : who) {
      // The body is "{}" for each route, which the report routes would find incomplete; the 403
      // shows that the caller is judged before the body is read.
      auto w = t.App(c.method, c.target, "{}", ww.key, ww.client);
      EXPECT_EQ(w.Code(), 403) << c.target << " " << ww.name;
      EXPECT_EQ(ParseBody(w)["error"], c.error) << c.target << " " << ww.name;
    }
  }
}

// One Rig serves all rows, since a question that isn't confirmed leaves no install behind to
// disturb the next row. Editions without a word of their own, such as theater and venue, fall back
// to "show".
TEST(Updates, RollBackAsksFirstInTheEditionsWords) {
  Rig t;
  struct Case {
    const char* edition;
    const char* mode;
    std::string title;
    std::vector<std::string> drops;
  } cases[] = {
      {"standard", "deb", "Go back during the show?", kFourDrops},
      {"theater", "deb", "Go back during the show?", kFourDrops},
      {"venue", "deb", "Go back during the show?", kFourDrops},
      {"festival", "deb", "Go back during the stage day?", kFourDrops},
      {"church", "mac-app", "Go back during the service?", FiveDrops()},
      {"events", "mac-app", "Go back during the event?", FiveDrops()},
  };
  for (const auto& c : cases) {
    t.site.settings->ChooseEdition(c.edition);
    t.Alpha(c.mode);
    // Set after Alpha and without confirm, so RollBack returns ErrConfirm and the route turns it
    // into the 409 question instead of an error.
    t.m->Blocks = [](base::Time) { return kLive; };
    auto w = t.Page("POST", "/api/updates/rollback", R"({"confirm":false})");
    ASSERT_EQ(w.Code(), 409) << c.edition << w.Body();
    auto j = ParseBody(w);
    EXPECT_EQ(j["ask"], true);
    EXPECT_EQ(j["title"], c.title) << c.edition;
    // The list follows the mode, not the edition: four lines for "deb", five for "mac-app", where
    // the app itself restarts too.
    EXPECT_EQ(j["drops"].get<std::vector<std::string>>(), c.drops) << c.edition;
    EXPECT_EQ(j["phones"], 0);
    EXPECT_EQ(j["blocks"].dump(), R"([{"code":"live","text":"\"Sunday\" is running"}])");
    // Asking changed nothing.
    EXPECT_FALSE(t.m->Snapshot().Install);
  }
}

TEST(Updates, RollBackAnswers) {
  struct Case {
    const char* name;
    // Runs on a new Rig for each row, and may override what Alpha set, as "not alpha" does with
    // the version.
    std::function<void(Rig&)> setup;
    std::string body;
    bool app = false;
    int status;
    std::string want;  // the error, or the version gone back to
  } cases[] = {
      {"confirmed while a service runs", [](Rig& t) { t.Alpha("deb"); }, R"({"confirm":true})", false, 200, "0.4.8"},
      {"nothing in the way", [](Rig& t) { t.Alpha("mac-app"); }, R"({"confirm":false})", true, 200, "0.4.8"},
      {"not alpha",
       [](Rig& t) {
         t.Alpha("deb");
         // Comes after Alpha, which would otherwise put the alpha version back. With 0.4.9
         // running, RollBack ends in ErrNotAlpha, the one error this route answers with 403
         // instead of 422.
         t.m->Current = "0.4.9";
       },
       "{}", false, 403, "rolling back is for alpha testers, on an install that updates itself"},
      {"by hand", [](Rig& t) { t.Alpha(""); }, "{}", true, 403,
       "rolling back is for alpha testers, on an install that updates itself"},
      {"feed down",
       [](Rig& t) {
         t.Alpha("deb");
         // Has to follow Alpha, whose Publish serves a good feed at the same path; the later
         // answer is the one the manager gets.
         t.u.feed.Server().Serve("/latest.json", updates::testing::Answer{503, "Service Unavailable", {}, ""});
       },
       "{}", false, 422, "couldn't read the beta and stable feed: "},
      {"nothing older", [](Rig& t) { t.Alpha("deb", "0.5.0"); }, "{}", false, 422,
       "0.5.0-alpha.20260301 is already the newest beta or stable build, or older: there's nothing to go back to"},
  };
  for (const auto& c : cases) {
    Rig t;
    c.setup(t);
    // A confirmed row also gets a live block, so its 200 proves that confirm overrides the block.
    // The unconfirmed rows run with nothing in the way and must not be asked.
    if (c.body.find("true") != std::string::npos) t.m->Blocks = [](base::Time) { return kLive; };
    // The app's route hands over to the page's once the caller is known, so rows through either
    // one expect the same answers.
    auto w =
        c.app ? t.App("POST", "/api/mac/update/rollback", c.body) : t.Page("POST", "/api/updates/rollback", c.body);
    EXPECT_EQ(w.Code(), c.status) << c.name << " " << w.Body();
    auto j = ParseBody(w);
    if (c.status == 200) {
      EXPECT_EQ(j["ok"], true) << c.name;
      EXPECT_EQ(j["to"], c.want) << c.name;
      EXPECT_EQ(j["backup"], "/data/backups/x.zip") << c.name;
      EXPECT_THAT(t.logs.Text(), HasSubstr("admin: alpha rollback")) << c.name;
      EXPECT_THAT(t.logs.Text(),
                  HasSubstr(c.body.find("true") != std::string::npos ? "confirmed=true" : "confirmed=false"));
    } else {
      // Compared by its beginning, because the "feed down" message goes on with the details of the
      // failed request.
      EXPECT_THAT(j.value("error", ""), ::testing::StartsWith(c.want)) << c.name;
      // A refused roll-back must leave no install record, or later requests would take an update
      // to be under way.
      EXPECT_EQ(t.m->Snapshot().Install, std::nullopt) << c.name;
    }
  }
}

TEST(Updates, InstallAsksFirstAndTheOrderGoesOutOnlyWhilePending) {
  Rig t;
  t.m->Mode = "mac-app";
  t.u.feed.Publish(t.u.feed.Feed("0.4.9"));
  ASSERT_FALSE(t.m->Check({}));
  // The first poll tells the engine the app runs.
  auto poll = t.App("GET", "/api/mac/update");
  ASSERT_EQ(poll.Code(), 200);
  auto p = ParseBody(poll);
  // The app's poll answer has 20 keys and none may be left out, even when there is nothing to say.
  // The test asks for presence, not for a value, because install and state are null at this point.
  for (const char* key :
       {"install", "current",   "latest",   "available",   "can_install", "why_not",      "summary",
        "notes",   "notes_url", "download", "decision",    "drops",       "auto",         "last_error",
        "state",   "channel",   "alpha",    "alpha_built", "prerelease",  "can_roll_back"}) {
    EXPECT_TRUE(p.contains(key)) << key;
  }
  EXPECT_TRUE(p["install"].is_null());
  EXPECT_EQ(p["latest"], "0.4.9");

  // Set after the first poll, so that the unconfirmed install below meets something running and is
  // answered with a question.
  t.m->Blocks = [](base::Time) { return kLive; };
  auto ask = t.App("POST", "/api/mac/update/install", R"({"confirm":false})");
  ASSERT_EQ(ask.Code(), 409) << ask.Body();
  EXPECT_EQ(ParseBody(ask)["title"], "Update during the show?");
  EXPECT_EQ(ParseBody(ask)["drops"].get<std::vector<std::string>>(), FiveDrops());

  // The same request with confirm set passes the block and records the install as pending; the app
  // isn't called, it picks the order up with its next poll.
  auto go = t.App("POST", "/api/mac/update/install", R"({"confirm":true})");
  ASSERT_EQ(go.Code(), 200) << go.Body();
  EXPECT_THAT(t.logs.Text(), HasSubstr("admin: update now"));
  auto order = ParseBody(t.App("GET", "/api/mac/update"));
  EXPECT_EQ(order["install"]["version"], "0.4.9");
  EXPECT_EQ(order["state"]["state"], "pending");

  // The app's word that it has begun. It moves the record from pending to installing, and the poll
  // stops handing out the order, so the app can't be told to install 0.4.9 twice.
  auto taken = t.App("POST", "/api/mac/update/result", R"({"version":"0.4.9","state":"installing","message":"m"})");
  EXPECT_EQ(taken.Code(), 200);
  EXPECT_EQ(ParseBody(taken), base::Json({{"ok", true}}));
  EXPECT_TRUE(ParseBody(t.App("GET", "/api/mac/update"))["install"].is_null());
}

TEST(Updates, TheAppsResultRules) {
  // One Rig for all rows, in this order: each report meets the record the row before left.
  // "installing" is refused while there is no record, but accepted for the same version once
  // "failed" has made one.
  Rig t;
  t.m->Mode = "mac-app";
  struct Case {
    std::string body;
    int status;
    std::string error;  // for 422
    std::string state;  // the record's state after it
    std::string event;  // the newest log event's text
  } cases[] = {
      {R"({"version":"0.4.9","state":"installing"})", 422, "that update isn't the one being installed", "", ""},
      {R"({"version":"0.4.9","state":"failed","message":"disk full"})", 200, "", "failed",
       "Didn't install 0.4.9: disk full"},
      {R"({"version":"0.4.9","state":"installing","message":"again"})", 200, "", "installing", ""},
      {R"({"version":"0.4.9","state":"installed"})", 422, "unknown state \"installed\"", "installing", ""},
      {R"({"version":"0.5.0","state":"rolled_back","message":"it crashed"})", 200, "", "rolled_back",
       "Went back to 0.4.8: it crashed"},
  };
  for (const auto& c : cases) {
    auto w = t.App("POST", "/api/mac/update/result", c.body);
    EXPECT_EQ(w.Code(), c.status) << c.body << w.Body();
    if (c.status == 422) {
      EXPECT_EQ(ParseBody(w)["error"], c.error) << c.body;
    }
    // Read from the manager, not from the answer, so a refused report is also seen to have changed
    // nothing: "installed" gets a 422 and the state stays "installing".
    auto st = t.m->Snapshot();
    // An empty state in the table means no record may exist at all, as after the first, refused
    // report.
    if (c.state.empty()) {
      EXPECT_FALSE(st.Install) << c.body;
    } else {
      ASSERT_TRUE(st.Install) << c.body;
      EXPECT_EQ(st.Install->State, c.state) << c.body;
    }
    // Rows without an event text leave the log unchecked; they don't claim that nothing was
    // logged.
    if (!c.event.empty()) {
      EXPECT_EQ(st.Log.back().Text, c.event) << c.body;
    }
  }
}

TEST(Updates, ViewBannerAndBetaView) {
  Rig t;
  struct Case {
    std::string version, channel_feed;
    bool banner;
    std::string built;
    bool show;
  } cases[] = {
      {"0.5.0-alpha.20260301", "", true, "2026-03-01", true},
      {"0.5.0-alpha.nodate", "", true, "", true},
      {"0.5.0-beta.2", "", false, "", true},
      {"0.4.8", "", false, "", false},
  };
  for (const auto& c : cases) {
    // The version is changed on the living manager, with no new check or handler, so banner, view
    // and beta answer must each read it anew when asked.
    t.m->Current = c.version;
    auto banner = t.site.banners->AlphaBanner();
    EXPECT_EQ(banner.has_value(), c.banner) << c.version;
    if (banner) {
      EXPECT_EQ(banner->Version, c.version);
      // The date comes out of the version: "alpha.20260301" gives 2026-03-01. "alpha.nodate" has
      // none, and the banner still appears, with an empty date.
      EXPECT_EQ(banner->Built, c.built) << c.version;
    }
    auto view = ParseBody(t.Page("GET", "/api/updates"));
    EXPECT_EQ(view["current"], c.version);
    // The page's view may leave the key out, which counts as false here.
    EXPECT_EQ(view.value("alpha", false), c.banner) << c.version;
    auto beta = ParseBody(t.App("GET", "/api/mac/beta"));
    // The channel is "stable" in each row, so a true here comes from the version being a
    // prerelease: 0.5.0-beta.2 shows the beta part though it gets no alpha banner.
    EXPECT_EQ(beta["show"], c.show) << c.version;
    EXPECT_EQ(beta["version"], c.version);
    EXPECT_EQ(beta["channel"], "stable");
    EXPECT_EQ(beta["registered"], false);
  }
}

TEST(Updates, APlanningWriteHoldsAnUpdateBackForTwentyMinutes) {
  Rig t;
  // Stands in for the planning sessions and opens none, so the write below reaches no show. It
  // must hold updates back all the same: the attempt is what counts.
  t.site.planSessions = [](const std::string&, bool) -> base::Result<httpd::Handler> {
    return std::unexpected(admin::ErrShowClosed);
  };
  // The Rig built its handler before planSessions was set, so the handler is made again with it.
  t.h = t.site.Handler();
  EXPECT_TRUE(t.upd.UpdateBlocks(t.u.clock.Now()).empty());
  t.Page("POST", "/plan/spring-show/api/units", R"({"units":"m"})");
  // Instead of moving the clock, the test asks about a later moment. At 19 minutes the block still
  // stands; at exactly 20 it is gone, so the end of the stretch isn't part of it.
  auto blocks = t.upd.UpdateBlocks(t.u.clock.Now().Add(std::chrono::minutes(19)));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Code, "planning");
  EXPECT_EQ(blocks[0].Text, "Someone is changing a show being planned");
  EXPECT_TRUE(t.upd.UpdateBlocks(t.u.clock.Now().Add(std::chrono::minutes(20))).empty());
}

// A feed for 0.4.9 whose notes carry Markdown, markup of their own and a
// version with a build suffix.
void PublishWithNotes(Rig& t) {
  // The two items differ in what they leave out: the first names its own version and sends no
  // html, the second sends html of its own and names no version.
  base::Json doc = t.u.feed.Feed("0.4.9");
  doc["items"] = base::Json::array(
      {{{"title", "Faster <b>saves</b>"}, {"body", "Saves **twice** as fast <script>x()</script>"},
        {"kind", "improved"}, {"version", "v0.4.9+7"}},
       {{"title", "A fix"}, {"body", "See [the guide](https://example.org/g)"}, {"kind", "fixed"},
        {"html", "<img src=x onerror=alert(1)>"}}});
  t.u.feed.Publish(doc);
}

TEST(Updates, CheckNowKeepsItsOutcomeInTheView) {
  Rig t;
  // Makes the check itself fail. The route still answers 200, because the outcome belongs in the
  // view's last_error and not in the status.
  t.u.feed.Server().Serve("/latest.json", updates::testing::Answer{503, "Service Unavailable", {}, ""});
  auto down = t.Page("POST", "/api/updates/check", "{}");
  ASSERT_EQ(down.Code(), 200) << down.Body();
  auto d = ParseBody(down);
  EXPECT_THAT(d.value("last_error", ""), HasSubstr("503"));
  EXPECT_EQ(d["available"], false);
  // A plain read afterwards, without a new check, must show the same error.
  EXPECT_EQ(ParseBody(t.Page("GET", "/api/updates"))["last_error"], d["last_error"]) << "kept";

  PublishWithNotes(t);
  auto up = ParseBody(t.Page("POST", "/api/updates/check", "{}"));
  // A check that succeeds clears the earlier error, and the key then disappears from the view
  // instead of turning empty.
  EXPECT_FALSE(up.contains("last_error")) << up.dump();
  EXPECT_EQ(up["latest"], "0.4.9");
  EXPECT_EQ(up["available"], true);
  ASSERT_EQ(up["notes"].size(), 2u) << up.dump();
  EXPECT_EQ(up["notes"][0]["title"], "Faster <b>saves</b>") << "a title stays text for the page to put in as text";
  // Markdown in the body becomes markup, while a tag written in the body is escaped and shows as
  // text.
  EXPECT_EQ(up["notes"][0]["html"], "<p>Saves <strong>twice</strong> as fast &lt;script&gt;x()&lt;/script&gt;</p>");
  // The feed says "v0.4.9+7"; the page gets the cleaned form, without the v and the build suffix.
  EXPECT_EQ(up["notes"][0]["version"], "0.4.9");
  EXPECT_EQ(up["notes"][1]["html"], R"(<p>See <a href="https://example.org/g">the guide</a></p>)")
      << "the feed's own markup is never passed on";
  // This item carried no version, so it takes that of the feed it came with.
  EXPECT_EQ(up["notes"][1]["version"], "0.4.9");
  EXPECT_EQ(ParseBody(t.Page("GET", "/api/updates"))["notes"], up["notes"]);
}

// A body's left-out key keeps its value; installing by itself needs the
// daily check, as a pair, and the refusal names the field the request set;
// a body with neither field changes nothing.
TEST(Updates, PreferencesKeepWhatABodyLeavesOut) {
  // One Rig for the whole table, and the order of the rows matters: auto_install and daily_check
  // are the stored values after the row, which are also what the next row starts from. A row with
  // status 400 or 422 therefore repeats the values of the row above it.
  Rig t;
  t.m->Mode = "deb";  // a copy that installs by itself: the pair holds
  const std::string pair =
      "Updates install by themselves only when \"Check every day\" is on: turn it on, or turn off \"Install updates "
      "by themselves\" first";
  const std::string none = "the body holds none of \"auto\", \"check\": nothing was saved";
  struct Case {
    std::string body;
    int status;
    bool auto_install, daily_check;
    // For the 422 rows, field names the box to point at. With both off, {"auto":true} blames auto;
    // with both on, {"check":false} blames check, and so does sending auto true along with it,
    // since auto was on already. A null counts as a key left out, so the check stays off in that
    // row.
    std::string error = "", field = "";
  } cases[] = {
      {R"({"auto":false})", 200, false, true},
      {R"({"check":false})", 200, false, false},
      {"{}", 400, false, false, none},
      {"null", 400, false, false, none},
      {R"({"channel":"alpha"})", 400, false, false, none},
      {"[]", 400, false, false, R"(the request must be JSON fields in braces, like {"auto": …}, not a list)"},
      {R"([{"auto":true,"check":true}])", 400, false, false,
       R"(the request must be JSON fields in braces, like {"auto": …}, not a list)"},
      {R"({"auto":true,"check":null})", 422, false, false, pair, "auto"},
      {R"({"auto":true})", 422, false, false, pair, "auto"},
      {R"({"check":true,"channel":"alpha"})", 200, false, true},
      {R"({"auto":true})", 200, true, true},
      {R"({"check":false})", 422, true, true, pair, "check"},
      {R"({"auto":true,"check":false})", 422, true, true, pair, "check"},
      {R"({"auto":false,"check":false})", 200, false, false},
      {R"({"auto":true,"check":true})", 200, true, true},
      {R"({"auto":"no"})", 400, true, true},
      {"[", 400, true, true},
  };
  for (const auto& c : cases) {
    // Cleared for each row; a settings line from an earlier row would otherwise pass for this
    // one's, or break the test that a refusal logs nothing.
    t.logs.Clear();
    auto w = t.Page("POST", "/api/updates/settings", c.body);
    EXPECT_EQ(w.Code(), c.status) << c.body << w.Body();
    auto p = t.m->Prefs();
    EXPECT_EQ(p.Auto, c.auto_install) << c.body;
    EXPECT_EQ(p.Check, c.daily_check) << c.body;
    // A body may name a channel, alone (400, as nothing known is in it) or beside a valid key
    // (200), but it never reaches the stored preferences.
    EXPECT_EQ(p.Channel, "") << "the feed says the channel: " << c.body;
    if (c.status == 200) {
      EXPECT_EQ(ParseBody(w)["prefs"]["auto"], c.auto_install) << c.body;
      EXPECT_THAT(t.logs.Text(), HasSubstr("admin: update settings"));
      EXPECT_THAT(t.logs.Text(), HasSubstr(c.auto_install ? "auto=true" : "auto=false"));
      EXPECT_THAT(t.logs.Text(), HasSubstr("remote="));
    } else {
      EXPECT_THAT(t.logs.Text(), ::testing::Not(HasSubstr("admin: update settings"))) << c.body;
    }
    // The rows with a wrong type or broken JSON give no text, so just their status and the
    // unchanged preferences are checked.
    if (!c.error.empty()) {
      EXPECT_EQ(ParseBody(w)["error"], c.error) << c.body;
    }
    if (!c.field.empty()) {
      EXPECT_EQ(ParseBody(w)["field"], c.field) << c.body;
    }
  }
  // The last row that saved turned both preferences on from off; the rows after it were refused
  // and must not have added an event.
  EXPECT_EQ(t.m->Snapshot().Log.back().Text, "Daily update checks turned on");
}

TEST(Updates, ACopyUpdatedByHandTurnsTheDailyCheckOff) {
  // Installing by itself was switched on (an earlier install, a hand edit);
  // this copy never installs by itself and its page hides that box, so
  // turning the daily check off is no pair to refuse.
  Rig t;
  // The Rig's mode is left empty, which marks a copy updated by hand. Asked for together the pair
  // is valid, so it is stored even here and gives the state the next request starts from.
  ASSERT_EQ(t.Page("POST", "/api/updates/settings", R"({"auto":true,"check":true})").Code(), 200);
  auto w = t.Page("POST", "/api/updates/settings", R"({"check":false})");
  EXPECT_EQ(w.Code(), 200) << w.Body();
  EXPECT_FALSE(t.m->Prefs().Check);
  // Turned off along with the check, though the body didn't mention it. Left on, it would make the
  // pair that SetPrefs refuses.
  EXPECT_FALSE(t.m->Prefs().Auto);
  // Named, the pair still holds there too.
  EXPECT_EQ(t.Page("POST", "/api/updates/settings", R"({"auto":true,"check":false})").Code(), 422);
}

TEST(Updates, UpdateNowAsksInTheEditionsWordsThenHandsTheInstallOver) {
  struct Case {
    const char* edition;
    std::string title;
  } cases[] = {
      {"church", "Update during the service?"},
      {"festival", "Update during the stage day?"},
      {"theater", "Update during the show?"},
  };
  for (const auto& c : cases) {
    // A new Rig for each edition, because the confirmed request at the end of a row leaves a
    // pending install, and a second one would be refused.
    Rig t;
    t.site.settings->ChooseEdition(c.edition);
    t.m->Mode = "deb";
    t.u.InstallUnit();
    // The manager must have read the feed before the request; without a known newer version, the
    // answer is a refusal instead of the question.
    t.Offer();
    t.m->Blocks = [](base::Time) { return kLive; };
    auto ask = t.Page("POST", "/api/updates/install", R"({"confirm":false})");
    ASSERT_EQ(ask.Code(), 409) << c.edition << ask.Body();
    auto j = ParseBody(ask);
    EXPECT_EQ(j["ask"], true);
    EXPECT_EQ(j["title"], c.title);
    EXPECT_EQ(j["drops"].get<std::vector<std::string>>(), kFourDrops);
    EXPECT_EQ(j["blocks"].dump(), R"([{"code":"live","text":"\"Sunday\" is running"}])");
    EXPECT_EQ(j["phones"], 0);
    EXPECT_FALSE(t.m->Snapshot().Install) << "asking installs nothing";
    // In "deb" mode the order to the installer is a file, so besides the missing record there must
    // be no request on disk until the person confirms.
    EXPECT_FALSE(std::filesystem::exists(t.m->Deb.RequestFile)) << c.edition;

    auto go = t.Page("POST", "/api/updates/install", R"({"confirm":true})");
    ASSERT_EQ(go.Code(), 200) << go.Body();
    EXPECT_EQ(ParseBody(go)["install"]["state"], "pending");
    EXPECT_THAT(t.logs.Text(), HasSubstr("admin: update now"));
    // The installer's stand-in, the helper's request folder, got the order.
    auto req = updates::ReadRequest(t.m->Deb.RequestFile);
    // The confirmed request has written the file by the time the answer arrives, so it can be read
    // back without waiting.
    ASSERT_TRUE(req) << req.error().Message();
    EXPECT_EQ(req->Version, "0.4.9");
  }
}

// Nothing runs or is due, but a phone is on and sound passes the mains:
// Update now asks first, naming them from the phones actually seen, and
// installs nothing until confirmed.
TEST(Updates, UpdateNowNamesThePhonesItWouldCutOff) {
  Rig t;
  t.m->Mode = "deb";
  t.u.InstallUnit();
  t.Offer();
  // Counted because the server has seen it. The name given here is the one that returns in the
  // words, as "Val's phone".
  t.site.phones->PhoneSeen("tok-val", "Val");
  // Stands in for the console's meters: level 0 on Main 1, known and passing, gives the sentence
  // "Sound is passing Main 1 now (0 dB)."
  t.site.phones->Mains = [] { return kit::MainsNow{.Main = 1, .DB = 0, .Passing = true, .Known = true}; };
  // The manager asks this hook whether a restart would cut anybody off; a true answer alone is
  // enough for a question. The shared phone list is captured, so it reflects who is on at the
  // moment of asking.
  t.m->CutsOff = [phones = t.site.phones] { return phones->CutOffNow().Any(); };
  auto ask = t.Page("POST", "/api/updates/install", R"({"confirm":false})");
  ASSERT_EQ(ask.Code(), 409) << ask.Body();
  auto j = ParseBody(ask);
  // Empty, yet the answer is 409: no block was set, so the question comes from CutsOff alone.
  EXPECT_EQ(j["blocks"], base::Json::array());
  EXPECT_EQ(j["phones"], 1);
  EXPECT_EQ(j["cut_off"]["words"], base::Json::array({"Cut off while Tovanel restarts: Val's phone.",
                                                      "Sound is passing Main 1 now (0 dB)."}));
  EXPECT_FALSE(t.m->Snapshot().Install) << "asking installs nothing";
  auto go = t.Page("POST", "/api/updates/install", R"({"confirm":true})");
  ASSERT_EQ(go.Code(), 200) << go.Body();
  EXPECT_EQ(ParseBody(go)["install"]["state"], "pending");
}

TEST(Updates, UpdateNowRefusals) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    std::string error;
  } cases[] = {
      {"nothing known", [](Rig&) {}, "there's no newer version to install"},
      {"by hand on a Mac", [](Rig& t) { t.Offer(); },
       "Download the new version: this Tovanel wasn't started by Tovanel for Mac."},
      {"already installing",
       [](Rig& t) {
         t.m->Mode = "deb";
         t.u.InstallUnit();
         t.Offer();
         // Called on the manager directly to leave an install under way, so that the request below
         // is the second one.
         ASSERT_FALSE(t.m->InstallNow(true, false));
       },
       "an update is already installing"},
  };
  for (const auto& c : cases) {
    Rig t;
    c.setup(t);
    // The setup may have logged lines of its own; after this, a line "admin: update now" could
    // come just from the refused request.
    t.logs.Clear();
    // Confirmed from the start, so a question can't get in first and the 422 shows a refusal that
    // confirming doesn't lift.
    auto w = t.Page("POST", "/api/updates/install", R"({"confirm":true})");
    EXPECT_EQ(w.Code(), 422) << c.name << w.Body();
    EXPECT_EQ(ParseBody(w)["error"], c.error) << c.name;
    EXPECT_THAT(t.logs.Text(), ::testing::Not(HasSubstr("admin: update now"))) << c.name;
  }
}

// A service on the day that many days after the rig's.
void Plan(serviceplan::Store& plans, Rig& t, int days, const std::string& title,
          std::vector<serviceplan::Point> timeline) {
  // The layout is written as a sample date, in the manner of Go, and stands for year, month and
  // day; day 0 is today on the fake clock.
  auto date = t.u.clock.Now().AddDate(0, 0, days).Format("2006-01-02");
  auto [saved, err] = plans.Save(serviceplan::Service{.Date = date, .Title = title, .Timeline = std::move(timeline)});
  EXPECT_FALSE(err) << err.Message();
}

// A service plan store on the rig's clock, with one service today.
std::shared_ptr<serviceplan::Store> PlansOn(Rig& t, const std::string& title, std::vector<serviceplan::Point> timeline) {
  auto plans = std::make_shared<serviceplan::Store>();
  // Kept in the Rig's own folder, so the plans of one test don't turn up in another.
  plans->File = t.u.dir / "services.json";
  // The store and the manager must agree on what today is, so both follow the fake clock.
  plans->clock = &t.u.clock;
  Plan(*plans, t, 0, title, std::move(timeline));
  return plans;
}

TEST(Updates, WhatHoldsAnInstallBackInItsOrder) {
  Rig t;
  bool locked = false;
  // Reads the local variable by reference, so setting locked further down changes the answer
  // without a new hook.
  t.upd.RackLocked = [&] { return locked; };
  t.site.planSessions = [](const std::string&, bool) -> base::Result<httpd::Handler> {
    return std::unexpected(admin::ErrShowClosed);
  };
  t.upd.Services = PlansOn(t, "Sunday \"Praise\"", {{.Time = "13:00", .Name = "Start", .Kind = "start"}});
  // Built again for the planning write below, as planSessions was set after the Rig made its first
  // handler.
  t.h = t.site.Handler();
  auto codes = [&] {
    std::vector<std::string> out;
    for (const auto& b : t.upd.UpdateBlocks(t.u.clock.Now())) out.push_back(b.Code + ": " + b.Text);
    return out;
  };
  EXPECT_TRUE(codes().empty()) << "a service planned but not started holds nothing";

  auto id = t.upd.Services->View()->Services.at(0).ID;
  // A planned start time in the past holds nothing by itself; the service counts as running once
  // StartedAt is set.
  ASSERT_TRUE(
      t.upd.Services->UpdateState(id, [&](golive::live::ServiceState& st) { st.StartedAt = t.u.clock.Now(); }).has_value());
  locked = true;
  t.Page("POST", "/plan/spring-show/api/units", R"({"units":"m"})");
  // The three blocks are switched on in another order than they are listed: the rack comes first,
  // then what is running, then planning. The quotes in the service's title come back escaped
  // inside the quotes around it.
  EXPECT_EQ(codes(), (std::vector<std::string>{"locked: The rack is locked",
                                               "live: \"Sunday \\\"Praise\\\"\" is running",
                                               "planning: Someone is changing a show being planned"}));

  // The manager asks the server: the same blocks stand in the update now question.
  t.m->Blocks = [&](base::Time at) { return t.upd.UpdateBlocks(at); };
  t.Offer();
  auto ask = t.AskToInstall();
  ASSERT_EQ(ask["blocks"].size(), 3u) << ask.dump();
  EXPECT_EQ(ask["blocks"][0]["code"], "locked");
}

TEST(Updates, SpansOfThePlannedServices) {
  Rig t;
  // Services isn't set yet, and the missing store must give an empty list, not a failure.
  EXPECT_TRUE(t.upd.UpdateSpans(t.u.clock.Now()).empty()) << "no service plans";
  // The rig's clock stands at 14:00 UTC: one service on now, one tonight.
  t.upd.Services = PlansOn(t, "Matinee", {{.Time = "13:00", .Name = "Doors", .Kind = "start"},
                                          {.Time = "15:30", .Name = "Curtain", .Kind = "end"}});
  // Has a start and no end, to see a span made from an open end.
  Plan(*t.upd.Services, t, 1, "Evening", {{.Time = "19:00", .Name = "Go", .Kind = "start"}});
  Plan(*t.upd.Services, t, 20, "Far", {{.Time = "19:00", .Name = "Go", .Kind = "start"}});
  auto now = t.u.clock.Now();
  // Builds the expected moments in the clock's own zone, since the plans hold bare times of day
  // such as "13:00".
  auto at = [&](int days, int hour, int minute) {
    auto d = now.AddDate(0, 0, days).Civil();
    return base::Time::Date(d.year, d.month, d.day, hour, minute, 0, 0, now.GetZone());
  };
  auto spans = t.upd.UpdateSpans(now);
  ASSERT_EQ(spans.size(), 2u) << "the service three weeks ahead is too far to matter";
  auto want0 = updates::SpanFor(at(0, 13, 0), at(0, 15, 30));
  // An empty time stands for the missing end, so the expected span gets the same default from
  // SpanFor as the real one.
  auto want1 = updates::SpanFor(at(1, 19, 0), base::Time{});
  EXPECT_TRUE(spans[0].From == want0.From && spans[0].To == want0.To && spans[0].Start == want0.Start);
  EXPECT_TRUE(spans[1].From == want1.From && spans[1].To == want1.To && spans[1].Start == want1.Start);

  // The manager's question names the service that is on.
  t.m->Spans = [&](base::Time a) { return t.upd.UpdateSpans(a); };
  t.Offer();
  auto ask = t.AskToInstall();
  // Blocks isn't set in this test, so the single "soon" entry comes from the spans: the clock's
  // 14:00 lies between 13:00 and 15:30.
  ASSERT_EQ(ask["blocks"].size(), 1u) << ask.dump();
  EXPECT_EQ(ask["blocks"][0]["code"], "soon");
}

TEST(Updates, APerformanceOfTheDayHoldsAnInstall) {
  Rig t;
  const base::Time now = t.u.clock.Now();
  std::string event_on, performing;
  std::vector<base::Time> asked;
  // Both hooks answer with the finished sentence, and an empty text means nothing is on. They read
  // the locals by reference, so each row just assigns new texts.
  t.upd.ShowRunning = [&](base::Time) { return event_on; };
  t.upd.Performing = [&](base::Time at) {
    asked.push_back(at);
    return performing;
  };
  auto live = [&] {
    std::vector<std::string> out;
    for (const auto& b : t.upd.UpdateBlocks(now)) out.push_back(b.Code + ": " + b.Text);
    return out;
  };
  struct Row {
    std::string name;
    std::string event_on, performing;
    std::vector<std::string> want;
  };
  // An event and a performance share the code "live" and give one block between them. With both
  // on, the event's sentence wins and the performance isn't mentioned.
  const std::vector<Row> rows = {
      {"no performance today", "", "", {}},
      {"a performance today", "", "\"Opening night\" is on today", {"live: \"Opening night\" is on today"}},
      {"an event on beside it: the event", "\"The Miller wedding\" is running", "\"Opening night\" is on today",
       {"live: \"The Miller wedding\" is running"}},
  };
  for (const auto& row : rows) {
    event_on = row.event_on;
    performing = row.performing;
    EXPECT_EQ(live(), row.want) << row.name;
  }
  ASSERT_FALSE(asked.empty());
  // The hook must get the moment UpdateBlocks was asked about, handed through unchanged, so that
  // questions about a later time work too.
  EXPECT_TRUE(asked.front() == now) << "asked about the moment the manager asks about";

  // The manager's question names the performance too.
  event_on = "";
  // The performance's text is still set from the last row, and with the event cleared it is the
  // one that must reach the question.
  t.m->Blocks = [&](base::Time at) { return t.upd.UpdateBlocks(at); };
  t.Offer();
  auto ask = t.AskToInstall();
  ASSERT_EQ(ask["blocks"].size(), 1u) << ask.dump();
  EXPECT_EQ(ask["blocks"][0]["code"], "live");
  EXPECT_EQ(ask["blocks"][0]["text"], "\"Opening night\" is on today");
}

TEST(Updates, EventsBesideTheServices) {
  Rig t;
  const base::Time now = t.u.clock.Now();
  std::vector<std::pair<base::Time, base::Time>> asked;
  // Records the stretch it is asked for, which is checked further down, and returns two events:
  // one of four hours, and one without an end.
  t.upd.ShowsPlanned = [&](base::Time from, base::Time to) {
    asked.emplace_back(from, to);
    return std::vector<PlannedShow>{{.Start = now.Add(std::chrono::hours(5)), .End = now.Add(std::chrono::hours(9))},
                                    {.Start = now.Add(std::chrono::hours(30)), .End = {}}};
  };
  std::string event_on;
  t.upd.ShowRunning = [&](base::Time) { return event_on; };
  auto live = [&] {
    std::vector<std::string> out;
    for (const auto& b : t.upd.UpdateBlocks(now)) out.push_back(b.Code + ": " + b.Text);
    return out;
  };

  struct Row {
    std::string name;
    bool service_on;  // starts the service, which then stays on: the last row
    std::string event_on;
    std::vector<std::string> want;
  };
  // The service row must stay last, because a started service isn't stopped again. With both on,
  // the service's sentence takes the one "live" block and the event's is left out.
  const std::vector<Row> rows = {
      {"nothing on", false, "", {}},
      {"an event on", false, "\"The Miller wedding\" is running", {"live: \"The Miller wedding\" is running"}},
      {"a service on and an event: the service", true, "\"The Miller wedding\" is running",
       {"live: \"Sunday\" is running"}},
  };
  // Planned for today but not started, so the first two rows still see no running service.
  t.upd.Services = PlansOn(t, "Sunday", {{.Time = "13:00", .Name = "Start", .Kind = "start"}});
  const std::string id = t.upd.Services->View()->Services.at(0).ID;
  for (const auto& row : rows) {
    if (row.service_on) {
      ASSERT_TRUE(t.upd.Services->UpdateState(id, [&](golive::live::ServiceState& st) { st.StartedAt = now; }).has_value());
    }
    event_on = row.event_on;
    EXPECT_EQ(live(), row.want) << row.name;
  }

  // The services' spans first, then the events' over the same stretch.
  auto spans = t.upd.UpdateSpans(now);
  ASSERT_EQ(asked.size(), 1u);
  // Events are asked for from one day back, which catches one that began yesterday and is still
  // on, to eight days ahead.
  EXPECT_TRUE(asked[0].first == now.Add(-std::chrono::hours(24)) && asked[0].second == now.Add(std::chrono::hours(24 * 8)));
  ASSERT_EQ(spans.size(), 3u);
  const std::vector<updates::Span> want = {updates::SpanFor(now.Add(std::chrono::hours(5)), now.Add(std::chrono::hours(9))),
                                           updates::SpanFor(now.Add(std::chrono::hours(30)), base::Time{})};
  for (size_t i = 0; i < want.size(); ++i) {
    // Index 0 is the service's span, so the events are compared from index 1 on, in the order the
    // hook gave them.
    EXPECT_TRUE(spans[i + 1].From == want[i].From && spans[i + 1].To == want[i].To && spans[i + 1].Start == want[i].Start)
        << i;
  }
  // Taking the store away leaves the two events, which shows that they don't depend on service
  // plans being there.
  t.upd.Services = nullptr;
  EXPECT_EQ(t.upd.UpdateSpans(now).size(), 2u) << "events without service plans";
}

TEST(Updates, BetaPreviewAndReport) {
  Rig t;
  telemetry::testing::FakeCloud cloud;
  // Goes into the log the server keeps of its own recent lines, from which the preview takes its
  // text.
  t.site.recent->Write("the console answered late\n");
  auto preview = t.App("POST", "/api/mac/beta/preview", R"({"note":"  it froze, mail me at ana@example.org "})");
  ASSERT_EQ(preview.Code(), 200);
  auto p = ParseBody(preview);
  // The preview already shows the note as it would be sent: blanks around it trimmed and the mail
  // address replaced.
  EXPECT_EQ(p["note"], "it froze, mail me at <email>");
  // A preview never carries consent; the app has to set it in the report it sends back, or the
  // report is refused.
  EXPECT_EQ(p["consent"], false);
  EXPECT_EQ(p["log"], "the console answered late") << "the server's own recent log";
  for (const char* key : {"version", "os", "log"}) EXPECT_TRUE(p[key].is_string()) << key;

  std::string reg_dir = t.u.dir / "registration";
  Register(reg_dir);
  auto registry = std::make_shared<cloud::Registry>();
  registry->Dir = reg_dir;
  // Builds the body the app would send after a preview. Each row varies the note or the consent
  // and keeps the rest the same.
  auto report = [](std::string note, bool consent) {
    return base::Json{{"note", note}, {"version", "0.4.8"}, {"os", "linux amd64"}, {"log", "l"}, {"consent", consent}}
        .dump();
  };
  struct Case {
    const char* name;
    bool registered;
    std::string origin;
    std::string body;
    // What the fake cloud answers, in order. An empty list marks a row that must be refused before
    // anything goes out.
    std::vector<telemetry::testing::Reply> replies;
    std::string error;  // "" for success
  } cases[] = {
      {"no consent", true, "", report("broke", false), {}, "nothing was sent: a report needs your OK first"},
      {"empty note", true, "", report("  ", true), {}, "say what went wrong"},
      {"not registered",
       false,
       "",
       report("broke", true),
       {},
       "register this mixer on Tovanel Cloud to send beta reports"},
      {"plain http elsewhere",
       true,
       "http://cloud.example.org",
       report("broke", true),
       {},
       "nothing was sent: a beta report carries this mixer's Tovanel Cloud sign-in, so it goes only over HTTPS or "
       "to this computer, and http://cloud.example.org is neither"},
      {"service fails",
       true,
       "",
       report("broke", true),
       {telemetry::testing::Status(500, "Internal Server Error", R"({"error":"reports are paused"})")},
       "reports are paused"},
      {"sent", true, "", report("broke", true), {telemetry::testing::Status(200, "OK")}, ""},
  };
  for (const auto& c : cases) {
    // A cloud link that signs in with a fixed token.
    t.upd.Bearer = [](std::stop_token) -> base::Result<std::string> { return std::string("tok-123"); };
    // Without a registry the mixer counts as not registered, even though the Bearer hook above
    // would still give a token.
    t.upd.Registry = c.registered ? registry : nullptr;
    // Rows without an origin go to the fake cloud. It runs on this computer, which is why plain
    // HTTP is accepted for it and refused for the other host.
    t.upd.BetaOrigin = c.origin.empty() ? cloud.Base() : c.origin;
    cloud.Script(c.replies);
    size_t before = cloud.Requests().size();
    t.logs.Clear();
    auto w = t.App("POST", "/api/mac/beta/report", c.body);
    if (c.error.empty()) {
      EXPECT_EQ(w.Code(), 200) << c.name << w.Body();
      EXPECT_EQ(ParseBody(w), base::Json({{"ok", true}}));
      EXPECT_THAT(t.logs.Text(), HasSubstr("admin: beta report sent"));
      auto got = cloud.Requests().back();
      EXPECT_EQ(got.Target, "/api/beta/report");
      // The token from the Bearer hook travels as the sign-in of the request, which is the reason
      // for the rule about HTTPS.
      EXPECT_EQ(got.Headers["authorization"], "Bearer tok-123");
    } else {
      EXPECT_EQ(w.Code(), 422) << c.name;
      EXPECT_EQ(ParseBody(w)["error"], c.error) << c.name;
      // The count of requests shows that the refusal came before sending, not from the service.
      // The 500 row has a reply and is left out, since it does reach the cloud.
      if (c.replies.empty()) {
        EXPECT_EQ(cloud.Requests().size(), before) << c.name;
      }
    }
  }
  // A whole previewed log fits in the report's body.
  std::string big = report("broke", false);
  // Finds the log's value "l" and inserts 200000 characters right after its opening quote, so the
  // body stays valid JSON and just the log grows.
  big.insert(big.find("\"l\"") + 1, std::string(200000, 'x'));
  // The body has no consent, so 422 is the report's own refusal, which means the large body was
  // read and parsed in full.
  EXPECT_EQ(t.App("POST", "/api/mac/beta/report", big).Code(), 422);
}

TEST(Updates, ThePrivacyChoice) {
  Rig t;
  auto tel = std::make_shared<telemetry::Client>();
  // Off at the start without anybody having been asked, which must show as on false and asked
  // false.
  tel->Off = true;
  t.site.telemetry->Client = [tel] { return tel; };
  EXPECT_EQ(ParseBody(t.App("GET", "/api/mac/privacy")),
            base::Json({{"enabled", true}, {"asked", false}, {"on", false}}));
  struct Case {
    std::string body;
    bool on;
  } cases[] = {{R"({"on":false})", false}, {R"({"on":true})", true}, {R"({"on":null})", true}, {R"({"on":false})", false}};
  // A body without the choice answers nothing: the question stays unasked.
  EXPECT_EQ(t.App("POST", "/api/mac/privacy", "{}").Code(), 400);
  // The refused empty body must not count as an answer, so asked is still false.
  EXPECT_EQ(ParseBody(t.App("GET", "/api/mac/privacy")),
            base::Json({{"enabled", true}, {"asked", false}, {"on", false}}));
  // The rows share one client. Either answer, yes or no, sets asked; the row with null is accepted
  // too and leaves the choice on, as the row before it had set it.
  for (const auto& c : cases) {
    auto w = t.App("POST", "/api/mac/privacy", c.body);
    EXPECT_EQ(w.Code(), 200) << c.body;
    EXPECT_EQ(ParseBody(w), base::Json({{"enabled", true}, {"asked", true}, {"on", c.on}})) << c.body;
  }
  EXPECT_THAT(t.logs.Text(), HasSubstr("admin: error reports and usage statistics"));
  // A text instead of true or false is refused as a bad body, not read as a yes.
  EXPECT_EQ(t.App("POST", "/api/mac/privacy", R"({"on":"yes"})").Code(), 400);
}

}  // namespace
}  // namespace tovanel::updates::web
