/*
 * Turns a set of files into assets with a content type, a version and, where it pays, a gzip copy,
 * and stores such a table in one binary pack. A version is taken from a hash of content and is
 * written into references as "?v=...", so changed content gets a new address. That dictates the
 * order in LoadAssets: scripts and plain files first, then style sheets, then pages, each finished
 * before others refer to it. WritePack puts a fixed-size index ahead of the bytes, and ReadPack
 * checks each index entry against the pack's size before slicing.
 */
#include "internal/admin/pack/pack.h"

#include <openssl/sha.h>
#include <re2/re2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/sniff.h"
#include "internal/base/text.h"
#include "internal/httpd/gzip.h"

namespace tovanel::admin::pack {
namespace {

// ---- Content types ----

struct Extension {
  std::string_view ext;
  std::string_view ctype;
};

// Compared with an extension already in lower case, so entries must be lower case and start with
// the dot.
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
  // Cutting to the last path element first keeps a dot in a folder name out of it: "v1.2/readme"
  // has no extension.
  size_t slash = name.rfind('/');
  std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  return base.substr(dot);
}

// The first 6 bytes of the SHA-256 digest as 12 lower-case hex digits, high half first: a byte
// 0xA7 becomes "a7".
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
  // The path must start with "./" or "../", so a bare module name is left alone. In "from
  // './kit/api.js'" the groups are "from '", "./kit/api.js" and the closing quote.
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
    // The match points into text itself, so the difference of the pointers is its offset.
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

// ---- Types and compression ----

std::string ContentTypeOf(std::string_view name, std::string_view data) {
  // The name decides first; the bytes are sniffed only for an extension the table lacks.
  std::string ext = base::ToLower(ExtensionOf(name));
  for (const auto& t : kTypes) {
    if (t.ext == ext) return std::string(t.ctype);
  }
  return base::SniffContentType(data);
}

bool Compressible(std::string_view content_type) {
  // Parameters are cut off before comparing: "text/css; charset=utf-8" becomes "text/css". Without
  // a ";" the whole string is kept.
  std::string media = base::ToLower(base::TrimSpace(content_type.substr(0, content_type.find(';'))));
  return media.starts_with("text/") || media == "application/json" || media == "application/javascript" ||
         media == "image/svg+xml";
}

// Derives everything from Data, so it must run after the last change to the text. Otherwise the
// version and the gzip copy would belong to older bytes.
void Asset::Finish(std::string_view name) {
  Version = HexVersion(Data);
  ContentType = ContentTypeOf(name, Data);
  Gzipped.clear();
  if (Compressible(ContentType) && Data.size() > kGzipMinSize) {
    auto z = httpd::Gzip(Data, 9);
    // The copy is kept only when it saves more than a tenth: 5000 bytes must shrink to under 4500.
    // An empty Gzipped means there is no copy to use.
    if (z && z->size() < Data.size() * 9 / 10) Gzipped = std::move(*z);
  }
}

// ---- References ----

std::string JoinRef(std::string_view dir, std::string_view ref) {
  // Joins and then cleans the path to the form of the table's keys: "ui/css" with "../img/a.svg"
  // gives "ui/img/a.svg". From a top-level file, whose folder is ".", "/app.js" becomes "app.js".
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
      // A ".." removes the element before it. With none left, a relative path keeps the step ("."
      // with "../x.js" gives "../x.js"), while a rooted one drops it ("/" with "../x.js" gives
      // "/x.js").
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
  // Everything cancelled out, as with "a" and "..".
  if (out.empty()) return ".";
  return out;
}

// Copies the text through and adds a version where the reference names an asset that has one. With
// version 0123456789ab, src="app.js" becomes src="app.js?v=0123456789ab". A reference to an
// unknown or not yet finished asset stays as written.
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
    // JoinRef drops empty elements, so "//host/x.js" would look like the local "host/x.js". The
    // last test leaves such references to another host untouched.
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
  // Sorted so that the scripts' common version does not depend on the order in which the files
  // were given.
  std::vector<UIFile> sorted(files.begin(), files.end());
  std::sort(sorted.begin(), sorted.end(), [](const UIFile& a, const UIFile& b) { return a.Name < b.Name; });

