#pragma once
// The address lists of users and listeners are base's IP prefixes; the
// policy's names for them stay for its readers.

#include "internal/base/prefix.h"

namespace tovanel::policy {

using base::ParsePrefix;
using base::Prefix;
using base::Unmap;

}  // namespace tovanel::policy
