#pragma once
// The credentials of a request's HTTP Basic login, for the pages that name
// who made a change as well as for the login check itself.

#include <optional>
#include <string>
#include <utility>

#include "internal/httpd/httpd.h"

namespace tovanel::admin {

// The user name and password of an HTTP Basic "Authorization" header.
std::optional<std::pair<std::string, std::string>> BasicAuth(const httpd::Request& r);

}  // namespace tovanel::admin
