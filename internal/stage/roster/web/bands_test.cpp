// The band chooser's routes and the first connect's save, on a route table
// of their own with a configuration file beside a bands folder
// (config_test.h).

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/service.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/httpd/recorder.h"
#include "internal/httpd/router.h"
#include "internal/serviceplan/store.h"
#include "internal/settings/settings.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/people_store.h"
#include "internal/stage/roster/web/config_test.h"
#include "internal/stage/roster/web/internal.h"
#include "internal/stage/roster/web/web.h"
#include "internal/stage/service.h"
#include "internal/stage/web/ask_test.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::roster::web {
namespace {

class BandRoutes : public ConfigRoutesTest {
 protected:
  void SetUp() override {
    ConfigRoutesTest::SetUp();
    // The lambda reads console_ when it is called, so a test can set the key after SetUp. Build
    // follows the change to the context, and a test that changes context_ again calls it again.
    context_.Console = [this] { return console_; };
    Build();
  }
  // A file that can't be read gives "", so the checks that look for text in it fail with nothing
  // to show.
  std::string Config() { return base::ReadFile(store_->Path).value_or(""); }
  void Name(const std::string& path, const std::string& name) {
    cache_->Set(path + "/name", osc::Value(name), "", "dump");
  }
  // Names a strip and patches it to a console input: Strip("/ch/1", "Anna Vox", 1) stores the
  // name, the group LCL and input 1. The input number goes into the cache as a float.
  void Strip(const std::string& path, const std::string& name, int in) {
    Name(path, name);
    cache_->Set(path + "/in/conn/grp", osc::Value(std::string("LCL")), "", "dump");
    cache_->Set(path + "/in/conn/in", osc::Value(static_cast<float>(in)), "", "dump");
  }

