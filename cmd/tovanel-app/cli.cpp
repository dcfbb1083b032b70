#include "cmd/tovanel-app/cli.h"

#include <ostream>

#include "internal/appcore/build.h"
#include "internal/base/flags.h"

namespace tovanel::appcmd {

int Main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  base::FlagSet fs("tovanel-app");
  bool version = false;
  fs.Switch("version", &version, "print the app's version and build, then end");
  if (fs.Parse(args, err) != base::FlagSet::kOK) return 2;
  if (version) {
    out << appcore::Build::Line(appcore::Build::MainInfo()) << "\n";
    return 0;
  }
  return 0;
}

}  // namespace tovanel::appcmd
