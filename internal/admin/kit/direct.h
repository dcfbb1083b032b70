#pragma once
// The answer of a phone page's question whether the rig can be reached
// directly, shared by the pages handed to phones.

#include <functional>
#include <string>

#include "internal/httpd/httpd.h"

namespace tovanel::admin::kit {

// {near}, with lan (the rig's own address, from lan()) for a relayed phone
// near the rig, relay (from relay()) for a phone that came another way;
// no-store. Either answer "" for none.
void WriteDirect(httpd::ResponseWriter& w, const httpd::Request& r, const std::function<std::string()>& lan,
                 const std::function<std::string()>& relay);

}  // namespace tovanel::admin::kit
