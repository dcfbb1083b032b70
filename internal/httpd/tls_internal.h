#pragma once
// The server's side of a TLS connection, for server.cpp and tls.cpp only.

#include <memory>

#include "internal/base/error.h"
#include "internal/httpd/conn.h"

namespace tovanel::httpd {
class TLSConfig;
}

namespace tovanel::httpd::detail {

// Runs the server's handshake over s (under its stop and deadline) and gives
// the layer that reads and writes through it from then on.
base::Result<std::unique_ptr<Layer>> ServerHandshake(const TLSConfig& c, ConnStream& s);

}  // namespace tovanel::httpd::detail
