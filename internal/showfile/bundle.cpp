/*
 * Turns the setup files, the picture folders and the band file into one map from names to
 * contents, and writes such a map back to disk. Collect feeds what it reads through one Collector,
 * which strips photo metadata, adds up the size and files each content under its SHA-256, so names
 * with equal content share one blob. The picture list is derived last, because it needs the files
 * and the band's name. ToJSON and FromJSON carry the bundle as text. Restore works in two passes:
 * names and the band path are checked first, then the files are written one by one.
 */
#include "internal/showfile/bundle.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/slashpath.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/stage/floor/photo.h"
#include "internal/stage/floor/venue.h"

namespace tovanel::showfile {

namespace fs = std::filesystem;

namespace {

// The folders a restore may write into besides the setup files.
constexpr std::string_view kWritableFolders[] = {"floorplans/", "plots/", "bands/"};

// A slash is added only where dir has none at its end, so "/data" and "/data/" lead to the same
// path, and an empty dir gives the bare name.
std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// Reads a whole file; *missing tells an absent file apart.
base::Result<std::string> ReadAll(const std::string& path, bool* missing) {
  auto r = base::ReadFile(path);
  // Stays false on success and for other failures, so Collect skips a file only when it is really
  // absent and reports one it can't read.
  if (missing) *missing = !r && base::IsNotExist(r.error());
  return r;
}

// Each byte gives two digits, the high half first: 0x4f becomes "4f". The 32 bytes of the digest
// make the 64 characters used as keys in Blobs.
std::string Sha256Hex(std::string_view data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof d);
  for (unsigned char c : d) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Three bytes become four characters and the last group is filled up with '=': 4 bytes need 4 *
// ((4 + 2) / 3) = 8 characters. EVP_EncodeBlock also writes a closing NUL, which falls on the
// string's own terminator; the count it returns leaves that out.
std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// EVP_DecodeBlock is lenient about white space around the text and counts padding as data, so
// length, alphabet and padding are checked here before it runs.
base::Result<std::string> Unbase64(std::string_view s) {
  auto bad = [] { return std::unexpected(base::NewError("illegal base64 data")); };
  if (s.size() % 4 != 0) return bad();
  size_t pad = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool alpha =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    if (c == '=') {
      // Padding may stand only in the last two places: with 8 characters, index 5 is refused (5 +
      // 2 < 8) and index 6 is allowed.
      if (i + 2 < s.size()) return bad();
      ++pad;
    } else if (!alpha || pad > 0) {
      // The second half of the test catches a letter after padding, as in "AB=C".
      return bad();
    }
  }
  std::string out(3 * (s.size() / 4), '\0');
  // Empty text is the content of an empty file and needs no decoding.
  if (s.empty()) return out;
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return bad();
  // The decoder counts three bytes for each group of four, padding included: "QQ==" gives 3, and
  // taking off the two pads leaves the single byte "A".
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// Expects a path that is already cleaned: "floorplans/../../x" is recognized only once it has been
// reduced to "../x". The slash in the prefix keeps a plain name such as "..notes" from being
// caught.
bool LeavesFolder(const std::string& clean) {
  return clean.empty() || clean[0] == '/' || clean == "." || clean == ".." || base::HasPrefix(clean, "../");
}

// A name a restore may write: one of the setup files, or a file inside one
// of the writable folders.
bool Writable(const std::string& clean) {
  for (const auto& f : kSetupFiles) {
    if (clean == f.Name) return true;
  }
  for (auto folder : kWritableFolders) {
    // The length test refuses the bare folder "plots/", which names no file to write.
    if (base::HasPrefix(clean, folder) && clean.size() > folder.size()) return true;
  }
  return false;
}

// Builds one bundle over several Add and Walk calls, with total as the running size. After an
// error b may hold part of the files, so the caller must drop it, as Collect does.
struct Collector {
  Bundle b;
  int64_t total = 0;

