#pragma once
// A name fit for a downloaded file.

#include <string>
#include <string_view>

namespace tovanel::stage::web {

// / \ : * ? " < > | and control characters become "-"; nothing else changes.
std::string SafeFileName(std::string_view name);

}  // namespace tovanel::stage::web
