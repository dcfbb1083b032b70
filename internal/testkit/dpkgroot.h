#pragma once
// A throwaway root with a package database of its own, into which the real
// dpkg installs packages the test builds (dpkg --root, never this machine's
// own packages), so that dpkg-query --root reads them as it reads the
// system's.
//
//   testkit::DpkgRoot root(Path("root"), Path("build"));
//   ASSERT_FALSE(root.Install("tovanel", "1.0", {{"lib/systemd/system/tovanel.service", "[Service]\n"}}));
//   // dpkg-query --root=<root> -S /lib/systemd/system/tovanel.service: "tovanel: /lib/..."

#include <string>
#include <utility>
#include <vector>

#include "internal/base/error.h"

namespace tovanel::testkit {

class DpkgRoot {
 public:
  // Makes the root's empty database; packages are built in work.
  DpkgRoot(std::string root, std::string work);

  const std::string& Root() const { return root_; }
  // Builds the package (files: paths under the root and their contents)
  // and installs it into the root. The error holds what dpkg said.
  base::Error Install(const std::string& name, const std::string& version,
                      const std::vector<std::pair<std::string, std::string>>& files) const;
  // The first of dpkg, dpkg-deb and dpkg-query not on the PATH; "" when all are.
  static std::string Missing();

 private:
  std::string root_, work_;
};

}  // namespace tovanel::testkit
