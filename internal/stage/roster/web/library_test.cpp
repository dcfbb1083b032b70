// The talent library's routes, on a route table of their own with a
// configuration file beside a bands folder (config_test.h).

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
#include "internal/library/registry.h"
#include "internal/serviceplan/store.h"
#include "internal/settings/settings.h"
#include "internal/stage/consoles.h"
#include "internal/stage/floor/venues.h"
#include "internal/stage/people_store.h"
#include "internal/stage/roster/web/config_test.h"
#include "internal/stage/service.h"
#include "internal/stage/roster/web/web.h"
#include "internal/state/cache.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::stage::roster::web {
namespace {

// Drives the talent library routes end to end: list, use, roster and submit, then the answers
// given when no library is there. The fixture puts a mock library in the context that its routes
// are built from, and the tests check both the JSON answers and what the shared stage service and
// the folder hold afterwards. The two tests without the fixture register the routes on an
// otherwise empty context, so only the explanation for the missing library is under test.
class LibraryRoutes : public ConfigRoutesTest {
 protected:
  void SetUp() override {
    ConfigRoutesTest::SetUp();
    auto lib = library::NewMock(Path("submissions.json"));
    ASSERT_TRUE(lib) << lib.error().Message();
    context_.Library = *lib;
    Build();
  }
};

// The steps depend on each other: the id comes from the list, the file from the first successful
// use, and submit accepts that file only because the use before it made it.
TEST_F(LibraryRoutes, TalentLibrary) {
  auto [code, j] = Do("GET", "/api/library");
  ASSERT_EQ(code, 200) << j.dump();
  EXPECT_EQ(j["submissions"], base::Json::array());
  ASSERT_FALSE(j["bands"].empty());
  const std::string id = j["bands"][0]["id"];

  // This refusal uses the same id as the successful request below, where "existed" is still false,
  // so a refused choice must leave no band file behind.
  std::tie(code, j) = Do("POST", "/api/library/use", base::Json{{"id", id}, {"drums", "Stereo"}}.dump());
  EXPECT_EQ(code, 400);
  std::tie(code, j) = Do("POST", "/api/library/use", R"({"id": "no-such-act"})");
  EXPECT_EQ(code, 404);
  // rfind with position 0 is a starts-with test: the message has to open with the quoted id, and
  // the rest of its wording stays free.
  EXPECT_EQ(j["error"].get<std::string>().rfind("\"no-such-act\"", 0), 0u) << j.dump();
  std::tie(code, j) = Do("POST", "/api/library/use", base::Json{{"id", id}}.dump());
  ASSERT_EQ(code, 200) << j.dump();
  EXPECT_EQ(j["existed"], false);
  const std::string file = j["file"];
  EXPECT_EQ(svc_->File(), file);
  std::tie(code, j) = Do("POST", "/api/library/use", base::Json{{"id", id}}.dump());
  EXPECT_EQ(j["existed"], true);

  // A stand needs both halves around a colon, so "nobody" is refused, while the same id without a
  // stand gives the players.
  std::tie(code, j) = Do("GET", "/api/library/roster?id=" + id + "&stand=nobody");
  EXPECT_EQ(code, 400);
  EXPECT_EQ(j["error"], "stand is member:alternate");
  std::tie(code, j) = Do("GET", "/api/library/roster?id=" + id);
  ASSERT_EQ(code, 200) << j.dump();
  EXPECT_FALSE(j["players"].empty());

  // The file is matched as it is spelled in the list: one trailing slash is enough to make it
  // unknown.
  std::tie(code, j) = Do("POST", "/api/library/submit", base::Json{{"file", file + "/"}}.dump());
  EXPECT_EQ(code, 404);
  EXPECT_EQ(j["error"], "not one of the band files listed here");
  // An overlong note is cut, not refused: 600 characters go in and 500 come back in the receipt.
  std::tie(code, j) =
      Do("POST", "/api/library/submit", base::Json{{"file", file}, {"note", std::string(600, 'n')}}.dump());
  ASSERT_EQ(code, 200) << j.dump();
  EXPECT_EQ(j["receipt"]["submission"]["note"].get<std::string>().size(), 500u);
  EXPECT_EQ(j["receipt"]["submission"]["by"], "admin");
}

// A synced catalogue's entry id becomes a folder name: one that climbs out
// of the bands folder is refused and writes nothing.
TEST_F(LibraryRoutes, LibraryUseRefusesAnIdOutsideTheBandsFolder) {
  auto lib = library::NewMock(Path("submissions.json"));
  ASSERT_TRUE(lib);
  auto base = (*lib)->List();
  ASSERT_TRUE(base && !base->empty());
  // A full entry from the catalogue serves as the template, so the copies differ from a usable one
  // in their ID alone and nothing else can cause the refusal.
  auto entry = (*lib)->Get((*base)[0].Entry.ID);
  ASSERT_TRUE(entry);
  std::vector<library::Entry> odd;
  for (std::string id : {"../x", "a/b", ".."}) {
    library::Entry e = *entry;
    e.ID = id;
    odd.push_back(std::move(e));
  }
  (*lib)->SetCatalog(odd);
  // A fresh table is needed because the fixture's routes hold the library made in SetUp, not this
  // one.
  table_ = std::make_shared<httpd::Router>();
  Register({.Stage = svc_, .Library = *lib})(*table_);
  for (const library::Entry& e : odd) {
    auto [code, j] = Do("POST", "/api/library/use", base::Json{{"id", e.ID}}.dump());
    EXPECT_EQ(code, 422) << e.ID << ": " << j.dump();
    EXPECT_EQ(j["error"], "\"" + e.ID + "\" isn't a library id: use letters, digits and dashes") << j.dump();
  }
  // "../x" taken from inside the bands folder would land here.
  EXPECT_FALSE(std::filesystem::exists(Path("x"))) << "nothing beside the bands folder";
  EXPECT_FALSE(std::filesystem::exists(Path("bands"))) << "nothing in it either";
  EXPECT_EQ(svc_->File(), "") << "no band put on stage";
}

TEST(LibraryRoutesNoStage, NoLibrary) {
  httpd::Router table;
  Register({})(table);
  // Both targets get the same words, so the missing library is reported before the id is looked
  // at.
  for (const char* target : {"/api/library", "/api/library/roster?id=x"}) {
    auto r = httpd::Request::New("GET", target, "");
    ASSERT_TRUE(r);
    httpd::ResponseRecorder w;
    table.Serve(w, *r);
    EXPECT_EQ(w.Code(), 404) << target;
    EXPECT_NE(w.Body().find("the talent library needs the assistant (assistant.journal in the config)"),
              std::string::npos);
  }
}

// A library the wiring could not start says why, not what to configure.
TEST(LibraryRoutesNoStage, LibraryNotStarted) {
  httpd::Router table;
  Register({.LibraryDown = "the talent library isn't started: no room"})(table);
  auto r = httpd::Request::New("GET", "/api/library", "");
  ASSERT_TRUE(r);
  httpd::ResponseRecorder w;
  table.Serve(w, *r);
  EXPECT_EQ(w.Code(), 404);
  // A body that isn't JSON becomes null here, so the comparison fails instead of the test
  // throwing.
  EXPECT_EQ(base::ParseJSON(w.Body()).value_or(base::Json())["error"], "the talent library isn't started: no room");
}

}  // namespace
}  // namespace tovanel::stage::roster::web
