/*
 * Pins how JSON reaches the updater's records, mostly through tables of input and expected value.
 * The tolerant readers are fed numbers, wrong kinds, stray spaces and values at the edge of 64
 * bits, and have to fall back to empty members; the strict result reader has to refuse such input.
 * The loops over these tables add the input to the failure message, so a broken row can be told
 * from the rest.
 */
#include "internal/appupdate/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tovanel::appupdate {
namespace {

// A parse failure is recorded with EXPECT because ASSERT can't be used in a function that returns
// a value; the null Json returned then lets the test run on.
base::Json parsed(std::string_view text) {
  auto j = base::ParseJSON(text);
  EXPECT_TRUE(j) << text;
  return j ? *j : base::Json();
}

TEST(Lenient, Values) {
  struct Case {
    const char* json;
    std::optional<std::string> want;
  };
  // Strings keep their spaces. The rows at 9223372036854775807 and -9223372036854775808 are the
  // ends of the signed range and must come back digit for digit; a detour through double would
  // round the first up to 9223372036854775808.
  const std::vector<Case> cases = {
      {R"("2048")", "2048"},
      {R"(" 7 ")", " 7 "},
      {"5", "5"},
      {"-3", "-3"},
      {"1e3", "1000"},
      {"2048.0", "2048"},
      {"-0.0", "0"},
      {"2048.5", "2048.5"},
      {"0.25", "0.25"},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      // Beyond the signed range: still a text, never a stop.
      {"18446744073709551615", "18446744073709551615"},
      {"1e20", "1e+20"},
      {"123456789012345678901234567890", "1.2345678901234568e+29"},
      {"true", std::nullopt},
      {"false", std::nullopt},
      {"null", std::nullopt},
      {"{}", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parsed(c.json).get<Lenient>().string, c.want) << c.json;
  }
}

TEST(UpdateNote, Tolerant) {
  auto n = parsed(R"({"title": 7, "body": " b ", "kind": true, "editions": ["church", 3], "view": "stage", "x": 1})")
               .get<UpdateNote>();
  // The title 7 turns into text, true has no text and leaves kind empty, and the 3 among the
  // editions empties that whole list. The unknown x is ignored.
  EXPECT_EQ(n, (UpdateNote{"7", " b ", "", {}, "stage"}));
  EXPECT_EQ(parsed(R"({"editions": ["church", "all"]})").get<UpdateNote>().editions,
            (std::vector<std::string>{"church", "all"}));
  for (const char* editions : {R"({"editions": null})", R"({"editions": "all"})", R"({"Editions": ["all"]})"}) {
    EXPECT_TRUE(parsed(editions).get<UpdateNote>().editions.empty()) << editions;
  }
  EXPECT_FALSE(base::DecodeJSON<UpdateNote>("[]"));
  EXPECT_FALSE(base::DecodeJSON<UpdateNote>(R"("note")"));
}

TEST(UpdateOrder, Tolerant) {
  auto o = base::DecodeJSON<UpdateOrder>(
      R"({"version": "v1.4.0-beta.2", "url": "https://x/T.dmg", "sha256": " AB12 ", "size": 1e3,
          "minimumMacOS": 13, "signature": "c2ln", "keyId": "tov-2026a"})");
  ASSERT_TRUE(o) << o.error().Message();
  // An order's digest is lower-cased but keeps its spaces, so " AB12 " becomes " ab12 "; 1e3 reads
  // as 1000 and 13 as "13".
  EXPECT_EQ(*o, (UpdateOrder{"v1.4.0-beta.2", "https://x/T.dmg", " ab12 ", 1000, "13", "c2ln", "tov-2026a"}));

  struct Size {
    const char* json;
    int64_t want;
  };
  // A size passes through text first: 2048.5 becomes "2048.5" and fails on its point, 1e20 becomes
  // "1e+20" and fails on its letter. The long row of nines passes the digit check but not the
  // 64-bit range.
  for (const auto& c : std::vector<Size>{{R"({"size": 2048})", 2048},
                                         {R"({"size": "2048"})", 2048},
                                         {R"({"size": "+12"})", 12},
                                         {R"({"size": "-12"})", -12},
                                         {R"({"size": " 42 "})", 0},
                                         {R"({"size": "2,048"})", 0},
                                         {R"({"size": 2048.5})", 0},
                                         {R"({"size": "+"})", 0},
                                         {R"({"size": "99999999999999999999"})", 0},
                                         {R"({"size": 1e20})", 0},
                                         {R"({"size": true})", 0},
                                         {R"({})", 0}}) {
    auto got = base::DecodeJSON<UpdateOrder>(c.json);
    ASSERT_TRUE(got) << c.json;
    EXPECT_EQ(got->size, c.want) << c.json;
  }
  // Member names match exactly.
  EXPECT_EQ(base::DecodeJSON<UpdateOrder>(R"({"Version": "1.0", "keyID": "k"})").value(), UpdateOrder{});
  EXPECT_FALSE(base::DecodeJSON<UpdateOrder>("null"));
}

