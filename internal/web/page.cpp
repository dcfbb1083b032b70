/*
 * Serves the console's page and its assets from a table of files linked into the program. The
 * request path is matched against the names one by one, the ending of the name picks the media
 * type, and a path with no match gets a 404.
 */
#include <cstdint>
#include <string_view>

#include "internal/web/web.h"

extern "C" {
struct TovanelWebFile {
  const char* Name;
  const char* Data;
  uint64_t Size;
};
// The table ends with an entry whose Name is null.
extern const TovanelWebFile kTovanelWebFiles[];
}

namespace tovanel::web::detail {

namespace {

std::string_view TypeOf(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  return "application/octet-stream";
}

}  // namespace

void servePage(httpd::ResponseWriter& w, httpd::Request& r) {
  // "/app.js" looks up "app.js".
  std::string_view want = r.Path == "/" ? "index.html" : std::string_view(r.Path).substr(1);
  for (const TovanelWebFile* f = kTovanelWebFiles; f->Name != nullptr; ++f) {
    if (want != f->Name) continue;
    w.Header().Set("Content-Type", TypeOf(want));
    // The page is small and changes with the engine: always asked afresh.
    w.Header().Set("Cache-Control", "no-cache");
    (void)w.Write(std::string_view(f->Data, f->Size));
    return;
  }
  httpd::NotFound(w, r);
}

}  // namespace tovanel::web::detail