  AssetTable table;
  std::vector<std::string> names;
  for (const UIFile& f : sorted) {
    // A name enters the table once, so names holds no repeats and no asset is rewritten twice.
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
    // The zero bytes mark where a name and a text end, so moving characters from one to the other
    // changes the hash. The texts are hashed before their imports are rewritten, because the
    // rewritten imports contain this very version.
    if (kind(name) == ".js") scripts.append(name).append(1, '\0').append(table[name].Data).append(1, '\0');
  }
  const std::string script_version = HexVersion(scripts);
  for (const auto& name : names) {
    std::string ext = kind(name);
    // Style sheets and pages wait for the later loops, since their text depends on versions set
    // here.
    if (ext == ".css" || ext == ".html") continue;
    Asset& a = table[name];
    if (ext == ".js") a.Data = VersionImports(a.Data, script_version);
    a.Finish(name);
    // Must follow Finish, which has just set the version from this script's own text.
    if (ext == ".js") a.Version = script_version;
  }
  // Fonts and images have their versions by now. Style sheets in turn must be finished before the
  // pages that link to them.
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

// ---- The pack ----

namespace {

constexpr std::string_view kMagic = "TVUIPAK1";
// The index follows the magic and the count of entries.
constexpr size_t kIndex = kMagic.size() + sizeof(uint64_t);
// Per entry, the offset and length of each of its pieces.
enum Piece : size_t { kName, kData, kGzipped, kType, kVersion, kPieces };
// Five pieces of two 8-byte numbers make 80 bytes per entry, and the index starts at 16. The slot
// for the gzip copy (piece 2) of entry 1 is therefore at 16 + 80 + 32 = 128.
constexpr size_t kRecord = kPieces * 2 * sizeof(uint64_t);

// Where the index holds the offset of an entry's piece; its length follows.
size_t SlotAt(size_t entry, size_t piece) { return kIndex + entry * kRecord + piece * 2 * sizeof(uint64_t); }

// Copies the number in the machine's own byte order, so a pack must be read on a machine with the
// same order. memcpy also works at any alignment. The string must already reach 8 bytes past at.
void PutU64(std::string& out, size_t at, uint64_t v) { std::memcpy(out.data() + at, &v, sizeof v); }

// Checks no bounds: the caller makes sure that 8 bytes are there.
uint64_t GetU64(std::string_view in, size_t at) {
  uint64_t v;
  std::memcpy(&v, in.data() + at, sizeof v);
  return v;
}

}  // namespace

AssetViews ViewsOf(const AssetTable& table) {
  AssetViews out;
  for (const auto& [name, a] : table) out.emplace(name, AssetView{a.Data, a.Gzipped, a.ContentType, a.Version});
  return out;
}

std::string WritePack(const AssetTable& table) {
  // The index gets its full size, zero-filled, before any piece is appended, so the offsets
  // recorded later stay right. With one entry the first name starts at byte 96.
  std::string out(kIndex + table.size() * kRecord, '\0');
  out.replace(0, kMagic.size(), kMagic);
  PutU64(out, kMagic.size(), table.size());
  auto put = [&](size_t entry, Piece piece, std::string_view bytes) {
    // Recorded before the append, while out.size() is still the place where the piece will begin.
    PutU64(out, SlotAt(entry, piece), out.size());
    PutU64(out, SlotAt(entry, piece) + sizeof(uint64_t), bytes.size());
    out.append(bytes);
  };
  size_t i = 0;
  for (const auto& [name, a] : table) {
    put(i, kName, name);
    put(i, kType, a.ContentType);
    put(i, kVersion, a.Version);
    ++i;
  }
  // A second pass puts the bodies behind all names, types and versions. Both passes walk the same
  // unchanged table, so number i means the same entry in each.
  i = 0;
  for (const auto& [name, a] : table) {
    put(i, kData, a.Data);
    put(i, kGzipped, a.Gzipped);
    ++i;
  }
  return out;
}

base::Result<AssetViews> ReadPack(std::string_view pack) {
  // The size is tested first, which also makes the read of the count just below stay inside the
  // pack.
  if (pack.size() < kIndex || pack.substr(0, kMagic.size()) != kMagic) {
    return std::unexpected(base::Errorf("web application pack: not a pack"));
  }
  const uint64_t count = GetU64(pack, kMagic.size());
  // Divides instead of multiplying, since a huge count times the record size could overflow and
  // pass. A pack of 200 bytes has room for (200 - 16) / 80 = 2 entries, so a count of 3 is
  // refused.
  if (count > (pack.size() - kIndex) / kRecord) {
    return std::unexpected(
        base::Errorf("web application pack: the index of {} entries runs past its {} bytes", count, pack.size()));
  }
  AssetViews out;
  for (uint64_t e = 0; e < count; ++e) {
    std::string_view piece[kPieces];
    for (size_t p = 0; p < kPieces; ++p) {
      const size_t at = SlotAt(e, p);
      const uint64_t off = GetU64(pack, at), len = GetU64(pack, at + sizeof(uint64_t));
      // The offset is tested first so that the subtraction can't wrap, and off + len is never
      // formed because it could. In 200 bytes, offset 190 with length 10 fits and length 11 does
      // not.
      if (off > pack.size() || len > pack.size() - off) {
        return std::unexpected(base::Errorf("web application pack: entry {} runs past the end", e));
      }
      // A slice of the pack and not a copy, so the pack's bytes must outlive whatever still points
      // at them.
      piece[p] = pack.substr(off, len);
    }
    out.emplace(piece[kName], AssetView{piece[kData], piece[kGzipped], piece[kType], piece[kVersion]});
  }
  return out;
}

}  // namespace tovanel::admin::pack
