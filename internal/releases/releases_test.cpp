/*
 * Checks the note reader, the renderer, the version functions and the loader against exact
 * results. Most cases build their input in memory, from a shared front matter or small File
 * arrays; one loads the notes built into the program. Error texts, HTML and JSON are compared word
 * for word, so a change of wording or field order has to be made here as well. Results are
 * asserted before they are dereferenced, so a failed parse stops its test with a message.
 */
#include "internal/releases/releases.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"

namespace tovanel::releases {
namespace {

constexpr std::string_view kHead = "---\nversion: 1.2.3\ndate: 2026-01-02\nsummary: S\n---\n";

std::string Note(std::string_view body) { return std::string(kHead) + std::string(body); }

TEST(Parse, Messages) {
  struct Case {
    std::string name;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"blank first line", "\n" + Note(""), "the file starts with front matter: ---, version, date, summary, ---"},
      {"closing at the very end", "---\nversion: 1.2.3\n---", "the front matter has no closing ---"},
      {"unknown key", "---\nversion: 1.2.3\nauthor: x\n---\n",
       "front matter: yaml: line 2: author is not a key Tovanel knows"},
      {"unknown section", Note("## Changed\n"),
       "line 6: \"## Changed\": the sections are ## New, ## Improved, ## Fixed and ## Safety"},
      {"item before a section", Note("### Early\n"),
       "line 6: \"### Early\" comes before a ## New, Improved, Fixed or Safety section"},
      {"other heading", Note("## New\n#### Deep\n"), "line 7: \"#### Deep\": use ## for a kind and ### for an item"},
      {"heading without space", Note("##New\n"), "line 6: \"##New\": use ## for a kind and ### for an item"},
      {"marker after body text", Note("## New\n### A\ntext\n<!-- view: x -->\n"),
       "line 9: a comment goes right under its item's ### heading"},
      {"second marker", Note("## New\n### A\n<!-- view: x -->\n<!-- view: y -->\n"),
       "line 9: a comment goes right under its item's ### heading"},
      {"marker outside an item", Note("## New\n<!-- view: x -->\n"),
       "line 7: a comment goes right under its item's ### heading"},
      {"part without colon", Note("## New\n### A\n<!-- editions -->\n"),
       "line 8: \"editions\": write key: value, like editions: church"},
      {"misspelt key", Note("## New\n### A\n<!-- Editons: church -->\n"),
       "line 8: \"editons\": the comment takes editions, view and issue"},
      {"issue not a number", Note("## New\n### A\n<!-- issue: #12a -->\n"), "line 8: issue \"#12a\" isn't a number"},
      {"text outside an item", Note("## New\n\n  Loose text  \n"),
       "line 8: \"Loose text\" is outside an item: put it under a ### heading"},
  };
  for (const auto& c : cases) {
    auto r = Parse(c.text);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.want) << c.name;
  }
}

TEST(Parse, ItemsAndMarkers) {
  // One input mixes the lenient paths: CRLF line ends, a section in odd case, a blank line before
  // the marker, an empty piece between commas, and all three separators. The second item has no
  // body and is closed by the next heading.
  auto r = Parse(
      "---\r\nversion: 0.4.8\r\ndate: 2026-12-14\r\nsummary: All\r\nsummaries:\r\n  church: Ch\r\n---\r\n"
      "## nEw\n"
      "\n"
      "### First \n"
      "\n"
      "<!-- editions: Church, , EVENTS ; view: stage | issue: #56 -->\n"
      "Body *one*\n"
      "\n"
      "- a\n"
      "## Fixed\n"
      "### Second\n"
      "<!-- editions: · view: patchbay -->\n"
      "### Third\n"
      "text\n");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Version, "0.4.8");
  EXPECT_EQ(r->Summaries.at("church"), "Ch");
  ASSERT_EQ(r->Items.size(), 3u);
  const Item& a = r->Items[0];
  EXPECT_EQ(a.Title, "First");
  EXPECT_EQ(a.Kind, "new");
  EXPECT_EQ(a.Editions, (std::vector<std::string>{"church", "events"}));
  EXPECT_EQ(a.View, "stage");
  EXPECT_EQ(a.Issue, 56);
  // The blank line after the heading is trimmed away, while the one before the list stays.
  EXPECT_EQ(a.Body, "Body *one*\n\n- a");
  EXPECT_EQ(a.HTML, "<p>Body <em>one</em></p><ul><li>a</li></ul>");
  EXPECT_EQ(r->Items[1].Kind, "fixed");
  // "editions:" has nothing before the middle dot, so the list falls back to "all".
  EXPECT_EQ(r->Items[1].Editions, std::vector<std::string>{"all"});
  EXPECT_EQ(r->Items[1].View, "patchbay");
  // Shows both the field order and that an empty view and a zero issue are left out.
  EXPECT_EQ(base::Json(r->Items[2]).dump(),
            R"({"title":"Third","body":"text","html":"<p>text</p>","kind":"fixed","editions":["all"]})");
  EXPECT_TRUE(base::HasPrefix(r->Markdown, "## nEw\n"));
}

