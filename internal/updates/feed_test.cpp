/*
 * Pins down how feed documents, release lists and version texts are read, and how feeds, releases
 * and assets are written back as JSON. The reading tests pass literal documents through Parse or
 * ParseReleases and compare the resulting fields. The JSON tests also go the other way and compare
 * exact text, so key order and left-out keys count there. Each test builds its own input, so they
 * can run in any order.
 */
#include "internal/updates/feed.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovanel::updates {
namespace {

// A failed parse is recorded with EXPECT, which does not end the test. The empty feed returned
// then lets the comparisons that follow run without reading a missing value.
Feed MustParse(std::string_view doc) {
  auto f = Parse(doc);
  EXPECT_TRUE(f) << doc << ": " << (f ? "" : f.error().Message());
  return f ? *f : Feed{};
}

TEST(FeedParse, LenientFields) {
  struct Case {
    std::string doc;
    std::string build;
    int64_t size;
    std::string sha;
  };
  const std::string sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  // A size counts when it is a whole number that fits 64 bits, given as a number or as text with
  // spaces around it: " 42 " gives 42. 1.5, 1e3 and a number of twenty digits give 0 and no error.
  // A build given as a number keeps its spelling, so 5.10 stays "5.10".
  const Case cases[] = {
      {R"({"version":"1.0","size":"1048576"})", "", 1048576, ""},
      {R"({"version":"1.0","size":" 42 "})", "", 42, ""},
      {R"({"version":"1.0","size":1.5})", "", 0, ""},
      {R"({"version":"1.0","size":1e3})", "", 0, ""},
      {R"({"version":"1.0","size":"words"})", "", 0, ""},
      {R"({"version":"1.0","size":99999999999999999999})", "", 0, ""},
      {R"({"version":"1.0","size":true})", "", 0, ""},
      {R"({"version":"1.0","size":2048,"build":512})", "512", 2048, ""},
      {R"({"version":"1.0","build":5.10})", "5.10", 0, ""},
      {R"({"version":"1.0","build":" b-7 "})", "b-7", 0, ""},
      {R"({"version":"1.0","build":null})", "", 0, ""},
      {R"({"version":"1.0","build":{"x":1}})", "", 0, ""},
      {R"({"version":"1.0","sha256":"  9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08 "})", "",
       0, sha},
  };
  for (const auto& c : cases) {
    Feed f = MustParse(c.doc);
    EXPECT_EQ(f.Build, c.build) << c.doc;
    EXPECT_EQ(f.Size, c.size) << c.doc;
    EXPECT_EQ(f.SHA256, c.sha) << c.doc;
  }
}

TEST(FeedParse, VersionAsWritten) {
  // A number keeps its digits: 1.10 is not 1.1.
  EXPECT_EQ(MustParse(R"({"version": 1.10})").Version, "1.10");
  // Parse trims the spaces but keeps the "v": the version is stored as written, and Full or Clean
  // bring it to another form.
  EXPECT_EQ(MustParse(R"({"version":" v0.5.0 "})").Version, "v0.5.0");
  // A key given twice: the last one counts.
  EXPECT_EQ(MustParse(R"({"version":"1.0","version":"2.0"})").Version, "2.0");
  // Escapes in keys are read like any string.
  EXPECT_EQ(MustParse(R"({"\u0076ersion":"3.0"})").Version, "3.0");
}

TEST(FeedParse, NotesAndItems) {
  Feed f = MustParse(R"({"version":"0.5.0","notes":[{"title":"A"},{"title":"B","version":"0.4.9"}]})");
  ASSERT_EQ(f.Items.size(), 2u);
  EXPECT_EQ(f.Notes, "");
  EXPECT_EQ(f.Items[0].Title, "A");
  // An item without a version takes the feed's, while B keeps its own 0.4.9. ParseReleases does
  // the opposite and overwrites an item's version.
  EXPECT_EQ(f.Items[0].Version, "0.5.0");
  EXPECT_EQ(f.Items[1].Version, "0.4.9");

  f = MustParse(R"({"version":"0.5.0","notes":[{"title":"A"}],"items":[{"title":"I"}]})");
  // When both lists read, `items` replaces the list from `notes`; the two are not joined.
  ASSERT_EQ(f.Items.size(), 1u);
  EXPECT_EQ(f.Items[0].Title, "I");

  // An items list that does not read is ignored, and notes' list stays.
  f = MustParse(R"({"version":"0.5.0","notes":[{"title":"A"}],"items":[{"title":5}]})");
  ASSERT_EQ(f.Items.size(), 1u);
  EXPECT_EQ(f.Items[0].Title, "A");

  // A summary keeps its spaces.
  f = MustParse(R"({"version":"0.5.0","notes":"  Faster start.\n"})");
  EXPECT_EQ(f.Notes, "  Faster start.\n");
  EXPECT_TRUE(f.Items.empty());

  f = MustParse(R"({"version":"0.5.0","items":[{"title":"T","body":"b","kind":"fix","editions":["church"],
    "view":"updates","issue":53,"html":"<p>b</p>"}]})");
  ASSERT_EQ(f.Items.size(), 1u);
  // The braces follow the order of Item's members. The document gives no item version, so the
  // 0.5.0 here was filled in from the feed.
  EXPECT_EQ(f.Items[0], (Item{"T", "b", "fix", {"church"}, "updates", 53, "0.5.0", "<p>b</p>"}));
}

