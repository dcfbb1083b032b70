/*
 * Tests asset serving at two levels. The Serving fixture hands kit::ServeAsset a small table of
 * its own, so headers, caching and compression can be compared with known data. The EmbeddedUI
 * tests go through ServeUI or read kit::UIAssets(), and hold the real pages, modules and style
 * sheet against each other, the cloud link's filter and the edition table. Answers are captured in
 * a ResponseRecorder.
 */
#include "internal/admin/static.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <string>
#include <vector>

#include "internal/admin/kit/assets.h"
#include "internal/cloud/cloud.h"
#include "internal/config/config.h"
#include "internal/httpd/recorder.h"

namespace tovanel::admin {
namespace {

using ::testing::HasSubstr;

httpd::Request Get(std::string_view target, std::string method = "GET") {
  auto r = httpd::Request::New(std::move(method), target);
  EXPECT_TRUE(r) << r.error().Message();
  return std::move(*r);
}

// ---- Serving ----

class Serving : public ::testing::Test {
 protected:
  Serving() {
    // A run of 4000 equal bytes shrinks well under gzip, so the compressed copy of app.js is
    // plainly different from its data.
    const std::string script(4000, 'a');
    const pack::UIFile files[] = {{"index.html", "<p>main</p>"}, {"app.js", script}, {"editions/church.js", "church"}};
    built = pack::LoadAssets(files);
    table = pack::ViewsOf(built);
  }
  // Takes the request by value, so a test can set headers first and move it in. The name must be
  // in the table, since a false from ServeAsset fails the test; UnknownNamesWriteNothing therefore
  // calls ServeAsset itself.
  httpd::ResponseRecorder Serve(httpd::Request r, std::string_view name, std::string_view cc = "no-cache") {
    httpd::ResponseRecorder w;
    EXPECT_TRUE(kit::ServeAsset(w, r, name, cc, table));
    return w;
  }
  // Declared before table, which is made from it, and so destroyed after it.
  pack::AssetTable built;
  pack::AssetViews table;
};

TEST_F(Serving, VersionedRequestsAreCachedForAYear) {
  const std::string v(table.at("app.js").Version);
  auto fresh = Serve(Get("/app.js?v=" + v), "app.js");
  EXPECT_EQ(fresh.Code(), 200);
  // 31536000 seconds are 365 days of 86400 seconds. Such a long life is possible because changed
  // content gets another version and with it another URL.
  EXPECT_EQ(fresh.Sent().Get("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(fresh.Sent().Get("ETag"), "\"" + v + "\"");
  EXPECT_EQ(fresh.Sent().Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(fresh.Sent().Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(fresh.Body(), table.at("app.js").Data);
  EXPECT_EQ(fresh.Sent().Get("Content-Length"), std::to_string(table.at("app.js").Data.size()));

  // A version other than the current one, or none, must fall back to the caller's "no-cache";
  // otherwise a browser could keep content for a year under a URL that does not name it.
  for (std::string target : {"/app.js?v=000000000000", "/app.js"}) {
    auto stale = Serve(Get(target), "app.js");
    EXPECT_EQ(stale.Sent().Get("Cache-Control"), "no-cache") << target;
  }
}

TEST_F(Serving, IfNoneMatchAnswers304WithoutTypeOrBody) {
  const std::string etag = "\"" + std::string(table.at("app.js").Version) + "\"";
  // The forms that must match: the wildcard, a weak tag, a later tag in a list, and a weak tag
  // with stray spaces before another entry.
  for (std::string inm : {std::string("*"), "W/" + etag, "\"x\", " + etag, " W/ " + etag + " ,\"y\""}) {
    auto r = Get("/app.js");
    r.Header.Set("If-None-Match", inm);
    auto w = Serve(std::move(r), "app.js");
    EXPECT_EQ(w.Code(), 304) << inm;
    EXPECT_EQ(w.Sent().Get("ETag"), etag);
    EXPECT_EQ(w.Sent().Get("Vary"), "Accept-Encoding");
    EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-cache");
    EXPECT_FALSE(w.Sent().Has("Content-Type"));
    EXPECT_EQ(w.Body(), "");
  }
  // The counter-case: a tag that differs gets the full answer, so the 304s above do come from the
  // comparison.
  auto r = Get("/app.js");
  r.Header.Set("If-None-Match", "\"other\"");
  EXPECT_EQ(Serve(std::move(r), "app.js").Code(), 200);
}

TEST_F(Serving, GzipCopyForClientsThatTakeIt) {
  // The coding name is matched without regard to case, and a zero weight refuses it even with
  // spaces around the "=". A "*" alone does not select gzip, but a plain "gzip" after a refused
  // one does.
  struct Case {
    std::string accept;
    bool gzip;
  } cases[] = {
      {"gzip", true},          {"GZIP", true},       {"br, gzip;q=0.5", true}, {"gzip;q=0", false},
      {"gzip; q = 0", false},  {"*", false},        {"", false},             {"gzip;q=0, gzip", true},
      {"deflate, br", false},
  };
  for (const auto& c : cases) {
    auto r = Get("/app.js");
    // The empty case sends no Accept-Encoding header at all, not an empty one.
    if (!c.accept.empty()) r.Header.Set("Accept-Encoding", c.accept);
    auto w = Serve(std::move(r), "app.js");
    EXPECT_EQ(w.Sent().Get("Content-Encoding"), c.gzip ? "gzip" : "") << c.accept;
    std::string_view want = c.gzip ? table.at("app.js").Gzipped : table.at("app.js").Data;
    EXPECT_EQ(w.Body(), want) << c.accept;
    // The length must be that of the bytes sent: with the plain size on a gzip body, a client
    // would wait for bytes that never come.
    EXPECT_EQ(w.Sent().Get("Content-Length"), std::to_string(want.size())) << c.accept;
  }
}

TEST_F(Serving, HeadHasTheHeadersOfGetWithoutBody) {
  auto get = Serve(Get("/app.js"), "app.js");
  auto head = Serve(Get("/app.js", "HEAD"), "app.js");
  EXPECT_EQ(head.Code(), 200);
  EXPECT_EQ(head.Body(), "");
  // Compared with a real GET instead of fixed values. Content-Length is thus 4000 on both, though
  // the HEAD body is empty.
  for (std::string_view h : {"Content-Length", "Content-Type", "ETag", "Vary", "Cache-Control"}) {
    EXPECT_EQ(head.Sent().Get(h), get.Sent().Get(h)) << h;
  }
}

TEST_F(Serving, UnknownNamesWriteNothing) {
  httpd::ResponseRecorder w;
  auto r = Get("/nothing.js");
  EXPECT_FALSE(kit::ServeAsset(w, r, "nothing.js", "no-cache", table));
  // The recorder must be untouched, status included, because ServeUI writes its 404 to the same
  // writer after a false.
  EXPECT_EQ(w.Status(), 0);
  EXPECT_EQ(w.Header().Size(), 0u);
}

TEST(ETag, Match) {
  // Tags compare whole and with their quotes, so abc and "abcd" both fail against "abc". The weak
  // prefix is skipped only as a capital W/, and empty list entries match nothing.
  struct Case {
    std::string_view header;
    bool want;
  } cases[] = {
      {"\"abc\"", true}, {"W/\"abc\"", true}, {"\"x\",\"abc\"", true}, {"*", true},   {" * ", true},
      {"abc", false},    {"\"abcd\"", false}, {"w/\"abc\"", false},     {"", false},    {",,", false},
  };
  for (const auto& c : cases) EXPECT_EQ(kit::ETagMatch(c.header, "\"abc\""), c.want) << c.header;
}

// ---- The embedded application ----

TEST(EmbeddedUI, ServesTheMainPageUnderItsPaths) {
  for (std::string target : {"/", "/index.html", "/./index.html"}) {
    httpd::ResponseRecorder w;
    auto r = Get(target);
    ServeUI(w, r);
    EXPECT_EQ(w.Code(), 200) << target;
    EXPECT_EQ(w.Sent().Get("Cache-Control"), "no-cache");
    EXPECT_THAT(w.Body(), HasSubstr("<title>Tovanel</title>")) << target;
  }
  // A directory has no page of its own, and build files that lie beside the assets must not be in
  // the pack.
  for (std::string target : {"/editions/", "/nothing.js", "/ui/CMakeLists.txt", "/CMakeLists.txt"}) {
    httpd::ResponseRecorder w;
    auto r = Get(target);
    ServeUI(w, r);
    EXPECT_EQ(w.Code(), 404) << target;
    EXPECT_EQ(w.Body(), "404 page not found\n");
  }
}

TEST(EmbeddedUI, PagesLoadModulesAndVersionedFiles) {
  const pack::AssetViews& t = kit::UIAssets();
  std::string_view page = t.at("index.html").Data;
  EXPECT_THAT(page,
              HasSubstr("<script src=\"kit/theme.js?v=" + std::string(t.at("kit/theme.js").Version) + "\"></script>"));
  EXPECT_THAT(page, HasSubstr("href=\"style.css?v=" + std::string(t.at("style.css").Version) + "\""));
  // Both module scripts are expected with the version of home/app.js, kit/shell.js too, unlike
  // theme.js and style.css above, which carry their own.
  const std::string v(t.at("home/app.js").Version);
  EXPECT_THAT(page, HasSubstr("<script type=\"module\" src=\"kit/shell.js?v=" + v + "\"></script>"));
  EXPECT_THAT(page, HasSubstr("<script type=\"module\" src=\"home/app.js?v=" + v + "\"></script>"));
  // Pictures the style sheet uses are versioned too.
  EXPECT_THAT(t.at("style.css").Data,
              HasSubstr("url(icons/inear.svg?v=" + std::string(t.at("icons/inear.svg").Version) + ")"));
  // Every page refers only to files that exist, and so does every import.
  for (const auto& [name, a] : t) {
    if (name.ends_with(".html")) {
      re2::StringPiece in(a.Data);
      std::string ref;
      // Each match moves the input forward, so the loop ends after the last reference. The capture
      // stops before "?", so "kit/theme.js?v=..." is looked up as kit/theme.js.
      while (RE2::FindAndConsume(&in, R"re((?:src|href)="([^"?#]+\.(?:js|css|svg|png|json))")re", &ref)) {
        EXPECT_TRUE(t.contains(pack::JoinRef(".", ref))) << name << " refers to " << ref;
      }
    } else if (name.ends_with(".js")) {
      re2::StringPiece in(a.Data);
      std::string ref;
      while (RE2::FindAndConsume(&in, R"re((?m)^(?:import|export)\b[^'\n]*'(\.\.?/[^'?]+)\?v=[0-9a-f]{12}';)re", &ref)) {
        // Imports are relative to the importing module: '../kit/a.js' in home/app.js joins with
        // "home" and is looked up as kit/a.js. A module without a slash in its name uses ".".
        size_t slash = name.rfind('/');
        std::string_view dir = slash == std::string_view::npos ? "." : name.substr(0, slash);
        EXPECT_TRUE(t.contains(pack::JoinRef(dir, ref))) << name << " imports " << ref;
      }
    }
  }
}

// A module the cloud link lets a phone fetch must find every module it
// imports let through too, or the phone page stops at its first import.
TEST(EmbeddedUI, WhatThePhonePagesImportPassesTheCloudLink) {
  const pack::AssetViews& t = kit::UIAssets();
  int checked = 0;
  for (const auto& [name, a] : t) {
    if (!name.ends_with(".js") || !cloud::Allowed("/" + std::string(name))) continue;
    ++checked;
    re2::StringPiece in(a.Data);
    std::string ref;
    // Looking at direct imports is enough for whole chains: an import that is let through is
    // itself a module this loop visits.
    while (RE2::FindAndConsume(&in, R"re((?m)^(?:import|export)\b[^'\n]*'(\.\.?/[^'?]+)\?v=[0-9a-f]{12}';)re", &ref)) {
      size_t slash = name.rfind('/');
      std::string_view dir = slash == std::string_view::npos ? "." : name.substr(0, slash);
      // The filter takes request paths, so the table's name gets a leading slash.
      EXPECT_TRUE(cloud::Allowed("/" + pack::JoinRef(dir, ref))) << name << " imports " << ref;
    }
  }
  // Keeps the test from passing on nothing: if the filter let no module through, the loop would
  // have no import to fail on.
  EXPECT_GT(checked, 10);
}

TEST(EmbeddedUI, EditionModulesMatchTheEditionTable) {
  const pack::AssetViews& t = kit::UIAssets();
  for (const auto& e : config::EditionList()) {
    auto it = t.find("editions/" + e.ID + ".js");
    // ASSERT ends the test here, because the next line reads through the iterator.
    ASSERT_NE(it, t.end()) << e.ID;
    // The match is on exact text, so the module must keep this order, spacing and single quotes.
    // The theme must also have its own root selector in the style sheet.
    EXPECT_THAT(it->second.Data, HasSubstr("id: '" + e.ID + "', theme: '" + e.Theme + "'")) << e.ID;
    EXPECT_THAT(t.at("style.css").Data, HasSubstr(":root[data-theme=\"" + e.Theme + "\"]")) << e.Theme;
  }
}

}  // namespace
}  // namespace tovanel::admin
