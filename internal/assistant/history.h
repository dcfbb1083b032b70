#pragma once
// What happened on the console: the change log folded per parameter, named
// snapshots of every cached value, and the differences between two
// snapshots or a snapshot and the console now. The operations are methods
// of the change service (service.h); these are their records.
//
//   auto since = assistant::ParseSince(*cache, "30m", clock.Now());   // or 1234, or an RFC 3339 time
//   auto r = svc.Changes(*since, "/ch/5", "desk", 0);                 // one entry per parameter
//   svc.TakeSnapshot("before-show", "Friday");                        // snapshots/before-show.json
//   auto d = svc.Diff("before-show", "", "/ch", 0);                   // against the console now
//
// Snapshot files are JSON objects {name, time, note, values}, values keyed
// by path in byte order, each {v, d}; a value JSON cannot hold as a number
// (NaN, an infinity) is written as the text the state pages show for it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/time.h"
#include "internal/osc/osc.h"

namespace tovanel::state {
class Cache;
}

namespace tovanel::assistant {

// One parameter in a list of changes or differences.
struct ParamChange {
  std::string Path{};           // path
  std::string Label{};          // label, left out when empty
  std::string Words{};          // words, left out when empty (changes only)
  osc::Value Before{nullptr};   // before
  std::string BeforeDisplay{};  // before_display, left out when empty
  osc::Value After{nullptr};    // after
  std::string AfterDisplay{};   // after_display, left out when empty
  int Steps = 0;                // steps, left out when 0 (changes only)
  base::Time Time{};            // time, left out when zero (changes only)
  std::string Source{};         // source, left out when empty: "desk", "assistant" or users, joined by ", "
};

// What Service::Changes answers.
struct ChangesResult {
  int64_t Since = 0;                  // since
  int64_t Latest = 0;                 // latest: pass it as since next time
  std::vector<ParamChange> Changes{};  // changes, [] when none
  int Reverted = 0;                   // reverted, left out when 0
  int More = 0;                       // more, left out when 0
  std::string Note{};                 // note, left out when empty
};

// What Service::Diff answers.
struct DiffResult {
  std::string From{};                  // from: "name (time)"
  std::string To{};                    // to: "name (time)" or "now"
  std::vector<ParamChange> Changes{};  // changes, [] when none
  int Added = 0;                       // added, left out when 0
  int Removed = 0;                     // removed, left out when 0
  int More = 0;                        // more, left out when 0
};

// One saved value: as the cache holds it, and the console's display text.
struct SnapshotValue {
  osc::Value V{nullptr};  // v
  std::string D{};        // d, left out when empty
};

struct Snapshot {
  std::string Name{};
  base::Time Time{};
  std::string Note{};
  std::map<std::string, SnapshotValue, std::less<>> Values{};
};

// One snapshot in a list.
struct SnapshotInfo {
  std::string Name{};  // name
  base::Time Time{};   // time
  std::string Note{};  // note, left out when empty
  int Values = 0;      // values: how many paths it holds

  friend bool operator==(const SnapshotInfo&, const SnapshotInfo&) = default;
};

// The change sequence a "since" text stands for: "" (everything kept), a
// number (an earlier answer's latest), a duration back from now ("30m",
// "1h30m", "-30m"), or an RFC 3339 time.
base::Result<int64_t> ParseSince(const state::Cache& cache, std::string_view text, base::Time now);

void to_json(base::Json& j, const ParamChange& c);
void to_json(base::Json& j, const ChangesResult& r);
void to_json(base::Json& j, const DiffResult& r);
void to_json(base::Json& j, const SnapshotInfo& s);

// The snapshot file's text, and the snapshot read from one.
std::string EncodeSnapshot(const Snapshot& s);
base::Result<Snapshot> DecodeSnapshot(std::string_view text);

}  // namespace tovanel::assistant
