#include "internal/httpd/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>

#include "internal/httpd/tls_internal.h"

namespace tovanel::httpd {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;

namespace detail {
namespace {
// The BIO method of the connections' TLS (TLSLayer below), made once for
// the settings: OpenSSL hands out only a few types of BIO of one's own.
std::shared_ptr<BIO_METHOD> ConnectionMethod();
}  // namespace
}  // namespace detail

class TLSConfig {
 public:
  // SSL_CTX is safe to share between connections once set up; Boost hands
  // it out only from a non-const context.
  mutable ssl::context ctx{ssl::context::tls_server};
  // Kept by every connection's BIO while it lives.
  std::shared_ptr<BIO_METHOD> bio;
};

base::Result<std::shared_ptr<const TLSConfig>> NewTLS(std::string_view chainPEM, std::string_view keyPEM) {
  auto c = std::make_shared<TLSConfig>();
  c->bio = detail::ConnectionMethod();
  if (!c->bio) return std::unexpected(base::NewError("tls: no BIO method for the connections"));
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

// The connection's TLS on OpenSSL itself, its records read from and written
// to the socket by the connection stream's raw operations through a BIO of
// the layer's own: a record goes from the socket into OpenSSL's buffer and
// from there onto the socket, with no pair of memory BIOs (and their
// copies) between, and one call into OpenSSL for each read or write. The
// socket's failures (a timeout, the stop, the peer gone) never reach
// OpenSSL as such: it is told to try again, and the operation gives the
// socket's error, so a read that finds nothing leaves the session as it
// was.
class TLSLayer final : public Layer {
 public:
  explicit TLSLayer(ConnStream& s) : s_(s) {}
  ~TLSLayer() override {
    if (ssl_ != nullptr) SSL_free(ssl_);  // and its BIO, before the method goes
  }
  TLSLayer(const TLSLayer&) = delete;
  TLSLayer& operator=(const TLSLayer&) = delete;

  boost::system::error_code Handshake(const TLSConfig& c) {
    method_ = c.bio;
    ssl_ = SSL_new(c.ctx.native_handle());
    if (ssl_ == nullptr) return Failed();
    BIO* bio = BIO_new(method_.get());
    if (bio == nullptr) return Failed();
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);
    // As the SSL stream of Asio had it: writes may end early and their
    // buffer move, and an idle connection gives its buffers back.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
    // A record is taken off the socket in one read, not its header first.
    SSL_set_read_ahead(ssl_, 1);
    SSL_set_accept_state(ssl_);
    boost::system::error_code ec;
    (void)Run([&] { return SSL_do_handshake(ssl_); }, ec);
    return ec;
  }

  size_t ReadSome(std::span<std::byte> buf, boost::beast::error_code& ec) override {
    size_t n = 0;
    if (!Run([&] { return SSL_read_ex(ssl_, buf.data(), buf.size(), &n); }, ec)) return 0;
    return n;
  }
  size_t WriteSome(std::span<const std::byte> buf, boost::beast::error_code& ec) override {
    size_t n = 0;
    if (!Run([&] { return SSL_write_ex(ssl_, buf.data(), buf.size(), &n); }, ec)) return 0;
    return n;
  }
  bool Holds() const override { return SSL_has_pending(ssl_) == 1; }

 private:
  // One call into OpenSSL: true when it did its work; else ec says why (the
  // socket's error first, then OpenSSL's own).
  template <class Op>
  bool Run(Op op, boost::system::error_code& ec) {
    raw_ = {};
    ERR_clear_error();
    const int r = op();
    if (r > 0) {
      ec = {};
      return true;
    }
    const int why = SSL_get_error(ssl_, r);
    if (raw_) {
      ec = raw_;
    } else if (why == SSL_ERROR_ZERO_RETURN) {
      ec = net::error::eof;  // the peer's close_notify
    } else if (why == SSL_ERROR_SSL) {
      const unsigned long e = ERR_get_error();
      // A peer that closes without saying so first ends the stream the same
      // as one that does: the answers it wanted have been written whole.
      ec = ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING
               ? boost::system::error_code(net::error::eof)
               : boost::system::error_code(static_cast<int>(e), net::error::get_ssl_category());
    } else {
      ec = net::error::connection_reset;
    }
    ERR_clear_error();
    return false;
  }
  boost::system::error_code Failed() {
    return {static_cast<int>(ERR_get_error()), net::error::get_ssl_category()};
  }

  friend std::shared_ptr<BIO_METHOD> ConnectionMethod();
  static TLSLayer& Of(BIO* b) { return *static_cast<TLSLayer*>(BIO_get_data(b)); }
  static int BioRead(BIO* b, char* data, size_t len, size_t* got) {
    TLSLayer& l = Of(b);
    BIO_clear_retry_flags(b);
    *got = l.s_.RawRead(std::span<std::byte>(reinterpret_cast<std::byte*>(data), len), l.raw_);
    if (!l.raw_) return 1;
    BIO_set_retry_read(b);
    return 0;
  }
  static int BioWrite(BIO* b, const char* data, size_t len, size_t* put) {
    TLSLayer& l = Of(b);
    BIO_clear_retry_flags(b);
    *put = l.s_.RawWrite(std::span<const std::byte>(reinterpret_cast<const std::byte*>(data), len), l.raw_);
    if (!l.raw_) return 1;
    BIO_set_retry_write(b);
    return 0;
  }
  // Writes go straight onto the socket: there is never anything to flush.
  static long BioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

  ConnStream& s_;
  std::shared_ptr<BIO_METHOD> method_;
  SSL* ssl_ = nullptr;
  boost::system::error_code raw_;  // the socket's error in the call under way
};

std::shared_ptr<BIO_METHOD> ConnectionMethod() {
  const int type = BIO_get_new_index();
  if (type < 0) return nullptr;
  std::shared_ptr<BIO_METHOD> m(BIO_meth_new(type | BIO_TYPE_SOURCE_SINK, "tovanel connection"), BIO_meth_free);
  if (!m || BIO_meth_set_read_ex(m.get(), &TLSLayer::BioRead) != 1 ||
      BIO_meth_set_write_ex(m.get(), &TLSLayer::BioWrite) != 1 || BIO_meth_set_ctrl(m.get(), &TLSLayer::BioCtrl) != 1) {
    return nullptr;
  }
  return m;
}

}  // namespace

base::Result<std::unique_ptr<Layer>> ServerHandshake(const TLSConfig& c, ConnStream& s) {
  auto layer = std::make_unique<TLSLayer>(s);
  if (boost::system::error_code ec = layer->Handshake(c)) {
    if (base::Error last = s.LastError()) return std::unexpected(base::Wrap(last, "tls: handshake"));
    return std::unexpected(base::Errorf("tls: handshake: {}", ec.message()));
  }
  return std::unique_ptr<Layer>(std::move(layer));
}

}  // namespace detail
}  // namespace tovanel::httpd
