#pragma once
// The embedded web application, as the build packed it (pack/pack.h: its
// versions, types and gzip copies), and the serving of one asset.
//
// A page or feature adds a file by dropping it into internal/admin/ui/; the
// server's catch-all route "GET /" (admin/static.h) serves it under its path,
// and a room serves or reads one of them by name.

#include <string_view>

#include "internal/admin/pack/pack.h"
#include "internal/httpd/httpd.h"

namespace tovanel::admin::kit {

// The entries of the pack the executable carries, viewed in place: read on
// the first call (concurrent first callers wait for the one read), read-only
// afterwards.
const pack::AssetViews& UIAssets();

// Serves the named entry of the table as the answer to r: ETag, Vary,
// Cache-Control (a year when the request's v is the entry's version, else
// cache_control), 304 for a matching If-None-Match, the gzip copy for a
// client that takes it, no body for HEAD. False, with nothing written, when
// the table has no such entry.
bool ServeAsset(httpd::ResponseWriter& w, const httpd::Request& r, std::string_view name,
                std::string_view cache_control, const pack::AssetViews& table);
bool ServeAsset(httpd::ResponseWriter& w, const httpd::Request& r, std::string_view name,
                std::string_view cache_control);

// Whether an If-None-Match value matches the entity tag (quotes included):
// any comma-separated item, trimmed and without a "W/" prefix, equal to it,
// or "*".
bool ETagMatch(std::string_view if_none_match, std::string_view etag);

}  // namespace tovanel::admin::kit
