/*
 * Decides whether an answer may be gzipped, compresses its body while it is being written, and
 * converts whole strings both ways. The first status or body write settles the choice; if it is
 * yes, the writer borrows a zlib stream from the shared pool and passes later body bytes through
 * it to the inner writer. Close must run after the last write, since it alone emits the gzip
 * trailer, and the stream then goes back to be reset for another answer.
 */
#include "internal/httpd/gzip.h"

#include <zlib.h>

#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "internal/base/text.h"

namespace tovanel::httpd {

bool AcceptsGzip(const Request& r) {
  std::string_view value = r.Header.Get("Accept-Encoding");
  while (true) {
    size_t comma = value.find(',');
    // For the last part comma is npos, and substr then takes all that is left.
    std::string_view part = base::TrimSpace(value.substr(0, comma));
    std::string_view name = part;
    std::string_view params;
    if (size_t semi = part.find(';'); semi != std::string_view::npos) {
      name = part.substr(0, semi);
      params = part.substr(semi + 1);
    }
    if (EqualFold(base::TrimSpace(name), "gzip")) {
      // Dropping inner spaces turns "gzip ; q = 0" into "q=0", a refusal, while "q=0.5" still
      // accepts.
      std::string p;
      for (char c : base::TrimSpace(params)) {
        if (c != ' ') p.push_back(c);
      }
      if (p != "q=0") return true;
    }
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

// ---- The pool ----

namespace {
constexpr size_t kKeep = 64;  // idle streams a pool keeps
}  // namespace

struct GzipWriter::Deflater {
  z_stream z{};
  bool ok = false;
  // Window bits 15 plus 16 ask zlib for a gzip header and trailer instead of its own format.
  Deflater() { ok = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ok) deflateEnd(&z);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

// Defined here because destroying the unique_ptrs needs the complete Deflater.
GzipPool::GzipPool() = default;
GzipPool::~GzipPool() = default;

GzipWriter::Deflater* GzipPool::Get() {
  {
    base::MutexLock lock(mu_);
    if (!free_.empty()) {
      auto* d = free_.back().release();
      free_.pop_back();
      return d;
    }
  }
  auto d = std::make_unique<GzipWriter::Deflater>();
  if (!d->ok) return nullptr;
  return d.release();
}

// Takes ownership at once, so a failed reset frees the stream. The lock is declared after owned
// and is therefore released first, which keeps the freeing of a surplus stream outside it. d must
// not be null.
void GzipPool::Put(GzipWriter::Deflater* d) {
  std::unique_ptr<GzipWriter::Deflater> owned(d);
  if (deflateReset(&d->z) != Z_OK) return;
  base::MutexLock lock(mu_);
  if (free_.size() < kKeep) free_.push_back(std::move(owned));
}

size_t GzipPool::Idle() {
  base::MutexLock lock(mu_);
  return free_.size();
}

namespace {

bool IsJSONStatusCompressible(int status) { return status != 204 && status != 304; }

}  // namespace

GzipWriter::GzipWriter(ResponseWriter& inner, GzipPool& pool, Decide decide)
    : WrappedWriter(inner), pool_(pool), decide_(std::move(decide)) {}

GzipWriter::~GzipWriter() {
  // A stream is still held here only when Close did not run; it is kept for reuse, but the body
  // gets no trailer.
  if (z_ != nullptr) pool_.Put(std::exchange(z_, nullptr));
}

void GzipWriter::WriteHeader(int status) {
  if (!decided_) {
    decided_ = true;
    Headers& h = inner_.Header();
    if (IsJSONStatusCompressible(status) && !h.Has("Content-Encoding") && decide_ && decide_(status, h)) {
      z_ = pool_.Get();
      // The fields must change before inner_.WriteHeader fixes them. Without a stream they stay as
      // they are and the body goes out plain.
      if (z_ != nullptr) {
        h.Del("Content-Length");
        h.Set("Content-Encoding", "gzip");
        h.Add("Vary", "Accept-Encoding");
      }
    }
  }
  inner_.WriteHeader(status);
}

base::Error GzipWriter::Deflate(std::string_view data, int flush) {
  std::array<unsigned char, 16 * 1024> out;
  std::string pending;
  z_->z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z_->z.avail_in = static_cast<uInt>(data.size());
  // A full buffer may mean more output is waiting, so the loop runs until some room is left: 40000
  // bytes of output take passes of 16384, 16384 and 7232. They are gathered for a single inner
  // write.
  do {
    z_->z.next_out = out.data();
    z_->z.avail_out = static_cast<uInt>(out.size());
    int rc = deflate(&z_->z, flush);
    if (rc == Z_STREAM_ERROR) return base::NewError("gzip: stream error");
    pending.append(reinterpret_cast<const char*>(out.data()), out.size() - z_->z.avail_out);
  } while (z_->z.avail_out == 0);
  // zlib often holds small input back, so a successful call may have nothing to send yet.
  if (pending.empty()) return {};
  return inner_.Write(pending);
}

base::Error GzipWriter::Write(std::string_view data) {
  if (!decided_) WriteHeader(200);
  if (z_ == nullptr) return inner_.Write(data);
  if (data.empty()) return {};
  return Deflate(data, Z_NO_FLUSH);
}

base::Error GzipWriter::Flush() {
  if (z_ != nullptr) {
    // A sync flush pushes out the input held so far, so the client can decode it, without ending
    // the stream.
    if (base::Error err = Deflate({}, Z_SYNC_FLUSH)) return err;
  }
  return inner_.Flush();
}

base::Error GzipWriter::Close() {
  if (z_ == nullptr) return {};
  base::Error err = Deflate({}, Z_FINISH);
  pool_.Put(std::exchange(z_, nullptr));
  return err;
}

base::Result<std::string> Gzip(std::string_view data, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return std::unexpected(base::NewError("gzip: cannot start a stream"));
  }
  std::string out;
  // Room for the worst case lets one Z_FINISH call complete, so any result but Z_STREAM_END is a
  // failure.
  out.resize(deflateBound(&z, static_cast<uLong>(data.size())) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&z, Z_FINISH);
  size_t n = out.size() - z.avail_out;
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::unexpected(base::NewError("gzip: compression failed"));
  out.resize(n);
  return out;
}

base::Result<std::string> Gunzip(std::string_view data) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return std::unexpected(base::NewError("gzip: cannot start a stream"));
  std::string out;
  std::array<unsigned char, 16 * 1024> buf;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    z.next_out = buf.data();
    z.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&z);
      return std::unexpected(base::NewError("gzip: invalid data"));
    }
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
    // Input used up with room left in buf means the data stopped before the trailer; another pass
    // could make no progress.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
      inflateEnd(&z);
      return std::unexpected(base::NewError("gzip: unexpected end of data"));
    }
  }
  inflateEnd(&z);
  return out;
}

}  // namespace tovanel::httpd
