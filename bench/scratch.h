#pragma once
// A scratch folder for one bench, under the system's temporary folder and
// removed with everything in it when the bench is done with it.
//
//   bench::Scratch tmp("eventplan-bench");
//   store.File = tmp.dir + "/events.json";

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tovanel::bench {

struct Scratch {
  std::string dir;
  explicit Scratch(const std::string& name) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror(tmpl.c_str());
      std::exit(1);
    }
    dir = tmpl;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& Dir() const { return dir; }
};

}  // namespace tovanel::bench
