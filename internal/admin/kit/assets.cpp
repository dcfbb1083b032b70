/*
 * Answers a request for one web asset out of a table of packed entries. The short ServeAsset hands
 * the long one the table from UIAssets(), which is built once and then shared by later calls. The
 * long one sets the validator and cache headers before it decides between 304 and 200, so both
 * answers carry them, and chooses the body last.
 */
#include "internal/admin/kit/assets.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "internal/base/text.h"
#include "internal/httpd/gzip.h"

// The pack the build makes of internal/admin/ui/ (ui/CMakeLists.txt).
extern "C" {
extern const char tovanel_admin_ui_pack[];
extern const uint64_t tovanel_admin_ui_pack_size;
}

namespace tovanel::admin::kit {

const pack::AssetViews& UIAssets() {
  static const pack::AssetViews table = [] {
    auto views = pack::ReadPack(std::string_view(tovanel_admin_ui_pack, tovanel_admin_ui_pack_size));
    if (views) return std::move(*views);
    // The build made the pack it links, so this is a broken build: the
    // engine still relays and keeps the console, with no pages to serve.
    std::fprintf(stderr, "admin: %s\n", views.error().Message().c_str());
    // With an empty table every lookup in it misses, so ServeAsset returns false.
    return pack::AssetViews{};
  }();
  return table;
}

// ---- Serving ----

bool ETagMatch(std::string_view if_none_match, std::string_view etag) {
  while (true) {
    size_t comma = if_none_match.find(',');
    // Without a comma this takes the whole rest. For W/"a", "b" against "b", the first round
    // compares "a" and drops it with its comma, the second matches.
    std::string_view item = base::TrimSpace(if_none_match.substr(0, comma));
    if (item.starts_with("W/")) item = base::TrimSpace(item.substr(2));
    if (item == etag || item == "*") return true;
    if (comma == std::string_view::npos) return false;
    if_none_match.remove_prefix(comma + 1);
  }
}

bool ServeAsset(httpd::ResponseWriter& w, const httpd::Request& r, std::string_view name,
                std::string_view cache_control, const pack::AssetViews& table) {
  auto it = table.find(name);
  if (it == table.end()) return false;
  const pack::AssetView& a = it->second;
  httpd::Headers& h = w.Header();
  const std::string etag = "\"" + std::string(a.Version) + "\"";
  h.Set("ETag", etag);
  // Plain and gzip bodies share one URL and ETag, so caches must key on the encoding.
  h.Set("Vary", "Accept-Encoding");
  if (r.Query("v") == a.Version) {
    h.Set("Cache-Control", "public, max-age=31536000, immutable");
  } else {
    h.Set("Cache-Control", cache_control);
  }
  if (std::string_view inm = r.Header.Get("If-None-Match"); !inm.empty() && ETagMatch(inm, etag)) {
    w.WriteHeader(304);
    return true;
  }
  h.Set("Content-Type", a.ContentType);
  std::string_view body = a.Data;
  if (!a.Gzipped.empty() && httpd::AcceptsGzip(r)) {
    h.Set("Content-Encoding", "gzip");
    body = a.Gzipped;
  }
  // Measured after the gzip choice, and sent for HEAD too.
  h.Set("Content-Length", std::to_string(body.size()));
  w.WriteHeader(200);
  if (r.Method != "HEAD") (void)w.Write(body);
  return true;
}

bool ServeAsset(httpd::ResponseWriter& w, const httpd::Request& r, std::string_view name,
                std::string_view cache_control) {
  return ServeAsset(w, r, name, cache_control, UIAssets());
}

}  // namespace tovanel::admin::kit
