#pragma once
// The engine's side of the cloud service, as far as phones reach the engine
// through it: which paths a relayed phone request may fetch without a login,
// and the links the relay is told to accept.
//
//   if (cloud::Allowed(r.Path)) ...                 // a phone page, its script or a font
//   std::vector<cloud::Link> links = pairings->Links();
//
// The admin server's public-path rule is this one list; nothing here knows
// the admin server.

#include <string_view>
#include <string>

#include "internal/base/json.h"
#include "internal/base/record.h"
#include "internal/base/time.h"

namespace tovanel::cloud {

// Whether a request relayed from a phone, or one on the phone-only listener,
// may fetch the path without a login: the scripts and style sheets the phone
// pages load, their fonts, and the mix-link and handoff pages with their own
// tokens ("/m/", "/api/me/", "/h/", "/api/h/").
bool Allowed(std::string_view path);

// The cloud service's API base for its relay link: the first "wss://"
// becomes "https://" and the first "ws://" "http://", trailing slashes go
// and then one trailing "/connect". Any other link, or none, gives "".
//
//   cloud::BaseOf("wss://cloud.example.org/connect")   // "https://cloud.example.org"
std::string BaseOf(std::string_view link);

// The service's public web origin for a relay link: BaseOf, or the built-in
// origin when the link gives none.
std::string Site(std::string_view link);

// A path that phones may open through the relay without a login, and until
// when (the zero time: no end).
struct Link {
  std::string Path{};   // `path`
  base::Time Expires{};  // `expires`, left out when zero

  bool operator==(const Link&) const = default;

  static constexpr auto Fields() {
    return base::Fields(base::Field("path", &Link::Path, "a path phones may open without a login"),
                        base::Field("expires", &Link::Expires, base::kOmitEmpty, "when it stops working"));
  }
};
void to_json(base::Json& j, const Link& v);
void from_json(const base::Json& j, Link& v);

}  // namespace tovanel::cloud
