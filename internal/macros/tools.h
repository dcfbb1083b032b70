#pragma once
// The macro tools for AI clients: list, run, GO, record, stop and save,
// reorder, each a thin call into the macro manager.
//
//   registrars.push_back(macros::Tools(core.Macros));   // nothing when macros are off

#include <memory>

#include "internal/assistant/tools.h"

namespace tovanel::macros {

class Manager;

// Adds the six macro tools to the server; with no manager it adds nothing.
assistant::Registrar Tools(std::shared_ptr<Manager> manager);

}  // namespace tovanel::macros
