#pragma once
// tovanel-engine cloudmock: a local stand-in for the cloud service, so an
// engine whose cloud.url points here links up as it would to the real one
// and phones reach it through the mock's public address.

#include <iosfwd>
#include <stop_token>
#include <string>
#include <vector>

namespace tovanel::cmd {

// Serves the mock until stop; 2 for bad flags, 1 when the data folder
// can't be made or serving fails, 0 after the stop or its usage asked for
// (on out).
int CloudMock(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::stop_token stop);

// The address phones use: the -public flag, else http:// and the listen
// address, "localhost" in front of one that begins with ":".
std::string MockPublicURL(const std::string& listen, const std::string& public_url);

}  // namespace tovanel::cmd
