#pragma once
// The body of a plan file's import, read once for every route that takes one.

#include <cstddef>
#include <optional>
#include <string>

#include "internal/httpd/httpd.h"

namespace tovanel::stage::web {

// The body of an import: the plan file as the JSON text of its value.
struct ImportRequest {
  std::optional<std::string> File;  // none when the body has no "file"
  bool Apply = false;
  std::string Name;
};
// Reads an import body of at most limit bytes (one JSON value; what follows
// it is not read). Refusals answer 422: "that file is too big", "that file
// isn't JSON Tovanel can read", "choose a file to import"; then false.
bool DecodeImport(httpd::ResponseWriter& w, httpd::Request& r, size_t limit, ImportRequest& out);

}  // namespace tovanel::stage::web
