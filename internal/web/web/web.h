#pragma once
// The Browser console page's one route: where the browser console answers
// and the fingerprint of its certificate, which people compare with what
// their browser shows before they trust it (GET /api/browserconsole).
//
//   routes.push_back(web::web::Register({.Reach = reach}));
//
// The engine knows both once it has made or loaded the certificate; the
// composition root hands them in. No reach: the browser console is off.

#include <optional>
#include <string>
#include <vector>

#include "internal/admin/kit/routes.h"

namespace tovanel::web::web {

struct Reach {
  std::vector<std::string> Addresses{};  // "https://host:port/", the names its certificate covers
  std::string SHA256{};                  // 64 lower-case hex digits; empty without TLS
  std::string Cert{};                    // the certificate file as configured (web.cert)
};

struct Context {
  std::optional<web::Reach> Reach{};
};

// GET /api/browserconsole: {on, addresses, sha256, cert}; the addresses,
// fingerprint and file only when it is on.
admin::kit::RouteGroup Register(Context c);

}  // namespace tovanel::web::web
