// Band files on disk: the ones found under a few folders, new files taken
// with no replace, and a draft from what the console holds now.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "internal/assistant/service.h"
#include "internal/band/fromconsole.h"
#include "internal/base/files.h"
#include "internal/base/record_json.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/stage/roster/firstsave.h"
#include "internal/stage/service.h"

namespace tovanel::stage::roster {

void to_json(base::Json& j, const Candidate& v) { base::ToJSON(j, v); }

namespace {

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

std::string DirOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The path without repeated separators, "." parts, ".." folded in and no
// trailing separator; the disk is not read.
std::string Clean(const std::string& path) {
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

// The path as one key however it was reached: absolute and cleaned.
std::string Key(const std::string& path) {
  std::error_code ec;
  const auto abs = std::filesystem::absolute(path, ec);
  return Clean(ec ? path : abs.string());
}

// A file that is meant as a band file, though it doesn't load: it decoded
// as one, or lists musicians at its top. A configuration or another YAML
// file beside the bands is none.
bool MeantAsBand(const band::Parsed& p, const std::string& path) {
  if (p.file) return true;
  auto bytes = base::ReadFile(path, kMaxCandidateBytes);
  if (!bytes) return false;
  static const re2::RE2 kMusicians(R"((?m)^["']?musicians["']?\s*:)");
  return re2::RE2::PartialMatch(*bytes, kMusicians);
}

// The first line of an error: a file's problems come one a line.
std::string FirstProblem(const base::Error& err) {
  std::string text = err.Message();
  if (const size_t nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  return text;
}

struct Walk {
  std::set<std::string>* seen;
  std::vector<std::string>* files;
  dev_t dev;
  size_t root_len;

  void Folder(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
      const std::string path = Join(dir, n);
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (n.front() == '.' || n == "node_modules" || n == "vendor") continue;
        if (std::count(path.begin() + static_cast<std::ptrdiff_t>(root_len), path.end(), '/') > 3) continue;
        // Another file system (a mount, /proc under a walk of /) is not
        // entered.
        if (st.st_dev != dev) continue;
        Folder(path);
        continue;
      }
      const auto dot = n.rfind('.');
      if (dot == std::string::npos) continue;
      const std::string_view ext = std::string_view(n).substr(dot);
      if (ext != ".yaml" && ext != ".yml") continue;
      if (!seen->insert(Key(path)).second) continue;
      // Only regular files of a band file's size on the search folder's
      // file system are read: a pipe named *.yaml would block the read for
      // ever, a device or a huge file would be read whole.
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxCandidateBytes ||
          st.st_dev != dev) {
        continue;
      }
      files->push_back(Clean(path));
    }
  }
};

}  // namespace

std::vector<Candidate> Candidates(const Service& svc, const std::vector<std::string>& roots) {
  std::vector<Candidate> out = BandFiles(svc, roots);
  std::erase_if(out, [](const Candidate& c) { return !c.Error.empty(); });
  return out;
}

std::vector<Candidate> BandFiles(const Service& svc, const std::vector<std::string>& roots) {
  const std::string current = svc.File().empty() ? std::string() : Key(svc.File());
  std::set<std::string> seen;
  std::vector<Candidate> out;
  for (const std::string& given : roots) {
    const std::string root = Clean(given);
    const std::string name = std::filesystem::path(root).filename().string();
    if (name == "node_modules" || name == "vendor") continue;
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::vector<std::string> files;
    Walk{.seen = &seen, .files = &files, .dev = st.st_dev, .root_len = root.size()}.Folder(root);
    for (const std::string& path : files) {
      band::Parsed p = band::Load(path);
      Candidate c{.Path = path, .Band = {}, .Musicians = 0, .Current = Key(path) == current, .Saved = {}, .Error = {}};
      if (p.file) {
        c.Band = p.file->Band;
        c.Musicians = static_cast<int64_t>(p.file->Musicians.size());
      }
      if (p.err || !p.file) {
        // Said, not dropped: a file that doesn't parse is still somebody's
        // band, and its first problem says what to mend.
        if (!MeantAsBand(p, path)) continue;
        c.Error = p.err ? FirstProblem(p.err) : "it doesn't read as a band file";
      } else if (c.Band.empty() || c.Musicians == 0) {
        continue;
      }
      struct stat fst {};
      if (::stat(path.c_str(), &fst) == 0) c.Saved = base::Time::FromUnix(fst.st_mtim.tv_sec).UTC();
      out.push_back(std::move(c));
    }
  }
  std::sort(out.begin(), out.end(), [](const Candidate& a, const Candidate& b) {
    if (a.Band != b.Band) return a.Band < b.Band;
    return a.Path < b.Path;
  });
  return out;
}

