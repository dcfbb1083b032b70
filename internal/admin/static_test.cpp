#include "internal/admin/static.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <string>
#include <vector>

#include "internal/cloud/cloud.h"
#include "internal/config/config.h"
#include "internal/httpd/gzip.h"
#include "internal/httpd/recorder.h"

namespace tovanel::admin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A tree held by the test: names and contents.
struct Tree {
  std::vector<std::pair<std::string, std::string>> files;
  Tree& Add(std::string name, std::string data) {
    files.emplace_back(std::move(name), std::move(data));
    return *this;
  }
  AssetTable Load() const {
    std::vector<UIFile> list;
    for (const auto& [n, d] : files) list.push_back({n, d});
    return LoadAssets(list);
  }
};

// Text that gzip shrinks well, of exactly n bytes.
std::string ShrinkableText(size_t n) {
  std::string s;
  while (s.size() < n) s += "body { color: red; } ";
  s.resize(n);
  return s;
}

// Bytes of every value, which gzip cannot shrink by a tenth.
std::string Random(size_t n, uint32_t seed = 7) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

httpd::Request Get(std::string_view target, std::string method = "GET") {
  auto r = httpd::Request::New(std::move(method), target);
  EXPECT_TRUE(r) << r.error().Message();
  return std::move(*r);
}

// ---- Building the table ----

TEST(Assets, GzipCopyOnlyForCompressibleTextAbove512BytesThatShrinksATenth) {
  auto t = Tree()
               .Add("a512.css", ShrinkableText(512))
               .Add("a513.css", ShrinkableText(513))
               .Add("noise.txt", Random(4000))
               .Add("pic.png", std::string("\x89PNG\r\n\x1A\n", 8) + ShrinkableText(4000))
               .Add("font.woff2", "wOF2" + ShrinkableText(4000))
               .Add("data.json", ShrinkableText(2000))
               .Load();
  EXPECT_TRUE(t.at("a512.css").Gzipped.empty());
  EXPECT_FALSE(t.at("a513.css").Gzipped.empty());
  EXPECT_TRUE(t.at("noise.txt").Gzipped.empty()) << "compression that saves under a tenth is not kept";
  EXPECT_TRUE(t.at("pic.png").Gzipped.empty());
  EXPECT_TRUE(t.at("font.woff2").Gzipped.empty());
  EXPECT_FALSE(t.at("data.json").Gzipped.empty());
  auto back = httpd::Gunzip(t.at("a513.css").Gzipped);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, t.at("a513.css").Data);
}

TEST(Assets, VersionIsTheFirstSixBytesOfTheContentsHash) {
  auto t = Tree().Add("a.txt", "abc").Load();
  // SHA-256("abc") = ba7816bf8f01cfea...
  EXPECT_EQ(t.at("a.txt").Version, "ba7816bf8f01");
}