  std::optional<std::string> console_;  // the connected console's record key
};

// One walk through the routes in which the steps lean on each other: the second draft needs the
// first one's file, the last build needs the one before it, and the copy made outside needs the
// band that was built.
TEST_F(BandRoutes, DraftChooseAndList) {
  auto [code, j] = Do("GET", "/api/stage/bands");
  ASSERT_EQ(code, 200);
  EXPECT_EQ(j, (base::Json{{"current", ""}, {"candidates", base::Json::array()}}));

  Name("/ch/1", "Teo Vox");
  // The name becomes one slug for both folder and file: "Rock & Roll" gives rock-roll, with the
  // spaces and the ampersand turned into a single hyphen.
  std::tie(code, j) = Do("POST", "/api/stage/draft", R"({"name": "Rock & Roll"})");
  ASSERT_EQ(code, 200) << j.dump();
  const std::string drafted = Path("bands/rock-roll/rock-roll.yaml");
  EXPECT_EQ(j, (base::Json{{"ok", true}, {"file", drafted}}));
  EXPECT_EQ(svc_->File(), drafted);
  // band.file is written relative to the configuration's folder when the band lies inside it.
  EXPECT_NE(Config().find("file: bands/rock-roll/rock-roll.yaml"), std::string::npos) << Config();

  std::tie(code, j) = Do("POST", "/api/stage/draft", R"({"name": "Rock & Roll"})");
  // The draft route answers 422 for whatever Draft refuses, an existing file included; the build
  // route below has 409 for that.
  EXPECT_EQ(code, 422);
  EXPECT_EQ(j["error"], drafted + " already exists: choose it from the list, or use another name");

  std::tie(code, j) = Do("POST", "/api/stage/build?preview=1",
                         R"({"band": "Duo", "players": [{"name": "Ana", "instruments": [{"id": "bass"}]}]})");
  ASSERT_EQ(code, 200) << j.dump();
  EXPECT_EQ(j["preview"], true);
  EXPECT_EQ(j["built"]["channels"], 1);
  // A preview never reaches UseBand, so assigned keeps the null it starts with and the band in use
  // stays.
  EXPECT_EQ(j["assigned"], nullptr);
  std::tie(code, j) = Do("POST", "/api/stage/build",
                         R"({"band": "Duo", "players": [{"name": "Ana", "instruments": [{"id": "bass"}],
                             "phone": "+4712345678"}, {"name": "Bo", "phone": "555"}]})");
  ASSERT_EQ(code, 200) << j.dump();
  EXPECT_EQ(svc_->File(), Path("bands/duo/duo.yaml"));
  const std::string people = base::ReadFile(Path("people.json")).value_or("");
  EXPECT_NE(people.find("+4712345678"), std::string::npos) << people;
  // Bo's number is dropped without a word in the answer, and the build still gives 200.
  EXPECT_EQ(people.find("555"), std::string::npos) << "a number that isn't a mobile one is skipped";
  std::tie(code, j) = Do("POST", "/api/stage/build",
                         R"({"band": "Duo", "players": [{"name": "Ana", "instruments": [{"id": "bass"}]}]})");
  EXPECT_EQ(code, 409);
  // Build hands back its result along with the error, which is where the route gets exists from.
  EXPECT_EQ(j["exists"], true);
  EXPECT_EQ(j["error"], "a band with that name exists: " + Path("bands/duo/duo.yaml"));

  std::tie(code, j) = Do("GET", "/api/stage/bands");
  ASSERT_EQ(code, 200);
  EXPECT_EQ(j["current"], Path("bands/duo/duo.yaml"));
  ASSERT_EQ(j["candidates"].size(), 1u) << j.dump() << " (the draft has nobody in it)";
  EXPECT_EQ(j["candidates"][0]["band"], "Duo");
  EXPECT_EQ(j["candidates"][0]["current"], true);

  // A file outside the configuration's folder that a caller made itself
  // is kept as given.
  testkit::TempDir other("elsewhere");
  const std::string outside = other.Path("x.yaml");
  ASSERT_TRUE(std::filesystem::copy_file(Path("bands/duo/duo.yaml"), outside));
  // Called directly because the choose route wouldn't let this path through: the file isn't on the
  // chooser's list.
  auto [assigned, err] = UseBand(context_, *svc_, outside, true);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(assigned, nullptr);
  // Outside the configuration's folder the path is written in full, unlike the draft's above.
  EXPECT_NE(Config().find("file: " + outside), std::string::npos) << Config();

  locked_ = true;
  std::tie(code, j) = Do("POST", "/api/stage/band", base::Json{{"file", outside}}.dump());
  // The lock is looked at before the body is read, so this is 409 and not the 404 the unlisted
  // file would get.
  EXPECT_EQ(code, 409);
  std::tie(code, j) = Do("POST", "/api/stage/build?preview=1",
                         R"({"band": "Trio", "players": [{"name": "Ana", "instruments": [{"id": "bass"}]}]})");
  EXPECT_EQ(code, 200) << "a preview is answered while the rack is locked";
}

