#pragma once
// The engine's admin port, read out of its config.yaml without parsing the
// YAML: the app only needs the port after the last colon of admin.listen,
// written in flow form on the admin line or in block form below it.
//
//   ConfigFile::AdminPort("admin:\n  listen: 127.0.0.1:8089\n")   // 8089
//   ConfigFile::AdminPort("admin: {listen: \"[::1]:9000\"}")       // 9000
//   ConfigFile::AdminPort("")                                      // none
//
// The port is taken as written: no range check (70000 stays 70000), and the
// caller builds its loopback URL from it. Pure; any thread.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tovanel::appcore {

struct ConfigFile {
  static std::optional<int64_t> AdminPort(std::string_view text);
};

}  // namespace tovanel::appcore