TEST(FeedParse, Packages) {
  Feed f = MustParse(R"({"version":"0.5.0","url":"https://x/app.zip","sha256":"AB","size":10,
    "signature":"sig","keyId":"tov-2026a",
    "packages":{"deb-amd64":{"url":"https://x/a.deb","sha256":"CD","size":7,"signature":"s","keyId":"k"}}})");
  ASSERT_EQ(f.Packages.count("deb-amd64"), 1u);
  // The package's digest keeps its upper case "CD", while the feed's own "AB" comes out of Main as
  // "ab". Code that compares a package's digest has to fold the case itself.
  EXPECT_EQ(f.Packages["deb-amd64"], (Asset{"https://x/a.deb", "CD", 7, "s", "k"}));
  EXPECT_EQ(f.Main(), (Asset{"https://x/app.zip", "ab", 10, "sig", "tov-2026a"}));
  // A map that does not read by its plain rules is ignored whole.
  for (const char* doc : {R"({"version":"1.0","packages":{"deb-amd64":{"size":1.5}}})",
                          R"({"version":"1.0","packages":[["deb-amd64",{"url":"u"}]]})",
                          R"({"version":"1.0","packages":"none"})"}) {
    EXPECT_TRUE(MustParse(doc).Packages.empty()) << doc;
  }
}

TEST(FeedParse, Errors) {
  struct Case {
    std::string doc;
    std::string prefix;
  };
  // The first four documents fail as JSON or are not an object. The last three are good objects
  // whose version is text that is no version, absent, or a boolean, which is not taken as text.
  const Case cases[] = {
      {R"([{"version":"1.0"}])", "the update feed isn't readable: "},
      {"not json", "the update feed isn't readable: "},
      {"", "the update feed isn't readable: "},
      {R"({"version":"1.0"} x)", "the update feed isn't readable: "},
      {R"({"version":"beta"})", "the update feed has no version"},
      {R"({"build":"7"})", "the update feed has no version"},
      {R"({"version":true})", "the update feed has no version"},
  };
  for (const auto& c : cases) {
    auto f = Parse(c.doc);
    ASSERT_FALSE(f) << c.doc;
    EXPECT_TRUE(f.error().Message().starts_with(c.prefix)) << c.doc << ": " << f.error().Message();
    // Only the unreadable case has a prefix ending in ": ", and there a reason must follow it.
    if (c.prefix.ends_with(": ")) {
      EXPECT_GT(f.error().Message().size(), c.prefix.size());
    }
  }
}

TEST(FeedParse, InvalidUTF8BecomesReplacement) {
  // The byte FF cannot occur in UTF-8. It becomes U+FFFD, whose encoding is EF BF BD, and the rest
  // of the document is still read.
  Feed f = MustParse("{\"version\":\"1.0\",\"notes\":\"a\xff\"}");
  EXPECT_EQ(f.Notes, "a\xEF\xBF\xBD");
}

