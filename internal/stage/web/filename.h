#pragma once
// The cable sheets' file name.

#include <string>
#include <string_view>

namespace tovanel::stage::web {

// A cable sheet's file name: the band's or the room's name made safe
// (admin::kit::SafeFileName), then " cables.pdf"; "cables.pdf" without a
// name.
std::string CablesFileName(std::string_view name);

}  // namespace tovanel::stage::web
