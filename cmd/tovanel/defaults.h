#pragma once
// `tovanel-engine config-defaults`: the Linux package's maintainer script
// hands a release's defaults to the engine's own configuration file, which
// the admin page writes and the package therefore never ships.

#include <iosfwd>
#include <string>
#include <vector>

namespace tovanel::cmd {

// `config-defaults -config FILE -defaults NEW [-previous OLD]`: the
// settings still at OLD's values follow NEW, the ones changed since stay
// (settings::Store::TakeDefaults); a missing OLD means the old defaults
// aren't known. Exit code 0 when the file holds them (or already did), 1
// when they weren't taken (why on err; the file as it was), 2 for bad
// options; its usage, asked for, on out with 0.
int ConfigDefaults(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace tovanel::cmd
