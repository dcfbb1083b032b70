#include "internal/httpd/tls.h"

#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "internal/httpd/tls_internal.h"

namespace tovanel::httpd {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;

class TLSConfig {
 public:
  // SSL_CTX is safe to share between connections once set up; Boost hands
  // it out only from a non-const context.
  mutable ssl::context ctx{ssl::context::tls_server};
};

base::Result<std::shared_ptr<const TLSConfig>> NewTLS(std::string_view chainPEM, std::string_view keyPEM) {
  auto c = std::make_shared<TLSConfig>();
  boost::system::error_code ec;
  c->ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                     ec);
  if (ec) return std::unexpected(base::Errorf("tls: {}", ec.message()));
  SSL_CTX* native = c->ctx.native_handle();
  if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) {
    return std::unexpected(base::NewError("tls: TLS 1.2 can't be set as the least version"));
  }
  SSL_CTX_set_options(native, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
  c->ctx.use_certificate_chain(net::buffer(chainPEM.data(), chainPEM.size()), ec);
  if (ec) return std::unexpected(base::Errorf("tls: the certificate: {}", ec.message()));
  c->ctx.use_private_key(net::buffer(keyPEM.data(), keyPEM.size()), ssl::context::pem, ec);
  if (ec) return std::unexpected(base::Errorf("tls: the key: {}", ec.message()));
  if (SSL_CTX_check_private_key(native) != 1) {
    return std::unexpected(base::NewError("tls: the key is not the certificate's"));
  }
  return std::shared_ptr<const TLSConfig>(std::move(c));
}

namespace detail {
namespace {

// The executor Asio's SSL stream wants of its lowest layer; only its
// asynchronous operations would use it, and none are called.
net::io_context& IdleContext() {
  static net::io_context* ctx = new net::io_context();
  return *ctx;
}

// The socket as the SSL stream reads and writes it: the connection stream's
// raw operations.
class Raw {
 public:
  using lowest_layer_type = Raw;
  using executor_type = net::io_context::executor_type;

  explicit Raw(ConnStream& s) : s_(s) {}
  Raw& lowest_layer() { return *this; }
  const Raw& lowest_layer() const { return *this; }
  executor_type get_executor() { return IdleContext().get_executor(); }

  template <class MutableBuffers>
  size_t read_some(const MutableBuffers& buffers, boost::system::error_code& ec) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::mutable_buffer b = *it;
      if (b.size() == 0) continue;
      return s_.RawRead(std::span<std::byte>(static_cast<std::byte*>(b.data()), b.size()), ec);
    }
    ec = {};
    return 0;
  }
  template <class ConstBuffers>
  size_t write_some(const ConstBuffers& buffers, boost::system::error_code& ec) {
    for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
      net::const_buffer b = *it;
      if (b.size() == 0) continue;
      return s_.RawWrite(std::span<const std::byte>(static_cast<const std::byte*>(b.data()), b.size()), ec);
    }
    ec = {};
    return 0;
  }

 private:
  ConnStream& s_;
};

class TLSLayer final : public Layer {
 public:
  TLSLayer(const TLSConfig& c, ConnStream& s) : raw_(s), stream_(raw_, c.ctx) {}

  boost::system::error_code Handshake() {
    boost::system::error_code ec;
    stream_.handshake(ssl::stream_base::server, ec);
    return ec;
  }

  size_t ReadSome(std::span<std::byte> buf, boost::beast::error_code& ec) override {
    size_t n = stream_.read_some(net::mutable_buffer(buf.data(), buf.size()), ec);
    // A peer that closes without saying so first ends the stream the same
    // as one that does: the answers it wanted have been written whole.
    if (ec == ssl::error::stream_truncated) ec = net::error::eof;
    return n;
  }
  size_t WriteSome(std::span<const std::byte> buf, boost::beast::error_code& ec) override {
    return stream_.write_some(net::const_buffer(buf.data(), buf.size()), ec);
  }

 private:
  Raw raw_;
  ssl::stream<Raw&> stream_;
};

}  // namespace

base::Result<std::unique_ptr<Layer>> ServerHandshake(const TLSConfig& c, ConnStream& s) {
  auto layer = std::make_unique<TLSLayer>(c, s);
  if (boost::system::error_code ec = layer->Handshake()) {
    if (base::Error last = s.LastError()) return std::unexpected(base::Wrap(last, "tls: handshake"));
    return std::unexpected(base::Errorf("tls: handshake: {}", ec.message()));
  }
  return std::unique_ptr<Layer>(std::move(layer));
}

}  // namespace detail
}  // namespace tovanel::httpd
