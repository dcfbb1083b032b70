#pragma once
// What the tool pages share (this package's .cpp files and tests only).

#include <string_view>

#include "internal/httpd/router.h"
#include "internal/toolsweb/toolsweb.h"

namespace tovanel::toolsweb::detail {

inline constexpr std::string_view kNeedsStage =
    "the stage view needs the state cache and the assistant (both on by default)";

// A handler of these pages, and its registration on the route table with
// its own copy of the pages.
using Handler = void (*)(const Pages&, const Web&, httpd::ResponseWriter&, httpd::Request&);
void On(httpd::Router& t, const Pages& pages, const Web& web, const char* pattern, Handler h);

}  // namespace tovanel::toolsweb::detail
