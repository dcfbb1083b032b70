#pragma once
// `tovanel-engine config-defaults`: the Linux package's maintainer script
// hands a release's defaults to the engine's own configuration file, which
// the admin page writes and the package therefore never ships.

#include <iosfwd>
#include <string>
#include <vector>

namespace tovanel::settings {
struct DefaultsTaken;
}

namespace tovanel::cmd {

// `config-defaults -config FILE -defaults NEW [-previous OLD]`: the
// settings still at OLD's values follow NEW, the ones changed since stay
// (settings::Store::TakeDefaults); a missing OLD means the old defaults
// aren't known. Exit code 0 when the file holds them (or already did, or
// the person is told which to change by hand), 1 when they weren't taken
// (why on err; the file as it was), 2 for bad options; its usage, asked
// for, on out with 0. What changed is said on out (DefaultsWords).
int ConfigDefaults(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// What the maintainer script's person reads of it, each one line (wrapped
// here): the settings that follow the new defaults and where the old file
// is kept,
//   tovanel: 2 settings follow this release's defaults (proxy.name, ui.units); the old file is kept as
//   /etc/tovanel/backups/config.20270102-101500.123.yaml
// and the ones to change by hand, with their line and why,
//   tovanel: to follow this release's defaults, change by hand in /etc/tovanel/config.yaml: set console.host to
//   192.168.1.70 (line 12 is written in flow style, as {…} or […])
// Nothing when nothing changed (or the file was made).
std::string DefaultsWords(const settings::DefaultsTaken& taken, const std::string& config, const std::string& defaults);

}  // namespace tovanel::cmd