TEST(UpdateFeed, Members) {
  auto f = UpdateFeed::Parse(R"({"version": " 1.4.0 ", "url": " https://x/T.dmg\n", "sha256": "ABCD",
      "size": " 2048 ", "minimumMacOS": "13.0", "notes": "Faster.", "notesUrl": "https://x/n",
      "releaseNotes": "https://x/r", "signature": " c2ln ", "keyId": "tov-2026b"})");
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, (UpdateFeed{"1.4.0", "https://x/T.dmg", "abcd", 2048, "13.0", "Faster.", {}, "https://x/n",
                            "https://x/r", "c2ln", "tov-2026b"}));

  struct Size {
    const char* size;
    int64_t want;
  };
  // Trimming makes the difference to an order: " 2048 " gives 2048 here, while " 42 " in an order
  // gives 0.
  for (const auto& c : std::vector<Size>{{"2048", 2048},
                                         {R"("2048")", 2048},
                                         {R"(" 2048 ")", 2048},
                                         {"2048.5", 0},
                                         {R"("2,048")", 0},
                                         {"true", 0},
                                         {R"("")", 0}}) {
    auto got = UpdateFeed::Parse(std::string(R"({"version": "1.0", "size": )") + c.size + "}");
    ASSERT_TRUE(got) << c.size;
    EXPECT_EQ(got->size, c.want) << c.size;
  }
}

TEST(UpdateFeed, NotesAndItems) {
  struct Case {
    const char* members;
    std::string notes;
    std::vector<std::string> titles;
  };
  // Each row has two results: a list under "notes" supplies items and leaves the summary empty,
  // while a valid "items" list replaces those items and leaves the summary as it was.
  const std::vector<Case> cases = {
      {R"("notes": "Summary")", "Summary", {}},
      {R"("notes": [{"title": "A"}, {"title": "B"}])", "", {"A", "B"}},
      {R"("notes": "Summary", "items": [{"title": "A"}])", "Summary", {"A"}},
      {R"("notes": [{"title": "A"}], "items": [{"title": "B"}])", "", {"B"}},
      // An empty list still replaces the one under "notes".
      {R"("notes": [{"title": "A"}], "items": [])", "", {}},
      // A list with any element that is no object is ignored whole.
      {R"("notes": [{"title": "A"}], "items": [{"title": "B"}, 3])", "", {"A"}},
      {R"("items": [3])", "", {}},
      {R"("items": {"title": "A"})", "", {}},
  };
  for (const auto& c : cases) {
    auto f = UpdateFeed::Parse(std::string(R"({"version": "1.0", )") + c.members + "}");
    ASSERT_TRUE(f) << c.members;
    EXPECT_EQ(f->notes, c.notes) << c.members;
    std::vector<std::string> titles;
    for (const auto& i : f->items) titles.push_back(i.title);
    EXPECT_EQ(titles, c.titles) << c.members;
  }
}

TEST(UpdateFeed, NoFeed) {
  // Each document fails at one of three points: it doesn't parse (the trailing x counts), it is no
  // object, or its version is no version. 1.5e300 does become text, but not text that passes as a
  // version.
  for (const char* doc : {"[]", "{}", R"({"version": "soon"})", R"({"version": ""})", R"({"version": 1.5e300})",
                          "not json", "", R"({"version": "1.0"} x)", R"("1.0")"}) {
    EXPECT_FALSE(UpdateFeed::Parse(doc)) << doc;
  }
  // A number is a version too.
  auto f = UpdateFeed::Parse(R"({"version": 2})");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->version, "2");
}

TEST(UpdateFeed, WhatsNew) {
  UpdateFeed f;
  EXPECT_EQ(f.WhatsNew(), "");
  f.notes = "Summary";
  EXPECT_EQ(f.WhatsNew(), "Summary");
  // Eight items against the limit of six: the last two must not appear, and no newline may follow
  // the sixth.
  for (int i = 1; i <= 8; ++i) f.items.push_back({"Item " + std::to_string(i), "body", "fix", {"all"}, "stage"});
  EXPECT_EQ(f.WhatsNew(),
            "\u2022 Item 1\n\u2022 Item 2\n\u2022 Item 3\n\u2022 Item 4\n\u2022 Item 5\n\u2022 Item 6");
  f.items.resize(1);
  EXPECT_EQ(f.WhatsNew(), "\u2022 Item 1");
}

TEST(UpdateResult, Strict) {
  auto r = base::DecodeJSON<UpdateResult>(
      R"({"at": "2026-03-01T09:30:00Z", "version": "1.4.0", "from": "1.3.2", "state": "rolled_back",
          "message": "", "extra": 1})");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, (UpdateResult{"1.4.0", "1.3.2", "rolled_back", "", "2026-03-01T09:30:00Z"}));
  // Writing puts the members in field order, although the input began with "at", and the unknown
  // member is gone.
  EXPECT_EQ(base::MarshalJSON(base::Json(*r)).value(),
            R"({"version":"1.4.0","from":"1.3.2","state":"rolled_back","message":"","at":"2026-03-01T09:30:00Z"})");

  // In turn: no "at", a null message, a version given as a number, and an array. The tolerant
  // readers would let the first three kinds pass.
  for (const char* bad : {
           R"({"version": "1.4.0", "from": "1.3.2", "state": "failed", "message": ""})",
           R"({"version": "1.4.0", "from": "1.3.2", "state": "failed", "message": null, "at": "x"})",
           R"({"version": 140, "from": "1.3.2", "state": "failed", "message": "", "at": "x"})",
           R"(["1.4.0"])",
       }) {
    EXPECT_FALSE(base::DecodeJSON<UpdateResult>(bad)) << bad;
  }
}

}  // namespace
}  // namespace tovanel::appupdate
