#pragma once
// A JSON answer whose text was written without a tree (base::JSONWriter),
// for large answers; beside answer.h, which every room includes.

#include <string>

#include "internal/base/error.h"
#include "internal/httpd/httpd.h"

namespace tovanel::admin::kit {

// The text as a JSON answer with status 200, as WriteJSON answers; the
// writer's error is a fault, as a value WriteJSON can't write is.
void WriteJSONText(httpd::ResponseWriter& w, base::Result<std::string> text);

}  // namespace tovanel::admin::kit
