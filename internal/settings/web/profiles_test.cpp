/*
 * Sends requests through the saved-setup routes and checks each outcome from several sides: the
 * status and JSON, the log, the files on disk and the list of restarts. The fixture sets the band
 * list and backup lookup, then starts a server on a configuration file of its own. Tests save a
 * setup first and then change something it depends on, such as the running file, the macro
 * library, the show-mode flag or the callbacks, to reach the branch they are after. A refusal is
 * mostly proved by what stayed the same: the record, the file and the restart list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "internal/admin/admin_test.h"
#include "internal/base/files.h"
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

// Compared byte for byte with the file after a switch. The cloud key is a recognisable word, so a
// test can search a view or a saved file for it.
constexpr std::string_view kRunningFile =
    "proxy: {name: Stage left}\n"
    "console: {host: 10.0.0.2}\n"
    "listeners: [{name: foh, address: 10.0.0.3}]\n"
    "cloud: {key: stored-key}\n";

constexpr std::string_view kLockedSetups = kRackLockedSettings;

// A macro library whose import fails when told to.
struct SetupsMacros final : settings::MacroLibrary {
  // Two ids, which the list of setups later reports as a macros count of 2.
  base::Result<std::string> Export() override { return std::string(R"({"macros":[{"id":"m1"},{"id":"m2"}]})"); }
  base::Error Import(std::string_view json) override {
    // Returns before the assignment below, so a refused import leaves the text kept from an
    // earlier one.
    if (importErr) return importErr;
    imported = std::string(json);
    return {};
  }
  base::Error importErr;
  std::string imported;
};

// A server over a configuration file and profiles folder of the test's
// own, with two band files on offer and one known console backup.
class ProfilePagesTest : public SettingsServerTest {
 protected:
  ProfilePagesTest() : SettingsServerTest("admin-profiles") {}
  void SetUp() override {
    // The third is listed with the problem it doesn't load for.
    site.bandFiles = [] {
      // Each pair is a path and its problem. An empty problem means the band can be linked;
      // otherwise ProfileLink refuses it and puts the problem in its answer.
      return std::vector<std::pair<std::string, std::string>>{
          {"/shows/duo.yaml", ""},
          {"/shows/trio.yaml", ""},
          {"/shows/bad.yaml", "band file: line 9: rol is not a key of a musician: did you mean role?"}};
    };
    // The name returned here fills backup_name when the page sends none; the error's text becomes
    // the 422 answer.
    site.backupName = [](const std::string& id) -> base::Result<std::string> {
      if (id == "b-17") return std::string("Before doors");
      return std::unexpected(base::NewError("no backup with id " + base::Quote(id)));
    };
    // Comes after both callbacks are set, so the server starts with them in place.
    Start(kRunningFile);
  }

  // A wrong status is recorded without stopping, so the body is still parsed and returned to the
  // caller.
  base::Json Get(std::string target, int want = 200) {
    auto w = Call(h, Req{.Target = std::move(target)});
    EXPECT_EQ(w.Code(), want) << w.Body();

    return ParseBody(w);
  }
  // Sends no settings, so the store saves the running file as it is. A failed ASSERT leaves only
  // this helper; the calling test runs on.
  void Save(std::string name, std::string note = "") {
    auto w = Post("/api/profiles", {{"name", name}, {"note", note}});
    ASSERT_EQ(w.Code(), 200) << w.Body();
  }
};

TEST_F(ProfilePagesTest, SavedSetupsListWithHowFarEachDiffers) {
  base::Json none = Get("/api/profiles");
  // Compares the whole text, so the order in which ProfileList adds the keys counts too. macros is
  // false because the store has no library yet.
  EXPECT_EQ(none.dump(), R"({"profiles":[],"macros":false})");

  auto w = Post("/api/profiles", {{"name", "Sunday"}, {"note", "morning <service>"}});
  ASSERT_EQ(w.Code(), 200) << w.Body();
  base::Json saved = ParseBody(w);
  EXPECT_EQ(saved["name"], "Sunday");
  EXPECT_EQ(saved["active"], true);
  EXPECT_EQ(saved["differs"], 0);
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: saved setup\" name=Sunday remote=127.0.0.1"));

  base::Json view = Get("/api/profiles/Sunday");
  EXPECT_EQ(view["changes"], base::Json::array());
  EXPECT_EQ(view["settings"]["cloud"]["key"], "********");
  // Searches the whole answer, so the key can't slip out through another field while the one above
  // is masked.
  EXPECT_THAT(view.dump(), ::testing::Not(HasSubstr("stored-key")));

  // Saved from the page's edit: its masked secret is the stored one again.
  base::Json edited = view["settings"];
  edited["proxy"]["name"] = "Stage right";
  w = Post("/api/profiles", {{"name", "Evening"}, {"settings", edited}});
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_EQ(ParseBody(w)["differs"], 1);
  // Read from disk because the page's view masks the key; only the file shows whether the real
  // value or the asterisks were saved.
  auto kept = base::ReadFile((dir / "profiles" / "Evening" / "proxy.yaml").string());
  ASSERT_TRUE(kept);
  EXPECT_THAT(*kept, HasSubstr("stored-key"));

  base::Json list = Get("/api/profiles");
  ASSERT_EQ(list["profiles"].size(), 2u);
  EXPECT_EQ(list["profiles"][0]["name"], "Evening");  // newest first
  view = Get("/api/profiles/Evening");
  ASSERT_EQ(view["changes"].size(), 1u);
  EXPECT_EQ(view["changes"][0]["path"], "proxy.name");
  // The change runs from the running file to the setup, so after is the setup's "Stage right" and
  // not the running "Stage left".
  EXPECT_EQ(view["changes"][0]["after"], "Stage right");
}

TEST_F(ProfilePagesTest, RefusalsAnswerWithTheirSentences) {
  Save("Gig");
  const std::string nameRule =
      "profile name \"../x\": use letters, digits, spaces, dot, dash and underscore (up to 64), starting with a "
      "letter or digit";
  struct Case {
    std::string what, target;
    base::Json body;
    int code;
    std::string error;
  } cases[] = {
      {"a name leaving the folder", "/api/profiles", {{"name", "../x"}}, 422, nameRule},
      // Named by the field, with no hole where the name goes.
      {"no name", "/api/profiles", {{"note", "x"}}, 400, R"({"error":"name the setup","field":"name"})"},
      {"settings that are no object",
       "/api/profiles",
       {{"name", "A"}, {"settings", base::Json::array()}},
       400,
       "settings must be an object of fields in braces"},
      {"an unknown setup", "/api/profiles/Nope/activate", base::Json::object(), 404, "no profile named \"Nope\""},
      {"deleting an unknown setup", "/api/profiles/Nope/delete", base::Json::object(), 404,
       "no profile named \"Nope\""},
      {"linking an unknown setup", "/api/profiles/Nope/link", base::Json::object(), 404, "no profile named \"Nope\""},
      {"a band the chooser doesn't list",
       "/api/profiles/Gig/link",
       {{"band", "/etc/passwd"}},
       422,
       "not one of the band files listed here"},
      {"a listed band that doesn't load",
       "/api/profiles/Gig/link",
       {{"band", "/shows/bad.yaml"}},
       422,
       "/shows/bad.yaml can't be linked until it's mended: band file: line 9: rol is not a key of a musician: did you "
       "mean role?"},
      {"a backup the store doesn't know",
       "/api/profiles/Gig/link",
       {{"backup", "b-99"}},
       422,
       "no backup with id \"b-99\""},
      {"a stale link",
       "/api/profiles/Gig/link",
       {{"band", "/shows/duo.yaml"}, {"rev", "0123456789ab"}},
       409,
       "This saved setup was changed elsewhere since you opened it: look again."},
  };
  for (const auto& c : cases) {
    auto w = Post(c.target, c.body);
    EXPECT_EQ(w.Code(), c.code) << c.what << ": " << w.Body();
    // A 400 comes from decoding and may name the field beside the error, so its text is looked for
    // in the raw body: the row without a name expects both keys. Other codes must match the error
    // sentence exactly.
    if (c.code == 400) {
      EXPECT_THAT(w.Body(), HasSubstr(c.error)) << c.what;
    } else {
      EXPECT_EQ(ParseBody(w)["error"], c.error) << c.what;
    }
  }
  EXPECT_EQ(Get("/api/profiles/Nope", 404)["error"], "no profile named \"Nope\"");
  // The refused name "../x", taken from the profiles folder, would have landed here.
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_FALSE(fs::exists(dir / "profiles" / "A"));
  // Nothing refused reached the record.
  base::Json view = Get("/api/profiles/Gig");
  // Four rows tried to link Gig. The stale one names a listed band, so it passes the band check
  // and only its version stops it.
  EXPECT_FALSE(view.contains("band"));
  EXPECT_FALSE(view.contains("backup"));
  EXPECT_TRUE(restarts.empty());
}

TEST_F(ProfilePagesTest, LinksAreReplacedTogetherAndOutliveASaveOver) {
  Save("Gig", "first");
  std::string rev = Get("/api/profiles/Gig")["rev"];
  auto w = Post("/api/profiles/Gig/link", {{"backup", "b-17"}, {"band", "/shows/trio.yaml"}, {"rev", rev}});
  ASSERT_EQ(w.Code(), 200) << w.Body();
  base::Json linked = ParseBody(w);
  EXPECT_EQ(linked["backup"], "b-17");
  EXPECT_EQ(linked["backup_name"], "Before doors");  // the store's name when none is sent
  EXPECT_EQ(linked["band"], "/shows/trio.yaml");
  // The version is computed from the record's bytes, so writing the links changes it.
  EXPECT_NE(linked["rev"], rev);

  // The view the link was made from is stale now.
  w = Post("/api/profiles/Gig/link", {{"band", "/shows/duo.yaml"}, {"rev", rev}});
  EXPECT_EQ(w.Code(), 409) << w.Body();

  Save("Gig", "second");
  base::Json view = Get("/api/profiles/Gig");
  EXPECT_EQ(view["note"], "second");
  EXPECT_EQ(view["backup"], "b-17");
  // Still trio.yaml: neither the refused link to duo.yaml nor the second save touched it.
  EXPECT_EQ(view["band"], "/shows/trio.yaml");

  // A band only, from the view now: the backup goes, as the page sent none.
  w = Post("/api/profiles/Gig/link", {{"band", "/shows/duo.yaml"}, {"backup_name", "left over"}, {"rev", view["rev"]}});
  ASSERT_EQ(w.Code(), 200) << w.Body();
  view = Get("/api/profiles/Gig");
  EXPECT_EQ(view["band"], "/shows/duo.yaml");
  EXPECT_FALSE(view.contains("backup"));
  // A name was sent, but ProfileLink clears it when no backup comes with it.
  EXPECT_FALSE(view.contains("backup_name"));

  // Without a stage or backups nothing can be linked but nothing at all.
  site.bandFiles = nullptr;
  site.backupName = nullptr;
  // Register takes its Context by value, so the emptied callbacks need a handler built anew.
  h = site.Handler();
  EXPECT_EQ(ParseBody(Post("/api/profiles/Gig/link", {{"band", "/shows/duo.yaml"}}))["error"],
            "not one of the band files listed here");
  EXPECT_EQ(ParseBody(Post("/api/profiles/Gig/link", {{"backup", "b-17"}}))["error"],
            "there are no console backups here to link");
  // With no band, backup or version sent, both lookups and the version check are skipped, and the
  // empty links are stored.
  EXPECT_EQ(Post("/api/profiles/Gig/link").Code(), 200);
}

TEST_F(ProfilePagesTest, SwitchingInRestartsAfterTheAnswer) {
  Save("Before");
  // Makes the running file differ from the saved setup. Without this, the comparison with
  // kRunningFile below would hold even if the switch wrote nothing.
  Write(std::string(kRunningFile) + "ui: {edition: church}\n");
  auto w = Post("/api/profiles/Before/activate");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  base::Json j = ParseBody(w);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["restarting"], true);
  EXPECT_FALSE(j.contains("warning"));
  EXPECT_EQ(File(), kRunningFile);
  auto backup = base::ReadFile(j["backup"].get<std::string>());
  ASSERT_TRUE(backup);
  EXPECT_THAT(*backup, HasSubstr("church"));
  ASSERT_EQ(restarts.size(), 1u);
  // The restart saw the complete answer, which holds only while ProfileActivate writes the JSON
  // before calling RestartAfterAnswer.
  EXPECT_EQ(restarts[0], w.Body());
  EXPECT_THAT(logs.Text(), HasSubstr("msg=\"admin: saved setup switched in\" name=Before backup="));

  // A profile that isn't a valid configuration: nothing written, no restart.
  Save("Broken");
  // A base::Error is true on failure, so ASSERT_FALSE here means the file was written.
  ASSERT_FALSE(base::WriteFileAtomic((dir / "profiles" / "Broken" / "proxy.yaml").string(), "console: {}\n", 0600));
  const std::string before = File();
  w = Post("/api/profiles/Broken/activate");
  EXPECT_EQ(w.Code(), 422) << w.Body();
  EXPECT_THAT(ParseBody(w)["error"].get<std::string>(), HasSubstr("profile Broken isn't a valid configuration: "));
  EXPECT_EQ(File(), before);
  // Still the one restart from the first switch.
  EXPECT_EQ(restarts.size(), 1u);
}

TEST_F(ProfilePagesTest, MacrosTheLibraryRefusesComeBackAsAWarning) {
  SetupsMacros macros;
  store->Macros = &macros;
  EXPECT_EQ(Get("/api/profiles")["macros"], true);
  Save("With macros");
  EXPECT_EQ(Get("/api/profiles")["profiles"][0]["macros"], 2);
  Write(std::string(kRunningFile) + "ui: {edition: church}\n");

  // Set only after the setup is saved, so the export has worked and just the import during
  // activation fails.
  macros.importErr = base::NewError("a recording is in progress: stop it first");
  auto w = Post("/api/profiles/With%20macros/activate");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  base::Json j = ParseBody(w);
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["restarting"], true);
  EXPECT_EQ(j["warning"],
            "the settings are in place, but the macros weren't loaded: a recording is in progress: stop it first");
  // The store returned an error here, so this path comes from the AfterBackup inside it.
  EXPECT_TRUE(fs::exists(j["backup"].get<std::string>()));
  EXPECT_EQ(File(), kRunningFile);
  // The file has been replaced: the restart follows all the same.
  EXPECT_EQ(restarts.size(), 1u);
  // The store outlives this test's local library, so it must let go of the pointer before the
  // library is destroyed.
  store->Macros = nullptr;
}

TEST_F(ProfilePagesTest, ShowModeAndPlanningRefuseEveryChange) {
  Save("Gig");
  const std::string file = File();
  // Turned on after Save, which show mode would have refused.
  locked = true;
  struct Case {
    std::string target;
    base::Json body;
  } cases[] = {
      {"/api/profiles", {{"name", "Other"}}},
      {"/api/profiles/Gig/activate", base::Json::object()},
      {"/api/profiles/Gig/delete", base::Json::object()},
      {"/api/profiles/Gig/link", {{"band", "/shows/duo.yaml"}}},
  };
  for (const auto& c : cases) {
    auto w = Post(c.target, c.body);
    EXPECT_EQ(w.Code(), 409) << c.target;
    base::Json j = ParseBody(w);
    EXPECT_EQ(j["error"], kLockedSetups) << c.target;
    EXPECT_EQ(j["show_mode"], true) << c.target;
  }
  // Reading goes on.
  EXPECT_EQ(Get("/api/profiles")["profiles"].size(), 1u);
  EXPECT_FALSE(Get("/api/profiles/Gig").contains("band"));
  EXPECT_EQ(File(), file);
  EXPECT_TRUE(restarts.empty());

  // A show's own server switches nothing: the live console does.
  locked = false;
  admin::testserver::Site show(site);
  auto sh = show.Handler();
  // Sent with Call because this request goes to the show's handler, not the fixture's. It carries
  // no confirm: planning is refused before that is read.
  auto w = Call(sh, Req{.Method = "POST",
                        .Target = "/api/profiles/Gig/activate",
                        .Headers = {{"Content-Type", "application/json"}},
                        .Body = "{}"});
  EXPECT_EQ(w.Code(), 409);
  EXPECT_EQ(ParseBody(w).dump(),
            R"({"error":"This is a show being planned: switch saved setups from the live console.","planning":true})");
  EXPECT_TRUE(restarts.empty());

  // Without a store the routes are the settings page's 404.
  admin::testserver::Site off;
  auto oh = off.Handler();
  for (std::string target : {"/api/profiles", "/api/profiles/Gig"}) {
    auto got = Call(oh, Req{.Target = target});
    EXPECT_EQ(got.Code(), 404) << target;
    // Stored answers in plain text before the handler runs, so the body is compared as it is
    // rather than parsed.
    EXPECT_EQ(got.Body(), "settings need Tovanel started from a configuration file\n");
  }
}

TEST_F(ProfilePagesTest, DeletingAsksForAnExistingSetup) {
  Save("Gig");
  auto w = Post("/api/profiles/Gig/delete");
  ASSERT_EQ(w.Code(), 200) << w.Body();
  EXPECT_FALSE(fs::exists(dir / "profiles" / "Gig"));
  // With the last setup gone the list is an empty array, not null.
  EXPECT_EQ(Get("/api/profiles")["profiles"], base::Json::array());
}

}  // namespace
}  // namespace tovanel::settings::web