TEST(FeedJSON, WritesKeysInOrderAndLeavesOutEmpties) {
  Feed f;
  f.Version = "0.5.0";
  EXPECT_EQ(*base::MarshalJSON(base::Json(f)), R"({"version":"0.5.0"})");
  Feed empty;
  EXPECT_EQ(*base::MarshalJSON(base::Json(empty)), R"({"version":""})");

  // The keys stand in the reverse of the order in which they are written, so the match below shows
  // that the output order does not come from the input. The item also gets its version although
  // `version` comes last in the document.
  f = MustParse(R"({"keyId":"k","signature":"s","packages":{"deb-arm64":{"url":"u","sha256":"h"}},
    "published":"2026-01-15","releaseNotes":"r","notesUrl":"n","items":[{"title":"t"}],"notes":"s",
    "minimumMacOS":"13.0","size":5,"sha256":"ab","url":"https://x","build":"9","version":"0.5.0"})");
  std::string want =
      R"({"version":"0.5.0","build":"9","url":"https://x","sha256":"ab","size":5,"minimumMacOS":"13.0",)"
      R"("notes":"s","items":[{"title":"t","version":"0.5.0"}],"notesUrl":"n","releaseNotes":"r",)"
      R"("published":"2026-01-15","packages":{"deb-arm64":{"url":"u","sha256":"h"}},"signature":"s","keyId":"k"})";
  auto text = base::MarshalJSON(base::Json(f));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, want);
  // Read back (a stored feed) by the same rules.
  auto back = base::DecodeJSON<Feed>(*text);
  ASSERT_TRUE(back) << back.error().Message();
  // Equality holds because the item received its version at the first read and was written with
  // it, so the second read has nothing left to fill in.
  EXPECT_EQ(*back, f);
}

TEST(FeedJSON, ReleaseItemAndAssetRoundTrip) {
  Release r;
  r.Version = "0.5.0";
  EXPECT_EQ(*base::MarshalJSON(base::Json(r)), R"({"version":"0.5.0"})");
  r.Date = "2026-01-15";
  r.Summary = "s";
  Item bare;
  bare.Title = "u";
  r.Items = {Item{"t", "b", "fix", {"pro"}, "v", 12, "0.5.0", "<p>h</p>"}, bare};
  base::Json j = r;
  EXPECT_EQ(*base::MarshalJSON(j),
            R"({"version":"0.5.0","date":"2026-01-15","summary":"s","items":[{"title":"t","body":"b","kind":"fix",)"
            R"("editions":["pro"],"view":"v","issue":12,"version":"0.5.0","html":"\u003cp\u003eh\u003c/p\u003e"},)"
            R"({"title":"u"}]})");
  EXPECT_EQ(j.get<Release>(), r);

  Asset a{"https://x", "ab", 5, "sig", "k"};
  EXPECT_EQ(*base::MarshalJSON(base::Json(a)),
            R"({"url":"https://x","sha256":"ab","size":5,"signature":"sig","keyId":"k"})");
  EXPECT_EQ(base::Json(a).get<Asset>(), a);
}

TEST(Releases, BothFormsReadTheSame) {
  // Of the six entries only 0.4.7 and 0.4.8 remain. A dropped entry does not end the reading:
  // "next" stands between the two that are kept.
  const std::string list = R"([
    {"version":"0.4.7","date":"2025-12-01","items":[{"title":"a","version":"9.9"}]},
    {"version":"next","items":[{"title":"never"}]},
    {"version":"0.4.8","summary":"s","items":[{"title":"b"},{"title":"c"}]},
    {"version":5},
    "junk",
    null
  ])";
  auto a = ParseReleases(list);
  auto b = ParseReleases(R"({"releases":)" + list + "}");
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a[0].Version, "0.4.7");
  EXPECT_EQ(a[0].Date, "2025-12-01");
  EXPECT_EQ(a[0].Items[0].Version, "0.4.7");  // the release's version wins
  EXPECT_EQ(a[1].Summary, "s");
  EXPECT_EQ(a[1].Items[1].Version, "0.4.8");
}

