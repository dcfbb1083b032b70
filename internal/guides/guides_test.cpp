// The built-in guides and their renderer, on the shipped files and on
// small texts.

#include "internal/guides/guides.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tovanel::guides {
namespace {

using std::string;

// Checks the embedded guides and the renderer together. The first tests read the shipped files
// through List and Get, so editing a guide's title or one of the listed facts fails here until the
// expectation changes as well. The later ones feed short texts to Title, HTML and Page and compare
// the results, mostly as exact strings. Tables of cases drive most of them, with the case's name
// or text printed on failure.
TEST(Guides, TheShippedGuidesByTitle) {
  const std::vector<Guide> want = {
      {"streamdeck-companion", "A Stream Deck for the show, with Bitfocus Companion"},
      {"horn-section-and-solos", "A horn section, and horn solos"},
      {"vocal-reverb", "A vocal reverb bus"},
      {"parallel-drum-smash", "Parallel drum compression: the \"smash\" bus"},
      {"playback-buses", "Playback: the TRACKS and CLICK.CUE buses"},
      {"boost-bus", "The boost bus: lifting the lead vocal and solos"},
      {"venue-mics", "Venue mics: talkback, the MD mic, and the room mic"},
  };
  // Compares order as well as content: the list is in byte order of the titles, so "A Stream Deck"
  // stands before "A horn section".
  EXPECT_EQ(List(), want);
  auto horn = Get("horn-section-and-solos");
  // Stops the test here, since the next line dereferences the result.
  ASSERT_TRUE(horn);
  EXPECT_NE(HTML(*horn).find("<a href=\"boost-bus\">"), string::npos) << "the horn guide links to the boost";
}

// The names and numbers other parts of the system use too: the routing
// templates' buses and levels, the lift table the boost planner follows.
TEST(Guides, TheGuidesCarryTheFactsTheRestRelyOn) {
  // One guide and the strings its Markdown must hold.
  struct Case {
    string name;
    std::vector<string> facts;
  };
  // The strings are matched byte for byte against the Markdown source, so backticks, stars and
  // table bars count. The escapes stand for the typographic minus and the en dash; a plain hyphen
  // in a guide would not match.
  const std::vector<Case> cases = {
      {"boost-bus",
       {"## Why use it", "## How much lift", "## Setting it up on the WING", "## In the show",
        "| +1 dB | \u221218.3 dB |", "| +2 dB | \u221211.7 dB |", "| +3 dB | \u22127.7 dB |",
        "| +4 dB | \u22124.7 dB |", "| +5 dB | \u22122.2 dB |", "| +6 dB | 0 dB |", "`BOOST`", "`VOX.BGV`",
        "**Make them the lead**", "**Solo boost**", "Solos add to the lead"}},
      {"horn-section-and-solos", {"`HORNS`", "30 ms", "150\u2013250 ms", "2:1 to 3:1", "60 Hz", "`SAXES`", "`BRASS`"}},
      {"parallel-drum-smash",
       {"`DRUM.SMASH`", "`KS.SMASH`", "about 50 ms", "10:1", "15\u201320 dB", "\u221212 dB", "30\u201340 ms",
        "\u221218 dB"}},
      {"playback-buses", {"`TRACKS`", "`CLICK.CUE`", "\u221212 dB", "\u221215 dB", "\u22125 dB", "Solo `CLICK.CUE`"}},
      {"venue-mics", {"channel 40", "\u22125 dB", "\u221210 dB", "48 V"}},
      {"vocal-reverb",
       {"`VOX.VERB`", "\u221210 dB", "\u22126 dB", "1.6 s", "30 ms", "150 Hz", "6 kHz", "2\u20132.5 s"}},
      {"streamdeck-companion",
       {"extends: observer", "macros: run", "ip: 127.0.0.1", "`tovanel.companionconfig`", "`TovanelOSC`",
        "`TovanelHTTP`", "`tov_countdown`", "`/api/streamdeck/countdown`", "`confirm`", "No service planned"}},
  };
  for (const Case& c : cases) {
    auto md = Get(c.name);
    // A missing guide ends the whole test, while a missing fact below is reported and the search
    // goes on.
    ASSERT_TRUE(md) << c.name;
    for (const string& fact : c.facts) EXPECT_NE(md->find(fact), string::npos) << c.name << ": " << fact;
  }
}

TEST(Guides, OnlyAGuidesNameReachesTheFiles) {
  ASSERT_TRUE(Get("boost-bus"));
  EXPECT_TRUE(Get("boost-bus")->starts_with("# The boost bus"));
  // All but the last break the name pattern: a capital, a leading hyphen, an underscore, dots and
  // a slash, the file ending, no characters at all. "nothing-here" is well formed and fails in the
  // table search instead, with the same error.
  for (const char* name : {"Boost-bus", "-x", "boost_bus", "../boost-bus", "boost-bus.md", "", "nothing-here"}) {
    auto got = Get(name);
    ASSERT_FALSE(got) << name;
    EXPECT_TRUE(base::Is(got.error(), ErrNoGuide)) << name;
  }
}

TEST(Guides, Titles) {
  struct Case {
    string md, want;
  };
  // Covers a heading below other text with spaces and a carriage return to trim, then the texts
  // that fall back to "Guide": a deeper heading, an indented one, one without its space, and no
  // text.
  const std::vector<Case> cases = {
      {"# Hello\nbody", "Hello"}, {"intro\n#  Spaced  \r\n", "Spaced"},
      {"## Two\nword", "Guide"},  {" # Indented", "Guide"},
      {"#NoSpace", "Guide"},      {"", "Guide"},
  };
  for (const Case& c : cases) EXPECT_EQ(Title(c.md), c.want) << c.md;
}

TEST(Guides, TheRenderer) {
  struct Case {
    const char* what;
    string md, want;
  };
  // Each want is the entire fragment, newlines included, so a change to the spacing between tags
  // shows up here too. The cases also fix the renderer's limits: headings stop at level 4, a fence
  // left open runs to the end, quotes on neighbouring lines stay separate, and a list that starts
  // from 3 loses its number.
  const std::vector<Case> cases = {
      {"strong", "a **word** here", "<p>a <strong>word</strong> here</p>\n"},
      {"two em", "*one* and *two*", "<p><em>one</em> and <em>two</em></p>\n"},
      {"arithmetic is no emphasis", "2 * 3 * 4", "<p>2 * 3 * 4</p>\n"},
      {"a guide link", "see [the boost bus](boost-bus)", "<p>see <a href=\"boost-bus\">the boost bus</a></p>\n"},
      {"other targets stay text", "[a](Boost) [b](x/y) [c](a.b)", "<p>[a](Boost) [b](x/y) [c](a.b)</p>\n"},
      {"no script gets through", "[x](javascript) <script>alert(1)</script> \"q\" 'a' & b",
       "<p><a href=\"javascript\">x</a> &lt;script&gt;alert(1)&lt;/script&gt; &#34;q&#34; &#39;a&#39; &amp; b</p>\n"},
      {"code spans", "use `a < b`", "<p>use <code>a &lt; b</code></p>\n"},
      {"a fence keeps its spaces", "```yaml\n  a < b & c\n```\nafter",
       "<pre><code>  a &lt; b &amp; c</code></pre>\n<p>after</p>\n"},
      {"an open fence runs to the end", "```\nx\ny", "<pre><code>x\ny</code></pre>\n"},
      {"lists change kind", "- a\n- b\n1. c", "<ul>\n<li>a</li>\n<li>b</li>\n</ul>\n<ol>\n<li>c</li>\n</ol>\n"},
      {"a paragraph closes a list", "- a\ntext", "<ul>\n<li>a</li>\n</ul>\n<p>text</p>\n"},
      {"a list from 3", "3. three", "<ol>\n<li>three</li>\n</ol>\n"},
      {"a table", "| A | B |\n|:-:|---|\n| 1 | 2 |",
       "<table>\n<tr><th>A</th><th>B</th></tr>\n<tr><td>1</td><td>2</td></tr>\n</table>\n"},
      {"headings", "#####word\n#", "<h4>#word</h4>\n<h1></h1>\n"},
      {"two quotes", "> one\n> two", "<blockquote>one</blockquote>\n<blockquote>two</blockquote>\n"},
      {"lines join", "a\nb\n\nc", "<p>a b</p>\n<p>c</p>\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(HTML(c.md), c.want) << c.what;
  // Windows line ends must give the same HTML as plain ones.
  EXPECT_EQ(HTML("# T\r\n\r\n- a\r\n"), HTML("# T\n\n- a\n"));
}

TEST(Guides, ThePage) {
  // The heading holds characters that need escaping, because the title reaches the page by two
  // ways: Page escapes it for the title element, and HTML escapes it for the h1.
  const string page = Page("# A <b> & c\ntext");
  EXPECT_TRUE(page.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">")) << page;
  EXPECT_NE(page.find("<title>A &lt;b&gt; &amp; c \u00b7 Tovanel guide</title>"), string::npos) << page;
  EXPECT_NE(page.find("<link rel=\"stylesheet\" href=\"guide.css\">"), string::npos);
  // "Tovanel guide" leads back to Tovanel's list of guides, from /guides/{name}.
  EXPECT_NE(page.find("<header class=\"bar\"><span><a href=\"../guides.html\">Tovanel guide</a></span><span>Print it: "
                      "\u2318P or Ctrl+P</span></header>\n"
                      "<main>\n<h1>"),
            string::npos)
      << page;
  // The fragment ends with its own newline, so the closing tags follow on a new line.
  EXPECT_TRUE(page.ends_with("<p>text</p>\n</main></body></html>")) << page;
  // The page's bar relies on this class having a rule in the sheet.
  EXPECT_NE(StyleSheet().find(".bar {"), string::npos);
}

}  // namespace
}  // namespace tovanel::guides