// Only the band file in use or one the chooser lists goes on stage, named
// exactly as the list names it; nothing else reaches band.file.
TEST_F(BandRoutes, ChooseOnlyAListedFile) {
  const char* duo = R"({"band": "Duo", "players": [{"name": "Ana", "instruments": [{"id": "bass"}]}]})";
  const char* trio = R"({"band": "Trio", "players": [{"name": "Bo", "instruments": [{"id": "bass"}]}]})";
  ASSERT_EQ(Do("POST", "/api/stage/build", duo).first, 200);
  ASSERT_EQ(Do("POST", "/api/stage/build", trio).first, 200);
  const std::string duoFile = Path("bands/duo/duo.yaml");
  const std::string trioFile = Path("bands/trio/trio.yaml");
  // A build puts its band on stage, so the last one built is in use when the cases start.
  ASSERT_EQ(svc_->File(), trioFile);
  testkit::TempDir other("elsewhere");
  const std::string outside = other.Path("x.yaml");
  ASSERT_TRUE(std::filesystem::copy_file(duoFile, outside));
  // Listed by the chooser with its problem, and never put on stage.
  const std::string badFile = Path("bands/bad/bad.yaml");
  std::filesystem::create_directories(Path("bands/bad"));
  std::ofstream(badFile) << "band: Bad\nmusicians:\n  - name: Q\n    rol: vocals\n";
  const base::Json bands = Do("GET", "/api/stage/bands").second;
  bool listed = false;
  for (const base::Json& c : bands["candidates"]) listed = listed || (c["path"] == badFile && c.contains("error"));
  ASSERT_TRUE(listed) << "the chooser lists the band file that doesn't load: " << bands.dump();

  // The rows run in order on one service, so inUse carries over: the third row puts trio on stage
  // and the refusals after it must leave it there. Paths are matched as text, which is why
  // bands/duo/../duo/duo.yaml is refused though it leads to a listed file.
  struct Case {
    std::string name;
    std::string file;
    int code;
    std::string inUse;  // the band file on stage afterwards
  } cases[] = {
      {"a listed band", duoFile, 200, duoFile},
      {"the band in use", duoFile, 200, duoFile},
      {"another listed band", trioFile, 200, trioFile},
      {"a loadable band file nobody listed", outside, 404, trioFile},
      {"a file that isn't there", "/nowhere/x.yaml", 404, trioFile},
      {"a listed band named another way", Path("bands/duo/../duo/duo.yaml"), 404, trioFile},
      {"the listed band relative to the configuration", "bands/duo/duo.yaml", 404, trioFile},
      {"the configuration file itself", Path("config.yaml"), 404, trioFile},
      {"nothing", "", 404, trioFile},
      {"a listed band that doesn't load", badFile, 422, trioFile},
  };
  for (const auto& c : cases) {
    // Taken anew for each row, since the rows that succeed rewrite band.file.
    const std::string before = Config();
    auto [code, j] = Do("POST", "/api/stage/band", base::Json{{"file", c.file}}.dump());
    EXPECT_EQ(code, c.code) << c.name << ": " << j.dump();
    EXPECT_EQ(svc_->File(), c.inUse) << c.name;
    // ListedBand tells two refusals apart: a path that isn't on the list gives 404, and a listed
    // file that doesn't load gives 422 with the reason.
    if (c.code == 404) {
      EXPECT_EQ(j, (base::Json{{"error", "not one of the band files listed here"}})) << c.name;
      EXPECT_EQ(Config(), before) << c.name << ": band.file is left alone";
    } else if (c.code == 422) {
      EXPECT_EQ(j, (base::Json{{"error", badFile + " can't go on stage until it's mended: band file: line 4: rol is "
                                                   "not a key of a musician: did you mean role?"}}))
          << c.name;
      EXPECT_EQ(Config(), before) << c.name << ": band.file is left alone";
    } else {
      EXPECT_EQ(j, (base::Json{{"ok", true}, {"file", c.file}, {"assigned", nullptr}})) << c.name;
    }
  }
}

