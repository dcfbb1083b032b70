#pragma once
// A download's file name made from a name people typed, and the cable
// sheets' own.

#include <string>
#include <string_view>

namespace tovanel::stage::web {

// The name with / \ : * ? " < > | and control characters made "-", so it
// stays one file name on every system the sheet is saved on.
std::string SafeFileName(std::string_view name);
// A cable sheet's file name: the band's or the room's name made safe, then
// " cables.pdf"; "cables.pdf" without a name.
std::string CablesFileName(std::string_view name);

}  // namespace tovanel::stage::web
