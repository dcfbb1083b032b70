#pragma once
// The desktop app's command line: `tovanel-app -version` prints the build's
// line (the one the status menu ends with) and ends; `tovanel-app` alone
// supervises the engine (see internal/appengine/engine.h) and logs each
// change of its state until SIGINT or SIGTERM stops both; `tovanel-app
// detect FILE` runs the feedback detector on a recording and prints its
// findings, one JSON object a line (-sensitivity, -watch, -ch).

#include <iosfwd>
#include <string>
#include <vector>

namespace tovanel::appcmd {

// Runs the app with its arguments (without the program's name); the exit code.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tovanel::appcmd
