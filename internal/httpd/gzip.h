#pragma once
// gzip for answers (zlib): whether a client takes it, a writer that
// compresses as it goes, and whole-buffer helpers.
//
//   httpd::GzipPool pool;                  // the server's, for all its answers
//   if (httpd::AcceptsGzip(r)) {
//     httpd::GzipWriter gz(w, pool, [](int status, const httpd::Headers& h) { return IsJSON(h); });
//     next(gz, r);
//     gz.Close();
//   }
//
// Compression streams come from the server's pool: making one allocates a
// few hundred KiB, so answers reuse them.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/httpd/httpd.h"

namespace tovanel::httpd {

// Whether gzip may be used for the answer: the first "Accept-Encoding" value,
// split at commas; a part whose name (trimmed, cut at ";") is "gzip" in any
// case accepts it unless its parameters, trimmed and without spaces, are
// exactly "q=0"; such a refusal lets the search go on. Other codings, "*"
// included, are not considered.
bool AcceptsGzip(const Request& r);

class GzipPool;

// A writer that decides once, at the first WriteHeader or (then with status
// 200) the first Write, whether to compress: when decide(status, headers)
// agrees and the answer has no "Content-Encoding" and the status is neither
// 204 nor 304, it removes "Content-Length", sets "Content-Encoding" gzip,
// adds "Accept-Encoding" to "Vary" and sends the body through gzip.
class GzipWriter final : public WrappedWriter {
 public:
  using Decide = std::function<bool(int status, const Headers& header)>;

  // The pool must outlive the writer.
  GzipWriter(ResponseWriter& inner, GzipPool& pool, Decide decide);
  ~GzipWriter() override;
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  void WriteHeader(int status) override;
  base::Error Write(std::string_view data) override;
  // Flushes the gzip stream, then the answer.
  base::Error Flush() override;

  // Finishes the gzip stream (its trailer) and returns it to the pool; the
  // writer passes bytes straight through afterwards. Safe to call twice.
  base::Error Close();

  bool Compressing() const { return z_ != nullptr; }

  struct Deflater;

 private:
  base::Error Deflate(std::string_view data, int flush);

  GzipPool& pool_;
  Decide decide_;
  bool decided_ = false;
  Deflater* z_ = nullptr;
};

// The compression streams kept for reuse, at most 64 idle; a stream handed
// back is reset first. Safe from every connection's thread.
class GzipPool {
 public:
  GzipPool();
  ~GzipPool();
  GzipPool(const GzipPool&) = delete;
  GzipPool& operator=(const GzipPool&) = delete;

  // An idle stream, or a new one; none when zlib cannot start one.
  GzipWriter::Deflater* Get() EXCLUDES(mu_);
  // Takes d back (and frees it when it cannot be reset or enough are kept).
  void Put(GzipWriter::Deflater* d) EXCLUDES(mu_);
  // The streams waiting for reuse.
  size_t Idle() EXCLUDES(mu_);

 private:
  base::Mutex mu_;
  std::vector<std::unique_ptr<GzipWriter::Deflater>> free_ GUARDED_BY(mu_);
};

// The data gzip-compressed at the given zlib level (1 fastest .. 9 best).
base::Result<std::string> Gzip(std::string_view data, int level = 9);
// The data of a gzip stream.
base::Result<std::string> Gunzip(std::string_view data);

}  // namespace tovanel::httpd
