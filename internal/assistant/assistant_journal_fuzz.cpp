// A journal file may be edited by hand or cut short by a full disk: reads
// arbitrary bytes as the journal file and asks it everything. Nothing may
// crash, hang on links that loop, or reach undefined behaviour; every entry
// it opens with must write a line that reads back to the same line.
//
// Input: the file's bytes.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "internal/assistant/journal.h"
#include "internal/base/files.h"

using namespace tovanel;

namespace {

const std::string& Folder() {
  static const std::string dir = "/tmp/tovanel-journal-fuzz-" + std::to_string(::getpid());
  return dir;
}

// The folder goes when the run ends, so runs do not pile up folders.
bool MakeFolder() {
  if (base::EnsureDir(Folder(), 0700)) return false;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(Folder(), ec);
  });
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool made = MakeFolder();
  if (!made) return 0;
  static const std::string path = Folder() + "/journal.jsonl";
  if (base::WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data), size), 0600)) return 0;

  auto j = assistant::OpenJournal(path);
  if (!j) return 0;
  for (const auto& e : (*j)->Entries(0)) {
    (void)(*j)->Kind(e);
    (void)(*j)->Origin(e);
    std::string line = assistant::EncodeEntry(e);
    auto back = assistant::DecodeEntry(line);
    if (!back || assistant::EncodeEntry(*back) != line) std::abort();
  }
  (void)(*j)->NextUndo();
  (void)(*j)->NextRedo();
  return 0;
}
