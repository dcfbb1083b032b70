// The notes folder as the build embedded it (CMakeLists.txt makes the
// assembler table).
#include <cstdint>
#include <vector>

#include "internal/releases/releases.h"

extern "C" {
struct tovanel_note_file {
  const char* name;
  const char* data;
  uint64_t size;
};
extern const tovanel_note_file tovanel_release_notes[];
}

namespace tovanel::releases {

std::span<const File> Embedded() {
  static const std::vector<File> files = [] {
    std::vector<File> out;
    for (const tovanel_note_file* f = tovanel_release_notes; f->name != nullptr; ++f) {
      out.push_back(File{f->name, std::string_view(f->data, f->size)});
    }
    return out;
  }();
  return files;
}

base::Result<std::vector<Release>> Load() { return LoadFS(Embedded(), "notes"); }

}  // namespace tovanel::releases