TEST(Assets, ContentTypes) {
  struct Case {
    std::string name, data, want;
  } cases[] = {
      {"index.html", "<p>", "text/html; charset=utf-8"},
      {"app.js", "x", "text/javascript; charset=utf-8"},
      {"style.css", "x", "text/css; charset=utf-8"},
      {"gear.json", "{}", "application/json"},
      {"icon.svg", "<svg/>", "image/svg+xml"},
      {"photo.png", "x", "image/png"},
      {"notes.txt", "x", "text/plain; charset=utf-8"},
      {"fonts/barlow-400.woff2", "wOF2....", "font/woff2"},
      {"PAGE.HTML", "x", "text/html; charset=utf-8"},
      // Unknown extensions are sniffed.
      {"LICENSE", "plain words", "text/plain; charset=utf-8"},
      {"font.bin", "wOF2\x00\x01", "font/woff2"},
      {"page.tmpl", "  <!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"blob.dat", std::string("\x00\x01\x02", 3), "application/octet-stream"},
      {"pic.img", std::string("\x89PNG\r\n\x1A\n", 8), "image/png"},
  };
  for (const auto& c : cases) EXPECT_EQ(ContentTypeOf(c.name, c.data), c.want) << c.name;
}

TEST(Assets, Compressible) {
  struct Case {
    std::string_view ctype;
    bool want;
  } cases[] = {
      {"text/html; charset=utf-8", true}, {"TEXT/CSS", true},          {"application/json", true},
      {"application/javascript", true},   {"image/svg+xml", true},     {"font/woff2", false},
      {"image/png", false},               {"application/json5", false}, {"application/pdf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Compressible(c.ctype), c.want) << c.ctype;
}

TEST(Assets, JoinRef) {
  struct Case {
    std::string_view dir, ref, want;
  } cases[] = {
      {".", "style.css", "style.css"},
      {".", "/style.css", "style.css"},
      {".", "./a//b.js", "a/b.js"},
      {"editions", "church.js", "editions/church.js"},
      {"editions", "../style.css", "style.css"},
      {"a/b", "../../x.png", "x.png"},
      {".", "../x.png", "../x.png"},
      {"a", "../../x.png", "../x.png"},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinRef(c.dir, c.ref), c.want) << c.dir << " + " << c.ref;
}

TEST(Assets, PagesAndStyleSheetsReferToVersions) {
  auto t = Tree()
               .Add("style.css", "@font-face { src: url(\"fonts/a.woff2\"); } .x { background: url(img/p.png) } "
                                 ".y { background: url('missing.svg') }")
               .Add("fonts/a.woff2", "wOF2font")
               .Add("img/p.png", "png")
               .Add("page.html",
                    "<link href=\"style.css\"><script src=\"theme.js\"></script>"
                    "<img src=\"img/p.png\"><a href=\"nothing.js\"></a><script src=\"//cdn/x.js\"></script>"
                    "<script src=\"sub//theme.js\"></script>")
               .Add("theme.js", "1")
               .Add("sub/page.html", "<link href=\"../style.css\"><img src=\"p.png\"><img src=\"icon.svg\">")
               .Add("sub/icon.svg", "<svg/>")
               .Load();
  const std::string& css = t.at("style.css").Data;
  EXPECT_THAT(css, HasSubstr("url(\"fonts/a.woff2?v=" + t.at("fonts/a.woff2").Version + "\")"));
  EXPECT_THAT(css, HasSubstr("url(img/p.png?v=" + t.at("img/p.png").Version + ")"));
  EXPECT_THAT(css, HasSubstr("url('missing.svg')"));

  const std::string& page = t.at("page.html").Data;
  EXPECT_THAT(page, HasSubstr("href=\"style.css?v=" + t.at("style.css").Version + "\""));
  EXPECT_THAT(page, HasSubstr("src=\"theme.js?v=" + t.at("theme.js").Version + "\""));
  EXPECT_THAT(page, HasSubstr("src=\"img/p.png?v="));
  EXPECT_THAT(page, HasSubstr("href=\"nothing.js\""));
  EXPECT_THAT(page, HasSubstr("src=\"sub//theme.js\"")) << "a reference with // stays as written";

  // A page in a sub-folder resolves against it.
  const std::string& sub = t.at("sub/page.html").Data;
  EXPECT_THAT(sub, HasSubstr("href=\"../style.css?v=" + t.at("style.css").Version + "\""));
  EXPECT_THAT(sub, HasSubstr("src=\"p.png\"")) << "sub/p.png is no file";
  EXPECT_THAT(sub, HasSubstr("src=\"icon.svg?v=" + t.at("sub/icon.svg").Version + "\""));

  // The page's version is that of its rewritten content: the style sheet's
  // version (over its own rewritten content) is final before the page.
  EXPECT_EQ(t.at("style.css").Version, Tree().Add("x", css).Load().at("x").Version);
}

// ---- Modules ----

TEST(Assets, ScriptsShareOneVersionThatTheirImportsCarry) {
  const std::string page_js =
      "import * as T from './kit/shell.js';\nimport {x} from \"../up.js\";\n"
      "const m = import('./kit/shell.js');\nimport * as far from 'https://cdn/x.js';\nvar s = 'from ./a.js';\n";
  auto load = [&](const std::string& shell) {
    return Tree()
        .Add("kit/shell.js", shell)
        .Add("page.js", page_js)
        .Add("theme.js", "theme")
        .Add("a.txt", "abc")
        .Add("page.html",
             "<script src=\"theme.js\"></script>\n<script type=\"module\" src=\"kit/shell.js\"></script>\n"
             "<script type=\"module\" src=\"page.js\"></script>\n")
        .Load();
  };
  auto t = load("export const a = 1;");
  const std::string v = t.at("page.js").Version;
  EXPECT_EQ(t.at("kit/shell.js").Version, v);
  EXPECT_EQ(t.at("theme.js").Version, v);
  EXPECT_EQ(t.at("a.txt").Version, "ba7816bf8f01") << "other files keep their own";
  EXPECT_EQ(t.at("page.js").Data,
            "import * as T from './kit/shell.js?v=" + v + "';\nimport {x} from \"../up.js?v=" + v + "\";\n"
            "const m = import('./kit/shell.js?v=" + v + "');\nimport * as far from 'https://cdn/x.js';\n"
            "var s = 'from ./a.js';\n");
  const std::string& page = t.at("page.html").Data;
  EXPECT_THAT(page, HasSubstr("<script type=\"module\" src=\"kit/shell.js?v=" + v + "\"></script>"));
  EXPECT_THAT(page, HasSubstr("<script type=\"module\" src=\"page.js?v=" + v + "\"></script>"));
  EXPECT_EQ(t.at("kit/shell.js").ContentType, "text/javascript; charset=utf-8");

  // A change of one script is a new version of all of them.
  auto changed = load("export const a = 2;");
  EXPECT_NE(changed.at("page.js").Version, v);
  EXPECT_EQ(changed.at("page.js").Version, changed.at("kit/shell.js").Version);
}

// ---- Serving ----

class Serving : public ::testing::Test {
 protected:
  Serving() {
    table = Tree()
                .Add("index.html", "<p>main</p>")
                .Add("app.js", ShrinkableText(4000))
                .Add("editions/church.js", "church")
                .Load();
  }
  httpd::ResponseRecorder Serve(httpd::Request r, std::string_view name, std::string_view cc = "no-cache") {
    httpd::ResponseRecorder w;
    EXPECT_TRUE(ServeAsset(w, r, name, cc, table));
    return w;
  }
  AssetTable table;
};

TEST_F(Serving, VersionedRequestsAreCachedForAYear) {
  const std::string v = table.at("app.js").Version;
  auto fresh = Serve(Get("/app.js?v=" + v), "app.js");
  EXPECT_EQ(fresh.Code(), 200);
  EXPECT_EQ(fresh.Sent().Get("Cache-Control"), "public, max-age=31536000, immutable");
  EXPECT_EQ(fresh.Sent().Get("ETag"), "\"" + v + "\"");
  EXPECT_EQ(fresh.Sent().Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(fresh.Sent().Get("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(fresh.Body(), table.at("app.js").Data);
  EXPECT_EQ(fresh.Sent().Get("Content-Length"), std::to_string(table.at("app.js").Data.size()));

  for (std::string target : {"/app.js?v=000000000000", "/app.js"}) {
    auto stale = Serve(Get(target), "app.js");
    EXPECT_EQ(stale.Sent().Get("Cache-Control"), "no-cache") << target;
  }
}

TEST_F(Serving, IfNoneMatchAnswers304WithoutTypeOrBody) {
  const std::string etag = "\"" + table.at("app.js").Version + "\"";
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
  auto r = Get("/app.js");
  r.Header.Set("If-None-Match", "\"other\"");
  EXPECT_EQ(Serve(std::move(r), "app.js").Code(), 200);
}

TEST_F(Serving, GzipCopyForClientsThatTakeIt) {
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
    if (!c.accept.empty()) r.Header.Set("Accept-Encoding", c.accept);
    auto w = Serve(std::move(r), "app.js");
    EXPECT_EQ(w.Sent().Get("Content-Encoding"), c.gzip ? "gzip" : "") << c.accept;
    const std::string& want = c.gzip ? table.at("app.js").Gzipped : table.at("app.js").Data;
    EXPECT_EQ(w.Body(), want) << c.accept;
    EXPECT_EQ(w.Sent().Get("Content-Length"), std::to_string(want.size())) << c.accept;
  }
}

TEST_F(Serving, HeadHasTheHeadersOfGetWithoutBody) {
  auto get = Serve(Get("/app.js"), "app.js");
  auto head = Serve(Get("/app.js", "HEAD"), "app.js");
  EXPECT_EQ(head.Code(), 200);
  EXPECT_EQ(head.Body(), "");
  for (std::string_view h : {"Content-Length", "Content-Type", "ETag", "Vary", "Cache-Control"}) {
    EXPECT_EQ(head.Sent().Get(h), get.Sent().Get(h)) << h;
  }
}

TEST_F(Serving, UnknownNamesWriteNothing) {
  httpd::ResponseRecorder w;
  auto r = Get("/nothing.js");
  EXPECT_FALSE(ServeAsset(w, r, "nothing.js", "no-cache", table));
  EXPECT_EQ(w.Status(), 0);
  EXPECT_EQ(w.Header().Size(), 0u);
}

TEST(ETag, Match) {
  struct Case {
    std::string_view header;
    bool want;
  } cases[] = {
      {"\"abc\"", true}, {"W/\"abc\"", true}, {"\"x\",\"abc\"", true}, {"*", true},   {" * ", true},
      {"abc", false},    {"\"abcd\"", false}, {"w/\"abc\"", false},     {"", false},    {",,", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ETagMatch(c.header, "\"abc\""), c.want) << c.header;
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
  for (std::string target : {"/editions/", "/nothing.js", "/ui/CMakeLists.txt", "/CMakeLists.txt"}) {
    httpd::ResponseRecorder w;
    auto r = Get(target);
    ServeUI(w, r);
    EXPECT_EQ(w.Code(), 404) << target;
    EXPECT_EQ(w.Body(), "404 page not found\n");
  }
}

TEST(EmbeddedUI, PagesLoadModulesAndVersionedFiles) {
  const AssetTable& t = UIAssets();
  const std::string& page = t.at("index.html").Data;
  EXPECT_THAT(page, HasSubstr("<script src=\"kit/theme.js?v=" + t.at("kit/theme.js").Version + "\"></script>"));
  EXPECT_THAT(page, HasSubstr("href=\"style.css?v=" + t.at("style.css").Version + "\""));
  const std::string v = t.at("home/app.js").Version;
  EXPECT_THAT(page, HasSubstr("<script type=\"module\" src=\"kit/shell.js?v=" + v + "\"></script>"));
  EXPECT_THAT(page, HasSubstr("<script type=\"module\" src=\"home/app.js?v=" + v + "\"></script>"));
  // Pictures the style sheet uses are versioned too.
  EXPECT_THAT(t.at("style.css").Data, HasSubstr("url(icons/inear.svg?v=" + t.at("icons/inear.svg").Version + ")"));
  // Every page refers only to files that exist, and so does every import.
  for (const auto& [name, a] : t) {
    if (name.ends_with(".html")) {
      re2::StringPiece in(a.Data);
      std::string ref;
      while (RE2::FindAndConsume(&in, R"re((?:src|href)="([^"?#]+\.(?:js|css|svg|png|json))")re", &ref)) {
        EXPECT_TRUE(t.contains(JoinRef(".", ref))) << name << " refers to " << ref;
      }
    } else if (name.ends_with(".js")) {
      re2::StringPiece in(a.Data);
      std::string ref;
      while (RE2::FindAndConsume(&in, R"re((?m)^(?:import|export)\b[^'\n]*'(\.\.?/[^'?]+)\?v=[0-9a-f]{12}';)re", &ref)) {
        size_t slash = name.rfind('/');
        std::string dir = slash == std::string::npos ? "." : name.substr(0, slash);
        EXPECT_TRUE(t.contains(JoinRef(dir, ref))) << name << " imports " << ref;
      }
    }
  }
}

// A module the cloud link lets a phone fetch must find every module it
// imports let through too, or the phone page stops at its first import.
TEST(EmbeddedUI, WhatThePhonePagesImportPassesTheCloudLink) {
  const AssetTable& t = UIAssets();
  int checked = 0;
  for (const auto& [name, a] : t) {
    if (!name.ends_with(".js") || !cloud::Allowed("/" + name)) continue;
    ++checked;
    re2::StringPiece in(a.Data);
    std::string ref;
    while (RE2::FindAndConsume(&in, R"re((?m)^(?:import|export)\b[^'\n]*'(\.\.?/[^'?]+)\?v=[0-9a-f]{12}';)re", &ref)) {
      size_t slash = name.rfind('/');
      std::string dir = slash == std::string::npos ? "." : name.substr(0, slash);
      EXPECT_TRUE(cloud::Allowed("/" + JoinRef(dir, ref))) << name << " imports " << ref;
    }
  }
  EXPECT_GT(checked, 10);
}

TEST(EmbeddedUI, EditionModulesMatchTheEditionTable) {
  const AssetTable& t = UIAssets();
  for (const auto& e : config::EditionList()) {
    auto it = t.find("editions/" + e.ID + ".js");
    ASSERT_NE(it, t.end()) << e.ID;
    EXPECT_THAT(it->second.Data, HasSubstr("id: '" + e.ID + "', theme: '" + e.Theme + "'")) << e.ID;
    EXPECT_THAT(t.at("style.css").Data, HasSubstr(":root[data-theme=\"" + e.Theme + "\"]")) << e.Theme;
  }
}

}  // namespace
}  // namespace tovanel::admin
