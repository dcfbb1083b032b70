#pragma once
// Where the engine lives and where its files are: the support folder the
// app and the engine share (the engine's working and data folder), its
// config.yaml, its log, the engine program, and the admin port and base
// address every request and window of the app goes to.
//
//   const Paths& p = Paths::Default();      // $TOVANEL_HOME, else ~/.local/share/Tovanel
//   p.Config();                              // <support>/config.yaml
//   p.AdminURL();                            // "http://127.0.0.1:8089/"
//   p.Engine();                              // the bundle's, else beside the app, else <prefix>/bin
//
// The port is read out of config.yaml again only when the file's
// modification time changed (under one lock, from any thread); a missing
// file, or one without a port, gives 8089. No folder is made here.

#include <cstdint>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "internal/base/error.h"
#include "internal/base/sync.h"

namespace tovanel::appengine {

inline constexpr int64_t kDefaultAdminPort = 8089;

// Where the engine is looked for outside a bundle, in this order; a folder
// that is none or not absolute is not looked in.
struct EngineSearch {
  // The folder of the app's own executable.
  std::optional<std::string> programFolder;
  // The install prefix the app was built for: its bin/ folder.
  std::optional<std::string> prefix;
};

class Paths {
 public:
  // support: the support folder; bundle: the app's bundle folder (none
  // outside one); engine: the engine program, when it is fixed rather than
  // looked up at each use; search: where it is looked up outside a bundle.
  explicit Paths(std::string support, std::optional<std::string> bundle = std::nullopt,
                 std::optional<std::string> engine = std::nullopt, EngineSearch search = {});
  Paths(const Paths&) = delete;
  Paths& operator=(const Paths&) = delete;

  // The app's paths, made once: $TOVANEL_HOME when set and not empty, else
  // $XDG_DATA_HOME/Tovanel or ~/.local/share/Tovanel; the bundle the program
  // runs from, its executable's folder and the build's install prefix.
  static const Paths& Default();

  const std::string& Support() const { return support_; }
  std::string Config() const { return support_ + "/config.yaml"; }
  std::string Logs() const { return support_ + "/logs"; }
  std::string Log() const { return Logs() + "/tovanel.log"; }
  // The engine program, looked up at each use: the fixed one; else
  // $TOVANEL_ENGINE when set and not empty; else the bundle's
  // Contents/MacOS/tovanel-engine; else the first tovanel-engine that is an
  // executable file beside the app or in <prefix>/bin. Never one in the
  // current folder. When there is none, an error naming the places looked at.
  base::Result<std::string> Engine() const;

  // The admin port from config.yaml, 8089 when it names none.
  int64_t Port() const EXCLUDES(portMu_);
  // "http://127.0.0.1:" + the port + "/".
  std::string AdminURL() const EXCLUDES(portMu_);

 private:
  std::string support_;
  std::optional<std::string> bundle_;
  std::optional<std::string> engine_;
  EngineSearch search_;

  struct Cached {
    std::optional<std::pair<int64_t, int64_t>> mtime;  // seconds and nanoseconds; none when missing
    int64_t port;
  };
  mutable base::Mutex portMu_;  // a leaf: the port read last
  mutable std::optional<Cached> portCache_ GUARDED_BY(portMu_);
};

}  // namespace tovanel::appengine
