/*
 * Checks the length, alphabet and variation of RandomText's output.
 */
#include "internal/auth/random.h"

#include <gtest/gtest.h>

#include <string>

namespace tovanel::auth {
namespace {

TEST(RandomText, URLSafeWithoutPaddingAndNeverTheSame) {
  struct Case {
    size_t bytes, chars;
  };
  // 9 bytes fill whole groups and give 12 characters, 16 bytes give 24 less two of padding, and no
  // bytes give an empty text.
  for (Case c : {Case{16, 22}, Case{9, 12}, Case{12, 16}, Case{1, 2}, Case{0, 0}}) {
    auto a = RandomText(c.bytes);
    ASSERT_TRUE(a) << a.error().Message();
    EXPECT_EQ(a->size(), c.chars) << c.bytes;
    EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos)
        << *a;
  }
  EXPECT_NE(*RandomText(16), *RandomText(16));
}

}  // namespace
}  // namespace tovanel::auth
