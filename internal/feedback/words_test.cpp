// The guard's pure rules: its words, which frequencies are one ring or fall
// on a notch, whose ring it is when two mics hear it, the tuning's
// defaults and the findings report as the app posts it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/feedback/feedback.h"
#include "internal/feedback/guard_internal.h"

namespace tovanel::feedback {
namespace {

using namespace std::chrono_literals;

TEST(Words, FrequenciesAndLevels) {
  struct Case {
    double in;
    std::string hz;
  };
  // The unit is chosen before rounding: 999.5 is below 1000, so it stays in Hz and comes out as
  // "1000 Hz", while 1000 itself is "1 kHz". Halves round up (62.5 to 63, 2505 to 2.51 kHz), and
  // trailing zeros go, so 20000 is "20 kHz", not "20.00 kHz".
  for (const Case& c : std::vector<Case>{{630.4, "630 Hz"},
                                         {62.5, "63 Hz"},
                                         {999.4, "999 Hz"},
                                         {999.5, "1000 Hz"},
                                         {1000, "1 kHz"},
                                         {2505, "2.51 kHz"},
                                         {12345, "12.35 kHz"},
                                         {20000, "20 kHz"}}) {
    EXPECT_EQ(HzWords(c.in), c.hz) << c.in;
  }
  struct DB {
    double in;
    std::string db;
  };
  // One decimal, halves away from zero: -3.25 gives 3.3 after the minus. The sign must follow the
  // rounded value, since -0.04 rounds to zero and may not read as minus zero.
  for (const DB& c : std::vector<DB>{{-6, "\u22126 dB"},
                                     {-3.25, "\u22123.3 dB"},
                                     {-2.96, "\u22123 dB"},
                                     {4.04, "4 dB"},
                                     {0, "0 dB"},
                                     {-0.04, "0 dB"},
                                     {-12, "\u221212 dB"}}) {
    EXPECT_EQ(DBWords(c.in), c.db) << c.in;
    // Searching for a single byte is enough: the UTF-8 bytes of U+2212 are all above 0x7F, so none
    // can match the ASCII hyphen.
    EXPECT_EQ(DBWords(c.in).find('-'), std::string::npos) << "never a hyphen-minus";
  }
}

TEST(Words, NotchesAndChannels) {
  EXPECT_EQ(label({}), "");
  // Only the first notch carries the words "notch at"; the rest follow after a semicolon, in the
  // order given.
  EXPECT_EQ(label({Notch{.Hz = 2512, .Gain = -6}, Notch{.Hz = 630, .Gain = -3}}),
            "notch at 2.51 kHz, \u22126 dB; 630 Hz, \u22123 dB");
  EXPECT_EQ((Channel{.Ch = 7}).label(), "ch 7");
  EXPECT_EQ((Channel{.Ch = 7, .Name = "Pulpit"}).label(), "Pulpit");
  // The bands keep the caller's order and are not sorted.
  EXPECT_EQ(bandList({3, 1}), "3 and 1");
}

TEST(Frequencies, SameRingNearAndNotchFrequency) {
  struct Ring {
    double a, b;
    bool same;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The tolerance is the larger of 15 Hz and 2% of the second argument, so the order of arguments
  // matters: 101 Hz apart fails against 5000 (100 Hz) but passes against 5101 (102.02 Hz). A NaN
  // on either side is no ring at all.
  for (const Ring& c : std::vector<Ring>{{100, 114, true},  // the 15 Hz floor
                                         {100, 116, false},
                                         {5101, 5000, false},  // 101 Hz against 100 Hz
                                         {5000, 5101, true},   // 101 Hz against 102.02 Hz
                                         {1000, 1015, true},
                                         {nan, 1000, false},
                                         {1000, nan, false}}) {
    EXPECT_EQ(sameRing(c.a, c.b), c.same) << c.a << " " << c.b;
  }
  struct Near {
    double a, b;
    bool near;
  };
  // Unlike sameRing, swapping the two frequencies changes nothing here; with 1000 Hz on either
  // side, the limit falls between 1059 and 1060.
  for (const Near& c :
       std::vector<Near>{{1000, 1059, true}, {1059, 1000, true}, {1000, 1060, false}, {1060, 1000, false}}) {
    EXPECT_EQ(near(c.a, c.b), c.near) << c.a << " " << c.b;
  }
  struct Clamp {
    double in, out;
  };
  // Values are held to 20 to 20000 Hz and rounded to a tenth, so 1234.56 becomes 1234.6.
  for (const Clamp& c : std::vector<Clamp>{{25000, 20000}, {12.34, 20}, {1234.56, 1234.6}, {20, 20}, {2500, 2500}}) {
    EXPECT_DOUBLE_EQ(clampHz(c.in), c.out) << c.in;
  }
}

TEST(Frequencies, EQAddresses) {
  const std::vector<std::string> paths = eqPaths(7);
  // An assertion rather than an expectation, because the indexing below would run past the end of
  // a shorter list. The count fits two general settings and three for each of six bands: 2 + 6 × 3
  // = 20, which puts 2q, the last of the third band, at index 10.
  ASSERT_EQ(paths.size(), 20u);
  EXPECT_EQ(paths.front(), "/ch/7/eq/on");
  EXPECT_EQ(paths[1], "/ch/7/eq/mdl");
  EXPECT_EQ(paths[2], "/ch/7/eq/lf");
  EXPECT_EQ(paths[10], "/ch/7/eq/2q");
  EXPECT_EQ(paths.back(), "/ch/7/eq/hq");
}

// Onset is in nanoseconds. Fields not passed here keep their defaults.
Candidate Cand(int64_t ch, double level, double gain, double coherence, int64_t onset) {
  return Candidate{.Ch = ch, .Finding = {.Level = level, .Coherence = coherence, .Onset = onset}, .GainToMain = gain};
}

TEST(Attribute, TheRingGoesToTheLoudestPathToTheMain) {
  // At this size, seconds held in a double move in steps of about 0.24 microseconds, enough to tip
  // an exact tie. The epoch cases below must give the same winner as the one counted from zero.
  const int64_t epoch = int64_t{1767225600} * 1000000000;  // onsets since the Unix epoch
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::string name;
    std::vector<Candidate> list;
    int winner;
  };
  // The score is level plus gain to the main, less 2 dB for being heard 0.2 s later: -17.9 - 2 =
  // -19.9 beats -20, but -18 - 2 = -20 only ties, and a tie goes to the first. A coherence of 0.5
  // is worth between 2.9 and 3.1 dB.
  for (const Case& c : std::vector<Case>{
           {"none", {}, -1},
           {"one", {Cand(3, -20, 0, 0, 0)}, 0},
           {"the second 3 dB louder", {Cand(3, -20, 0, 0, 0), Cand(7, -17, 0, 0, 0)}, 1},
           {"louder by its gain to the main", {Cand(3, -20, 0, 0, 0), Cand(7, -20, 3, 0, 0)}, 1},
           {"equal scores: the first", {Cand(3, -20, 0, 0, 0), Cand(7, -20, 0, 0, 0)}, 0},
           {"heard 0.2 s later, 2.1 dB louder",
            {Cand(3, -20, 0, 0, epoch), Cand(7, -17.9, 0, 0, epoch + 200000000)},
            1},
           {"heard 0.2 s later, 2 dB louder", {Cand(3, -20, 0, 0, epoch), Cand(7, -18, 0, 0, epoch + 200000000)}, 0},
           {"the same from zero", {Cand(3, -20, 0, 0, 0), Cand(7, -18, 0, 0, 200000000)}, 0},
           {"coherence 0.5 beats 2.9 dB", {Cand(3, -20, 0, 0.5, 0), Cand(7, -17.1, 0, 0, 0)}, 0},
           {"coherence 0.5 loses to 3.1 dB", {Cand(3, -20, 0, 0.5, 0), Cand(7, -16.9, 0, 0, 0)}, 1},
           {"no number", {Cand(3, nan, 0, 0, 0), Cand(7, -inf, 0, 0, 0)}, -1},
       }) {
    // The result is an index into the list, not a channel number, and it can be -1 for a list that
    // isn't empty, when no score is finite.
    EXPECT_EQ(Attribute(c.list), c.winner) << c.name;
  }
}

TEST(Tuning, Defaults) {
  const EngineConfig d = withDefaults({});
  EXPECT_EQ(d.MaxNotches, 2);
  EXPECT_EQ(d.Bands, (std::vector<int>{3, 1}));
  EXPECT_EQ(d.Q, 10);
  EXPECT_EQ(d.Step, 3);
  EXPECT_EQ(d.Cap, -12);
  EXPECT_EQ(d.Settle, 300ms);
  EXPECT_EQ(d.RunawayGrowth, 20);
  EXPECT_EQ(d.RunawayLevel, -30);
  EXPECT_EQ(d.Pull, 6);
  EXPECT_EQ(d.RestoreAfter, 2s);
  EXPECT_EQ(d.ReleaseAfter, 180s);
  EXPECT_EQ(d.ReleaseEvery, 60s);
  EXPECT_EQ(d.HandsOffFor, 600s);
  EXPECT_EQ(d.Ease, 3);
  EXPECT_EQ(d.EaseAgain, 500ms);
  EXPECT_EQ(d.RecoverAfter, 3s);

  struct Case {
    std::string name;
    EngineConfig in;
    int max;
    std::vector<int> bands;
  };
  // The number of notches can't exceed the number of bands: five asked for with the two default
  // bands gives 2, and the default of 2 with a single band gives 1.
  for (const Case& c : std::vector<Case>{{"five notches, default bands", {.MaxNotches = 5}, 2, {3, 1}},
                                         {"one band", {.Bands = {2}}, 1, {2}},
                                         {"one of four", {.MaxNotches = 1, .Bands = {4, 3, 2, 1}}, 1, {4, 3, 2, 1}}}) {
    const EngineConfig got = withDefaults(c.in);
    EXPECT_EQ(got.MaxNotches, c.max) << c.name;
    EXPECT_EQ(got.Bands, c.bands) << c.name;
  }
  // What is set stays, even when it makes little sense.
  const EngineConfig odd = withDefaults({.Step = -3, .HandsOffFor = -1s, .Ease = std::nan("")});
  EXPECT_EQ(odd.Step, -3);
  EXPECT_EQ(odd.HandsOffFor, -1s);
  // NaN isn't equal to zero, so it counts as set. It isn't equal to itself either, which rules out
  // EXPECT_EQ here.
  EXPECT_TRUE(std::isnan(odd.Ease));
}

TEST(Report, DecodesAsTheAppPostsIt) {
  auto r = DecodeReport(R"({"ch": 5, "findings": [
      {"hz": 2500, "level_db": -20.5, "growth_db_s": 4, "confidence": 0.8, "at": 123456789},
      {"hz": 800, "level_db": -30, "growth_db_s": 0, "confidence": 0.1, "at": 2, "kind": "approach",
       "coherence": 0.7, "onset": 99, "extra": true}]})");
  // The streamed message is evaluated only when the assertion fails, so error() is never called on
  // a report that decoded.
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->Ch, 5);
  ASSERT_EQ(r->Findings.size(), 2u);
  EXPECT_EQ(r->Findings[0], (Finding{.Hz = 2500, .Level = -20.5, .Growth = 4, .Confidence = 0.8, .At = 123456789}))
      << "no kind, coherence or onset: a ring, at zero";
  // The second finding also has a key the decoder doesn't know, "extra", which must not make the
  // report fail.
  EXPECT_EQ(r->Findings[1].Kind, "approach");
  EXPECT_EQ(r->Findings[1].Onset, 99);

  // What it writes leaves out what is empty, and reads back the same.
  base::Json j;
  to_json(j, *r);
  // Compared as text, so the order of the keys counts too, and whole numbers must be written
  // without a decimal point.
  EXPECT_EQ(*base::MarshalJSON(j["findings"][0]),
            R"({"hz":2500,"level_db":-20.5,"growth_db_s":4,"confidence":0.8,"at":123456789})");
  auto again = DecodeReport(*base::MarshalJSON(j));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *r);

  // A fraction in a whole-number field is refused, not cut off: an "at" of 1.5 must not turn into
  // 1. The others are wrong types, a top level that isn't an object, and text that ends early.
  for (const char* bad : {R"({"ch": 5, "findings": [{"hz": 2500, "at": 1.5}]})",
                          R"({"ch": 5, "findings": [{"hz": 2500, "onset": 10.25}]})", R"({"ch": 5.5, "findings": []})",
                          R"({"ch": 5, "findings": [{"hz": "loud"}]})", R"({"ch": 5, "findings": {}})", R"([1])",
                          R"(null)", R"({"ch": 5)"}) {
    EXPECT_FALSE(DecodeReport(bad)) << bad;
  }
}

TEST(Report, RingOutStateLeavesOutWhatIsNotThereYet) {
  RingOutState s{
      .ID = "abc", .Ch = 3, .Name = "Lead", .Spots = {{.Name = "front"}}, .Started = base::Time::FromUnix(0)};
  base::Json j;
  to_json(j, s);
  // Zeros and false are written out here, unlike a finding's zero coherence and onset. Unix time 0
  // is a real start time and must appear as a date.
  EXPECT_EQ(*base::MarshalJSON(j),
            R"({"id":"abc","ch":3,"name":"Lead","spots":[{"name":"front"}],"current":0,"start_db":0,"fader_db":0,)"
            R"("raise_db":0,"cap_db":0,"raising":false,"muted":false,"started":"1970-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace tovanel::feedback
