// The download of the pinned tunnel client on a Mac: one GET, the archive
// streamed to a temporary file and digested in the same pass, checked
// against the pinned digest, and only then unpacked.
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "internal/base/files.h"
#include "internal/base/httpstatus.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"
#include "internal/proxyenv/curl.h"
#include "internal/tunnel/tunnel.h"

namespace tovanel::tunnel {

const base::Error ErrUnsupported = base::NewError(
    "Tovanel downloads cloudflared on a Mac only: install the cloudflared package from Cloudflare instead");

namespace {

constexpr auto kDownloadLimit = std::chrono::minutes(5);

const base::Error ErrNotTgz = base::NewError("gzip: invalid header");

base::Error TooLarge(int64_t limit) {
  std::string size = limit >= (int64_t{1} << 20) && limit % (int64_t{1} << 20) == 0
                         ? fmt::format("{} MiB", limit >> 20)
                         : fmt::format("{} bytes", limit);
  return base::NewError("the cloudflared in the download is larger than " + size);
}

base::Error CouldNot(const base::Error& cause) {
  return base::WrapMessage("couldn't download cloudflared: " + cause.Message(), cause);
}

// Removes a file when it goes out of scope, unless kept.
struct Removal {
  std::string Path;
  ~Removal() {
    if (!Path.empty()) ::unlink(Path.c_str());
  }
};

struct Fd {
  int FD = -1;
  ~Fd() {
    if (FD >= 0) ::close(FD);
  }
};

struct Transfer {
  std::stop_token Stop;
  base::Deadline Deadline{kDownloadLimit};
  int FD = -1;
  int64_t Limit = 0;
  int64_t Written = 0;
  EVP_MD_CTX* MD = nullptr;
  long Status = 0;
  std::string StatusLine;
  bool Cut = false;      // the body reached the limit
  bool NotOK = false;    // the answer is not 200
  base::Error WriteErr;  // the archive could not be written
};

size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  // Every hop (and a 100 Continue) starts a new status line.
  if (auto status = base::ParseStatusLine(std::string_view(data, size * n))) {
    t->Status = status->Code;
    t->StatusLine = std::move(status->Text);
  }
  return size * n;
}

size_t OnBody(char* data, size_t size, size_t n, void* p) {
  auto* t = static_cast<Transfer*>(p);
  const size_t len = size * n;
  if (t->Status != 200) {
    // A redirect's own body comes through here too; only a final answer
    // other than 200 ends the transfer (checked once curl is done).
    if (t->Status >= 300 && t->Status < 400) return len;
    t->NotOK = true;
    return 0;
  }
  size_t take = len;
  if (t->Written + static_cast<int64_t>(len) > t->Limit) {
    take = static_cast<size_t>(t->Limit - t->Written);
    t->Cut = true;
  }
  for (size_t off = 0; off < take;) {
    ssize_t w = ::write(t->FD, data + off, take - off);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      t->WriteErr = base::ErrnoError("write", errno);
      return 0;
    }
    off += static_cast<size_t>(w);
  }
  EVP_DigestUpdate(t->MD, data, take);
  t->Written += static_cast<int64_t>(take);
  return t->Cut ? 0 : len;
}

int OnProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(p);
  return t->Stop.stop_requested() || t->Deadline.Expired() ? 1 : 0;
}

std::string Hex(const unsigned char* md, unsigned int len) {
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", md[i]);
  return hex;
}

// GETs url into t (the archive file and the digest).
base::Error Fetch(const std::string& url, Transfer& t) {
  proxyenv::GlobalInit();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> h(curl_easy_init(), curl_easy_cleanup);
  if (!h) return base::NewError("couldn't download cloudflared: libcurl could not start");
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h.get(), CURLOPT_USERAGENT, "Tovanel");
  CURLcode rc = curl_easy_perform(h.get());

  if (t.NotOK) return base::Errorf("couldn't download cloudflared: the download answered {}", t.StatusLine);
  if (t.WriteErr) return CouldNot(t.WriteErr);
  if (t.Cut) return {};
  if (rc == CURLE_ABORTED_BY_CALLBACK) {
    return CouldNot(t.Stop.stop_requested() ? base::ErrStopped : base::ErrTimeout);
  }
  if (rc != CURLE_OK) {
    std::string why = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    return CouldNot(base::NewError(why));
  }
  if (t.Status != 200) return base::Errorf("couldn't download cloudflared: the download answered {}", t.StatusLine);
  return {};
}

}  // namespace

const Platform& BuiltPlatform() {
  static const Platform p = [] {
    Platform out;
#if defined(__APPLE__)
    out.OS = "darwin";
#else
    out.OS = "linux";
#endif
#if defined(__aarch64__)
    out.Arch = "arm64";
#else
    out.Arch = "amd64";
#endif
    // The digests of the pinned release's two archives belong with kVersion
    // and kDownloadSize: a new release changes all three. Until they are
    // recorded here, CanDownload is false and nothing is fetched.
    out.Digests = {{"amd64", ""}, {"arm64", ""}};
    out.ReleaseBase = "https://github.com/cloudflare/cloudflared/releases/download";
    return out;
  }();
  return p;
}

