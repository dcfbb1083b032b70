#pragma once
// A download's file name made from a name people typed.

#include <string>
#include <string_view>

namespace tovanel::stage::web {

// The name with / \ : * ? " < > | and control characters made "-", so it
// stays one file name on every system the sheet is saved on.
std::string SafeFileName(std::string_view name);

}  // namespace tovanel::stage::web
