#include "internal/base/ids.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tovanel::base {
namespace {

TEST(IDs, NumberOfAnIdWrittenPlainly) {
  struct Case {
    const char* prefix;
    const char* id;
    int64_t n;
  };
  const Case cases[] = {
      {"e", "e1", 1},
      {"e", "e42", 42},
      {"room-", "room-7", 7},
      {"e", "e0", 0},
      {"e", "e07", 0},
      {"e", "e", 0},
      {"e", "e-3", 0},
      {"e", "e3a", 0},
      {"e", "wedge-1", 0},
      {"e", "E3", 0},
      {"c", "e3", 0},
      {"e", "e1234567890123456789", 0},
      {"g", "g999999999", 999999999},
  };
  for (const Case& c : cases) EXPECT_EQ(IDNumber(c.prefix, c.id), c.n) << c.prefix << " " << c.id;
}

TEST(IDs, NextGoesAboveTheMarkAndNeverBack) {
  std::set<std::string> held = {"e1", "e2", "e3"};
  int64_t mark = 0;
  RaiseIDMarkOver(mark, "e", held, [](const std::string& s) { return s; });
  EXPECT_EQ(mark, 3);
  // e3 removed: the next piece is e4, and after e4 goes too, e5.
  held.erase("e3");
  const auto taken = [&](std::string_view id) { return held.contains(std::string(id)); };
  EXPECT_EQ(NextID("e", mark, taken), "e4");
  EXPECT_EQ(mark, 4);
  EXPECT_EQ(NextID("e", mark, taken), "e5");
  // An id written by hand above the mark is stepped over.
  held.insert("e6");
  EXPECT_EQ(NextID("e", mark, taken), "e7");
  int64_t below = -5;
  EXPECT_EQ(NextID("e", below, nullptr), "e1");
}

}  // namespace
}  // namespace tovanel::base
