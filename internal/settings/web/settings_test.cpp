/*
 * Drives the settings routes through the site's handler, with no network, over a real file in a
 * temporary directory. The fixture writes one venue file. The tests read it as the page would,
 * edit that JSON and post it back with the rev it was read at. They then compare the answer with
 * what is on disk: the file, the backups directory, the log and the recorded restarts. The JSON
 * read has its secrets masked, so posting it back whole also shows that masked values don't
 * overwrite the stored ones.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/admin/admin_test.h"
#include "internal/base/files.h"
#include "internal/config/config.h"
#include "internal/settings/document.h"
#include "internal/settings/settings.h"
#include "internal/settings/web/settings_pages_test.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::settings::web {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using admin::testing::Call;
using admin::testing::ParseBody;
using admin::testing::Req;
namespace testing = admin::testing;

// The tests below count on these values: two secrets to be masked, a port to be replaced by text
// or a float, and no meters or log section, so that sections the file lacks can be tried as well.
constexpr std::string_view kVenueFile =
    "proxy: {name: Stage left}\n"
    "console: {host: 10.0.0.2, native_port: 2222}\n"
    "listeners: [{name: foh, address: 10.0.0.3}]\n"
    "admin: {listen: '127.0.0.1:8089', password: door-code}\n"
    "cloud: {key: stored-key}\n"
    "band: {file: old.yaml}\n";

constexpr std::string_view kLocked = kRackLockedSettings;

// Keeps the server set up by the base class on the venue file, and adds the two looks the tests
// take before and after a request: what the page would read, and which backups exist.
class SettingsPagesTest : public SettingsServerTest {
 protected:
  SettingsPagesTest() : SettingsServerTest("admin-settings") {}
  // Runs before each test body. A fatal failure while the file is written here keeps the body from
  // running against a half-made server.
  void SetUp() override { Start(kVenueFile); }

  // Returns the whole answer (path, rev, settings and shape), so that a test can edit settings and
  // send rev back with them. A status other than 200 is recorded as a failure but doesn't stop the
  // test.
  base::Json Read() {
    auto w = Call(h, Req{.Target = "/api/settings"});
    EXPECT_EQ(w.Code(), 200) << w.Body();
    return ParseBody(w);
  }

  // Full paths, to be compared with the backup named in an answer. The directory's order isn't
  // fixed, so tests take the first name only after checking that there is just one.
  std::vector<std::string> BackupNames() {
    std::vector<std::string> out;
    // No directory counts as no backups; iterating over a path that doesn't exist would throw.
    if (!fs::exists(dir / "backups")) return out;
    for (const auto& e : fs::directory_iterator(dir / "backups")) out.push_back(e.path().string());
    return out;
  }
};

TEST_F(SettingsPagesTest, WithoutAStoreEveryRouteIsOff) {
  admin::testserver::Site off;
  // This site has a restart operation but no store, so the empty list at the end shows that the
  // refusal came before the restart, not that there was nothing to call.
  off.settings->Restart = [this] { restarts.push_back("restarted"); };
  auto oh = off.Handler();
  for (auto [method, target] : std::vector<std::pair<std::string, std::string>>{{"GET", "/api/settings"},
                                                                                {"POST", "/api/settings/check"},
                                                                                {"POST", "/api/settings/save"},
                                                                                {"POST", "/api/restart"}}) {
    auto w = Call(oh, Req{.Method = method,
                          .Target = target,
                          .Headers = {{"Content-Type", "application/json"}},
                          .Body = R"({"settings": {}})"});
    EXPECT_EQ(w.Code(), 404) << target;
    EXPECT_EQ(w.Body(), "settings need Tovanel started from a configuration file\n") << target;
    // This refusal is plain text, unlike the JSON errors of the routes once a store is there.
    EXPECT_EQ(w.Sent().Get("Content-Type"), "text/plain; charset=utf-8");
  }
  EXPECT_TRUE(restarts.empty());
}

TEST_F(SettingsPagesTest, ReadMasksSecretsAndDescribesEachSection) {
  base::Json j = Read();
  EXPECT_EQ(j["path"], store->Path);
  // The rev is worked out from the file's own text, so it can be recomputed here and again after a
  // save.
  EXPECT_EQ(j["rev"], settings::Revision(File()));
  EXPECT_EQ(j["settings"]["admin"]["password"], "********");
  EXPECT_EQ(j["settings"]["cloud"]["key"], "********");
  EXPECT_EQ(j["settings"]["console"]["host"], "10.0.0.2");
  // Searches the whole answer, shape and path included, so a secret that shows up outside settings
  // fails too.
  EXPECT_THAT(j.dump(), ::testing::Not(HasSubstr("stored-key")));
  EXPECT_THAT(j.dump(), ::testing::Not(HasSubstr("door-code")));

  // Sections in the file's order, each key with how the page edits it.
  std::map<std::string, base::Json> sections;
  std::vector<std::string> order;
  for (const auto& s : j["shape"]) {
    order.push_back(s["name"]);
    sections[s["name"]] = s;
  }
  // Stops here if there are too few sections, because the next lines index the first three.
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], "proxy");
  // The venue file has no log section, yet it is described in its place between proxy and console:
  // the shape covers what can be set, not only what the file holds.
  EXPECT_EQ(order[1], "log");
  EXPECT_EQ(order[2], "console");
  // Looks up how one key is edited. An unknown section or key gives "(none)", so the comparison
  // fails with a readable value instead of the test breaking off.
  auto kind = [&](const std::string& section, const std::string& key) -> std::string {
    for (const auto& k : sections[section]["keys"]) {
      if (k["name"] == key) return k["kind"];
    }
    return "(none)";
  };
  struct Case {
    std::string section, key, kind;
  } cases[] = {
      {"console", "host", "text"},
      {"console", "native_port", "number"},
      {"console", "max_rate", "number"},
      {"admin", "password", "secret"},
      {"cloud", "key", "secret"},
      {"cloud", "proxy_password", "secret"},
      {"meters", "enabled", "optional switch"},
      {"web", "rate_limit", "list"},
      {"web", "hosts", "list"},
      {"band", "file", "text"},
  };
  // Some rows name keys the venue file doesn't set, such as cloud.proxy_password and
  // meters.enabled; they must be described all the same.
  for (const auto& c : cases) EXPECT_EQ(kind(c.section, c.key), c.kind) << c.section << "." << c.key;
  EXPECT_EQ(sections["console"]["kind"], "section");
  EXPECT_EQ(sections["listeners"]["kind"], "list");
  // A list section is edited as a whole, so it has no keys to describe; logs_max_mb below is a
  // single value at the top level and carries its kind itself.
  EXPECT_FALSE(sections["listeners"].contains("keys"));
  EXPECT_EQ(sections["logs_max_mb"]["kind"], "number");
}

// A value with a problem is still listed as a change: native_port set to "two" gives the path
// console.native_port and one line in problems, with status 200.
TEST_F(SettingsPagesTest, CheckListsChangesAndProblemsAndWritesNothing) {
  const std::string before = File();
  base::Json shown = Read()["settings"];
  struct Case {
    std::string name;
    std::function<void(base::Json&)> edit;
    std::vector<std::string> paths;  // the changes listed
    std::string problem;             // in a line of the problems; "" for none
  } cases[] = {
      {"nothing changed", [](base::Json&) {}, {}, ""},
      {"a new cloud key", [](base::Json& d) { d["cloud"]["key"] = "new-key"; }, {"cloud.key"}, ""},
      {"a port that is no number",
       [](base::Json& d) { d["console"]["native_port"] = "two"; },
       {"console.native_port"},
       "console.native_port wants a whole number, not \"two\""},
      {"a key the file doesn't know",
       [](base::Json& d) { d["console"]["colour"] = "red"; },
       {"console.colour"},
       "console.colour isn't a setting Tovanel knows: check its spelling, or take it out"},
  };
  for (bool show : {false, true}) {
    locked = show;  // checking writes nothing, so it works in show mode too
    for (const auto& c : cases) {
      // Starts each case from the settings as read, so that one case's edit doesn't show up among
      // the next one's changes.
      base::Json edited = shown;
      c.edit(edited);
      auto w = Post("/api/settings/check", base::Json{{"settings", edited}});
      ASSERT_EQ(w.Code(), 200) << c.name << ": " << w.Body();
      base::Json j = ParseBody(w);
      ASSERT_TRUE(j["changes"].is_array()) << c.name;
      std::vector<std::string> paths;
      for (const auto& ch : j["changes"]) paths.push_back(ch["path"]);
      EXPECT_EQ(paths, c.paths) << c.name;
      if (c.problem.empty()) {
        // No problems must come as an empty array; null or an absent field fails here.
        EXPECT_EQ(j["problems"], base::Json::array()) << c.name;
      } else {
        ASSERT_EQ(j["problems"].size(), 1u) << c.name << ": " << j["problems"].dump();
        EXPECT_THAT(j["problems"][0].get<std::string>(), HasSubstr(c.problem)) << c.name;
      }
    }
  }
  // A changed secret is shown as changed, never as itself.
  base::Json edited = shown;
  // The loop leaves locked true, so this check too runs in show mode.
  edited["cloud"]["key"] = "new-key";
  base::Json key = ParseBody(Post("/api/settings/check", base::Json{{"settings", edited}}))["changes"][0];
  EXPECT_EQ(key["before"], "********");
  EXPECT_EQ(key["after"], "(changed)");
  // Holds after all nine checks, the eight of the loop and the one above.
  EXPECT_EQ(File(), before);
  EXPECT_TRUE(BackupNames().empty());
  EXPECT_TRUE(restarts.empty());
}

TEST_F(SettingsPagesTest, SaveBacksUpWritesAndRestartsOnceAnswered) {
  const std::string before = File();
  base::Json seen = Read();
  base::Json edited = seen["settings"];
  edited["proxy"]["name"] = "Front of house";
  // The whole document goes back, with both secrets still masked, and only proxy.name differs.
  auto w = Post("/api/settings/save", base::Json{{"settings", edited}, {"rev", seen["rev"]}});
  ASSERT_EQ(w.Code(), 200) << w.Body();
  base::Json j = ParseBody(w);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["restarting"], true);
  ASSERT_EQ(BackupNames().size(), 1u);
  EXPECT_EQ(j["backup"], BackupNames()[0]);
  // The backup is the old file byte for byte, not the new settings.
  EXPECT_EQ(*base::ReadFile(j["backup"].get<std::string>()), before);

  // Reads the saved file with the real parser, so the values count and not how the file is laid
  // out.
  auto cfg = config::Parse(File());
  ASSERT_TRUE(cfg) << cfg.error().Message();
  EXPECT_EQ(cfg->Proxy.Name, "Front of house");
  EXPECT_EQ(cfg->Cloud.Key, "stored-key");  // the masked secret kept
  EXPECT_EQ(cfg->Console.NativePort, 2222);

  // Asked for once, when the whole answer was already written.
  ASSERT_EQ(restarts.size(), 1u);
  // The fixture records the body as it stood when the restart was asked for. If it equals the
  // final body, nothing was written to the answer afterwards.
  EXPECT_EQ(restarts[0], w.Body());
  // The restart is asked for while the handler is still running, so the answer has to be flushed
  // first or it could be lost with the engine.
  EXPECT_GE(w.Flushes(), 1);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: settings saved\""));
  // One change for the edited name: the masked secrets sent along with it aren't counted.
  EXPECT_THAT(logs.Text(), HasSubstr("changes=1"));
  EXPECT_THAT(logs.Text(), HasSubstr("remote=127.0.0.1"));
  EXPECT_THAT(logs.Text(), ::testing::Not(HasSubstr("stored-key")));
}

// Save pressed on what the file already holds writes nothing, keeps no
// backup and restarts nothing, so no app or phone loses the engine; with a
// phone that a restart would cut off, nobody is asked about one either.
TEST_F(SettingsPagesTest, ASaveOfNoChangeWritesAndRestartsNothing) {
  // With this phone a save that restarts would answer 409 and ask, so the 200 below shows that
  // finding no change comes before asking.
  site.phones->PhoneSeen("tok-val", "Val");
  site.phones->Handoffs = [] { return std::vector<std::string>{"Val (volunteer)"}; };
  const std::string before = File();
  const base::Json seen = Read();
  struct Case {
    std::string name;
    std::function<void(base::Json&)> edit;
  } cases[] = {
      {"the settings as read, secrets masked", [](base::Json&) {}},
      {"a whole number sent as a float", [](base::Json& d) { d["console"]["native_port"] = 2222.0; }},
      {"a section the file lacks, left empty", [](base::Json& d) { d["meters"] = base::Json::object(); }},
  };
  for (const auto& c : cases) {
    base::Json edited = seen["settings"];
    c.edit(edited);
    // The same rev serves all three cases, since none of them changes the file.
    auto w = Post("/api/settings/save", base::Json{{"settings", edited}, {"rev", seen["rev"]}});
    ASSERT_EQ(w.Code(), 200) << c.name << ": " << w.Body();
    // Compares the whole answer, so a field too many fails as well as a wrong one.
    EXPECT_EQ(ParseBody(w),
              (base::Json{{"ok", true},
                          {"saved", false},
                          {"backup", ""},
                          {"restarting", false},
                          {"message", "Nothing to save: the file already holds these settings, so Tovanel didn't "
                                      "restart."}}))
        << c.name;
  }
  EXPECT_EQ(File(), before);
  EXPECT_TRUE(BackupNames().empty());
  EXPECT_TRUE(restarts.empty());
  EXPECT_THAT(logs.Text(), ::testing::Not(HasSubstr("admin: settings saved")));
}

// Two pages opened on one file: the second save would wipe the first one's
// change, so it is refused with the file as it is now.
TEST_F(SettingsPagesTest, AStaleSaveIsRefusedWithTheFileAsItIsNow) {
  // Both reads come before any save, so they hold the same rev; the first save moves the file on
  // and leaves the second with an old one.
  base::Json first = Read();
  base::Json second = Read();
  base::Json a = first["settings"];
  a["proxy"]["name"] = "From the first page";
  ASSERT_EQ(Post("/api/settings/save", base::Json{{"settings", a}, {"rev", first["rev"]}}).Code(), 200);
  const std::string saved = File();
  // Counted after the first save, which made its own backup; the refused ones must add none.
  const size_t backups = BackupNames().size();

  base::Json b = second["settings"];
  b["console"]["host"] = "10.0.0.9";
  // The outdated rev, an empty one and one that was never a revision are all refused, so leaving
  // rev empty is no way round the check.
  for (std::string rev : {second["rev"].get<std::string>(), std::string(), std::string("not-a-version")}) {
    auto w = Post("/api/settings/save", base::Json{{"settings", b}, {"rev", rev}});
    ASSERT_EQ(w.Code(), 409) << rev << ": " << w.Body();
    base::Json j = ParseBody(w);
    EXPECT_EQ(j["error"], "The settings were changed elsewhere since you opened them: look again.");
    // The refusal carries the new rev and the current settings, masked as in a read, so the page
    // can carry on from it without asking again.
    EXPECT_EQ(j["rev"], settings::Revision(saved));
    EXPECT_EQ(j["settings"]["proxy"]["name"], "From the first page");
    EXPECT_EQ(j["settings"]["cloud"]["key"], "********");
  }
  EXPECT_EQ(File(), saved);
  EXPECT_EQ(BackupNames().size(), backups);
  EXPECT_EQ(restarts.size(), 1u);  // the first save's only
}

TEST_F(SettingsPagesTest, RefusedSaves) {
  const std::string before = File();
  base::Json seen = Read();
  base::Json bad = seen["settings"];
  bad["console"]["native_port"] = "two";

  // The rev is current, so the refusal is about the value alone: 422, with the problem's own line
  // as the error.
  auto w = Post("/api/settings/save", base::Json{{"settings", bad}, {"rev", seen["rev"]}});
  ASSERT_EQ(w.Code(), 422) << w.Body();
  base::Json j = ParseBody(w);
  EXPECT_EQ(j["error"], "console.native_port wants a whole number, not \"two\"");
  ASSERT_EQ(j["problems"].size(), 1u);

  // A body whose settings are missing or no object would save an empty file.
  for (std::string body : {R"({"rev": "x"})", R"({"settings": [], "rev": "x"})", R"({"settings": "a"})", "[]"}) {
    // Goes through Call with the body as raw text, so that each one arrives just as it is written
    // above.
    auto r = Call(h, Req{.Method = "POST",
                         .Target = "/api/settings/save",
                         .Headers = {{"Content-Type", "application/json"}},
                         .Body = body});
    EXPECT_EQ(r.Code(), 400) << body;
    // Said as JSON in a person's words: the field and what it takes.
    const base::Json said = ParseBody(r);
    EXPECT_THAT(said["error"].get<std::string>(), ::testing::AnyOf(HasSubstr("settings must be an object of fields"),
                                                                   HasSubstr("the request must be JSON fields"),
                                                                   HasSubstr("the body holds none of \"settings\"")))
        << body;
  }
  EXPECT_EQ(File(), before);
  EXPECT_TRUE(restarts.empty());

  // The old file backed up, the new one not written: the backup is named.
  base::Json good = seen["settings"];
  good["proxy"]["name"] = "Never written";
  // A directory with something in it takes the name config.yaml.tmp, which makes writing the new
  // file fail once the backup is made.
  fs::create_directories(dir / "config.yaml.tmp" / "in-the-way");
  // The saves refused above left the file alone, so the first rev is still current and this one
  // gets as far as writing.
  w = Post("/api/settings/save", base::Json{{"settings", good}, {"rev", seen["rev"]}});
  ASSERT_EQ(w.Code(), 500) << w.Body();
  j = ParseBody(w);
  // Just one backup, from this save: those refused with 422 and 400 made none.
  ASSERT_EQ(BackupNames().size(), 1u);
  EXPECT_EQ(j["backup"], BackupNames()[0]);
  EXPECT_FALSE(j["error"].get<std::string>().empty());
  EXPECT_EQ(File(), before);
  EXPECT_TRUE(restarts.empty());
}

TEST_F(SettingsPagesTest, ShowModeRefusesSaveAndRestart) {
  // The handler asks for this through the site's rackLocked callback, so a test can lock and
  // unlock without building a new server.
  locked = true;
  const std::string before = File();
  base::Json seen = Read();  // reading works in show mode
  base::Json edited = seen["settings"];
  edited["proxy"]["name"] = "During the show";
  for (std::string target : {"/api/settings/save", "/api/restart"}) {
    // Both routes get the same body; the restart is refused for the lock whatever else is sent.
    auto w = Post(target, base::Json{{"settings", edited}, {"rev", seen["rev"]}});
    ASSERT_EQ(w.Code(), 409) << target;
    base::Json j = ParseBody(w);
    EXPECT_EQ(j["error"], kLocked) << target;
    EXPECT_EQ(j["show_mode"], true);
    EXPECT_EQ(j["problems"], base::Json::array({kLocked}));
  }
  EXPECT_EQ(File(), before);
  EXPECT_TRUE(restarts.empty());

  locked = false;
  auto w = Post("/api/restart", base::Json::object());
  ASSERT_EQ(w.Code(), 200) << w.Body();
  // Once unlocked, and with no phone to cut off, the restart goes ahead without a confirm.
  EXPECT_EQ(ParseBody(w), (base::Json{{"ok", true}, {"restarting", true}}));
  ASSERT_EQ(restarts.size(), 1u);
  EXPECT_EQ(restarts[0], w.Body());
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: restart\" remote=127.0.0.1"));
}

// While a restart would cut a phone off, a save, a restart and a switch of
// setups ask first, naming it from the phones actually seen, and change
// nothing; confirmed, they go on.
TEST_F(SettingsPagesTest, ARestartThatCutsPhonesOffAsksFirst) {
  site.phones->PhoneSeen("tok-val", "Val");
  site.phones->Handoffs = [] { return std::vector<std::string>{"Val (volunteer)"}; };
  const std::string before = File();
  base::Json seen = Read();
  base::Json edited = seen["settings"];
  edited["proxy"]["name"] = "After the show";
  // The first line comes from the phone seen, the second from the handoffs reported above.
  const std::vector<std::string> words = {"Cut off while Tovanel restarts: Val's phone.",
                                          "Handed off now: Val (volunteer). Their buttons stop until Tovanel is back."};
  struct Row {
    std::string target;
    base::Json body;
  } rows[] = {
      {"/api/settings/save", {{"settings", edited}, {"rev", seen["rev"]}}},
      {"/api/restart", base::Json::object()},
  };
  for (const auto& row : rows) {
    auto w = Post(row.target, row.body);
    ASSERT_EQ(w.Code(), 409) << row.target << w.Body();
    base::Json j = ParseBody(w);
    EXPECT_EQ(j["ask"], true) << row.target;
    EXPECT_EQ(j["cut_off"]["words"], base::Json(words)) << row.target;
  }
  EXPECT_EQ(File(), before);
  EXPECT_TRUE(restarts.empty());

  // The rev read at the start still holds, because being asked wrote nothing; confirm is the only
  // thing added.
  auto saved = Post("/api/settings/save", {{"settings", edited}, {"rev", seen["rev"]}, {"confirm", true}});
  ASSERT_EQ(saved.Code(), 200) << saved.Body();
  EXPECT_NE(File(), before);
  EXPECT_EQ(restarts.size(), 1u);
  // The recorded restart doesn't end the server, so it can be asked again: the phone still counts
  // as cut off, and confirm is needed here too.
  EXPECT_EQ(Post("/api/restart", {{"confirm", true}}).Code(), 200);
  EXPECT_EQ(restarts.size(), 2u);
}

}  // namespace
}  // namespace tovanel::settings::web
