// The notes folder as the build embedded it (CMakeLists.txt makes the
// assembler table).
#include <cstdint>
#include <vector>

#include "internal/releases/releases.h"

extern "C" {
struct TovanelNoteFile {
  const char* Name;
  const char* Data;
  uint64_t Size;
};
extern const TovanelNoteFile kTovanelReleaseNotes[];
}

namespace tovanel::releases {

std::span<const File> Embedded() {
  static const std::vector<File> files = [] {
    std::vector<File> out;
    for (const TovanelNoteFile* f = kTovanelReleaseNotes; f->Name != nullptr; ++f) {
      out.push_back(File{f->Name, std::string_view(f->Data, f->Size)});
    }
    return out;
  }();
  return files;
}

base::Result<std::vector<Release>> Load() { return LoadFS(Embedded(), "notes"); }

}  // namespace tovanel::releases