bool CanDownload(const Platform& p) {
  auto it = p.Digests.find(p.Arch);
  return p.OS == "darwin" && it != p.Digests.end() && !it->second.empty();
}

base::Result<std::string> Download(std::stop_token stop, const std::string& dir, const Platform& p) {
  if (!CanDownload(p)) return std::unexpected(ErrUnsupported);
  const std::string want = p.Digests.at(p.Arch);
  if (base::Error err = base::EnsureDir(dir, 0755)) return std::unexpected(err);
  const std::string url = fmt::format("{}/{}/cloudflared-darwin-{}.tgz", p.ReleaseBase, kVersion, p.Arch);

  std::string tmp = (dir.empty() ? std::string(".") : dir) + "/cloudflared-XXXXXX.tgz";
  Fd archive{::mkostemps(tmp.data(), 4, O_CLOEXEC)};
  if (archive.FD < 0) return std::unexpected(base::ErrnoError("create " + tmp, errno));
  Removal remove_archive{tmp};

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  Transfer t;
  t.Stop = stop;
  t.FD = archive.FD;
  t.Limit = p.ArchiveLimit;
  t.MD = md.get();
  if (base::Error err = Fetch(url, t)) return std::unexpected(err);

  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), sum, &len);
  const std::string got = Hex(sum, len);
  if (got != want) {
    return std::unexpected(base::Errorf(
        "the cloudflared download doesn't match its checksum, so it wasn't kept (got {}\u2026)", got.substr(0, 12)));
  }
  if (::lseek(archive.FD, 0, SEEK_SET) < 0) return std::unexpected(base::ErrnoError("seek " + tmp, errno));
  const std::string dest = Downloaded(dir);
  if (base::Error err = detail::Extract(archive.FD, dest, p.ProgramLimit)) return std::unexpected(err);
  if (base::Error err = RecordDigest(dest)) return std::unexpected(err);
  return dest;
}

namespace detail {

base::Error Extract(int fd, const std::string& dest, int64_t limit) {
  unsigned char magic[2] = {0, 0};
  ssize_t got = ::pread(fd, magic, 2, 0);
  if (got < 0) return base::ErrnoError("read", errno);
  if (got < 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
    return base::WrapMessage("the cloudflared download isn't a .tgz: " + ErrNotTgz.Message(), ErrNotTgz);
  }
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_fd(a.get(), fd, 64 * 1024) != ARCHIVE_OK) {
    return base::NewError(std::string("the cloudflared download isn't a .tgz: ") +
                          (archive_error_string(a.get()) != nullptr ? archive_error_string(a.get()) : "unreadable"));
  }
  archive_entry* e = nullptr;
  for (;;) {
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) return base::NewError("the cloudflared download has no cloudflared in it");
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      const char* why = archive_error_string(a.get());
      return base::NewError(why != nullptr ? why : "the archive is damaged");
    }
    std::string_view name = archive_entry_pathname(e) != nullptr ? archive_entry_pathname(e) : "";
    size_t slash = name.find_last_of('/');
    std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // A link (hard or symbolic), a folder or a device of that name is
    // skipped: only a file's own bytes become the program.
    if (last == "cloudflared" && archive_entry_filetype(e) == AE_IFREG && archive_entry_hardlink(e) == nullptr) break;
  }
  if (archive_entry_size_is_set(e) && archive_entry_size(e) > limit) {
    return TooLarge(limit);
  }

  const std::string part = dest + ".part";
  Fd out{::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0755)};
  if (out.FD < 0) return base::ErrnoError("open " + part, errno);
  Removal remove_part{part};
  if (::fchmod(out.FD, 0755) != 0) return base::ErrnoError("chmod " + part, errno);
  int64_t total = 0;
  char buf[64 * 1024];
  for (;;) {
    la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      const char* why = archive_error_string(a.get());
      return base::NewError(why != nullptr ? why : "the archive is damaged");
    }
    total += n;
    if (total > limit) return TooLarge(limit);
    for (la_ssize_t off = 0; off < n;) {
      ssize_t w = ::write(out.FD, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return base::ErrnoError("write " + part, errno);
      off += w;
    }
  }
  // libarchive may end a member's data early on a cut archive without
  // saying so: a program shorter than its header says is damaged.
  if (archive_entry_size_is_set(e) && total != archive_entry_size(e)) return base::NewError("unexpected EOF");
  int fd_out = out.FD;
  out.FD = -1;
  if (::close(fd_out) != 0) return base::ErrnoError("close " + part, errno);
  if (::rename(part.c_str(), dest.c_str()) != 0) return base::ErrnoError("rename " + part, errno);
  remove_part.Path.clear();
  return {};
}

}  // namespace detail

}  // namespace tovanel::tunnel
