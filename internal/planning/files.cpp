/*
 * Reads, writes and copies the files that make up a show or rig profile, and counts what band and
 * venue files hold. JSON goes through ReadJSON and WriteJSON, while folders are walked by CopyTree
 * and CopyFiles, which hand each regular file to CopyFile. Copies stop at the first error and
 * leave what was already copied in place. The counting functions report no errors: a file they
 * can't make sense of counts as zero. PlaceBandFile builds on CopyFile to bring a band file from
 * elsewhere into a data folder.
 */
#include "internal/planning/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "internal/band/file.h"
#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"

namespace tovanel::planning {

namespace {

// The code is a parameter, so callers read errno before the formatting here can change it.
base::Error SysErr(std::string_view op, const std::string& path, int code) {
  return base::ErrnoError(fmt::format("{} {}", op, path), code);
}

// Works on the text alone: "/a/b.json" gives "/a", "/b.json" gives "/", and "b.json" gives ".".
std::string DirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A descriptor closed when it goes.
struct OwnedFd {
  int Fd = -1;
  ~OwnedFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

// The entries of a folder, without "." and "..".
base::Result<std::vector<std::string>> ListDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::unexpected(SysErr("open", dir, errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno, cleared beforehand, tells the
  // two apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // Kept before closedir, which may set errno itself.
  int code = errno;
  ::closedir(d);
  if (code != 0) return std::unexpected(SysErr("readdirent", dir, code));
  return names;
}

// Copies the folder source (which exists) into target, leaving out the
// names in skip at this level only.
base::Error CopyDir(const std::string& source, const std::string& target, const std::set<std::string>& skip) {
  if (base::Error err = base::EnsureDir(target, 0750)) return err;
  auto names = ListDir(source);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (skip.contains(name)) continue;
    const std::string from = source + "/" + name;
    struct stat st {};
    // lstat doesn't follow links, so a link shows up as a link and is left out instead of its
    // target being copied.
    if (::lstat(from.c_str(), &st) != 0) return SysErr("lstat", from, errno);
    if (S_ISDIR(st.st_mode)) {
      // The empty skip set limits skipping to the top level: with "backups" in skip,
      // source/backups is left out but source/x/backups is copied.
      if (base::Error err = CopyDir(from, target + "/" + name, {})) return err;
    } else if (S_ISREG(st.st_mode)) {
      if (base::Error err = CopyFile(from, target + "/" + name)) return err;
    }
    // Links, devices and pipes are not part of a show's files.
  }
  return {};
}

}  // namespace

base::Error ReadJSON(const std::string& path, base::Json& j) {
  auto bytes = base::ReadFile(path);
  if (!bytes) return bytes.error();
  auto v = base::ParseJSON(*bytes);
  if (!v) return v.error();
  j = std::move(*v);
  return {};
}

base::Error WriteJSON(const std::string& path, const base::Json& j) {
  auto text = base::MarshalJSONIndent(j, "  ");
  if (!text) return text.error();
  if (base::Error err = base::EnsureDir(DirOf(path), 0750)) return err;
  text->push_back('\n');
  return base::WriteFileAtomic(path, *text, 0640);
}

base::Error CopyFile(const std::string& source, const std::string& target) {
  OwnedFd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.Fd < 0) return SysErr("open", source, errno);
  if (base::Error err = base::EnsureDir(DirOf(target), 0750)) return err;
  // O_NOFOLLOW makes the open fail when target itself is a symbolic link, so nothing is written
  // through it. An existing regular file is emptied and reused.
  OwnedFd out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0640)};
  if (out.Fd < 0) return SysErr("open", target, errno);
  // The mode given to open is cut by the umask and ignored for a file that exists already; this
  // sets 0640 in both cases.
  if (::fchmod(out.Fd, 0640) != 0) return SysErr("chmod", target, errno);
  std::vector<char> buf(1 << 16);
  while (true) {
    ssize_t n = ::read(in.Fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysErr("read", source, errno);
    }
    if (n == 0) break;
    // write may take fewer bytes than offered. If 65536 were read and 40000 written, the next turn
    // sends the remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out.Fd, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return SysErr("write", target, errno);
      }
      done += w;
    }
  }
  int fd = out.Fd;
  // Given up before the close so that the destructor doesn't close the same number again. The
  // close is checked because some file systems report a failed write only then.
  out.Fd = -1;
  if (::close(fd) != 0) return SysErr("close", target, errno);
  return {};
}

