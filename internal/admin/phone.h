#pragma once
// Which routes a paired phone may call, on the web server's side; the
// console as a phone page shows it is the web kit's (kit/reach.h).
//
//   bool may = PhoneMay("operator", "POST", table.MarksFor("POST", "/api/show"));

#include <string_view>

#include "internal/httpd/marks.h"

namespace tovanel::admin {

// Whether a paired phone of the role may call a route with these marks:
// GET and POST only, to a route marked for the role (marks.h), never one
// that changes the settings or answers with a secret, never an unmarked one.
bool PhoneMay(std::string_view role, std::string_view method, httpd::Marks marks);

}  // namespace tovanel::admin
