#pragma once
// The MCP tools through which AI clients find, read, check, explain and
// change the console: fourteen tools over the read model, the state cache,
// the change service and its journal, served at /mcp.
//
//   auto srv = assistant::NewServer(svc);                 // the tool table
//   httpd::Handler h = assistant::Handler(svc, {band_tools, macro_tools});
//
// Every tool is a thin adapter: what it changes goes through the change
// service as an ordinary journal entry, what it reads comes from the model
// the service builds for the call. The server keeps no state of its own.
// Other packages add their tools through registrars, called in the order
// given before the handler is returned.

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/httpd/httpd.h"
#include "internal/mcp/mcp.h"

namespace tovanel::assistant {

struct Service;

// The server's instructions to its clients: thirteen lines, no line feed
// after the last.
extern const std::string_view kInstructions;

// Adds tools to the server.
using Registrar = std::function<void(mcp::Server&)>;

// A server with the engine's identity, the instructions and the fourteen
// tools, each holding the service.
std::unique_ptr<mcp::Server> NewServer(std::shared_ptr<const Service> svc);

// What a tool that answers from the console's values says until the first
// full read of it is done (and again while the console is read after an
// outage, or when another console answers): "Still reading the console
// (42%): try again in a moment". No error once it is read, or without a
// cache. Registrars' tools that read the console ask it first too.
base::Error StillReading(const Service& svc);

// The server with the registrars' tools added, as the handler of /mcp.
httpd::Handler Handler(std::shared_ptr<const Service> svc, const std::vector<Registrar>& registrars);

}  // namespace tovanel::assistant
