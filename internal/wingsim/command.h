#pragma once
// The `sim` subcommand of tovanel-engine: runs a simulated console on this
// computer until it is stopped.
//
//   tovanel-engine sim [-snapshot file.json.gz] [-listen 127.0.0.1:2223]
//                      [-discovery 127.0.0.1:2222] [-name N] [-model M]
//                      [-values file.json] [-aes50 B=S16,DL32 ...]
//                      [-stageconnect DN4816-O]
//   tovanel-engine sim capture -console 10.0.0.2 [-o file.json.gz] [-root /ch]
//                      [-hashes [-snapshot existing.json.gz]]
//
// Standard output carries the results ("virtual WING on 127.0.0.1:2223
// (WING,...)" and the tree's summary; what a capture saved); standard error
// carries progress, usage and errors. Exit codes: 0 after a stop or a saved
// capture, 1 when a snapshot cannot be loaded, captured or saved or the OSC
// listener cannot open, 2 for flags that do not parse and for values and
// devices that are refused.

#include <iosfwd>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/log.h"
#include "internal/osc/osc.h"

namespace tovanel::wingsim {

// Runs the subcommand with the arguments after "sim". Returns once stop is
// requested (run mode), when a capture ends (stop cancels it) or at once on
// an error; the result is the process's exit code. The simulator's own
// warnings (a meter socket that fails) go to log; none drops them.
int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::stop_token stop,
               std::shared_ptr<base::Logger> log = nullptr);

// The identity text with its third field (the console's name) replaced;
// one with fewer than three fields comes back unchanged.
std::string Renamed(const std::string& identity, const std::string& name);
// The identity text with its fourth field (the model) replaced.
std::string Remodeled(const std::string& identity, const std::string& model);

// Reads a file of paths and values: {"values": {"/ch/1/name": "Kick"}} or a
// plain map of path to value. Texts, numbers (as doubles), true and false
// keep their kind; null reaches the simulator as nil, which it refuses
// wherever a number is due; a list or an object is refused with its path.
base::Result<std::map<std::string, osc::Value>> ReadValues(const std::string& file);

}  // namespace tovanel::wingsim
