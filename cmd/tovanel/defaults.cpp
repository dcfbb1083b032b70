#include "cmd/tovanel/defaults.h"

#include <ostream>

#include "internal/base/files.h"
#include "internal/base/flags.h"
#include "internal/settings/settings.h"

namespace tovanel::cmd {

int ConfigDefaults(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  base::FlagSet fs("tovanel-engine config-defaults");
  fs.Describe(
      "Gives a configuration file a release's new defaults: a setting still at the previous defaults' value\n"
      "follows the new one, a setting changed since (by hand or on the Settings page) stays. The Debian package\n"
      "runs it at each install and upgrade.");
  std::string configPath = "config.yaml", defaults, previous;
  fs.Text("config", &configPath, "the engine's configuration file, which its admin page writes");
  fs.Text("defaults", &defaults, "the configuration a release installs as its defaults");
  fs.Text("previous", &previous, "the defaults this install took last (missing: not known)");
  if (auto parsed = fs.Parse(args, err, &out); parsed != base::FlagSet::kOK) return base::FlagSet::ExitCode(parsed);
  if (defaults.empty()) {
    err << "tovanel-engine config-defaults: -defaults names no file: give the release's defaults\n\n";
    fs.Usage(err);
    return 2;
  }
  auto next = base::ReadFile(defaults);
  if (!next) {
    err << "tovanel-engine config-defaults: " << next.error().Message() << "\n";
    return 1;
  }
  std::string old;
  if (!previous.empty()) {
    auto got = base::ReadFile(previous);
    if (!got && !base::IsNotExist(got.error())) {
      err << "tovanel-engine config-defaults: " << got.error().Message() << "\n";
      return 1;
    }
    if (got) old = std::move(*got);
  }
  settings::Store store;
  store.Path = configPath;
  if (auto taken = store.TakeDefaults(old, *next); !taken) {
    err << "tovanel-engine config-defaults: " << configPath << " keeps its settings without the new defaults of " << defaults << ": "
        << taken.error().Message() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tovanel::cmd