TEST(Render, Cases) {
  struct Case {
    std::string in;
    std::string want;
  };
  // A link with a target that isn't allowed keeps its label and loses the rest. The javascript
  // target ends at its first closing parenthesis, so the second one remains as text after the y.
  // Inside a code span, stars and underscores stay as they are.
  const Case cases[] = {
      {"a & b <b>x</b>", "<p>a &amp; b &lt;b&gt;x&lt;/b&gt;</p>"},
      {"one\ntwo", "<p>one two</p>"},
      {"- a\n* b\n1. c", "<ul><li>a</li><li>b</li></ul><ol><li>c</li></ol>"},
      {"- a\nmore\n\npara", "<ul><li>a more</li></ul><p>para</p>"},
      {"text\n- item", "<p>text</p><ul><li>item</li></ul>"},
      {"[x](http://a.b) [y](javascript:alert(1)) [z](#settings/cloud)",
       "<p>x y) <a href=\"#settings/cloud\">z</a></p>"},
      {"[site](https://a.b/c?d=1&e=2)", "<p><a href=\"https://a.b/c?d=1&amp;e=2\">site</a></p>"},
      {"[q](https://a.b/\"onclick)", "<p>q</p>"},
      {"`**a** _b_ <c>` **d**", "<p><code>**a** _b_ &lt;c&gt;</code> <strong>d</strong></p>"},
      {"__s__ and *e*", "<p><strong>s</strong> and <em>e</em></p>"},
      {"snake_case_name and _word_", "<p>snake_case_name and <em>word</em></p>"},
      {"_start_ here", "<p><em>start</em> here</p>"},
      {"## Heading\n> quote", "<p>## Heading &gt; quote</p>"},
      {"", ""},
      {"\n\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Render(c.in), c.want) << c.in;
}

TEST(Versions, CompareCleanBetween) {
  struct Cmp {
    std::string a, b;
    int want;
  };
  // The pairs cover numeric order (10 above 9), a missing third number, dropped suffixes, a
  // leading v, a piece that is no number counting as 0, and outer spaces.
  const Cmp cmps[] = {{"0.4.10", "0.4.9", 1}, {"1.2", "1.2.0", 0},   {"1.2.0-beta", "1.2.0", 0},
                      {"v1.0.0", "1.0.1", -1}, {"1.x.0", "1.0.0", 0}, {" 2.0.0+b ", "1.9.9", 1}};
  for (const auto& c : cmps) EXPECT_EQ(Compare(c.a, c.b), c.want) << c.a << " vs " << c.b;

  EXPECT_EQ(Clean("v1.2.3+build.5"), "1.2.3");
  EXPECT_EQ(Clean("1.2.3-rc.1"), "1.2.3");
  EXPECT_EQ(Clean("1.2"), "");
  EXPECT_EQ(Clean("1.2.x"), "");
}

TEST(Load, ShippedNotes) {
  auto all = Load();
  ASSERT_TRUE(all) << all.error().Message();
  // A new note file changes this count, and a newer version also changes the front one checked
  // next.
  ASSERT_EQ(all->size(), 14u);
  EXPECT_EQ(all->front().Version, "0.4.8");
  EXPECT_EQ(all->back().Version, "0.1.0");
  for (const auto& r : *all) {
    EXPECT_FALSE(r.Items.empty()) << r.Version;
    EXPECT_FALSE(r.Summary.empty()) << r.Version;
  }

  // The lower bound is left out and the upper one kept, so 0.4.5 is missing and 0.4.8 is there.
  // With both bounds equal nothing remains.
  auto between = Between(*all, "0.4.5", "0.4.8");
  std::vector<std::string> got;
  for (const auto& r : between) got.push_back(r.Version);
  EXPECT_EQ(got, (std::vector<std::string>{"0.4.8", "0.4.7", "0.4.6"}));
  EXPECT_TRUE(Between(*all, "0.4.8", "0.4.8").empty());
  EXPECT_EQ(Between(*all, "", "").size(), 14u);

  auto found = Find(*all, "v0.4.8");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->Version, "0.4.8");
  EXPECT_FALSE(Find(*all, "9.9.9"));
}

TEST(Load, NameMustBeVersionAndAnyErrorEndsIt) {
  // File holds only views, so the text needs a named string that outlives the array; a temporary
  // would leave the view dangling.
  const std::string good = Note("## New\n### A\n");
  const File wrong[] = {{"notes/1.2.4.md", good}};
  auto r = LoadFS(wrong, "notes");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "notes/1.2.4.md: version is \"1.2.3\": the file must be named 1.2.3.md");

  // The first file parses, yet the second one's error fails the whole load instead of giving a
  // shorter list.
  const File bad[] = {{"notes/1.2.3.md", good}, {"notes/1.2.5.md", "nothing"}, {"notes/sub/x.md", "nothing"}};
  r = LoadFS(bad, "notes");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "notes/1.2.5.md: the file starts with front matter: ---, version, date, summary, ---");

  // The last two files would fail to parse, so a successful load shows that they were skipped.
  // Ordered as text, newest first, 0.9.0 would lead; comparing numbers puts 0.10.0 in front.
  const File mixed[] = {{"notes/0.10.0.md", "---\nversion: 0.10.0\n---\n"},
                        {"notes/0.9.0.md", "---\nversion: 0.9.0\n---\n"},
                        {"notes/readme.txt", "x"},
                        {"other/0.1.0.md", "x"}};
  r = LoadFS(mixed, "notes");
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].Version, "0.10.0");
}

