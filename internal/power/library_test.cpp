/*
 * Checks the shipped table of power figures, then the parser, the lookups and the arithmetic and
 * wording built on them. Most cases read the shipped library through Lib(), while the parser cases
 * hand small JSON texts to Library::Parse, so a rule can be tried without touching the shipped
 * data. Counts and figures are written out as literals. An edit to the shipped library that shifts
 * a count or a listed figure therefore has to be matched here.
 */
#include "internal/power/library.h"

#include <map>

#include <gtest/gtest.h>

namespace tovanel::power {
namespace {

TEST(PowerLibrary, ShippedLibraryParses) {
  const Library& lib = Lib();
  ASSERT_EQ(lib.Entries().size(), 75u);
  std::map<std::string, int> classes;
  int makers = 0;
  int typical = 0;
  for (const Entry& e : lib.Entries()) {
    ++classes[e.Class];
    makers += e.Maker.Empty() ? 0 : 1;
    if (e.Typical) {
      ++typical;
      // A typical entry stands for a sort of gear, so it names no maker and must give a low figure
      // above zero. Other entries may leave LowW at 0.
      EXPECT_TRUE(e.Maker.Empty()) << e.ID;
      EXPECT_GT(e.LowW, 0) << e.ID;
    }
    EXPECT_GT(e.TypicalW, 0) << e.ID;
    EXPECT_GE(e.MaxW, e.TypicalW) << e.ID;
  }
  // The four counts add up to the 75 entries, and comparing whole maps also fails on a class
  // outside these four. As typical entries have no maker, 29 with a maker and 45 typical leave one
  // entry that is neither.
  EXPECT_EQ(classes, (std::map<std::string, int>{{"audio", 55}, {"lighting", 14}, {"video", 4}, {"other", 2}}));
  EXPECT_EQ(makers, 29);
  EXPECT_EQ(typical, 45);
  EXPECT_EQ(lib.GearMap().size(), 58u);
  EXPECT_EQ(lib.UnpoweredKinds().size(), 49u);
  // Each gear kind must lead to an entry that exists, and none may also be listed as unpowered, or
  // the same kind would both draw power and draw none.
  for (const auto& [kind, id] : lib.GearMap()) {
    Entry e;
    EXPECT_TRUE(lib.Get(id, e)) << kind;
    EXPECT_FALSE(lib.Unplugged(kind)) << kind;
  }
}

TEST(PowerLibrary, BorrowedFigures) {
  struct Case {
    std::string id;
    double low, typical, peak;
  };
  // The figures are compared exactly, without a tolerance, so a value such as 8.5 must come
  // through parsing and borrowing unrounded.
  const std::vector<Case> cases = {
      {"qsc-k12-2", 0, 228, 500}, {"qsc-ks112", 0, 240, 700}, {"behringer-b212d", 0, 200, 600},
      {"anleon-s3", 3, 6, 12},    {"wing", 0, 130, 130},      {"dn4816-i", 0, 8.5, 8.5},
  };
  for (const Case& c : cases) {
    Entry e;
    ASSERT_TRUE(Lib().Get(c.id, e)) << c.id;
    EXPECT_EQ(e.LowW, c.low) << c.id;
    EXPECT_EQ(e.TypicalW, c.typical) << c.id;
    EXPECT_EQ(e.MaxW, c.peak) << c.id;
  }
}

TEST(PowerLibrary, ParseRefusals) {
  // In the first text both a and b occur twice, and the message names a, the repeat met first in
  // file order. The other three show that a lender must be an entry marked typical: a plain entry,
  // an unknown id and the row itself are turned down in the same words.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"entries":[{"id":"a","name":"A","class":"audio"},{"id":"b","name":"B","class":"audio"},
           {"id":"a","name":"A","class":"audio"},{"id":"b","name":"B","class":"audio"}]})",
       "a is in the library twice"},
      {R"({"entries":[{"id":"m","name":"M","class":"audio","typical_w":5,"max_w":5},
           {"id":"x","name":"X","class":"audio","not_published":true,"generic":"m"}]})",
       R"(x borrows from "m", which isn't a typical entry)"},
      {R"({"entries":[{"id":"x","name":"X","class":"audio","typical_w":5,"max_from":"gone"}]})",
       R"(x borrows from "gone", which isn't a typical entry)"},
      {R"({"entries":[{"id":"x","name":"X","class":"audio","max_w":5,"typical_from":"x"}]})",
       R"(x borrows from "x", which isn't a typical entry)"},
  };
  for (const auto& [text, want] : cases) {
    auto lib = Library::Parse(text);
    ASSERT_FALSE(lib) << want;
    EXPECT_EQ(lib.error().Message(), want);
  }
  // A row borrows what the row it names holds at that moment, in file order.
  auto lib = Library::Parse(R"({"comment":"x","later":1,"entries":[
      {"id":"g","name":"G","class":"audio","typical":true,"low_w":1,"typical_w":10,"max_w":20},
      {"id":"x","name":"X","class":"audio","typical_w":30,"max_from":"g"}]})");
  // The extra top-level "comment" and "later" don't make the parse fail.
  ASSERT_TRUE(lib) << lib.error().Message();
  Entry x;
  ASSERT_TRUE(lib->Get("x", x));
  // The peak borrowed from g is 20, below x's own typical 30, so x ends with 30: a peak never
  // stays under the typical draw.
  EXPECT_EQ(x.MaxW, 30);
}

