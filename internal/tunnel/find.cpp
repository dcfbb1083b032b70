// Which tunnel program runs. It runs with the tunnel's token, so only a
// file that nobody but root and the engine's user can have placed or
// changed is taken.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/tunnel/tunnel.h"

namespace tovanel::tunnel {

namespace {

constexpr std::string_view kProgramName = "cloudflared";

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Owned by root or by us, and not open to writes by anyone else.
base::Error Trusted(const std::string& path, const struct stat& st, bool folder) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
    return base::Errorf("{} belongs to neither root nor the engine's user", path);
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !(folder && (st.st_mode & S_ISVTX) != 0)) {
    return base::Errorf("{} can be changed by other users", path);
  }
  return {};
}

// Every folder from path's parent up to "/".
base::Error TrustedFolders(const std::string& path) {
  for (std::string dir = ParentOf(path);; dir = ParentOf(dir)) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return base::ErrnoError("stat " + dir, errno);
    if (base::Error err = Trusted(dir, st, true)) return err;
    if (dir == "/" || dir == ".") return {};
  }
}

// A regular, trusted file; run_bit asks for at least one run permission.
base::Error Acceptable(const std::string& path, bool run_bit) {
  if (path.empty() || path.front() != '/') return base::Errorf("{} is not an absolute path", base::Quote(path));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::ErrnoError("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) return base::Errorf("{} is not a regular file", path);
  if (run_bit && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return base::Errorf("{} may not be run", path);
  if (base::Error err = Trusted(path, st, false)) return err;
  if (base::Error err = TrustedFolders(path)) return err;
  // The same for the file the path leads to, when links lie on the way.
  char real[PATH_MAX];
  if (::realpath(path.c_str(), real) == nullptr) return base::ErrnoError("realpath " + path, errno);
  if (std::string(real) != path) {
    if (base::Error err = TrustedFolders(real)) return err;
  }
  return {};
}

// The folder of the engine's own executable, "" when unknown.
std::string OwnFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return ParentOf(std::string(buf, static_cast<size_t>(n)));
}

base::Result<std::string> SHA256File(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::ErrnoError("open " + path, errno));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return std::unexpected(base::ErrnoError("read " + path, e));
    }
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

}  // namespace

std::string Downloaded(const std::string& dir) { return Join(dir.empty() ? "." : dir, kProgramName); }

std::string DigestFile(const std::string& program) { return program + ".sha256"; }

base::Error RecordDigest(const std::string& program) {
  auto sum = SHA256File(program);
  if (!sum) return sum.error();
  return base::WriteFileAtomic(DigestFile(program), *sum + "\n", 0600);
}

base::Error VerifyDigest(const std::string& program) {
  const std::string side = DigestFile(program);
  auto want = base::ReadFile(side, 1024);
  if (!want) return want.error();
  std::string_view w = base::TrimSpace(*want);
  if (w.size() != 64) return base::Errorf("{} holds no SHA-256", side);
  auto got = SHA256File(program);
  if (!got) return got.error();
  if (*got != w) return base::Errorf("{} doesn't match its recorded checksum", program);
  return {};
}

base::Error CheckProgram(const std::string& path) { return Acceptable(path, false); }

std::string Find(const std::string& configured, const std::vector<std::string>& folders) {
  if (!configured.empty()) return CheckProgram(configured) ? "" : configured;

  if (std::string own = OwnFolder(); !own.empty()) {
    std::string p = Join(own, kProgramName);
    if (!Acceptable(p, true)) return p;
  }
  for (const auto& dir : folders) {
    if (dir.empty()) continue;
    std::string p = Downloaded(dir);
    if (p.front() != '/') {
      char real[PATH_MAX];
      if (::realpath(p.c_str(), real) == nullptr) continue;
      p = real;
    }
    // Only the copy Download made: its digest file must be there and
    // trusted as well; the content is checked before each start.
    if (!Acceptable(p, true) && !Acceptable(DigestFile(p), false)) return p;
  }
  const char* path_env = std::getenv("PATH");
  std::string_view list = path_env != nullptr ? path_env : "";
  size_t start = 0;
  for (;;) {
    size_t colon = list.find(':', start);
    std::string_view dir = list.substr(start, colon == std::string_view::npos ? list.npos : colon - start);
    // A relative entry would run whatever lies in the working folder.
    if (!dir.empty() && dir.front() == '/') {
      std::string p = Join(dir, kProgramName);
      if (!Acceptable(p, true)) return p;
    }
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  return "";
}

}  // namespace tovanel::tunnel
