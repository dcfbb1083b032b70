#pragma once
// A backup compared with the console as the state cache holds it now,
// setting by setting, and the value each differing setting goes back as.
// It asks nothing of the console: the cache answers for it, so a page can
// show the differences while a show is running.
//
//   auto cmp = console::Differences(backups.get(), cache.get(), id, svc->Labeler());
//   for (const console::Difference& d : cmp->Differences) {
//     changes.push_back({.Path = d.Path, .Value = console::RestoreValue(d.Backup, &d.Now)});
//   }

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/osc/osc.h"

namespace tovanel::state {
class Cache;
}

namespace tovanel::console {

class Backups;

// One setting that differs from the backup.
struct Difference {
  std::string Path;
  std::string Strip;
  std::string Label;
  std::variant<double, std::string> Backup;
  osc::Value Now{nullptr};  // the current value
  std::string NowDisplay;   // its display text, "" when none
};
// {"path", "strip", "label", "backup", "now"}: now is the display text when
// the console gave one.
void to_json(base::Json& j, const Difference& d);

struct Comparison {
  std::string Name;  // the backup's
  std::vector<Difference> Differences;  // in path order
  size_t Compared = 0;
};

// The names a setting is shown with (the change lines' labels); none leaves
// Label empty.
using Labeler = std::function<std::string(std::string_view path)>;

// Backup id compared with the cache now. Only settings the cache holds are
// compared; the console's status entries (a "/$" in the path) are not
// settings. Failures: "console backups need the assistant (on by default)"
// without a store, "comparing needs the state cache (on by default)"
// without a cache, and the store's own of Load.
base::Result<Comparison> Differences(Backups* store, const state::Cache* now, std::string_view id,
                                     const Labeler& label = {});

// The strip a path belongs to: /ch/12/eq/1g → /ch/12, /io/in/LCL/8/name →
// /io/in/LCL/8, /main/1 → /main.
std::string StripOf(std::string_view path);
// Path order with numbers as numbers: /ch/2/fdr before /ch/10/fdr, /ch/1
// before /ch/1/fdr.
bool PathLess(std::string_view a, std::string_view b);
// A stored setting as the console takes it back: a number where the console
// holds a number, else the stored number, else the stored text.
osc::Value RestoreValue(const std::variant<double, std::string>& stored, const osc::Value* current);

}  // namespace tovanel::console