TEST(PowerLibrary, GearMapAndUnplugged) {
  Entry e;
  // ForGear takes a gear kind, not an entry id: "main-pole" leads to "speaker-12", yet
  // "speaker-12" itself finds nothing.
  ASSERT_TRUE(Lib().ForGear("main-pole", e));
  EXPECT_EQ(e.ID, "speaker-12");
  EXPECT_FALSE(Lib().ForGear("speaker-12", e));
  EXPECT_TRUE(Lib().Unplugged("lectern"));
  // Kinds are matched with their case, so the capital L makes this another kind.
  EXPECT_FALSE(Lib().Unplugged("Lectern"));
  EXPECT_FALSE(Lib().Unplugged("wedge"));
}

TEST(PowerLibrary, RigDraw) {
  struct Case {
    std::string kind;
    int64_t count;
    bool desk;
    double typical, peak;
    std::string err;
  };
  // A par counts 100 W typical and 200 W peak, and the desk adds 15 and 40: 8 pars with a desk
  // give 8 * 100 + 15 = 815 and 8 * 200 + 40 = 1640. A count of 0 is allowed and leaves the desk
  // alone; 25 and -1 fall outside 0 to 24 and share one message.
  const std::vector<Case> cases = {
      {"led-par", 8, true, 815, 1640, ""},
      {"led-par", 0, true, 15, 40, ""},
      {"led-par", 24, false, 2400, 4800, ""},
      {"chauvet-slimpar-pro-h", 2, false, 198, 198, ""},
      {"led-par", 25, true, 0, 0, "a rig holds up to 24 fixtures"},
      {"led-par", -1, false, 0, 0, "a rig holds up to 24 fixtures"},
      {"speaker-12", 2, false, 0, 0, R"("speaker-12" isn't a light)"},
      {"", 2, false, 0, 0, R"("" isn't a light)"},
  };
  for (const Case& c : cases) {
    auto w = Lib().RigDraw(c.kind, c.count, c.desk);
    if (!c.err.empty()) {
      ASSERT_FALSE(w) << c.kind << " " << c.count;
      EXPECT_EQ(w.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(w) << w.error().Message();
    EXPECT_EQ(w->Typical, c.typical) << c.kind << " " << c.count;
    EXPECT_EQ(w->Peak, c.peak) << c.kind << " " << c.count;
  }
}

TEST(PowerLibrary, Regions) {
  // Region ids are trimmed and matched without case, and an empty or unknown one falls back to
  // "us". ValidRegion is what tells "fr" apart from a real "us".
  const std::vector<std::pair<std::string, std::string>> of = {
      {" UK ", "uk"}, {"", "us"}, {"fr", "us"}, {"au", "au"}, {"Eu", "eu"}};
  for (const auto& [in, want] : of) EXPECT_EQ(RegionOf(in).ID, want) << in;
  EXPECT_FALSE(ValidRegion(""));
  EXPECT_FALSE(ValidRegion("fr"));
  EXPECT_TRUE(ValidRegion(" UK "));
}

TEST(PowerLibrary, AmpDrawAndWatts) {
  struct Case {
    double rated;
    int64_t channels;
    std::string cls;
    double typical, peak;
  };
  // No rated power, no channels or a negative rating gives zero for both figures instead of an
  // error.
  const std::vector<Case> cases = {
      {1000, 2, "d", 338, 858}, {1000, 2, "AB", 560, 1393}, {0, 2, "d", 0, 0}, {500, 0, "ab", 0, 0}, {-5, 2, "", 0, 0},
  };
  for (const Case& c : cases) {
    AmpWatts w = AmpDraw(c.rated, c.channels, c.cls);
    EXPECT_EQ(w.Typical, c.typical) << c.rated << c.cls;
    EXPECT_EQ(w.Peak, c.peak) << c.rated << c.cls;
  }
  EXPECT_EQ(Watts(1.9, 120), 228);
  EXPECT_EQ(Watts(2.5, 230), 575);
}

TEST(PowerLibrary, Words) {
  // The figure in brackets is that of the thing compared with, not the input: 4000 W is set
  // against 2.5 * 1500 = 3,750 W and so reads "a bit more than". Zero and negative watts give no
  // words.
  const std::vector<std::pair<double, std::string>> comparable = {
      {60, "about like a laptop (60 W)"},
      {1500, "about like a hair dryer on high (1,500 W)"},
      {3000, "about like two space heaters on high (3,000 W)"},
      {4000, "a bit more than two and a half space heaters on high (3,750 W)"},
      {7500, "about like 5 space heaters on high (7,500 W)"},
      {6750, "about like 4.5 space heaters on high (6,750 W)"},
      {1800, "a bit more than a hair dryer on high (1,500 W)"},
      {40, "a bit less than a laptop (60 W)"},
      {0, ""},
      {-10, ""},
  };
  for (const auto& [w, want] : comparable) EXPECT_EQ(Comparable(w), want) << w;
  // Rounding comes before grouping, so 999.5 gains a fourth digit and its comma.
  const std::vector<std::pair<double, std::string>> group = {
      {999.5, "1,000"}, {-1234, "-1,234"}, {0, "0"}, {999, "999"}, {12345, "12,345"}, {1234567, "1,234,567"}};
  for (const auto& [w, want] : group) EXPECT_EQ(Group(w), want) << w;
}

TEST(PowerLibrary, TeachPerRegion) {
  // The numbers follow from the region's breaker and volts: 13 A * 0.8 = 10.4 A, and 10.4 A * 230
  // V = 2,392 W.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"us",
       "Your outlets are 120 volts; what adds up is how many amps your gear pulls. A 15 A circuit carries about 12 A "
       "for a whole show (80%), about 1,440 W."},
      {"uk",
       "Your outlets are 230 volts; what adds up is how many amps your gear pulls. A 13 A circuit carries about 10.4 A "
       "for a whole show (80%), about 2,392 W."},
      {"eu",
       "Your outlets are 230 volts; what adds up is how many amps your gear pulls. A 16 A circuit carries about 12.8 A "
       "for a whole show (80%), about 2,944 W."},
      {"au",
       "Your outlets are 230 volts; what adds up is how many amps your gear pulls. A 10 A circuit carries about 8 A "
       "for a whole show (80%), about 1,840 W."},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(Teach(RegionOf(id)), want) << id;
}

}  // namespace
}  // namespace tovanel::power
