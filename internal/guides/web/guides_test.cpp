// The guides' routes: the built-in guides without a stage service, the
// style sheet link of a band's guide, and the band guides' pages and paths
// beside a band file in a temporary folder.

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "internal/admin/kit/ask_test.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/guides/web/web.h"
#include "internal/httpd/router.h"
#include "internal/stage/service.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::guides::web {
namespace {

using admin::kit::Answer;
using admin::kit::Ask;
using std::string;

// Drives the guides' routes through a router, as a request would, and tests the link rewriting for
// band guides directly. The bare tests need no files: one registers the routes with an empty
// Context, the other calls BandGuideLinks on small strings. The fixture adds a stage service whose
// band file lies in a temporary folder, and its test writes the band's guides beside that file
// before asking for them.
TEST(GuidesBare, BuiltInGuidesWithoutTheStage) {
  httpd::Router table;
  Register(Context{})(table);
  Answer list = Ask(table, "GET", "/api/guides");
  ASSERT_EQ(list.code, 200) << list.body;
  EXPECT_EQ(list.json["guides"].size(), 7u);
  EXPECT_EQ(list.json["guides"][0], (base::Json{{"name", "streamdeck-companion"},
                                                {"title", "A Stream Deck for the show, with Bitfocus Companion"}}));
  EXPECT_EQ(Ask(table, "GET", "/guides/boost-bus").code, 200);
  Answer band = Ask(table, "GET", "/guides/band/notes.md");
  EXPECT_EQ(band.code, 404);
  // The refusal comes from the stage lookup, before the file's path is read, so it differs from
  // the plain "404 page not found".
  EXPECT_EQ(band.body, "the stage view needs the state cache and the assistant (both on by default)\n");
}

TEST(GuidesBare, TheSheetLinkOfABandGuide) {
  // Holds a sheet link before the header and another after it, and a way up outside the header.
  // Just the first sheet link and the header's ways up may change.
  const string page =
      "<link href=\"guide.css\"><header><a href=\"../\">T</a><a href=\"../guides.html\">G</a></header><a "
      "href=\"guide.css\"><a href=\"../x\">";
  EXPECT_EQ(BandGuideLinks(page, "notes.md"),
            "<link href=\"../guide.css\"><header><a href=\"../../\">T</a><a href=\"../../guides.html\">G</a></header><a "
            "href=\"guide.css\"><a href=\"../x\">");
  // One slash in the file means two levels, so "../" becomes "../../../" and the sheet gets
  // "../../".
  EXPECT_EQ(BandGuideLinks(page, "extra/notes.md"),
            "<link href=\"../../guide.css\"><header><a href=\"../../../\">T</a><a href=\"../../../guides.html\">G</a>"
            "</header><a href=\"guide.css\"><a href=\"../x\">");
  // A page with none of these links comes back unchanged.
  EXPECT_EQ(BandGuideLinks("<p>none</p>", "a/b.md"), "<p>none</p>");
}

class GuideRoutes : public testkit::TempDirTest {
 protected:
  void SetUp() override {
    // The call returns an error that tests true on failure, hence ASSERT_FALSE.
    ASSERT_FALSE(base::WriteFileAtomic(Path("band.yaml"), "band: Brass\nmusicians:\n  - name: Joe\n", 0640));
    // The band file's folder is where the band's guides are looked up, so the files below go
    // beside it.
    svc_->SetBandFile(Path("band.yaml"));
    Register(Context{.Stage = svc_})(table_);
  }
  void TearDown() override { svc_.reset(); }
  Answer Do(std::string method, std::string_view target) { return Ask(table_, std::move(method), target); }

  std::shared_ptr<stage::Service> svc_ = std::make_shared<stage::Service>();
  httpd::Router table_;
};

TEST_F(GuideRoutes, GuidePagesAndTheirPaths) {
  // The list is the web application's page beside /guides.
  Answer list = Do("GET", "/guides");
  EXPECT_EQ(list.code, 303);
  // The address is relative: from /guides it leads to /guides.html.
  EXPECT_EQ(list.headers.Get("Location"), "guides.html");
  ASSERT_FALSE(base::WriteFileAtomic(Path("notes.md"), "# Our <notes>\ntext\n", 0640));
  ASSERT_FALSE(base::EnsureDir(Path("extra"), 0750));
  ASSERT_FALSE(base::WriteFileAtomic(Path("extra/notes.md"), "# Extra\n", 0640));
  // This file exists, so its 404 below shows that the ending is refused, not that the file is
  // missing.
  ASSERT_FALSE(base::WriteFileAtomic(Path("notes.txt"), "# Text\n", 0640));
  struct Case {
    const char* path;
    int code;
    const char* type;  // the Content-Type of a 200
    const char* has;   // in the body
  };
  // "boost-bus.md.md" loses one ending, and the dot left in the name fails the name pattern. The
  // sheet link of notes.md goes up one level, and the list link of extra/notes.md goes up three:
  // two for its depth and the one it had.
  const std::vector<Case> cases = {
      {"/guides/boost-bus", 200, "text/html; charset=utf-8", "<title>The boost bus: lifting the lead vocal and solos"},
      {"/guides/boost-bus.md", 200, "text/markdown; charset=utf-8", "# The boost bus: lifting"},
      {"/guides/guide.css", 200, "text/css; charset=utf-8", ".bar {"},
      {"/guides/Boost-Bus", 404, "", "404 page not found\n"},
      {"/guides/boost-bus.md.md", 404, "", "404 page not found\n"},
      {"/guides/band/notes.md", 200, "text/html; charset=utf-8", "href=\"../guide.css\""},
      {"/guides/band/extra/notes.md", 200, "text/html; charset=utf-8", "href=\"../../../guides.html\""},
      {"/guides/band/x.txt", 404, "", "404 page not found\n"},
      {"/guides/band/notes.txt", 404, "", "404 page not found\n"},
      {"/guides/band/missing.md", 404, "", "404 page not found\n"},
      {"/guides/band/..%2F..%2Fetc%2Fpasswd.md", 400, "", "invalid path: encoded slash"},
      {"/guides/band/%2E%2E/band.md", 301, "", ""},  // led to its clean path, outside the band guides
  };
  for (const Case& c : cases) {
    Answer a = Do("GET", c.path);
    EXPECT_EQ(a.code, c.code) << c.path << ": " << a.body;
    // The type is compared for pages that were served; refusals and redirects leave it unchecked.
    if (c.code == 200) {
      EXPECT_EQ(a.headers.Get("Content-Type"), c.type) << c.path;
    }
    EXPECT_NE(a.body.find(c.has), string::npos) << c.path << ": " << a.body;
  }
  Answer page = Do("GET", "/guides/band/notes.md");
  EXPECT_NE(page.body.find("<title>Our &lt;notes&gt;"), string::npos) << "the band's text is escaped: " << page.body;
}

}  // namespace
}  // namespace tovanel::guides::web
