#pragma once
// A console backup: the console's settings node by node, in the console's
// own node-dump text, with where they came from and the setup bundle that
// travels with them.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace tovanel::console {

// One AES50 port's device chain.
struct SourceChain {
  std::string Port{};                // `port`: "A", "B" or "C"
  std::vector<std::string> Boxes{};  // `boxes`: device models in chain order
  friend bool operator==(const SourceChain&, const SourceChain&) = default;
};

// The console a backup came from. Every key is left out when empty.
struct Source {
  std::string Name{};                  // `name`
  std::string Serial{};                // `serial`
  std::string Model{};                 // `model`
  std::string Hardware{};              // `hardware`
  std::string Firmware{};              // `firmware`
  std::string IP{};                    // `ip`
  std::vector<std::string> Devices{};  // `devices`: what is plugged in, in words
  std::string VirtualOf{};             // `virtual_of`
  std::vector<SourceChain> AES50{};    // `aes50`
  std::string StageConnect{};          // `stageconnect`
  friend bool operator==(const Source&, const Source&) = default;
};

// One node dump.
struct Dump {
  std::string Path{};  // `path`, beginning with "/"
  std::string Bulk{};  // `bulk`, the node-dump text
  friend bool operator==(const Dump&, const Dump&) = default;
};

struct Backup {
  std::string Name{};                       // `name`
  base::Time Time{};                        // `time`, local, RFC 3339 with fraction
  std::string Console{};                    // `console`: name, blank, serial; left out when empty
  std::optional<console::Source> Source{};  // `source`, left out when none
  std::vector<Dump> Nodes{};                // `nodes`
  std::vector<std::string> Skipped{};       // `skipped`, left out when empty
  std::string Setup{};                      // `setup`: embedded JSON text, left out when empty

  // Every value by its full OSC path (a later duplicate wins): numbers as
  // 64-bit floats, everything else as text.
  std::map<std::string, std::variant<double, std::string>> Values() const;
  // The number of values, summed over every dump (duplicates counted).
  size_t Settings() const;

  // The compact JSON text, keys in record order.
  std::string ToJSON() const;
  static base::Result<Backup> FromJSON(std::string_view json);

  friend bool operator==(const Backup&, const Backup&) = default;
};

// The outcome of writing a backup back.
struct RestoreResult {
  size_t Written = 0;                 // `written`: dumps the console acknowledged
  std::vector<std::string> Failed{};  // `failed`: "path: reason", in backup order
  friend bool operator==(const RestoreResult&, const RestoreResult&) = default;
};

// The error of a restore in which some dumps were not written; the result
// beside it lists them.
struct IncompleteRestoreError {
  size_t Failed = 0;
  size_t Total = 0;
  std::string Message() const;
};

// The top-level nodes a backup never holds (besides every name beginning
// with "$"): system settings, monitoring, the surface, cards, player and
// recorder, status values.
bool SkippedTopLevel(std::string_view name);

}  // namespace tovanel::console
