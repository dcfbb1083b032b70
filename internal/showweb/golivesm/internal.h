#pragma once
// What the link and the triggers share (this folder's files only).

#include <string>
#include <string_view>

#include "internal/showweb/golivesm/golivesm.h"

namespace tovanel::showweb::golivesm {

// The current edition's id: Go Live's, else the stage service's, else the
// settings'.
std::string Edition(const Context& c);
// "show" in the standard edition (or none), else "service".
std::string_view PlanWord(const Context& c);

}  // namespace tovanel::showweb::golivesm
