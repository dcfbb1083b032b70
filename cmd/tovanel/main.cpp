// tovanel-engine: the engine's entry point.
#include <cstdio>
#include <cstring>
#include <string>

#include "tovanel_version.h"

namespace {

// "0.4.8", or "0.4.8 (0123456, 2026-01-31)" when the build knows its commit.
std::string VersionText() {
  std::string v = tovanel::build::kVersion;
  std::string commit = tovanel::build::kCommit;
  if (commit.empty()) return v;
  std::string date = tovanel::build::kDate;
  v += " (" + commit.substr(0, 7);
  if (!date.empty()) v += ", " + date.substr(0, 10);
  return v + ")";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-version") == 0 || std::strcmp(argv[i], "--version") == 0) {
      std::printf("tovanel %s\n", VersionText().c_str());
      return 0;
    }
  }
  std::fprintf(stderr, "usage: tovanel-engine -version\n");
  return 2;
}
