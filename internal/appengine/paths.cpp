#include "internal/appengine/paths.h"

#include <sys/stat.h>

#include <cstdlib>

#include "internal/appcore/build.h"
#include "internal/appcore/configfile.h"
#include "internal/base/files.h"
#include "internal/base/text.h"

namespace tovanel::appengine {

Paths::Paths(std::string support, std::optional<std::string> bundle, std::optional<std::string> engine)
    : support_(std::move(support)), bundle_(std::move(bundle)), engine_(std::move(engine)) {}

const Paths& Paths::Default() {
  static const Paths* paths = [] {
    std::string support;
    const char* home = std::getenv("TOVANEL_HOME");
    if (home != nullptr && home[0] != '\0') {
      support = home;
    } else {
      const char* data = std::getenv("XDG_DATA_HOME");
      if (data != nullptr && data[0] == '/') {
        support = std::string(data) + "/Tovanel";
      } else {
        const char* user = std::getenv("HOME");
        support = std::string(user != nullptr ? user : "") + "/.local/share/Tovanel";
      }
    }
    return new Paths(std::move(support), appcore::Build::BundlePath());
  }();
  return *paths;
}

std::string Paths::Engine() const {
  if (engine_) return *engine_;
  const char* e = std::getenv("TOVANEL_ENGINE");
  if (e != nullptr && e[0] != '\0') return e;
  return bundle_.value_or(".") + "/Contents/MacOS/tovanel-engine";
}

int64_t Paths::Port() const {
  std::lock_guard lock(portMu_);
  std::string path = Config();
  std::optional<std::pair<int64_t, int64_t>> mtime;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) mtime = std::pair<int64_t, int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  if (portCache_ && portCache_->mtime == mtime) return portCache_->port;
  std::string text;
  if (auto bytes = base::ReadFile(path); bytes && base::ValidUTF8(*bytes)) text = std::move(*bytes);
  int64_t port = appcore::ConfigFile::AdminPort(text).value_or(kDefaultAdminPort);
  portCache_ = Cached{mtime, port};
  return port;
}

std::string Paths::AdminURL() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/"; }

}  // namespace tovanel::appengine