// The chooser lists a band file's neighbours from the folder above its own,
// as bands/<name>/<name>.yaml keeps them, but never a folder above the
// configuration's: a band file beside /etc/tovanel/config.yaml listed /etc.
TEST_F(BandRoutes, TheChooserStaysInsideTheConfigurationsFolder) {
  const std::string band = "band: Duo\nmusicians:\n  - name: Ana\n    role: bass\n";
  // Makes the folders, writes the band and returns the full path. The stream is a temporary that
  // closes at the end of its statement, so the file is complete before the path is handed back.
  auto put = [&](const std::string& rel) {
    std::filesystem::create_directories(std::filesystem::path(Path(rel)).parent_path());
    std::ofstream(Path(rel)) << band;
    return Path(rel);
  };
  // The configuration sits two folders down, so that etc, the folder above its own, still lies
  // inside the test's directory and can hold a stray band file.
  const std::string conf = Path("etc/tovanel/config.yaml");
  std::filesystem::create_directories(Path("etc/tovanel"));
  std::filesystem::copy_file(store_->Path, conf);
  store_->Path = conf;
  const std::string beside = put("etc/tovanel/band.yaml");
  const std::string neighbour = put("etc/tovanel/other.yaml");
  const std::string inBands = put("etc/tovanel/bands/duo.yaml");
  const std::string aboveConf = put("etc/stray.yaml");
  const std::string kept = put("shows/acts/trio/trio.yaml");
  const std::string keptNeighbour = put("shows/acts/four.yaml");
  // The first row is the one that tempts the chooser upwards: the folder above the band's own is
  // etc, so stray.yaml must stay off the list. In the second that folder is etc/tovanel itself,
  // which may be searched and gives band.yaml. In the third it is shows/acts, elsewhere
  // altogether, and four.yaml there is listed.
  struct Case {
    std::string name;
    std::string inUse;
    std::vector<std::string> listed, unlisted;
  } cases[] = {
      {"a band file beside the configuration", beside, {beside, neighbour, inBands}, {aboveConf, kept}},
      {"one in the configuration's bands folder", inBands, {beside, inBands}, {aboveConf}},
      {"one kept in a folder of its own elsewhere", kept, {kept, keptNeighbour, beside}, {aboveConf}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets the band in use straight on the service, without the choose route and its check of the
    // list.
    svc_->SetBandFile(c.inUse);
    auto [code, j] = Do("GET", "/api/stage/bands");
    ASSERT_EQ(code, 200) << j.dump();
    std::vector<std::string> paths;
    for (const base::Json& cand : j["candidates"]) paths.push_back(cand["path"]);
    for (const std::string& p : c.listed) EXPECT_NE(std::find(paths.begin(), paths.end(), p), paths.end()) << p;
    for (const std::string& p : c.unlisted) EXPECT_EQ(std::find(paths.begin(), paths.end(), p), paths.end()) << p;
    // Choosing has to agree with listing: what the chooser leaves out can't be put on stage by
    // naming it either.
    auto [chose, answer] = Do("POST", "/api/stage/band", base::Json{{"file", aboveConf}}.dump());
    EXPECT_EQ(chose, 404) << answer.dump();
  }
}

TEST_F(BandRoutes, DiscoverSave) {
  // Both strips begin with Anna, the name that the save further down changes to Annie.
  Strip("/ch/1", "Anna Vox", 1);
  Strip("/ch/2", "Anna Gtr", 2);
  // The key under which the save files this console's record, looked up again below.
  console_ = "WING 123";
  auto plans = std::make_shared<serviceplan::Store>();
  plans->File = Path("services.json");
  context_.Services = plans;
  Build();
  // Each save carries the token of the reading the page showed.
  auto reading = [&] { return Do("GET", "/api/discover").second.value("token", ""); };
  // Fetches the token at the moment of saving, so a save made this way is turned down for other
  // reasons than an old reading. The body is taken by value because the token is added to it.
  auto save = [&](base::Json body) {
    body["token"] = reading();
    return Do("POST", "/api/discover/save", body.dump());
  };
  // The token is current here, so the missing name is what stops the save.
  auto [code, j] = save({{"band", ""}});
  EXPECT_EQ(code, 422);
  EXPECT_EQ(j["error"], "What's your church called? Type its name, then save.");

  // With no token, or another reading's, nothing is saved: the reading as
  // it is now comes back to be looked over again.
  for (const std::string& token : {std::string(), std::string("0123456789abcdef")}) {
    // Posted directly, as the save helper would replace the token under test with a current one.
    std::tie(code, j) = Do("POST", "/api/discover/save", base::Json{{"band", "Grace Chapel"}, {"token", token}}.dump());
    EXPECT_EQ(code, 409) << j.dump();
    EXPECT_EQ(j["error"], "the console or band file changed since you looked: review the changes again");
    // The answer brings the current reading with its own token, so the page can show it and save
    // again without another request. Nothing changed in between, so a fresh reading has the same
    // token.
    EXPECT_EQ(j["discovery"]["token"], reading());
  }
  // Neither the nameless save nor the two with a wrong token got as far as making the folder.
  EXPECT_FALSE(std::filesystem::exists(Path("bands")));

  std::tie(code, j) = save({{"band", "Grace Chapel"}, {"rename", {{"Anna", "Annie"}}}});
  ASSERT_EQ(code, 200) << j.dump();
  const std::string file = Path("bands/grace-chapel/grace-chapel.yaml");
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["saved"]["file"], file);
  EXPECT_EQ(j["saved"]["venue"], "Grace Chapel");
  EXPECT_EQ(j["saved"]["roles"][0], (base::Json{{"name", "Annie"}, {"role", "Vocals"}}));
  EXPECT_EQ(svc_->File(), file);
  auto [rec, ok] = svc_->Consoles->Get("WING 123");
  ASSERT_TRUE(ok);
  // The console's record points at the saved file, which ties the band to this console.
  EXPECT_EQ(rec.Band, file);
  EXPECT_EQ(rec.Venue, "Grace Chapel");
  EXPECT_FALSE(rec.Discovered.IsZero());
  auto view = plans->View();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->People, (std::map<std::string, std::vector<std::string>>{{"Vocals", {"Annie"}}}))
      << "the person found remembered in the role suggested";

  // Saving again for this console replaces its own file; plans that can't
  // be read don't stop it.
  ASSERT_FALSE(base::WriteFileAtomic(plans->File, "{", 0640));
  std::tie(code, j) = save({{"band", "Grace Chapel"}});
  ASSERT_EQ(code, 200) << j.dump();
  // The same path comes back with 200, where a draft or a build refuses a name that is already
  // there.
  EXPECT_EQ(j["saved"]["file"], file);

  locked_ = true;
  std::tie(code, j) = save({{"band", "Grace Chapel"}});
  EXPECT_EQ(code, 409);
}

