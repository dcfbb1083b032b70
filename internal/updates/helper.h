#pragma once
// The Linux package helper: the engine asks for an install by writing a
// request file, and a short-lived helper run as root (`tovanel-engine
// update-apply`) fetches, checks and installs the package, starts the
// service again and reports in a status file. The two files are all the
// two programs share.
//
//   updates::DebHelper deb;                       // the default paths
//   if (auto err = deb.Request(req)) ...          // "couldn't ask the installer: ..." at the caller
//   auto [status, ok] = deb.Status();
//
//   updates::Apply a{.Config = "/etc/tovanel/config.yaml"};
//   if (auto err = a.Main(stop)) log.Error("update-apply", {{"error", err}});
//
// The request carries the cloud token for a while: it is written for its
// owner alone (0600), and the helper rewrites it without the token once it
// has read it. The helper trusts only folders that root owns and nobody else
// may write, and a request only in the engine's user's own folder, no link,
// that no one else may write; it creates its files afresh without following
// links (the request's too, in the folder it opened), and checks a
// package's digest again right before it installs it, also the kept copy it
// goes back to. Every program goes through Run, so tests answer from a table.

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/time.h"
#include "internal/updates/verify.h"

namespace tovanel::updates {

struct Client;

inline constexpr std::string_view kRequestFile = "/var/lib/tovanel/updates/request.json";
inline constexpr std::string_view kStatusFile = "/var/lib/tovanel-update/status.json";
inline constexpr std::string_view kHelperUnit = "/lib/systemd/system/tovanel-update.path";
inline constexpr std::string_view kCacheDir = "/var/cache/tovanel-update";
inline constexpr std::string_view kConfigFile = "/etc/tovanel/config.yaml";
// The system user the package runs the engine as.
inline constexpr std::string_view kEngineUser = "tovanel";

// The request file is read up to this size.
inline constexpr size_t kRequestLimit = 4096;

// What the engine asks the helper for.
struct DebRequest {
  std::string Version;
  std::string SHA256;
  bool AllowDowngrade = false;
  base::Time Requested;
  std::string Token;  // the cloud bearer token, at most 50 minutes old
  std::string MaxChannel;

  friend bool operator==(const DebRequest&, const DebRequest&) = default;
};

// What the helper reports.
struct DebStatus {
  std::string Version;
  std::string From;
  std::string State;  // "installing", "installed", "failed", "rolled_back"
  std::string Message;
  base::Time Requested;
  base::Time Updated;

  friend bool operator==(const DebStatus&, const DebStatus&) = default;
};

void to_json(base::Json& j, const DebRequest& v);
void from_json(const base::Json& j, DebRequest& v);
void to_json(base::Json& j, const DebStatus& v);
void from_json(const base::Json& j, DebStatus& v);

// The engine's handle on the helper; empty fields take the defaults above.
struct DebHelper {
  std::string RequestFile;
  std::string StatusFile;
  std::string Unit;

  // Whether the helper is installed: its path unit is there.
  bool Installed() const;
  // Whether an install can be asked for: the helper is installed and the
  // request folder exists (made 0750 when missing), is this user's own and
  // no link, and no one else may write to it (the helper would refuse it).
  base::Error Ready() const;
  // Ready, then the request written whole (0600: it may carry the token).
  base::Error Request(const DebRequest& req) const;
  // The helper's status; false when the file can't be read, doesn't decode
  // or names no version.
  std::pair<DebStatus, bool> Status() const;

 private:
  std::string RequestPath() const;
  std::string StatusPath() const;
};

// A program's combined output and its failure.
struct RunResult {
  std::string Output;
  base::Error Err;
};
using Runner =
    std::function<RunResult(std::stop_token stop, const std::string& program, const std::vector<std::string>& args)>;

// Runs program (looked up in PATH) with args, the process's environment
// plus DEBIAN_FRONTEND=noninteractive, standard output and error together.
// A stop ends the program. Error: "<program>: <cause>: <last three lines>".
RunResult RunProgram(std::stop_token stop, const std::string& program, const std::vector<std::string>& args);

// The last n lines of text, trimmed, joined by " / ".
std::string LastLines(std::string_view text, int n);

// The request at path, opened without following a link. Errors: the open
// error, "the request isn't a file", "the request is too big", "the request
// has no version".
base::Result<DebRequest> ReadRequest(const std::string& path);
// The same for the file name in the folder dirfd (path: the whole path, for
// the errors); st gets the file's own owner and mode.
base::Result<DebRequest> ReadRequestAt(int dirfd, const std::string& name, const std::string& path,
                                       struct stat& st);
// The request's bytes as ReadRequest reads them (at most kRequestLimit).
base::Result<DebRequest> ParseRequest(std::string_view body);

// Where the engine's admin page answers by its configuration (host:port), or
// "" when it has none.
std::string AdminAddr(const std::string& config_path);

// Waits until the engine answers with the wanted version: its health page
// (200 with that version, or 401), or without an admin page the service
// manager saying "active" for more than 15 s. Polls every 2 s on clock
// (nullptr: the system's) until stop, then returns the last reason.
base::Error HealthCheck(std::stop_token stop, const std::string& config_path, std::string_view want,
                        const Runner& run, base::Clock* clock = nullptr);

// The helper: one install run per start, as root.
struct Apply {
  std::string RequestFile;
  std::string StatusFile;
  std::string CacheDir;
  std::string Config;
  std::string FeedURL;
  std::string Arch;
  std::shared_ptr<updates::Client> Client;
  // The keys the feed and the package must be signed by when Client is
  // absent; empty: the built-in ones.
  Verifier Keys;
  std::shared_ptr<base::Logger> Log;
  Runner Run;  // empty: RunProgram
  std::function<base::Error(std::stop_token, std::string_view version)> Check;  // empty: HealthCheck
  base::Duration Wait{};  // zero: 90 s
  base::Clock* clock = nullptr;
  // The user that must own the cache and status folders (root).
  uid_t Owner = 0;
  // The engine's user, who must own the request's folder and file: empty,
  // the user named kEngineUser.
  std::optional<uid_t> EngineUser;

  // One whole install run. No error when the request was handled before or
  // the install came up; otherwise the status message, or "update-apply: no
  // request: <reason>".
  base::Error Main(std::stop_token stop);

 private:
  RunResult RunCmd(std::stop_token stop, const std::string& program, const std::vector<std::string>& args) const;
  base::Result<std::string> InstalledVersion(std::stop_token stop) const;
  base::Error CheckPackage(std::stop_token stop, const std::string& file, std::string_view version) const;
  base::Error Healthy(std::stop_token stop, std::string_view version) const;
  void WriteStatus(DebStatus& st) const;
  base::Error SafeDir(const std::string& dir, mode_t mode) const;
  base::Result<uid_t> EngineUid() const;
  base::Error ClearToken(int dirfd, const std::string& name, const DebRequest& req, const struct stat& was) const;
  base::Time Now() const;
  std::string StatusPath() const;
  std::string CachePath() const;
};

}  // namespace tovanel::updates
