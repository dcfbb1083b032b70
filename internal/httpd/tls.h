#pragma once
// TLS for the HTTP server: one certificate chain with its key, TLS 1.2 at
// least, HTTP/1.1 only (no protocol is offered in the handshake).
//
//   auto tls = httpd::NewTLS(cert.CertPEM, cert.KeyPEM);
//   if (!tls) return tls.error();
//   httpd::Server srv{.Handler = h};
//   srv.TLS = *tls;
//
// Every limit of the server holds over TLS too: the handshake must end
// within HeaderTimeout, and reads and writes underneath keep the request,
// idle and stall limits and the per-client budget.

#include <memory>
#include <string_view>

#include "internal/base/error.h"

namespace tovanel::httpd {

class TLSConfig;

// Settings for a TLS server from PEM text: the chain (leaf first) and its
// unencrypted private key. Errors: a chain or key that does not read, a key
// that is not the leaf's.
base::Result<std::shared_ptr<const TLSConfig>> NewTLS(std::string_view chainPEM, std::string_view keyPEM);

}  // namespace tovanel::httpd