// A phone number the people store could not keep leaves the build a
// success, and the log says whose number it was.
TEST_F(BandRoutes, BuildLogsAPhoneNotSaved) {
  // A people file that isn't JSON makes SetPhone fail, while the build itself doesn't need the
  // file.
  ASSERT_FALSE(base::WriteFileAtomic(Path("people.json"), "{not json", 0600));
  auto [code, j] = Do("POST", "/api/stage/build",
                      R"({"band": "Duo", "players": [{"name": "Ana", "instruments": [{"id": "bass"}],
                          "phone": "+4712345678"}, {"name": "Bo", "instruments": [{"id": "keys"}]}]})");
  ASSERT_EQ(code, 200) << j.dump();
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(svc_->File(), Path("bands/duo/duo.yaml"));
  std::vector<std::string> warned;
  for (const std::string& line : logs_.Lines()) {
    if (line.find("level=WARN") != std::string::npos) warned.push_back(line);
  }
  // One warning is right for two players: Bo has no number, so the route passes him over before it
  // tries to save. The ASSERT also guards the warned[0] lookups below.
  ASSERT_EQ(warned.size(), 1u) << logs_.Text() << " (only Ana gave a number)";
  EXPECT_NE(warned[0].find("msg=\"admin: a player's phone number wasn't saved\""), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find("band=Duo"), std::string::npos) << warned[0];
  EXPECT_NE(warned[0].find("player=Ana"), std::string::npos) << warned[0];
  // Searched for without its plus sign, so the number would be found written either way.
  EXPECT_EQ(warned[0].find("4712345678"), std::string::npos) << "the number itself stays out of the log";
  // The build is logged as done after the warning, since a number that wasn't kept doesn't stop
  // it.
  EXPECT_NE(logs_.Text().find("admin: band built"), std::string::npos);
}

TEST(BandRoutesNoStage, EachNeedsTheStage) {
  // An empty context has no stage. The band routes look for it before they read a body, so the
  // requests need none.
  stage::web::ExpectEachNeedsTheStage(Register({}), {{"GET", "/api/stage/bands"},
                                                     {"POST", "/api/stage/band"},
                                                     {"POST", "/api/stage/draft"},
                                                     {"POST", "/api/stage/build"},
                                                     {"POST", "/api/discover/save"}});
}

}  // namespace
}  // namespace tovanel::stage::roster::web
