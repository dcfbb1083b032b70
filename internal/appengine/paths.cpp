/*
 * Works out where the app's engine and files are. Default() settles the support folder once from
 * the environment, while Engine() and Port() answer afresh at each call. Engine() returns a fixed
 * path, variable or bundle path unchecked and tests files on disk only for the search folders.
 * Port() keeps its last answer with the configuration's modification time under portMu_, so
 * AdminURL(), which asks it each time, usually costs one stat.
 */
#include "internal/appengine/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "internal/appcore/build.h"
#include "internal/appcore/configfile.h"
#include "internal/base/files.h"
#include "internal/base/text.h"
#include "tovanel_version.h"

namespace tovanel::appengine {

namespace {

constexpr const char* kEngineName = "tovanel-engine";

std::string inFolder(const std::string& folder, const std::string& name) {
  return base::HasSuffix(folder, "/") ? folder + name : folder + "/" + name;
}

}  // namespace

Paths::Paths(std::string support, std::optional<std::string> bundle, std::optional<std::string> engine,
             EngineSearch search)
    : support_(std::move(support)),
      bundle_(std::move(bundle)),
      engine_(std::move(engine)),
      search_(std::move(search)) {}

const Paths& Paths::Default() {
  // Made with new and never deleted, so the reference stays valid for threads still running while
  // the process exits.
  static const Paths* paths = [] {
    std::string support;
    const char* home = std::getenv("TOVANEL_HOME");
    if (home != nullptr && home[0] != '\0') {
      support = home;
    } else {
      const char* data = std::getenv("XDG_DATA_HOME");
      // A relative value is passed over and the HOME folder used instead; TOVANEL_HOME above is
      // taken as written.
      if (data != nullptr && data[0] == '/') {
        support = std::string(data) + "/Tovanel";
      } else {
        const char* user = std::getenv("HOME");
        support = std::string(user != nullptr ? user : "") + "/.local/share/Tovanel";
      }
    }
    return new Paths(std::move(support), appcore::Build::BundlePath(), std::nullopt,
                     {.programFolder = appcore::Build::ProgramFolder(), .prefix = tovanel::build::kInstallPrefix});
  }();
  return *paths;
}

base::Result<std::string> Paths::Engine() const {
  if (engine_) return *engine_;
  const char* e = std::getenv("TOVANEL_ENGINE");
  if (e != nullptr && e[0] != '\0') return std::string(e);
  // A bundle always holds its own engine; a missing one is reported when it
  // is started, with the bundle's path.
  if (bundle_) return inFolder(*bundle_, std::string("Contents/MacOS/") + kEngineName);
  std::vector<std::string> candidates;
  if (search_.programFolder) candidates.push_back(inFolder(*search_.programFolder, kEngineName));
  if (search_.prefix) candidates.push_back(inFolder(inFolder(*search_.prefix, "bin"), kEngineName));
  std::string looked;
  for (const auto& path : candidates) {
    // A relative folder would be read against wherever the app was started.
    if (!base::HasPrefix(path, "/")) continue;
    // stat follows links, so a link to a program counts. The regular file test is needed because
    // folders usually pass X_OK too.
    struct stat st {};
    bool exists = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (exists && ::access(path.c_str(), X_OK) == 0) return path;
    if (!looked.empty()) looked += " or ";
    looked += path;
    if (exists) looked += " (not executable)";
  }
  if (looked.empty()) return std::unexpected(base::NewError("no engine program: no folder to look in"));
  return std::unexpected(base::NewError("no engine program at " + looked));
}

int64_t Paths::Port() const {
  base::MutexLock lock(portMu_);
  std::string path = Config();
  std::optional<std::pair<int64_t, int64_t>> mtime;
  struct stat st {};
  // The time is taken before the text is read: a write in between leaves an older time in the
  // cache, so the next call reads again.
  if (::stat(path.c_str(), &st) == 0) mtime = std::pair<int64_t, int64_t>{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
  if (portCache_ && portCache_->mtime == mtime) return portCache_->port;
  std::string text;
  // Unreadable or non-UTF-8 text counts as empty, and the resulting default is cached like any
  // other port until the time changes.
  if (auto bytes = base::ReadFile(path); bytes && base::ValidUTF8(*bytes)) text = std::move(*bytes);
  int64_t port = appcore::ConfigFile::AdminPort(text).value_or(kDefaultAdminPort);
  portCache_ = Cached{mtime, port};
  return port;
}

std::string Paths::AdminURL() const { return "http://127.0.0.1:" + std::to_string(Port()) + "/"; }

}  // namespace tovanel::appengine
