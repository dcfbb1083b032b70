/*
 * Reads the process's limit on open descriptors and raises the soft value to the hard one where
 * the system allows it.
 */
#include "internal/base/fdlimit.h"

#include <sys/resource.h>

#include <limits>

namespace tovanel::base {

namespace {

// An unlimited value stands for more than any budget divides.
uint64_t Count(rlim_t v) {
  if (v == RLIM_INFINITY) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint64_t>(v);
}

}  // namespace

DescriptorLimit RaiseDescriptorLimit() {
  rlimit l{};
  // A failed read gives zero in all three fields.
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return {};
  // Soft starts as the value found, so a refused setrlimit leaves it equal to Before.
  DescriptorLimit out{.Before = Count(l.rlim_cur), .Soft = Count(l.rlim_cur), .Hard = Count(l.rlim_max)};
  if (l.rlim_cur == l.rlim_max) return out;
  rlimit raised = l;
  raised.rlim_cur = l.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) out.Soft = out.Hard;
  return out;
}

uint64_t OpenDescriptorLimit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 0;
  return Count(l.rlim_cur);
}

}  // namespace tovanel::base
