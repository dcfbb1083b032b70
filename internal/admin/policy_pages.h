#pragma once
// The access-policy pages: the compiled policy as the operator sees it (GET
// /api/policy) and a dry run of one OSC message for a listener and a client
// address (POST /api/policy/test), decided exactly as the relay decides it.
// Neither changes anything, logs or sends anything.

#include <string_view>

#include "internal/base/error.h"
#include "internal/base/net.h"

namespace tovanel::admin {

// A client address with a port ("192.168.1.20:53211", "[::1]:9000") or
// without one; an IPv4 address written in IPv6 form comes back as IPv4. When
// neither form reads, the bare address's error.
base::Result<base::Endpoint> ParseClient(std::string_view text);

}  // namespace tovanel::admin
