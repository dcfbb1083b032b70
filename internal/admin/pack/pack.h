#pragma once
// The web application's files made ready to serve, once, when the engine is
// built: each gets a content hash (its version), a content type and, where
// it pays, a gzip copy, and every reference of a page or style sheet carries
// the referenced file's version, so a browser keeps versioned files for a
// year and never uses a stale one:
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
// The packer (tool/main.cpp) writes the finished table as one pack, which
// the executable carries; the engine reads its entries in place, so neither
// the pages nor their gzip copies are copied into its memory, and only what
// is asked for is ever read from the file.
//
//   AssetTable t = LoadAssets(files);       // at build time
//   std::string bytes = WritePack(t);
//   auto views = ReadPack(bytes);           // in the engine: views into it

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace tovanel::admin::pack {

// One file of the web application's tree.
struct UIFile {
  std::string_view Name;  // path relative to ui/: "index.html", "editions/church.js"
  std::string_view Data;
};

// One entry of the table as it is built.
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

// One entry as it is served: views into a pack or a table, which must
// outlive them.
struct AssetView {
  std::string_view Data;
  std::string_view Gzipped;
  std::string_view ContentType;
  std::string_view Version;
};

using AssetViews = std::map<std::string_view, AssetView, std::less<>>;

// The entries of a table, viewed in place.
AssetViews ViewsOf(const AssetTable& table);

// The table as one pack: a header, an index of every entry's pieces and
// their bytes, the small texts (names, types, versions) before the contents
// so reading the index touches little.
std::string WritePack(const AssetTable& table);

// The entries of a pack, viewed in place. An error for bytes that are not a
// whole pack (a wrong header, an index or piece past the end).
base::Result<AssetViews> ReadPack(std::string_view pack);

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

}  // namespace tovanel::admin::pack
