#include "internal/admin/static.h"

#include <openssl/sha.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/admin/kit/answer.h"
#include "internal/base/sniff.h"
#include "internal/base/text.h"
#include "internal/httpd/gzip.h"
#include "internal/httpd/path.h"

// The table the build assembles from internal/admin/ui/ (ui/CMakeLists.txt).
extern "C" {
struct tovanel_ui_file {
  const char* name;
  const unsigned char* data;
  uint64_t size;
};
extern const tovanel_ui_file tovanel_admin_ui_files[];
extern const uint64_t tovanel_admin_ui_count;
}

namespace tovanel::admin {
namespace {

// ---- Content types ----

struct Extension {
  std::string_view ext;
  std::string_view ctype;
};

constexpr Extension kTypes[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".csv", "text/csv; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".ico", "image/vnd.microsoft.icon"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
    {".webmanifest", "application/manifest+json"},
    {".webp", "image/webp"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".xml", "text/xml; charset=utf-8"},
};

// The extension of the last path element from its last dot: ".js", "".
std::string_view ExtensionOf(std::string_view name) {
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  return base.substr(dot);
}

std::string HexVersion(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(12);
  for (int i = 0; i < 6; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

// The folder of a path as path.Dir gives it: "." for a top-level file.
std::string_view DirOf(std::string_view name) {
  size_t slash = name.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

const RE2& PagePattern() {
  static const RE2 re(R"(((?:src|href)=")([A-Za-z0-9_./-]+\.(?:js|css|woff2|svg|png|json))("))");
  return re;
}
const RE2& StyleSheetPattern() {
  static const RE2 re(R"((url\(["']?)([A-Za-z0-9_./-]+\.(?:woff2|svg|png))(["']?\)))");
  return re;
}

// The relative import of a module: "from './kit/api.js'", "import('../x.js'".
const RE2& ImportPattern() {
  static const RE2 re(R"re(((?:\bfrom|\bimport)\s*\(?\s*['"])(\.\.?/[A-Za-z0-9_./-]+\.js)(['"]))re");
  return re;
}

// The script's text with every relative import carrying version.
std::string VersionImports(std::string_view text, std::string_view version) {
  std::string out;
  out.reserve(text.size() + 256);
  re2::StringPiece in(text.data(), text.size());
  re2::StringPiece m[4];
  size_t pos = 0;
  while (pos < text.size() && ImportPattern().Match(in, pos, text.size(), RE2::UNANCHORED, m, 4)) {
    size_t start = static_cast<size_t>(m[0].data() - text.data());
    out.append(text.substr(pos, start - pos));
    out.append(m[1].data(), m[1].size());
    out.append(m[2].data(), m[2].size());
    out.append("?v=").append(version);
    out.append(m[3].data(), m[3].size());
    pos = start + m[0].size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

// ---- The tree ----

std::span<const UIFile> EmbeddedUI() {
  static const std::vector<UIFile> files = [] {
    std::vector<UIFile> out;
    out.reserve(tovanel_admin_ui_count);
    for (uint64_t i = 0; i < tovanel_admin_ui_count; ++i) {
      const auto& f = tovanel_admin_ui_files[i];
      out.push_back({std::string_view(f.name),
                     std::string_view(reinterpret_cast<const char*>(f.data), static_cast<size_t>(f.size))});
    }
    return out;
  }();
  return files;
}

// ---- Types and compression ----

std::string ContentTypeOf(std::string_view name, std::string_view data) {
  std::string ext = base::ToLower(ExtensionOf(name));
  for (const auto& t : kTypes) {
    if (t.ext == ext) return std::string(t.ctype);
  }
  return base::SniffContentType(data);
}

bool Compressible(std::string_view content_type) {
  std::string media = base::ToLower(base::TrimSpace(content_type.substr(0, content_type.find(';'))));
  return media.starts_with("text/") || media == "application/json" || media == "application/javascript" ||
         media == "image/svg+xml";
}

void Asset::Finish(std::string_view name) {
  Version = HexVersion(Data);
  ContentType = ContentTypeOf(name, Data);
  Gzipped.clear();
  if (Compressible(ContentType) && Data.size() > kGzipMinSize) {
    auto z = httpd::Gzip(Data, 9);
    if (z && z->size() < Data.size() * 9 / 10) Gzipped = std::move(*z);
  }
}

// ---- References ----

std::string JoinRef(std::string_view dir, std::string_view ref) {
  std::string joined = std::string(dir) + "/" + std::string(ref);
  bool rooted = !dir.empty() && dir.front() == '/';
  std::vector<std::string_view> parts;
  std::string_view rest = joined;
  int up = 0;  // ".." steps that climb above the start of a relative path
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++up;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('/');
    out.append(parts[i]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string VersionRefs(std::string_view text, std::string_view dir, RefPattern pattern, const AssetTable& table) {
  const RE2& re = pattern == RefPattern::kPage ? PagePattern() : StyleSheetPattern();
  std::string out;
  out.reserve(text.size() + 256);
  size_t pos = 0;
  re2::StringPiece m[4];
  while (pos <= text.size() &&
         re.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED, m, 4)) {
    size_t start = static_cast<size_t>(m[0].data() - text.data());
    size_t end = start + m[0].size();
    out.append(text.substr(pos, start - pos));
    std::string_view ref(m[2].data(), m[2].size());
    auto it = table.find(JoinRef(dir, ref));
    if (it != table.end() && !it->second.Version.empty() && ref.find("//") == std::string_view::npos) {
      out.append(m[1].data(), m[1].size());
      out.append(ref);
      out.append("?v=");
      out.append(it->second.Version);
      out.append(m[3].data(), m[3].size());
    } else {
      out.append(text.substr(start, end - start));
    }
    if (end == pos) {  // an empty match cannot happen with these patterns; never loop on one
      if (pos < text.size()) out.push_back(text[pos]);
      ++pos;
    } else {
      pos = end;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

// ---- The table ----

AssetTable LoadAssets(std::span<const UIFile> files) {
  std::vector<UIFile> sorted(files.begin(), files.end());
  std::sort(sorted.begin(), sorted.end(), [](const UIFile& a, const UIFile& b) { return a.Name < b.Name; });

  AssetTable table;
  std::vector<std::string> names;
  for (const UIFile& f : sorted) {
    if (f.Name.empty() || table.contains(f.Name)) continue;
    Asset a;
    a.Data.assign(f.Data);
    table.emplace(std::string(f.Name), std::move(a));
    names.emplace_back(f.Name);
  }

  auto kind = [](std::string_view name) { return base::ToLower(ExtensionOf(name)); };
  // Every script has the one version of all the scripts (see the header),
  // and its imports carry it.
  std::string scripts;
  for (const auto& name : names) {
    if (kind(name) == ".js") scripts.append(name).append(1, '\0').append(table[name].Data).append(1, '\0');
  }
  const std::string script_version = HexVersion(scripts);
  for (const auto& name : names) {
    std::string ext = kind(name);
    if (ext == ".css" || ext == ".html") continue;
    Asset& a = table[name];
    if (ext == ".js") a.Data = VersionImports(a.Data, script_version);
    a.Finish(name);
    if (ext == ".js") a.Version = script_version;
  }
  for (const auto& name : names) {
    if (kind(name) != ".css") continue;
    Asset& a = table[name];
    a.Data = VersionRefs(a.Data, DirOf(name), RefPattern::kStyleSheet, table);
    a.Finish(name);
  }
  for (const auto& name : names) {
    if (kind(name) != ".html") continue;
    Asset& a = table[name];
    a.Data = VersionRefs(a.Data, DirOf(name), RefPattern::kPage, table);
    a.Finish(name);
  }
  return table;
}

const AssetTable& UIAssets() {
  static const AssetTable table = LoadAssets(EmbeddedUI());
  return table;
}

// ---- Serving ----

bool ETagMatch(std::string_view if_none_match, std::string_view etag) {
  while (true) {
    size_t comma = if_none_match.find(',');
    std::string_view item = base::TrimSpace(if_none_match.substr(0, comma));
    if (item.starts_with("W/")) item = base::TrimSpace(item.substr(2));
    if (item == etag || item == "*") return true;
    if (comma == std::string_view::npos) return false;
    if_none_match.remove_prefix(comma + 1);
  }
}

bool ServeAsset(httpd::ResponseWriter& w, const httpd::Request& r, std::string_view name,
                std::string_view cache_control, const AssetTable& table) {
  auto it = table.find(name);
  if (it == table.end()) return false;
  const Asset& a = it->second;
  httpd::Headers& h = w.Header();
  const std::string etag = "\"" + a.Version + "\"";
  h.Set("ETag", etag);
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
  const std::string* body = &a.Data;
  if (!a.Gzipped.empty() && httpd::AcceptsGzip(r)) {
    h.Set("Content-Encoding", "gzip");
    body = &a.Gzipped;
  }
  h.Set("Content-Length", std::to_string(body->size()));
  w.WriteHeader(200);
  if (r.Method != "HEAD") (void)w.Write(*body);
  return true;
}

bool ServeAsset(httpd::ResponseWriter& w, const httpd::Request& r, std::string_view name,
                std::string_view cache_control) {
  return ServeAsset(w, r, name, cache_control, UIAssets());
}

void ServeUI(httpd::ResponseWriter& w, httpd::Request& r) {
  std::string clean = httpd::CleanPath("/" + r.Path);
  std::string_view name = clean;
  while (name.starts_with('/')) name.remove_prefix(1);
  if (name.empty()) name = "index.html";
  if (!ServeAsset(w, r, name, "no-cache")) httpd::NotFound(w, r);
}

}  // namespace tovanel::admin