base::Result<bool> createNew(const std::string& path, std::string_view bytes) {
  const std::string dir = DirOf(path);
  std::string tmpl = Join(dir, ".new-band-XXXXXX");
  Fd f{::mkstemp(tmpl.data())};
  if (f.fd < 0) return std::unexpected(base::ErrnoError("create " + tmpl, errno));
  const std::string tmp = tmpl;
  auto fail = [&](std::string_view what) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(base::ErrnoError(std::string(what) + " " + tmp, e));
  };
  if (::fchmod(f.fd, 0640) != 0) return fail("chmod");
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write");
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(f.fd) != 0) return fail("sync");
  // link never replaces: of two writers after the same name one gets it.
  if (::link(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    if (e == EEXIST) return false;
    return std::unexpected(base::ErrnoError("link " + tmp + " " + path, e));
  }
  ::unlink(tmp.c_str());
  return true;
}

base::Result<std::string> writeNewBandFile(const std::string& dir, std::string_view name, std::string_view bytes,
                                           const std::string& previous) {
  for (int n = 1;; ++n) {
    const std::string stem = n == 1 ? std::string(name) : fmt::format("{}-{}", name, n);
    const std::string folder = Join(dir, stem);
    const std::string path = Join(folder, stem + ".yaml");
    if (!previous.empty() && path == previous) {
      if (auto err = base::EnsureDir(folder, 0750)) return std::unexpected(err);
      if (auto err = base::WriteFileAtomic(path, bytes, 0640)) return std::unexpected(err);
      return path;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) continue;
    if (auto err = base::EnsureDir(folder, 0750)) return std::unexpected(err);
    auto made = createNew(path, bytes);
    if (!made) return std::unexpected(made.error());
    if (*made) return path;
  }
}

base::Result<std::string> Draft(const Service& svc, std::string_view name, const std::string& bands_dir) {
  const std::string trimmed(base::TrimSpaceUnicode(name));
  if (trimmed.empty()) return std::unexpected(base::NewError("give the band a name"));
  // A name the band's folder can hold, without NUL or writing-direction marks.
  if (base::Error err = base::CheckName(trimmed, "the band's name", base::kFolderNameBytes)) return std::unexpected(err);
  const std::string folder = folderName(trimmed);
  if (folder.empty()) {
    return std::unexpected(
        base::NewError(fmt::format("{} needs some letters or digits for a file name", base::Quote(trimmed))));
  }
  const auto memo = assistant::SharedModelOf(svc.Assistant.get());
  const std::shared_ptr<const assistant::Model> model = memo->Shared();
  band::File f = band::FromConsole(*model, {});
  f.Band = trimmed;
  auto yaml = f.YAML();
  if (!yaml) return std::unexpected(yaml.error());
  const std::string dir = Join(bands_dir, folder);
  const std::string path = Join(dir, folder + ".yaml");
  auto exists = [&] {
    return std::unexpected(
        base::NewError(fmt::format("{} already exists: choose it from the list, or use another name", path)));
  };
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return exists();
  if (auto err = base::EnsureDir(dir, 0750)) return std::unexpected(err);
  auto made = createNew(path, *yaml);
  if (!made) return std::unexpected(made.error());
  if (!*made) return exists();
  return path;
}

}  // namespace tovanel::stage::roster