  base::Error Add(const std::string& name, std::string content) {
    // Stripping comes before the size and the digest are taken, so both describe the content that
    // travels, and two photos that differ only in stripped metadata share a blob.
    if (IsPicture(name)) {
      auto stripped = stage::floor::StripPhotoMetadata(content);
      content.assign(stripped.begin(), stripped.end());
    }
    // Counted for each name, even if the content is already stored: two copies of a 40 MB file
    // come to 80 MB and are refused. A total of exactly kMaxBytes passes.
    total += static_cast<int64_t>(content.size());
    if (total > kMaxBytes) return base::Errorf("the setup's files come to more than {} MB", kMaxBytes >> 20);
    std::string digest = Sha256Hex(content);
    b.Files[name] = digest;
    if (!b.Blobs.contains(digest)) b.Blobs.emplace(std::move(digest), std::move(content));
    return {};
  }

  // Every regular file under dir/rel, depth first, names in byte order.
  base::Error Walk(const std::string& dir, const std::string& rel) {
    std::error_code ec;
    std::vector<std::pair<std::string, fs::file_type>> entries;
    // A failed open or step sets ec and ends the loop; the check after it then reports an error
    // instead of passing off a partial listing as complete.
    for (fs::directory_iterator it(Join(dir, rel), ec), end; !ec && it != end; it.increment(ec)) {
      // symlink_status doesn't follow links, so a link is neither a directory nor a regular file
      // below and is left out. This also keeps a link to a parent folder from sending the walk
      // round in circles.
      entries.emplace_back(it->path().filename().string(), it->symlink_status().type());
    }
    if (ec) return base::ErrnoError("reading the folder " + Join(dir, rel), ec.value());
    // The system lists entries in no fixed order; sorting makes the order of reading, and so the
    // first error met, the same each time.
    std::sort(entries.begin(), entries.end());
    for (const auto& [name, type] : entries) {
      const std::string child = rel + "/" + name;
      // The dot rule below is for files only: a folder such as ".hidden" is still entered.
      if (type == fs::file_type::directory) {
        if (auto err = Walk(dir, child)) return err;
      } else if (type == fs::file_type::regular && !base::HasPrefix(name, ".")) {
        auto content = ReadAll(Join(dir, child), nullptr);
        if (!content) return content.error();
        if (auto err = Add(child, std::move(*content))) return err;
      }
    }
    return {};
  }
};

std::string Lower(std::string_view s) { return base::ToLower(s); }

// Checks only the parts of venues.json it uses. One value of the wrong type clears ok, and then no
// venue gives a picture, not even those before it; the plots are still listed.
std::vector<Picture> DerivePictures(const Bundle& b) {
  std::vector<Picture> out;
  const std::string band = b.BandName();
  // Gives null when the name isn't carried or its digest has no blob. The pointer leads into b.
  auto content = [&](const std::string& name) -> const std::string* {
    auto f = b.Files.find(name);
    if (f == b.Files.end()) return nullptr;
    auto blob = b.Blobs.find(f->second);
    return blob == b.Blobs.end() ? nullptr : &blob->second;
  };
  if (const std::string* venues = content("venues.json")) {
    std::vector<stage::floor::Venue> list;
    bool ok = true;
    auto doc = base::ParseJSON(*venues);
    if (!doc || !doc->is_object()) ok = false;
    if (ok) {
      auto it = doc->find("venues");
      // A missing or null list counts as no venues, not as an error.
      if (it != doc->end() && !it->is_null()) {
        if (!it->is_array()) ok = false;
        // ok is tested first, so a value that isn't an array is never indexed.
        for (size_t i = 0; ok && i < it->size(); ++i) {
          const auto& v = (*it)[i];
          if (v.is_null()) {
            list.emplace_back();
            continue;
          }
          if (!v.is_object()) {
            ok = false;
            break;
          }
          stage::floor::Venue venue;
          if (auto n = v.find("name"); n != v.end() && !n->is_null()) {
            if (!n->is_string()) {
              ok = false;
              break;
            }
            venue.Name = n->get<std::string>();
          }
          if (auto fp = v.find("floorplan"); fp != v.end() && !fp->is_null()) {
            if (!fp->is_object()) {
              ok = false;
              break;
            }
            stage::floor::Floorplan plan;
            if (auto img = fp->find("image"); img != fp->end() && !img->is_null()) {
              if (!img->is_string()) {
                ok = false;
                break;
              }
              plan.Image = img->get<std::string>();
            }
            if (auto pl = fp->find("places"); pl != fp->end() && !pl->is_null()) {
              if (!pl->is_object()) {
                ok = false;
                break;
              }
              // Only the keys are needed, to look up the band's name below, so each gets an empty
              // entry.
              for (const auto& [k, _] : pl->items()) plan.Places[k];
            }
            venue.Floorplan = std::move(plan);
          }
          list.push_back(std::move(venue));
        }
      }
    }
    if (ok) {
      for (const stage::floor::Venue& v : list) {
        if (!v.Floorplan || v.Floorplan->Image.empty()) continue;
        const std::string file = "floorplans/" + v.Floorplan->Image;
        // A venue may name a picture that wasn't on disk; it must not be listed, since File has to
        // be a name in Files.
        if (!b.Files.contains(file)) continue;
        out.push_back({"floorplan", v.Name, file});
        // A room's picture is also the band's stage plot when the band has places on it, so one
        // file can be listed twice, under both kinds.
        if (!band.empty() && v.Floorplan->Places.contains(band)) out.push_back({"plot", band, file});
      }
    }
  }
  // Plots are listed under the band, so without a band file they travel but aren't in the list.
  if (!b.Band.empty()) {
    for (const auto& [name, _] : b.Files) {
      if (base::HasPrefix(name, "plots/") && IsPicture(name)) out.push_back({"plot", band, name});
    }
  }
  // The kind leads the joined key, so floorplans come before plots. Entries with equal keys keep
  // their order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Picture& x, const Picture& y) { return x.Kind + x.Of + x.File < y.Kind + y.Of + y.File; });
  return out;
}

}  // namespace

// The last dot must come after the last slash: in "x.png/readme" it belongs to the folder. Only
// the last extension counts, in upper or lower case, so "d.tar.PnG" is a picture and "a.jpg.txt"
// isn't.
bool IsPicture(std::string_view name) {
  const size_t slash = name.rfind('/');
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return false;
  const std::string ext = Lower(name.substr(dot));
  return ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".webp";
}

base::Result<std::optional<Bundle>> Collect(std::string_view data_dir, std::string_view band_file) {
  Collector c;
  const std::string dir(data_dir);
  for (const auto& f : kSetupFiles) {
    bool missing = false;
    auto content = ReadAll(Join(dir, f.Name), &missing);
    if (!content) {
      if (missing) continue;
      return std::unexpected(content.error());
    }
    if (auto err = c.Add(std::string(f.Name), std::move(*content))) return std::unexpected(err);
  }
  for (auto folder : kPictureFolders) {
    struct stat st {};
    const std::string root = Join(dir, folder);
    // lstat looks at the entry itself, so a picture folder that is a symbolic link fails the
    // directory test and is passed over, like the links Walk finds inside.
    if (::lstat(root.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return std::unexpected(base::ErrnoError("lstat " + root, errno));
    }
    if (!S_ISDIR(st.st_mode)) continue;
    if (auto err = c.Walk(dir, std::string(folder))) return std::unexpected(err);
  }
  if (!band_file.empty()) {
    // The band file may lie outside the data directory, so only its last part is kept:
    // "/srv/trio.yaml" travels as "bands/trio.yaml". If it can't be read, the bundle is made
    // without it and Band stays empty.
    if (auto content = ReadAll(std::string(band_file), nullptr)) {
      const size_t slash = band_file.rfind('/');
      const std::string own(slash == std::string_view::npos ? band_file : band_file.substr(slash + 1));
      c.b.Band = "bands/" + own;
      if (auto err = c.Add(c.b.Band, std::move(*content))) return std::unexpected(err);
    }
  }
  c.b.Pictures = DerivePictures(c.b);
  if (c.b.Files.empty()) return std::optional<Bundle>();
  return std::optional<Bundle>(std::move(c.b));
}

std::string Bundle::BandName() const {
  if (Band.empty()) return "";
  std::string content;
  if (auto f = Files.find(Band); f != Files.end()) {
    if (auto blob = Blobs.find(f->second); blob != Blobs.end()) content = blob->second;
  }
  // A band file that reads but has problems still names its band.
  auto parsed = band::Parse(content);
  // A name of nothing but spaces counts as none; any other is returned untrimmed.
  if (parsed.file && !base::TrimSpace(parsed.file->Band).empty()) return parsed.file->Band;
  // The folder goes first and then only the last extension: "bands/trio.v2.yaml" gives "trio.v2".
  std::string_view last(Band);
  if (auto slash = last.rfind('/'); slash != std::string_view::npos) last = last.substr(slash + 1);
  if (auto dot = last.rfind('.'); dot != std::string_view::npos) last = last.substr(0, dot);
  return std::string(last);
}

std::vector<std::string> Bundle::Items() const {
  std::vector<std::string> out;
  if (std::string band = BandName(); !band.empty()) out.push_back("Band: " + band);
  // Goes through kSetupFiles and not Files, so the labels keep their fixed order instead of that
  // of the file names.
  for (const auto& f : kSetupFiles) {
    if (Files.contains(std::string(f.Name))) out.emplace_back(f.Label);
  }
  for (const Picture& p : Pictures) {
    out.push_back((p.Kind == "floorplan" ? "Floorplan picture: " : "Stage plot picture: ") + p.Of);
  }
  return out;
}

base::Result<std::string> Bundle::Restore(std::string_view dir) const {
  // Every name is checked before anything is written.
  std::vector<std::pair<std::string, std::string>> plan;  // target path, stored name
  for (const auto& [name, digest] : Files) {
    // The cleaned form is what is judged and written: "floorplans/../locks.json" counts as
    // locks.json and is allowed. The name as stored stays in the plan, because Files is keyed by
    // it.
    const std::string clean = base::CleanSlashPath(name);
    if (LeavesFolder(clean)) {
      return std::unexpected(base::Errorf("the setup has a file outside its folder: {}", base::Quote(name)));
    }
    if (!Writable(clean)) {
      return std::unexpected(base::Errorf(
          "the setup has a file it may not bring: {}; only the setup files and the floorplans, plots and bands "
          "folders can be restored",
          base::Quote(name)));
    }
    // Nothing on the way may be a symbolic link: a link planted in the data
    // folder would lead the write out of it.
    auto target = base::JoinInside(std::string(dir), clean, true);
    if (!target) {
      return std::unexpected(base::Errorf(
          "the setup's file {} would be written through a symbolic link or outside its folder", base::Quote(name)));
    }
    plan.emplace_back(*target, name);
  }
  std::string band_clean;
  // Checked before the first write too, since the caller gets this path to switch to. The 6 is the
  // length of "bands/", which alone names no file.
  if (!Band.empty()) {
    band_clean = base::CleanSlashPath(Band);
    if (LeavesFolder(band_clean) || !base::HasPrefix(band_clean, "bands/") || band_clean.size() == 6) {
      return std::unexpected(base::Errorf("the setup's band file {} isn't in its bands folder", base::Quote(Band)));
    }
  }
  for (const auto& [target, name] : plan) {
    // Contents are looked up only while writing, so a missing one ends the restore with the
    // earlier files already in place.
    auto blob = Blobs.find(Files.at(name));
    if (blob == Blobs.end()) return std::unexpected(base::Errorf("the setup's file {} is missing", base::Quote(name)));
    // Folders travel only as parts of names, so the one for "floorplans/deep/p.png" has to be made
    // before its file.
    const std::string folder = target.substr(0, target.rfind('/'));
    if (auto err = base::EnsureDir(folder, 0750)) return std::unexpected(err);
    if (auto err = base::WriteFileAtomic(target, blob->second, 0640)) return std::unexpected(err);
  }
  if (band_clean.empty()) return std::string();
  return Join(dir, band_clean);
}

// Put together by hand to fix the order of the parts; the maps supply the byte order of the keys.
// An empty band or picture list is left out, and FromJSON reads its absence as empty.
std::string Bundle::ToJSON() const {
  std::string out = "{";
  auto text = [](const std::string& s) { return *base::MarshalJSON(base::Json(s)); };
  if (!Band.empty()) out += "\"band\":" + text(Band) + ",";
  out += "\"files\":{";
  bool first = true;
  for (const auto& [name, digest] : Files) {
    if (!first) out += ',';
    first = false;
    out += text(name) + ":" + text(digest);
  }
  out += "},\"blobs\":{";
  // Without this reset the blobs object would open with a comma.
  first = true;
  for (const auto& [digest, content] : Blobs) {
    if (!first) out += ',';
    first = false;
    // Base64 has no character that JSON must escape, so the content goes between the quotes as it
    // is.
    out += text(digest) + ":\"" + Base64(content) + "\"";
  }
  out += "}";
  if (!Pictures.empty()) {
    base::Json pics = base::Json::array();
    for (const Picture& p : Pictures) {
      base::Json j = base::Json::object();
      j["kind"] = p.Kind;
      j["of"] = p.Of;
      j["file"] = p.File;
      pics.push_back(std::move(j));
    }
    out += ",\"pictures\":" + *base::MarshalJSON(pics);
  }
  out += "}";
  return out;
}

// Missing or null parts stay empty, while a part of the wrong type is an error. The callback
// reports by throwing, and the failure comes back as err.
base::Result<Bundle> Bundle::FromJSON(std::string_view json) {
  Bundle b;
  auto err = base::DecodeJSONWith(json, 0, [&](const base::Json& j) {
    if (!j.is_object()) throw base::JSONError("the setup isn't a JSON object");
    base::ReadField(j, "band", b.Band);
    if (auto f = j.find("files"); f != j.end() && !f->is_null()) {
      if (!f->is_object()) throw base::JSONError("files must be an object");
      for (const auto& [k, v] : f->items()) b.Files[k] = v.get<std::string>();
    }
    if (auto f = j.find("blobs"); f != j.end() && !f->is_null()) {
      if (!f->is_object()) throw base::JSONError("blobs must be an object");
      for (const auto& [k, v] : f->items()) {
        // get_ref borrows the text, which can run to megabytes, instead of copying it, and throws
        // if the value isn't a string.
        auto bytes = Unbase64(v.get_ref<const std::string&>());
        if (!bytes) throw base::JSONError(fmt::format("blob {}: {}", k, bytes.error().Message()));
        b.Blobs[k] = std::move(*bytes);
      }
    }
    if (auto f = j.find("pictures"); f != j.end() && !f->is_null()) {
      if (!f->is_array()) throw base::JSONError("pictures must be a list");
      for (const auto& p : *f) {
        Picture pic;
        base::ReadField(p, "kind", pic.Kind);
        base::ReadField(p, "of", pic.Of);
        base::ReadField(p, "file", pic.File);
        b.Pictures.push_back(std::move(pic));
      }
    }
  });
  // b may be half filled at this point and is dropped.
  if (err) return std::unexpected(err);
  return b;
}

}  // namespace tovanel::showfile
