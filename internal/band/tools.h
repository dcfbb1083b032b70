#pragma once
// The band file's two tools for AI clients on the MCP tool server at /mcp:
// "export_band" drafts a band file from the console and answers it as YAML;
// "stage_plot" checks a band file and answers its stage plot as a PNG with
// a one-line summary. Both only read.
//
//   registrars.push_back(band::ToolRegistrar(service, log));   // export_band, then stage_plot
//
// The tools themselves, with their schemas as JSON values, are
// tools_internal.h's: the composition root needs only the registrar.

#include <memory>

#include "internal/assistant/tools.h"

namespace tovanel::base {
class Logger;
}

namespace tovanel::band {

// Adds "export_band", then "stage_plot", to the server. The service gives
// the console's read model for each export and must outlive the server; a
// tool the server refuses is left out with a warning in log.
assistant::Registrar ToolRegistrar(std::shared_ptr<const assistant::Service> service, std::shared_ptr<base::Logger> log);

}  // namespace tovanel::band
