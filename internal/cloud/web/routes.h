#pragma once
// The registration's routes (register.cpp), which Register adds beside the
// connection test's.

#include "internal/cloud/web/web.h"

namespace tovanel::httpd {
class Router;
}

namespace tovanel::cloud::web {

void RegistrationRoutes(const Context& c, httpd::Router& t);

}  // namespace tovanel::cloud::web
