// A backup file from disk: reading it never aborts, and a listing agrees with
// a full load on every file the full load accepts (same sections and
// settings, same name and console), and what loads writes back the same.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "internal/console/backup.h"
#include "internal/console/backup_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tovanel::console;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Backup header;
  int64_t sections = 0, settings = 0;
  const bool listed = !DecodeSummary(text, header, sections, settings);
  auto full = Backup::FromJSON(text);
  if (!full) return 0;
  if (!listed || sections != static_cast<int64_t>(full->Nodes.size()) ||
      settings != static_cast<int64_t>(full->Settings()) || header.Name != full->Name ||
      header.Console != full->Console) {
    std::fprintf(stderr, "listing disagrees with loading\n");
    std::abort();
  }
  auto again = Backup::FromJSON(full->ToJSON());
  if (!again || again->ToJSON() != full->ToJSON()) {
    std::fprintf(stderr, "a loaded backup doesn't write back the same\n");
    std::abort();
  }
  return 0;
}
