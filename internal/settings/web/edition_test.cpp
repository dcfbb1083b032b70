/*
 * Sends requests to the edition and units endpoints of a test site and checks where a choice shows
 * up: in the answer, the shared settings object, the configuration file and the log. The fixture
 * gives each test its own temporary directory, store and handler, so no test sees another's
 * changes. Tests that need other starting values, no store or a planning session build a second
 * Site and use the same request helpers on its handler. Rewriting the file through Write sets up
 * the saving cases.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "internal/admin/admin_test.h"
#include "internal/base/files.h"
#include "internal/settings/document.h"
#include "internal/settings/edition.h"
#include "internal/settings/settings.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::settings::web {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using admin::testing::Call;
using admin::testing::ParseBody;
using admin::testing::Req;
namespace testing = admin::testing;

// Used alone this is a file without a ui section; tests append a ui line to get one.
constexpr std::string_view kListeners =
    "console: {host: 10.0.0.2}\n"
    "listeners: [{name: foh, address: 10.0.0.3}]\n";

// A server with a configuration file and a settings store over it.
class EditionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<settings::Store>();
    // The path must be set before Write, which takes its target from the store.
    store->Path = (dir / "config.yaml").string();
    Write(std::string(kListeners) + "ui: {units: m}\n");
    site.settings->Store = store;
    site.srv.Log = std::make_shared<base::Logger>(base::Level::kDebug, base::LogFormat::kText, logs.Output());
    h = site.Handler();
  }

  // A returned error counts as true, hence ASSERT_FALSE. A fatal assertion in a helper ends only
  // the helper, so the calling test still runs on.
  void Write(std::string_view text) { ASSERT_FALSE(base::WriteFileAtomic(store->Path, text, 0600)); }
  // A failed read gives an empty string and records no failure itself.
  std::string File() {
    auto t = base::ReadFile(store->Path);
    return t ? *t : std::string();
  }
  // The configuration file as a document.
  base::Json Doc() {
    // Parses the file afresh on each call, so it shows what was saved and not what is in memory. A
    // parse failure is recorded and gives a null document.
    auto d = settings::parseDoc(File());
    EXPECT_TRUE(d);
    return d ? *d : base::Json();
  }

  // Takes the handler as a parameter, so it serves the fixture's site as well as the separate
  // sites and sessions.
  static httpd::ResponseRecorder Post(const httpd::Handler& h, std::string target, std::string body) {
    return Call(h, Req{.Method = "POST",
                       .Target = std::move(target),
                       .Headers = {{"Content-Type", "application/json"}},
                       .Body = std::move(body)});
  }

  // Members are initialised in this order: dir needs tmp, and the settings reference needs site.
  testkit::TempDir tmp{"admin-edition"};
  fs::path dir = tmp.Dir();
  std::shared_ptr<settings::Store> store;
  base::LogBuffer logs;
  admin::testserver::Site site;
  // Bound once to the object site held at construction. Assigning another pointer to site.settings
  // later would not move this reference.
  settings::Current& settings = *site.settings;
  httpd::Handler h;
};

TEST_F(EditionTest, ViewShowsTheChoiceAndTheWholeTable) {
  auto w = Call(h, Req{.Target = "/api/edition"});
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-store");
  // Compared as exact text, so the order of fields and editions and the closing newline are all
  // part of the check. Adding or rewording an edition means changing this too.
  EXPECT_EQ(
      w.Body(),
      R"({"edition":"standard","editions":[)"
      R"({"id":"standard","name":"Gig Edition","for":"A band running its own sound","theme":"rack","ready":true},)"
      R"({"id":"church","name":"Church","for":"Services, week to week","theme":"aluminum","ready":true},)"
      R"({"id":"events","name":"Special Event","for":"Weddings, parties, galas, conferences","theme":"champagne","ready":true},)"
      R"({"id":"theater","name":"Theater","for":"Plays and musicals, scene by scene","theme":"bronze","ready":true},)"
      R"({"id":"venue","name":"Venue","for":"A club or hall with its own house system","theme":"titanium","ready":true},)"
      R"({"id":"festival","name":"Festival","for":"Stages with several acts a day","theme":"cobalt","ready":true}]})"
      "\n");
  EXPECT_EQ(settings.CurrentPlotWords(), settings::PlotWords{});
  EXPECT_EQ(settings.CurrentCrew(), (settings::Crew{"a friend at FOH", "a staff member", "Show Control"}));
}

TEST_F(EditionTest, ChoosingTrimsLowersSavesAndLogs) {
  auto w = Post(h, "/api/edition", R"({"edition": "  Church "})");
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body(), "{\"ok\":true,\"edition\":\"church\"}\n");
  EXPECT_EQ(settings.CurrentEdition(), "church");
  // Read back from disk, which shows the lowered id was saved and not just held in memory.
  EXPECT_EQ(Doc()["ui"]["edition"], "church");
  EXPECT_EQ(Doc()["ui"]["units"], "m") << "the rest of ui stays";
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: edition chosen\" edition=church remote=127.0.0.1:40000"));
  // A dated backup of the file before.
  EXPECT_TRUE(fs::exists(dir / "backups"));

  auto v = ParseBody(Call(h, Req{.Target = "/api/edition"}));
  EXPECT_EQ(v["edition"], "church");
}

TEST_F(EditionTest, RefusalsChangeNothing) {
  const std::string before = File();
  // The 422 answers come from EditionSet after decoding, the 400 answers from Decode before it. An
  // empty object leaves the field empty and so gets the same answer as an empty string. "gig" is
  // refused although the standard edition is named "Gig Edition", because ids are matched, not
  // names.
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"edition":"gig"})", 422,
       "{\"ok\":false,\"error\":\"Choose standard, church, events, theater, venue or festival\"}\n"},
      {R"({"edition":""})", 422,
       "{\"ok\":false,\"error\":\"Choose standard, church, events, theater, venue or festival\"}\n"},
      {R"({})", 422, "{\"ok\":false,\"error\":\"Choose standard, church, events, theater, venue or festival\"}\n"},
      // JSON of the wrong kind: the field and what it takes, as JSON.
      {R"({"edition":7})", 400, "{\"error\":\"edition must be text in double quotes\",\"field\":\"edition\"}\n"},
      // No JSON at all: as JSON too, in words.
      {"not json", 400,
       "{\"error\":\"invalid JSON: the request's body isn't what this page sends (it goes wrong at character 2): "
       "reload the page and try again\"}\n"},
  };
  for (const auto& c : cases) {
    auto w = Post(h, "/api/edition", c.body);
    EXPECT_EQ(w.Code(), c.status) << c.body;
    EXPECT_EQ(w.Body(), c.answer) << c.body;
  }
  // Checked after the loop, so this covers all the refused bodies together.
  EXPECT_EQ(File(), before);
  EXPECT_EQ(settings.CurrentEdition(), "standard");
}

TEST_F(EditionTest, AFileWithoutUIGainsOne) {
  Write(kListeners);
  ASSERT_EQ(Post(h, "/api/edition", R"({"edition":"venue"})").Code(), 200);
  // The whole section is compared, so an extra key would fail as well.
  EXPECT_EQ(Doc()["ui"], base::Json({{"edition", "venue"}}));

  // Here ui exists but is a plain number; saving replaces it with a mapping that holds just the
  // edition.
  Write(std::string(kListeners) + "ui: 5\n");
  ASSERT_EQ(Post(h, "/api/edition", R"({"edition":"theater"})").Code(), 200);
  EXPECT_EQ(Doc()["ui"], base::Json({{"edition", "theater"}}));
}

TEST_F(EditionTest, AFileThatCannotBeSavedKeepsTheRunningChoice) {
  // The unclosed bracket makes the file invalid YAML, so the save fails although "church" is a
  // valid choice.
  Write("console: [\n");
  auto w = Post(h, "/api/edition", R"({"edition":"church"})");
  EXPECT_EQ(w.Code(), 500);
  auto j = ParseBody(w);
  EXPECT_EQ(j["ok"], false);
  // Only the start is compared, leaving the line number and the parser's wording free. The leading
  // colons are needed because plain testing is an alias for admin::testing here.
  EXPECT_THAT(j["error"].get<std::string>(), ::testing::StartsWith("config: yaml: line "));
  EXPECT_EQ(settings.CurrentEdition(), "standard");
}

TEST_F(EditionTest, WithoutASettingsStoreTheChoiceHoldsUntilRestart) {
  // No store is assigned to this site, so EditionSet skips the save and still answers 200.
  admin::testserver::Site plain;
  auto ph = plain.Handler();
  EXPECT_EQ(Post(ph, "/api/edition", R"({"edition":"festival"})").Code(), 200);
  EXPECT_EQ(plain.settings->CurrentEdition(), "festival");
}

TEST_F(EditionTest, TheConfiguredEditionShowsUntilOneIsChosen) {
  admin::testserver::Site configured;
  // The settings object is replaced before Handler() is called, so the handler is built with the
  // configured edition in place.
  configured.settings = std::make_shared<settings::Current>(settings::Choices{.Edition = "church"});
  auto ch = configured.Handler();
  EXPECT_EQ(ParseBody(Call(ch, Req{.Target = "/api/edition"}))["edition"], "church");
  // The crew words follow the edition: church gives "Go Live" where standard gives "Show Control".
  EXPECT_EQ(configured.settings->CurrentCrew().Panel, "Go Live");
  ASSERT_EQ(Post(ch, "/api/edition", R"({"edition":"venue"})").Code(), 200);
  EXPECT_EQ(ParseBody(Call(ch, Req{.Target = "/api/edition"}))["edition"], "venue");
  EXPECT_EQ(configured.settings->CurrentEdition(), "venue");
}

TEST_F(EditionTest, APlanningSessionFollowsTheLiveServer) {
  // The session is built from the live site, so a choice posted through its handler must appear in
  // the fixture's settings and in answers from h.
  admin::testserver::Site session(site);
  auto sh = session.SessionHandler();
  EXPECT_EQ(ParseBody(Call(sh, Req{.Target = "/api/edition"}))["edition"], "standard");
  ASSERT_EQ(Post(sh, "/api/edition", R"({"edition":"theater"})").Code(), 200);
  EXPECT_EQ(settings.CurrentEdition(), "theater");
  EXPECT_EQ(ParseBody(Call(h, Req{.Target = "/api/edition"}))["edition"], "theater");
  EXPECT_EQ(settings.CurrentCrew().Panel, "Show Control");
  EXPECT_EQ(settings.CurrentPlotWords().Person, "Actor");
}

// ---- Length units ----

TEST_F(EditionTest, UnitsDefaultToFeet) {
  // Stored units are matched exactly, so "M" falls back to "ft" just as "yards" and an empty value
  // do. The POST endpoint is more lenient and lowers its input first.
  struct Case {
    std::string stored, want;
  } cases[] = {{"", "ft"}, {"m", "m"}, {"ft", "ft"}, {"M", "ft"}, {"yards", "ft"}};
  for (const auto& c : cases) {
    admin::testserver::Site s;
    s.settings = std::make_shared<settings::Current>(settings::Choices{.Units = c.stored});
    auto sh = s.Handler();
    auto w = Call(sh, Req{.Target = "/api/units"});
    EXPECT_EQ(w.Body(), "{\"units\":\"" + c.want + "\"}\n") << c.stored;
    EXPECT_EQ(s.settings->CurrentUnits(), c.want);
  }
}

TEST_F(EditionTest, ChoosingUnits) {
  auto w = Post(h, "/api/units", R"({"units":"  FT "})");
  EXPECT_EQ(w.Code(), 200);
  EXPECT_EQ(w.Body(), "{\"ok\":true,\"units\":\"ft\"}\n");
  EXPECT_EQ(settings.CurrentUnits(), "ft");
  // SetUp wrote "m" to the file, so finding "ft" shows that the save replaced it.
  EXPECT_EQ(Doc()["ui"]["units"], "ft");
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: units chosen\" units=ft remote=127.0.0.1:40000"));

  const std::string before = File();
  // The message offers "feet", but the accepted value is "ft", so "feet" itself is refused.
  for (std::string body : {R"({"units":"feet"})", R"({"units":""})", R"({})"}) {
    auto bad = Post(h, "/api/units", body);
    EXPECT_EQ(bad.Code(), 422) << body;
    EXPECT_EQ(bad.Body(), "{\"ok\":false,\"error\":\"Choose feet or meters\"}\n") << body;
  }
  EXPECT_EQ(File(), before);
  EXPECT_EQ(settings.CurrentUnits(), "ft");

  // "m" is a valid unit, so the 500 comes from saving into the broken file. The running value
  // stays at the "ft" chosen above.
  Write("console: [\n");
  auto broken = Post(h, "/api/units", R"({"units":"m"})");
  EXPECT_EQ(broken.Code(), 500);
  EXPECT_EQ(ParseBody(broken)["ok"], false);
  EXPECT_EQ(settings.CurrentUnits(), "ft");
}

TEST_F(EditionTest, APlanningSessionShowsAndChangesTheLiveUnits) {
  // Chosen through the live handler before the session exists, so the session's "m" below must
  // come from the live settings.
  ASSERT_EQ(Post(h, "/api/units", R"({"units":"m"})").Code(), 200);
  admin::testserver::Site session(site);
  auto sh = session.SessionHandler();
  EXPECT_EQ(ParseBody(Call(sh, Req{.Target = "/api/units"}))["units"], "m");
  ASSERT_EQ(Post(sh, "/api/units", R"({"units":"ft"})").Code(), 200);
  EXPECT_EQ(settings.CurrentUnits(), "ft");
  EXPECT_EQ(Doc()["ui"]["units"], "ft") << "the session saves in the live configuration file";
}

}  // namespace
}  // namespace tovanel::settings::web
