/*
 * Serves one picture from disk, answering conditional, range and HEAD requests itself. The file is
 * opened first, and the missing handler answers when that fails. Then the headers are set, a 304
 * is considered, the range settles the status and length, and the bytes follow in chunks. Headers
 * must be complete before WriteHeader, so every refusal comes before it.
 */
#include "internal/stage/web/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "internal/admin/kit/answer.h"
#include "internal/admin/kit/request.h"
#include "internal/base/text.h"
#include "internal/base/time.h"

namespace tovanel::stage::web {

namespace {

// Both writes Last-Modified and reads If-Modified-Since, so a date the browser sends back
// unchanged parses again.
constexpr std::string_view kHTTPTime = "Mon, 02 Jan 2006 15:04:05 GMT";

// Closes the file when the handler ends, whatever happens.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

enum class RangeKind { kWhole, kPart, kUnsatisfiable };

// One "bytes=" range against the size; several ranges or a header that does
// not parse serve the whole file.
std::pair<RangeKind, std::pair<int64_t, int64_t>> ParseRange(std::string_view h, int64_t size) {
  h = base::TrimSpace(h);
  if (!h.starts_with("bytes=")) return {RangeKind::kWhole, {}};
  h.remove_prefix(6);
  if (h.find(',') != std::string_view::npos) return {RangeKind::kWhole, {}};
  size_t dash = h.find('-');
  if (dash == std::string_view::npos) return {RangeKind::kWhole, {}};
  std::string_view a = base::TrimSpace(h.substr(0, dash)), b = base::TrimSpace(h.substr(dash + 1));
  // With size 2000, "bytes=-500" gives 1500 to 1999, and "bytes=-5000" gives the whole file as a
  // part, 0 to 1999.
  if (a.empty()) {  // the last n bytes
    auto n = admin::kit::Whole(b);
    if (!n) return {RangeKind::kWhole, {}};
    if (*n == 0) return {RangeKind::kUnsatisfiable, {}};
    int64_t from = *n >= size ? 0 : size - *n;
    return {RangeKind::kPart, {from, size - 1}};
  }
  auto from = admin::kit::Whole(a);
  if (!from) return {RangeKind::kWhole, {}};
  int64_t to = size - 1;
  // Both ends are inclusive. With size 2000, "bytes=1900-" and "bytes=1900-5000" both end at 1999,
  // while the reversed "bytes=500-100" counts as unparsable and gets the whole file.
  if (!b.empty()) {
    auto n = admin::kit::Whole(b);
    if (!n || *n < *from) return {RangeKind::kWhole, {}};
    to = std::min(*n, size - 1);
  }
  if (*from >= size) return {RangeKind::kUnsatisfiable, {}};
  return {RangeKind::kPart, {*from, to}};
}

}  // namespace

void ServePicture(httpd::ResponseWriter& w, httpd::Request& r, const std::string& path, const std::string& type,
                  const std::function<void(httpd::ResponseWriter&, httpd::Request&)>& missing) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return missing(w, r);
  struct stat st {};
  // Asks the open descriptor rather than the path, so size and time belong to the file being read
  // even if the path is replaced meanwhile.
  if (::fstat(f.fd, &st) != 0) {
    return admin::kit::PlainError(w, "stat " + path + ": " + std::strerror(errno), 500);
  }
  const int64_t size = st.st_size;
  // Whole seconds only, because HTTP dates carry no fraction: a kept half second would make the
  // file look newer than its own Last-Modified.
  const base::Time modified = base::Time::FromUnix(st.st_mtim.tv_sec).UTC();

  httpd::Headers& h = w.Header();
  h.Set("Content-Type", type);
  h.Set("Cache-Control", "private, no-cache");
  h.Set("Content-Security-Policy", "default-src 'none'");
  h.Set("Last-Modified", modified.Format(kHTTPTime));
  h.Set("Accept-Ranges", "bytes");

  // Comes before the range, so an unchanged picture answers 304 even when a part was asked for.
  if (std::string_view ims = r.Header.Get("If-Modified-Since"); !ims.empty() && st.st_mtim.tv_sec > 0) {
    if (auto since = base::Parse(kHTTPTime, ims); since && !modified.After(*since)) {
      h.Del("Content-Type");
      w.WriteHeader(304);
      return;
    }
  }

  int64_t from = 0, to = size - 1;
  int status = 200;
  if (std::string_view range = r.Header.Get("Range"); !range.empty()) {
    auto [kind, span] = ParseRange(range, size);
    if (kind == RangeKind::kUnsatisfiable) {
      h.Set("Content-Range", "bytes */" + std::to_string(size));
      return admin::kit::PlainError(w, "invalid range: failed to overlap", 416);
    }
    if (kind == RangeKind::kPart) {
      std::tie(from, to) = span;
      status = 206;
      h.Set("Content-Range",
            "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
    }
  }
  // The span is inclusive, hence the plus one: 1500 to 1999 is 500 bytes.
  h.Set("Content-Length", std::to_string(size == 0 ? 0 : to - from + 1));
  w.WriteHeader(status);
  // HEAD leaves here with the same status and headers as GET, length included.
  if (r.Method == "HEAD" || size == 0) return;

  std::string buf(64 * 1024, '\0');
  int64_t at = from;
  while (at <= to) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), to - at + 1));
    // Reads at an explicit offset, so a part needs no seek, and a short read just advances by what
    // arrived.
    ssize_t n = ::pread(f.fd, buf.data(), want, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the file shrank: the answer ends short
    if (w.Write(std::string_view(buf.data(), static_cast<size_t>(n)))) return;
    at += n;
  }
}

}  // namespace tovanel::stage::web
