/*
 * Brings a configuration file up to a release's new defaults and words the outcome for the person
 * upgrading. The new defaults and, where there are any, the previous ones are read whole into
 * memory, and the settings store then compares them with the file and edits it. What the store
 * took or had to leave comes back as one result, which DefaultsWords turns into at most two lines
 * on out. Failures go to err instead.
 */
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
  // An empty name is treated as a usage error with 2, unlike a named file that can't be read,
  // which gives 1.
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
    // A previous file that doesn't exist leaves old empty, the same as no -previous at all. Any
    // other read error stops here, before the store touches the configuration.
    if (!got && !base::IsNotExist(got.error())) {
      err << "tovanel-engine config-defaults: " << got.error().Message() << "\n";
      return 1;
    }
    if (got) old = std::move(*got);
  }
  settings::Store store;
  store.Path = configPath;
  auto taken = store.TakeDefaults(old, *next);
  if (!taken) {
    err << "tovanel-engine config-defaults: " << configPath << " keeps its settings without the new defaults of "
        << defaults << ": " << taken.error().Message() << "\n";
    return 1;
  }
  out << DefaultsWords(*taken, configPath, defaults);
  return 0;
}

std::string DefaultsWords(const settings::DefaultsTaken& taken, const std::string& config,
                          const std::string& defaults) {
  std::string out;
  auto list = [](const std::vector<std::string>& items, std::string_view between) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : std::string(between)) + item;
    return text;
  };
  // The two parts are independent: a file left wholly as it was can still have settings to change
  // by hand, and then just the second line is given.
  if (taken.Changed && !taken.Followed.empty()) {
    const size_t n = taken.Followed.size();
    out += "tovanel: " + std::to_string(n) + (n == 1 ? " setting follows" : " settings follow") +
           " this release's defaults (" + list(taken.Followed, ", ") + ")";
    // No backup is named when the store kept none, as when an untouched package file is replaced
    // whole.
    if (!taken.Backup.empty()) out += "; the old file is kept as " + taken.Backup;
    out += "\n";
  }
  if (!taken.ByHand.empty()) {
    using Kind = settings::DefaultsTaken::HandChange::Kind;
    std::vector<std::string> items;
    for (const auto& h : taken.ByHand) {
      std::string item;
      // A change without a value of its own points to the new defaults' file. So listeners reads
      // "set listeners as in next.yaml", while a port with a value reads "add console.native_port:
      // 2223".
      const std::string value = h.Value.empty() ? "as in " + defaults : h.Value;
      switch (h.Edit) {
        case Kind::kSet:
          item = "set " + h.Setting + (h.Value.empty() ? " " : " to ") + value;
          break;
        case Kind::kAdd:
          item = "add " + h.Setting + (h.Value.empty() ? " " : ": ") + value;
          break;
        case Kind::kRemove:
          item = "take out " + h.Setting;
          break;
      }
      item += " (" + (h.Line > 0 ? "line " + std::to_string(h.Line) : std::string("the file")) + " " + h.Why + ")";
      items.push_back(std::move(item));
    }
    out += "tovanel: to follow this release's defaults, change by hand in " + config + ": " + list(items, "; ") + "\n";
  }
  return out;
}

}  // namespace tovanel::cmd