TEST(ForEdition, PicksTitleSummaryAndItems) {
  // The third item's marker uses the singular key "edition", which works like the plural.
  auto r = Parse(
      "---\nversion: 1.0.0\nsummary: All\ntitle: T\ntitles: {church: CT}\nsummaries: {church: CS}\n---\n"
      "## New\n### For all\n### For church\n<!-- editions: church -->\n### For events\n<!-- edition: events -->\n");
  ASSERT_TRUE(r) << r.error().Message();
  Release ch = r->ForEdition("church");
  EXPECT_EQ(ch.Title, "CT");
  EXPECT_EQ(ch.Summary, "CS");
  ASSERT_EQ(ch.Items.size(), 2u);
  EXPECT_EQ(ch.Items[1].Title, "For church");
  // The copy keeps the full map of titles; only Title, Summary and Items are picked.
  EXPECT_EQ(ch.Titles, r->Titles);

  // No title, summary or item names this edition, so it gets the common texts and the one item for
  // all.
  Release th = r->ForEdition("theater");
  EXPECT_EQ(th.Title, "T");
  EXPECT_EQ(th.Summary, "All");
  ASSERT_EQ(th.Items.size(), 1u);
  // Picking for an edition leaves the source release with all its items.
  EXPECT_EQ(r->Items.size(), 3u);

  // Date and summary are written even when empty, and the items come out as [] and not null.
  Release bare;
  bare.Version = "1.0.0";
  Release none = bare.ForEdition("x");
  EXPECT_EQ(base::Json(none).dump(), R"({"version":"1.0.0","date":"","summary":"","items":[]})");
}

}  // namespace
}  // namespace tovanel::releases
