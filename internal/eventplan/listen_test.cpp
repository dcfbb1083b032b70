/*
 * Checks Detect against a table of peak lists, now and at rest, then the JSON text of one verdict.
 * Each row builds its lists with listenLevels or spells them out where a NaN or an empty list is
 * needed. Whole verdicts are compared with exact equality, which works because Detect returns a
 * level as it was given, or -144, and never a computed one.
 */
#include "internal/eventplan/listen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"

namespace tovanel::eventplan {
namespace {

// Eight channels at silence but for the levels given (channel, dBFS).
std::vector<double> listenLevels(std::initializer_list<std::pair<int, double>> set, size_t n = 8) {
  // The channel is not checked against n, so a row must name channels from 1 to n.
  std::vector<double> out(n, -144);
  for (auto [ch, db] : set) out[ch - 1] = db;
  return out;
}

TEST(Detect, Verdicts) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    int expected;
    std::vector<double> now, rest;
    Verdict want;
  };
  // In "the largest rise" channels 4, 6 and 7 rise by 20, 5 and 25, so 7 wins although 6 is the
  // loudest. In "a short resting list" channel 8 has no resting level, which reads as -144 and
  // makes a rise of 100.
  const Case cases[] = {
      {"loud enough", 3, listenLevels({{3, -20}}), listenLevels({{3, -25}}), {"heard", 3, -20}},
      {"a rise of 12", 3, listenLevels({{3, -40}}), listenLevels({{3, -52}}), {"heard", 3, -40}},
      {"a rise of 5", 3, listenLevels({{3, -40}}), listenLevels({{3, -45}}), {"waiting", 3, -40}},
      {"under the floor", 3, listenLevels({{3, -46}}), listenLevels({}), {"waiting", 3, -46}},
      {"another channel loud already", 3, listenLevels({{5, -25}}), listenLevels({{5, -28}}), {"waiting", 3, -144}},
      {"another channel", 3, listenLevels({{5, -25}}), listenLevels({{5, -50}}), {"wrong", 5, -25}},
      {"another loud channel that rose", 3, listenLevels({{5, -20}}), listenLevels({{5, -31}}), {"wrong", 5, -20}},
      {"equal rises", 3, listenLevels({{6, -30}, {4, -30}}), listenLevels({{6, -50}, {4, -50}}), {"wrong", 4, -30}},
      {"the largest rise",
       3,
       listenLevels({{4, -30}, {6, -20}, {7, -35}}),
       listenLevels({{4, -50}, {6, -25}, {7, -60}}),
       {"wrong", 7, -35}},
      {"the expected one wins", 3, listenLevels({{3, -30}, {5, -10}}), listenLevels({{5, -144}}), {"heard", 3, -30}},
      {"a short resting list", 3, listenLevels({{8, -44}}), listenLevels({}, 4), {"wrong", 8, -44}},
      {"channel 0", 0, listenLevels({{2, -20}}), listenLevels({}), {"wrong", 2, -20}},
      {"channel 0, nothing", 0, listenLevels({}), listenLevels({}), {"waiting", 0, -144}},
      {"beyond the list", 9, listenLevels({}), listenLevels({}), {"waiting", 9, -144}},
      {"NaN now", 3, {-144, -144, nan}, listenLevels({}), {"waiting", 3, -144}},
      {"NaN at rest", 3, listenLevels({{3, -40}}), {-144, -144, nan}, {"heard", 3, -40}},
      {"no levels", 1, {}, {}, {"waiting", 1, -144}},
  };
  // The row's name is printed on a failure, since the loop shares one line.
  for (const Case& c : cases) EXPECT_EQ(Detect(c.expected, c.now, c.rest), c.want) << c.name;
}

TEST(Detect, JSON) {
  // The text is compared whole, so key order counts too.
  EXPECT_EQ(*base::MarshalJSON(base::Json(Verdict{"wrong", 5, -25.5})),
            R"({"state":"wrong","channel":5,"peak_db":-25.5})");
}

}  // namespace
}  // namespace tovanel::eventplan
