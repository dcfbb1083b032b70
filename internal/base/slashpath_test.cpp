/*
 * Checks CleanSlashPath against a table of inputs and results, printing the input on a mismatch.
 */
#include "internal/base/slashpath.h"

#include <gtest/gtest.h>

namespace tovanel::base {
namespace {

TEST(SlashPath, Clean) {
  // In "/a/b/../../.." two ".." empty the stack and the third is dropped at the root.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},           {".", "."},         {"/", "/"},           {"//a//b/", "/a/b"},
      {"a/./b", "a/b"},    {"a/../b", "b"},    {"/../a", "/a"},      {"../a", "../a"},
      {"a/../..", ".."},   {"../../a/b", "../../a/b"},               {"/a/b/../../..", "/"},
      {"a/b/c/..", "a/b"}, {"./", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanSlashPath(in), want) << in;
}

}  // namespace
}  // namespace tovanel::base
