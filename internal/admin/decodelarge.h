#pragma once
// The body decoder of the routes that take change lists: as DecodeWith
// (answer.h), with a limit of 1 MiB in place of 4096 bytes.

#include <cstddef>
#include <functional>

#include "internal/base/json.h"
#include "internal/httpd/httpd.h"

namespace tovanel::admin {

inline constexpr size_t kMaxLargeBody = 1 << 20;

bool DecodeLargeWith(httpd::ResponseWriter& w, httpd::Request& r, const std::function<void(const base::Json&)>& fill);

}  // namespace tovanel::admin