TEST(Releases, UnreadableIsEmpty) {
  // These cover text that is no JSON, an object without a list under `releases`, and a bare number
  // or string. The caller gets no error, so it can't tell them from a list that is really empty.
  for (const char* doc : {"", "nope", "{}", R"({"releases":5})", R"({"releases":null})", "42", R"("x")"}) {
    EXPECT_TRUE(ParseReleases(doc).empty()) << doc;
  }
}

TEST(Releases, Since) {
  auto rs = ParseReleases(R"([
    {"version":"0.4.6","items":[{"title":"six"}]},
    {"version":"0.4.7","items":[{"title":"seven"}]},
    {"version":"0.4.8","items":[{"title":"eight-a"},{"title":"eight-b"}]},
    {"version":"0.4.9","items":[{"title":"nine"}]}
  ])");
  // Reduces the items to their titles, so that one comparison checks both which items came and in
  // what order.
  auto titles = [](const std::vector<Item>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.Title);
    return out;
  };
  using V = std::vector<std::string>;
  // The lower bound is left out and the upper one taken in: from 0.4.6 to 0.4.8 drops "six" and
  // keeps both items of 0.4.8. Equal bounds, as in the last line, therefore give nothing.
  EXPECT_EQ(titles(Since(rs, "0.4.6", "0.4.8")), (V{"seven", "eight-a", "eight-b"}));
  EXPECT_EQ(titles(Since(rs, "", "0.4.7")), (V{"six", "seven"}));
  EXPECT_EQ(titles(Since(rs, "0.4.6", "latest")), V{});
  EXPECT_EQ(titles(Since(rs, "0.4.9", "0.4.9")), V{});
}

TEST(VersionTexts, CleanFullAlpha) {
  EXPECT_EQ(Clean("v1.2.3-beta.1"), "1.2.3");
  EXPECT_EQ(Clean("  1.2.3+7 \n"), "1.2.3+7");
  EXPECT_EQ(Clean(""), "");
  // Clean only cuts text and does not check that a version is left, so one "v" goes and the other
  // stays.
  EXPECT_EQ(Clean("vv1"), "v1");

  // The normal form drops the leading zero of 02. Text that is no version comes back untouched,
  // its trailing space included.
  EXPECT_EQ(Full("v1.02.0"), "1.2.0");
  EXPECT_EQ(Full("not a version "), "not a version ");

  for (const char* v : {"0.5.0-alpha.20260115", "0.5.0-alpha", "v0.5.0-alpha.x"}) EXPECT_TRUE(IsAlpha(v)) << v;
  // "alpha1" and "Alpha" are other identifiers than "alpha", and "alpha" alone has no version in
  // front of it.
  for (const char* v : {"0.5.0-alpha1", "0.5.0-Alpha", "0.5.0-beta", "0.5.0", "alpha"}) EXPECT_FALSE(IsAlpha(v)) << v;

  EXPECT_EQ(AlphaBuilt("0.5.0-alpha.20260115"), base::Time::Date(2026, 1, 15, 0, 0, 0, 0));
  EXPECT_EQ(AlphaBuilt("0.5.0-alpha.20260115").Offset(), 0);
  // The date needs eight digits that name a real day: 20260230 would be 30 February, and
  // "+2026011" has eight characters but one of them is a sign.
  for (const char* v : {"0.5.0-alpha.2026", "0.5.0-alpha", "0.5.0-alpha.20260230", "0.5.0-beta.20260115",
                        "0.5.0-alpha.+2026011", "x-alpha.20260115"}) {
    EXPECT_TRUE(AlphaBuilt(v).IsZero()) << v;
  }
}

TEST(Item, For) {
  auto with = [](std::vector<std::string> editions) {
    Item i;
    i.Editions = std::move(editions);
    return i;
  };
  // Without editions the item concerns every edition, so "festival" matches below.
  Item all;
  Item church = with({"church"});
  Item every = with({"theater", "all"});
  EXPECT_TRUE(all.For("festival"));
  EXPECT_TRUE(church.For("church"));
  EXPECT_FALSE(church.For("Church"));
  // An empty edition is read as "standard", which this item doesn't list.
  EXPECT_FALSE(church.For(""));
  EXPECT_TRUE(with({"standard"}).For(""));
  EXPECT_TRUE(every.For("venue"));
}

}  // namespace
}  // namespace tovanel::updates
