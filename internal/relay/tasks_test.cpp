#include "internal/relay/tasks.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <vector>

namespace tovanel::relay::detail {
namespace {

// Pages of [p, p + size) that are in memory now.
size_t Resident(const std::byte* p, size_t size) {
  const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((size + page - 1) / page);
  if (::mincore(const_cast<std::byte*>(p), size, in.data()) != 0) {
    ADD_FAILURE() << "mincore failed";
    return 0;
  }
  size_t n = 0;
  for (unsigned char c : in) n += c & 1;
  return n;
}

// A receive buffer for sixteen of the largest datagrams takes memory only
// where a datagram was written.
TEST(UntouchedBytes, TakeMemoryOnlyWhereWritten) {
  constexpr size_t kSize = 16 * 65536;
  UntouchedBytes b(kSize);
  EXPECT_EQ(Resident(b.data(), kSize), 0u);
  b.data()[3 * 65536] = std::byte{1};
  b.data()[3 * 65536 + 100] = std::byte{2};
  EXPECT_EQ(Resident(b.data(), kSize), 1u);

  UntouchedBytes moved(std::move(b));
  EXPECT_EQ(moved.data()[3 * 65536 + 100], std::byte{2});
}

}  // namespace
}  // namespace tovanel::relay::detail
