/*
 * Builds small trees in memory, runs them through LoadAssets and checks the resulting table, then
 * sends tables through WritePack and ReadPack. Versions are hashes, so most expectations read them
 * from the table itself and compare entries with one another; a fixed hash prefix appears just for
 * the content "abc". The helpers at the top make trees and content that gzip shrinks well or
 * hardly at all. The pack tests compare a pack's views with the table it came from, then damage a
 * good pack in several ways and expect an error.
 */
#include "internal/admin/pack/pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/httpd/gzip.h"

namespace tovanel::admin::pack {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A tree held by the test: names and contents.
struct Tree {
  // Owns the bytes that the views handed to LoadAssets point to. The table keeps strings of its
  // own, so it may outlive a temporary Tree, as in Tree().Add(...).Load().
  std::vector<std::pair<std::string, std::string>> files;
  Tree& Add(std::string name, std::string data) {
    files.emplace_back(std::move(name), std::move(data));
    return *this;
  }
  AssetTable Load() const {
    std::vector<UIFile> list;
    // The binding has to be a reference: with a copy, the views would point at strings destroyed
    // at the end of each round.
    for (const auto& [n, d] : files) list.push_back({n, d});
    return LoadAssets(list);
  }
};

// Text that gzip shrinks well, of exactly n bytes.
std::string ShrinkableText(size_t n) {
  // The phrase is 21 bytes, so for 512 the loop stops at 525 (25 phrases) and the resize cuts the
  // last one short.
  std::string s;
  while (s.size() < n) s += "body { color: red; } ";
  s.resize(n);
  return s;
}

// Bytes of every value, which gzip cannot shrink by a tenth.
std::string Random(size_t n, uint32_t seed = 7) {
  std::string s(n, '\0');
  for (auto& c : s) {
    // A linear congruential step that wraps at 32 bits. The top byte is used because the low bits
    // of such a generator repeat after short periods. The fixed seed gives the same bytes on every
    // run: from 7 the first byte is 61, '='.
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return s;
}

// ---- Building the table ----

TEST(Assets, GzipCopyOnlyForCompressibleTextAbove512BytesThatShrinksATenth) {
  // 512 and 513 sit on either side of kGzipMinSize, which a file must exceed. The picture and the
  // font are long and shrink well, so their type alone denies them a copy; noise.txt has a
  // compressible type and is long enough, so there it is the poor saving.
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
  // A .txt file has no references to rewrite, so the bytes hashed are exactly the three given
  // here.
  auto t = Tree().Add("a.txt", "abc").Load();
  // SHA-256("abc") = ba7816bf8f01cfea...
  EXPECT_EQ(t.at("a.txt").Version, "ba7816bf8f01");
}

TEST(Assets, ContentTypes) {
  // photo.png holds a mere "x", which shows that a known extension wins over the content, and
  // PAGE.HTML that its case does not matter. Data with early NUL bytes, as in blob.dat, needs an
  // explicit length, since a string built from a plain literal ends at the first NUL.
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
  // Case and parameters such as the charset are ignored, but the type must match whole:
  // application/json5 begins with application/json and is still refused.
  struct Case {
    std::string_view ctype;
    bool want;
  } cases[] = {
      {"text/html; charset=utf-8", true},
      {"TEXT/CSS", true},
      {"application/json", true},
      {"application/javascript", true},
      {"image/svg+xml", true},
      {"font/woff2", false},
      {"image/png", false},
      {"application/json5", false},
      {"application/pdf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(Compressible(c.ctype), c.want) << c.ctype;
}

TEST(Assets, JoinRef) {
  // A ".." cancels the folder before it, and those left over at the top are kept: "a" with
  // "../../x.png" uses up "a" on the first step and ends as "../x.png", which names nothing in a
  // tree.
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
  // Files are added before the ones they refer to, style.css ahead of its font and page.html ahead
  // of theme.js, so the result cannot depend on the order of adding.
  auto t = Tree()
               .Add("style.css",
                    "@font-face { src: url(\"fonts/a.woff2\"); } .x { background: url(img/p.png) } "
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
  // The three url() forms, double quoted, bare and single quoted, must keep their quoting. A
  // reference to a file the tree lacks stays as it was.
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
  // The lookup uses the joined name, "sub" with "../style.css" giving "style.css", while the text
  // keeps the path as written and just gains the version.
  EXPECT_THAT(sub, HasSubstr("href=\"../style.css?v=" + t.at("style.css").Version + "\""));
  EXPECT_THAT(sub, HasSubstr("src=\"p.png\"")) << "sub/p.png is no file";
  EXPECT_THAT(sub, HasSubstr("src=\"icon.svg?v=" + t.at("sub/icon.svg").Version + "\""));

  // The page's version is that of its rewritten content: the style sheet's
  // version (over its own rewritten content) is final before the page.
  EXPECT_EQ(t.at("style.css").Version, Tree().Add("x", css).Load().at("x").Version);
}

// ---- Modules ----

TEST(Assets, ScriptsShareOneVersionThatTheirImportsCarry) {
  // Holds both quote styles, a dynamic import, an import from another site and a string that
  // merely resembles an import. No up.js exists in the tree, yet its import is expected to gain
  // the version: unlike a page's references, relative imports need no entry in the table.
  const std::string page_js =
      "import * as T from './kit/shell.js';\nimport {x} from \"../up.js\";\n"
      "const m = import('./kit/shell.js');\nimport * as far from 'https://cdn/x.js';\nvar s = 'from ./a.js';\n";
  // Just the text of kit/shell.js varies between loads, so any difference in versions comes from
  // that one script.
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
  // Comparing the whole text also proves that the import from another site and the look-alike
  // string were left alone.
  EXPECT_EQ(t.at("page.js").Data, "import * as T from './kit/shell.js?v=" + v +
                                      "';\nimport {x} from \"../up.js?v=" + v +
                                      "\";\n"
                                      "const m = import('./kit/shell.js?v=" +
                                      v +
                                      "');\nimport * as far from 'https://cdn/x.js';\n"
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

// ---- The pack ----

TEST(Pack, ReadsBackEveryEntryAsWritten) {
  auto t = Tree()
               .Add("index.html", "<link rel=\"stylesheet\" href=\"style.css\">")
               .Add("style.css", ShrinkableText(3000))
               .Add("kit/api.js", "export const a = 1;\n")
               .Add("pic.png", std::string("\x89PNG\r\n\x1A\n\0\0", 10))
               .Add("empty.txt", "")
               .Load();
  // Kept in a variable because the views below point into it and must not outlive it.
  const std::string pack = WritePack(t);
  auto views = ReadPack(pack);
  ASSERT_TRUE(views) << views.error().Message();
  // Equal sizes, together with finding each name below, rule out extra entries in the pack.
  ASSERT_EQ(views->size(), t.size());
  // The pointer checks cover empty.txt too: its empty Data must still lie within the pack, as a
  // default view with a null pointer would fail the lower bound.
  for (const auto& [name, a] : t) {
    auto it = views->find(name);
    ASSERT_NE(it, views->end()) << name;
    EXPECT_EQ(it->second.Data, a.Data) << name;
    EXPECT_EQ(it->second.Gzipped, a.Gzipped) << name;
    EXPECT_EQ(it->second.ContentType, a.ContentType) << name;
    EXPECT_EQ(it->second.Version, a.Version) << name;
    // In place: the views point into the pack.
    EXPECT_GE(it->second.Data.data(), pack.data()) << name;
    EXPECT_LE(it->second.Data.data() + it->second.Data.size(), pack.data() + pack.size()) << name;
  }
  // Makes sure the loop compared at least one real gzip copy and not just empty ones.
  EXPECT_FALSE(views->at("style.css").Gzipped.empty());
  EXPECT_EQ(views->at("pic.png").Data.size(), 10u) << "bytes after a NUL are kept";

  // The pack is a temporary that is gone after this statement. That does no harm here, since an
  // empty map holds no views into it.
  auto none = ReadPack(WritePack({}));
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
}

TEST(Pack, BytesThatAreNotAWholePackAreRefused) {
  // Each damaged pack starts as a copy of this one and differs in one byte or in its length, so a
  // refusal can be put down to that change.
  const std::string good = WritePack(Tree().Add("a.js", "export {};").Add("b.css", "p {}").Load());
  std::string bad_magic = good;
  bad_magic[0] = 'X';
  std::string huge_count = good;
  // Byte 8 belongs to the entry count, which now claims far more than the two entries present.
  huge_count[8] = '\xff';
  std::string piece_past_end = good;
  // The first entry's name: its length, past the end.
  piece_past_end[16 + 8 + 7] = '\x7f';
  // The last case drops a single byte: contents are written last, so the final piece then reaches
  // one byte past the end.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"nothing", ""},
      {"the header alone, cut", good.substr(0, 12)},
      {"another header", bad_magic},
      {"more entries than bytes", huge_count},
      {"cut inside the index", good.substr(0, 16 + 40)},
      {"a piece past the end", piece_past_end},
      {"cut inside the contents", good.substr(0, good.size() - 1)},
  };
  for (const auto& c : cases) {
    auto r = ReadPack(c.bytes);
    EXPECT_FALSE(r) << c.what;
  }
}

}  // namespace
}  // namespace tovanel::admin::pack
