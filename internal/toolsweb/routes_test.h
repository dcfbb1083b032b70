#pragma once
// The tool pages' tests ask their route tables as every feature's do.

#include "internal/admin/kit/serve_test.h"

namespace tovanel::toolsweb {

using admin::KeptLog;
using admin::Serve;
using admin::Served;

}  // namespace tovanel::toolsweb
