#pragma once
// The blocking stream Beast reads and writes through: a base::TcpConn whose
// every operation a stop token interrupts and a timeout bounds. For the
// server's and the test client's .cpp files only (it pulls in Beast).

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <stop_token>

#include "internal/base/net.h"
#include "internal/base/stop.h"

namespace tovanel::httpd::detail {

namespace net = boost::asio;

// What a connection speaks between Beast and its socket when it is not
// plain (TLS): reads give the peer's plain bytes, writes take plain bytes,
// and both reach the socket through the stream's Raw operations, under the
// same stop, deadline and stall limits.
class Layer {
 public:
  virtual ~Layer() = default;
  virtual size_t ReadSome(std::span<std::byte> buf, boost::beast::error_code& ec) = 0;
  virtual size_t WriteSome(std::span<const std::byte> buf, boost::beast::error_code& ec) = 0;
  // Whether the layer holds bytes of the peer's taken off the socket and
  // not read yet (the socket's readiness doesn't show them).
  virtual bool Holds() const = 0;
};

class ConnStream {
 public:
  // The most that write_some gathers from several pieces (on the stack).
  static constexpr size_t kGather = 8192;

  ConnStream(base::TcpConn& conn, base::Duration stall) : conn_(conn), stall_(stall) {}

  // Every later operation is stopped by this token.
  void SetStop(std::stop_token stop) { stop_ = std::move(stop); }
  // Reads must finish by this deadline besides making progress (writes
  // only need to make progress).
  void SetDeadline(base::Duration d) { deadline_.emplace(d); }
  void SetDeadline(const base::Deadline& d) { deadline_.emplace(d); }
  void ClearDeadline() { deadline_.reset(); }

  // Each piece of a write, and a read without a deadline, must make
  // progress within this (a WebSocket's writes have a limit of their own).
  void SetStall(base::Duration stall) { stall_ = stall; }
  // The socket's descriptor, to wait on while no operation runs.
  int fd() const { return conn_.fd(); }
  // Whether a read may find the peer's bytes that the socket's readiness
  // doesn't show (a layer holds them): if not, a reader can wait on fd
  // before it reads rather than try a read that would find nothing.
  bool Holds() const { return layer_ != nullptr && layer_->Holds(); }

  // The error behind the last failed operation.
  const base::Error& LastError() const { return last_; }

  // read_some and write_some keep the names Beast's stream concepts call.
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, boost::beast::error_code& ec) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      std::span<std::byte> to(static_cast<std::byte*>(b.data()), b.size());
      size_t n = layer_ != nullptr ? layer_->ReadSome(to, ec) : RawRead(to, ec);
      if (ec) return 0;
      if (record_ != nullptr && record_->size() < record_limit_) {
        record_->append(static_cast<const char*>(b.data()), std::min(n, record_limit_ - record_->size()));
      }
      return n;
    }
    ec = {};
    return 0;
  }
  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers) {
    boost::beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Pieces offered together (a WebSocket frame's header and its payload)
  // go out in one write of up to kGather bytes: one TLS record and one
  // segment, so the peer wakes once for them rather than once a piece.
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers, boost::beast::error_code& ec) {
    net::const_buffer first;
    size_t pieces = 0;
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::const_buffer b = *it;
      if (b.size() == 0) continue;
      if (pieces++ == 0) first = b;
    }
    ec = {};
    if (pieces == 0) return 0;
    if (pieces > 1 && first.size() < kGather) {
      std::array<std::byte, kGather> gathered;
      size_t n = net::buffer_copy(net::buffer(gathered.data(), gathered.size()), buffers);
      if (base::Error err = WriteAll(std::span<const std::byte>(gathered.data(), n))) {
        ec = Map(err);
        return 0;
      }
      return n;
    }
    if (base::Error err = WriteAll(std::span<const std::byte>(static_cast<const std::byte*>(first.data()), first.size()))) {
      ec = Map(err);
      return 0;
    }
    return first.size();
  }
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers) {
    boost::beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Writes everything, in pieces that must each go out within the stall
  // timeout (so a large answer to a slow client is not cut off for its size).
  base::Error WriteAll(std::span<const std::byte> data) {
    if (layer_ != nullptr) {
      while (!data.empty()) {
        last_ = {};
        boost::beast::error_code ec;
        size_t n = layer_->WriteSome(data, ec);
        if (ec) {
          if (!last_) last_ = base::Errorf("tls: {}", ec.message());
          return last_;
        }
        data = data.subspan(n);
      }
      return {};
    }
    constexpr size_t kPiece = 256 * 1024;
    while (!data.empty()) {
      size_t n = std::min(data.size(), kPiece);
      if (base::Error err = conn_.WriteAll(data.first(n), stop_, stall_)) {
        last_ = err;
        return err;
      }
      data = data.subspan(n);
    }
    return {};
  }
  base::Error WriteAll(std::string_view s) { return WriteAll(base::AsBytes(s)); }

  // The socket's own reads and writes, for a layer between: a read of what
  // is there (eof at the end), a write of one piece within the stall limit.
  size_t RawRead(std::span<std::byte> to, boost::beast::error_code& ec) {
    auto n = conn_.ReadSome(to, stop_, ReadTimeout());
    if (!n) {
      ec = Map(n.error());
      return 0;
    }
    if (*n == 0) {
      ec = net::error::eof;
      return 0;
    }
    ec = {};
    return *n;
  }
  size_t RawWrite(std::span<const std::byte> from, boost::beast::error_code& ec) {
    constexpr size_t kPiece = 256 * 1024;
    from = from.first(std::min(from.size(), kPiece));
    if (base::Error err = conn_.WriteAll(from, stop_, stall_)) {
      ec = Map(err);
      return 0;
    }
    ec = {};
    return from.size();
  }

  // Reads and writes go through this layer from now on (nullptr: plain).
  void SetLayer(Layer* layer) { layer_ = layer; }

  // Keeps a copy of what reads take, up to limit bytes, until called with nullptr.
  void Record(std::string* to, size_t limit = 0) {
    record_ = to;
    record_limit_ = limit;
  }

 private:
  base::Duration ReadTimeout() const {
    if (!deadline_) return stall_;
    base::Duration left = deadline_->Remaining();
    if (stall_ < base::Duration::zero()) return left;
    return std::min(left, stall_);
  }

  boost::beast::error_code Map(const base::Error& err) {
    last_ = err;
    if (base::Is(err, base::ErrTimeout)) return net::error::timed_out;
    if (base::Is(err, base::ErrStopped)) return net::error::operation_aborted;
    return net::error::connection_reset;
  }

  base::TcpConn& conn_;
  Layer* layer_ = nullptr;
  base::Duration stall_;
  std::stop_token stop_;
  std::optional<base::Deadline> deadline_;
  base::Error last_;
  std::string* record_ = nullptr;
  size_t record_limit_ = 0;
};

}  // namespace tovanel::httpd::detail
