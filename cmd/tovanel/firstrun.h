#pragma once
// The first-run commands of the app's welcome window: `find` lists the
// consoles that answer discovery on the local network as JSON, `init` writes
// a first configuration for the console the person picked.

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/discovery/discovery.h"

namespace tovanel::cmd {

// One console as `find` lists it.
struct FoundConsole {
  std::string Name{};      // name
  std::string IP{};        // ip
  std::string Model{};     // model
  std::string Hardware{};  // hardware
  std::string Firmware{};  // firmware
};

void to_json(base::Json& j, const FoundConsole& c);

// The listing of one discovery answer; a console that does not tell its
// address is listed with the address its answer came from.
FoundConsole ConsoleOf(const discovery::Found& f);

// Scans for consoles for this long.
using ScanFunc = std::function<base::Result<std::vector<discovery::Found>>(base::Duration timeout)>;

// `tovanel-engine find [-timeout 2s]`: exit 0 after a scan (also with no
// answers, "[]") or its usage asked for, 1 when the scan can't run, 2 for
// bad options. scan: the
// discovery scan on port 2222 when empty.
int Find(const std::vector<std::string>& args, std::ostream& out, std::ostream& err, const ScanFunc& scan = {});

// `tovanel-engine init -console ip [-config path] [-name N] [-force]`: exit 0
// when written (or its usage asked for, on out), 1 when refused or not
// written, 2 for bad options.
int InitConfig(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The work of init.
base::Error WriteFirstRun(const std::string& path, std::string_view console, std::string_view name, bool force);

// The name init writes: trimmed, or "Tovanel" when that is empty, longer than
// 16 bytes, or holds a backslash, a double quote or a line feed.
std::string FirstRunName(std::string_view name);

}  // namespace tovanel::cmd
