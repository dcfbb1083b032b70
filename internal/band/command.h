#pragma once
// The engine's `band` subcommand: draft a band file from the console
// through a running engine's admin API, check a band file, print its stage
// plot, and write a folder of paperwork. Runs and returns; starts nothing.
//
//   tovanel-engine band check band.yaml
//   tovanel-engine band plot band.yaml -o plot.png
//   tovanel-engine band export -proxy http://127.0.0.1:8089 -user admin -password - < secret

#include <iosfwd>
#include <string>
#include <vector>

namespace tovanel::band {

// The arguments after "band". Exit codes: 2 with the usage for no or an
// unknown subcommand; 1 with "tovanel-engine band: <error>" when the
// subcommand fails (a bad flag with the parser's reason and the flags); 0
// when it succeeds or its usage was asked for (on out). in is read only
// by `export -password -`, which keeps the password out of the process list.
int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, std::istream& in);

}  // namespace tovanel::band
