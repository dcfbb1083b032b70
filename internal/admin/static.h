#pragma once
// The embedded web application: its files turned, once per process, into a
// table of assets ready to serve, and the serving of one asset.
//
// Every file of internal/admin/ui/ is carried inside the executable (an
// assembler file with .incbin, made by the build). The table gives each file
// a content hash (its version), a content type and, where it pays, a gzip
// copy; and every reference of a page or style sheet carries the referenced
// file's version, so a browser keeps versioned files for a year and never
// uses a stale one:
//
//   <link rel="stylesheet" href="style.css">   is served as
//   <link rel="stylesheet" href="style.css?v=3f2a9c0b41de">
//
// Page scripts are ES modules that import one another by relative paths. A
// module is one instance per address, so a page's tag and every import of a
// module must name the same address: every script has one version, that of
// all the scripts together, and every relative import carries it too
// ("from './kit/api.js'" is served as "from './kit/api.js?v=3f2a9c0b41de'").
// A change of any script gives them all a new one.
//
// A page or feature adds a file by dropping it into internal/admin/ui/; the
// catch-all route "GET /" (ServeUI) serves it under its path.

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "internal/httpd/httpd.h"

namespace tovanel::admin {

// One file of the web application's tree.
struct UIFile {
  std::string_view Name;  // path relative to ui/: "index.html", "editions/church.js"
  std::string_view Data;
};

// The tree embedded in the executable, in the order the build listed it.
std::span<const UIFile> EmbeddedUI();

// One entry of the asset table.
struct Asset {
  std::string Data;         // the content as served, references rewritten
  std::string Gzipped;      // its gzip copy, or empty
  std::string ContentType;  // the Content-Type
  // 12 hex digits: the first 6 bytes of SHA-256(Data); a script's is that of
  // all the scripts together.
  std::string Version;

  // Computes Version, ContentType and Gzipped for the name it is served under.
  void Finish(std::string_view name);
};

using AssetTable = std::map<std::string, Asset, std::less<>>;

// Gzip copies are made only of compressible content longer than this.
inline constexpr size_t kGzipMinSize = 512;

// Builds the table from a tree: every file, the scripts' one version and the
// versioned references (files are finished before anything refers
// to them: first scripts, pictures and the rest, then style sheets, then
// pages).
AssetTable LoadAssets(std::span<const UIFile> files);

// The table of the embedded tree, built on the first call (concurrent first
// callers wait for the one build); read-only afterwards.
const AssetTable& UIAssets();

// Serves the named entry of the table as the answer to r: ETag, Vary,
// Cache-Control (a year when the request's v is the entry's version, else
// cache_control), 304 for a matching If-None-Match, the gzip copy for a
// client that takes it, no body for HEAD. False, with nothing written, when
// the table has no such entry.
bool ServeAsset(httpd::ResponseWriter& w, const httpd::Request& r, std::string_view name,
                std::string_view cache_control, const AssetTable& table);
bool ServeAsset(httpd::ResponseWriter& w, const httpd::Request& r, std::string_view name,
                std::string_view cache_control);

// The catch-all "GET /": the request path cleaned, "" as "index.html",
// served with "no-cache"; 404 "404 page not found" for anything else.
void ServeUI(httpd::ResponseWriter& w, httpd::Request& r);

// Whether an If-None-Match value matches the entity tag (quotes included):
// any comma-separated item, trimmed and without a "W/" prefix, equal to it,
// or "*".
bool ETagMatch(std::string_view if_none_match, std::string_view etag);

// ---- The steps of the build, for tests ----

// The Content-Type of a file: by the name's extension, else sniffed from
// its first bytes.
std::string ContentTypeOf(std::string_view name, std::string_view data);

// Whether answers of this Content-Type are worth compressing: text/*,
// application/json, application/javascript and image/svg+xml.
bool Compressible(std::string_view content_type);

// Which references VersionRefs rewrites.
enum class RefPattern { kPage, kStyleSheet };

// The text with every reference to an entry of the table that has a
// version gaining "?v=" and that version. dir is the folder of the file
// that holds the references ("." for the tree's top).
std::string VersionRefs(std::string_view text, std::string_view dir, RefPattern pattern, const AssetTable& table);

// path.Join of a folder and a relative reference: "." and ".." steps
// resolved, repeated slashes folded, never rooted ("." joined with
// "/a.css" is "a.css").
std::string JoinRef(std::string_view dir, std::string_view ref);

}  // namespace tovanel::admin
