#pragma once
// Reading a backup file member by member (inside the console package).

#include <cstdint>
#include <functional>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::console {

struct Backup;
struct Source;

// The source record as backups and lists write it (empty keys left out).
base::Json SourceToJSON(const Source& s);

// Calls f with each member of the JSON object text: its key and the raw text
// of its value. Only the structure is checked here.
base::Error ForEachMember(std::string_view text,
                          const std::function<base::Error(std::string_view key, std::string_view value)>& f);

// Fills b from the backup file's text. keep_setup false steps over the setup
// bundle without checking or keeping it (what a listing needs).
base::Error DecodeBackup(std::string_view text, Backup& b, bool keep_setup);

// What a listing shows: every member but the dumps and the setup into
// header, and of the dumps only how many there are and how many settings
// they hold. Steps over the setup.
base::Error DecodeSummary(std::string_view text, Backup& header, int64_t& sections, int64_t& settings);

}  // namespace tovanel::console