base::Error CopyTree(const std::string& source, const std::string& target, const std::set<std::string>& skip) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};  // nothing to copy
    return SysErr("lstat", source, errno);
  }
  // A regular file, or a link even to a folder, is an error here, unlike a missing source.
  if (!S_ISDIR(st.st_mode)) return SysErr("open", source, ENOTDIR);
  return CopyDir(source, target, skip);
}

base::Error CopyFiles(const std::string& source, const std::string& target, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string from = source + "/" + name;
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) {
      if (errno == ENOENT) continue;
      return SysErr("lstat", from, errno);
    }
    base::Error err;
    if (S_ISDIR(st.st_mode)) {
      err = CopyTree(from, target + "/" + name, {});
    } else if (S_ISREG(st.st_mode)) {
      err = CopyFile(from, target + "/" + name);
    }
    if (err) return err;
  }
  return {};
}

BandCount BandCounts(const std::string& path) {
  band::Parsed p = band::Load(path);
  if (!p.file || p.err) return {};
  BandCount c;
  c.Name = p.file->Band;
  for (const band::Musician& m : p.file->Musicians) {
    // Sources are added before the checks below, so an entry that isn't counted as a person still
    // adds its sources. A choir with 4 sources gives 4 sources and 0 people.
    c.Sources += static_cast<int64_t>(m.Sources.size());
    if (base::HasPrefix(m.Name, "Sources without")) continue;
    // The choir test ignores case and looks in name and role together, while the playback test
    // needs the exact role "playback".
    std::string words = base::ToLower(m.Name + " " + m.Role);
    if (words.find("choir") != std::string::npos) continue;
    if (m.Role == "playback") continue;
    ++c.People;
  }
  if (p.file->Playback) c.Sources += static_cast<int64_t>(p.file->Playback->Sources.size());
  return c;
}

base::Error KeepPeople(const std::string& data_dir, const std::string& target) {
  base::Json j;
  // An unreadable services.json is no error to the caller: target just isn't written.
  if (ReadJSON(data_dir + "/services.json", j)) return {};
  std::map<std::string, std::vector<std::string>> people;
  try {
    base::ReadField(j, "people", people);
  } catch (const std::exception&) {
    return {};  // not a service-plan file we can read: nobody to remember
  }
  if (people.empty()) return {};
  base::Json out = base::Json::object();
  out["people"] = people;
  return WriteJSON(target, out);
}

FloorplanCount FloorplanCounts(const std::string& path) {
  base::Json j;
  if (ReadJSON(path, j) || !j.is_object()) return {};
  FloorplanCount c;
  auto venues = j.find("venues");
  if (venues == j.end() || venues->is_null()) return c;
  if (!venues->is_array()) return {};
  // A missing or null part counts as nothing and the loop goes on, but a part of the wrong type
  // drops the whole count. Three venues, one with 5 drops and two without a floorplan, give 3
  // places and 5 drops; if one floorplan were a text, the result would be 0 and 0.
  for (const auto& v : *venues) {
    if (!v.is_object()) return {};
    auto fp = v.find("floorplan");
    ++c.Places;
    if (fp == v.end() || fp->is_null()) continue;
    if (!fp->is_object()) return {};
    auto drops = fp->find("drops");
    if (drops == fp->end() || drops->is_null()) continue;
    if (!drops->is_array()) return {};
    c.Drops += static_cast<int64_t>(drops->size());
  }
  return c;
}

base::Result<BandPlace> PlaceBandFile(const std::string& path, const std::string& data_dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return std::unexpected(SysErr("abs", path, ec.value()));
  abs = abs.lexically_normal();
  const fs::path data = fs::path(data_dir).lexically_normal();
  fs::path rel = abs.lexically_relative(data);
  // With data folder "/d", "/d/bands/a.json" becomes "bands/a.json" and is inside, while
  // "/e/a.json" becomes "../e/a.json" and is outside. The comparison is by text, so links aren't
  // resolved.
  if (rel.empty() || *rel.begin() == "..") {
    band::Parsed p = band::Load(abs.string());
    if (!p.file) {
      return std::unexpected(
          base::WrapMessage(fmt::format("{} isn't a band file: {}", abs.string(), p.err.Message()), p.err));
    }
    fs::path dest = data / "bands" / abs.filename();
    struct stat st {};
    if (::lstat(dest.c_str(), &st) != 0) {
      if (base::Error err = CopyFile(abs.string(), dest.string())) return std::unexpected(err);
    }
    // From here on the result names the file in "bands", whether it was copied just now or was
    // there before.
    abs = dest;
    rel = abs.lexically_relative(data);
  }
  return BandPlace{abs.string(), rel.string()};
}

}  // namespace tovanel::planning
