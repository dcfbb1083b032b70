#pragma once
// The rig's own address: the tunnel client (cloudflared) run as a child
// process under supervision, and its download on a Mac.
//
// The cloud service makes a tunnel for the rig and hands the engine its
// public host name and a run token; the supervisor runs
//   <program> tunnel --no-autoupdate --loglevel info run
// with the token in TUNNEL_TOKEN (and no other TUNNEL_ variable), reads the
// client's log to learn when its connections are up, restarts it after 1,
// 2, 4 ... 60 s when it stops by itself, restarts it at once when the host
// name or token changes, and stops it (TERM, then KILL after 5 s) when the
// token is taken away or the engine stops. While the tunnel is down, phones
// keep using the cloud service's relay.
//
//   tunnel::Supervisor sup;
//   sup.Binary = cfg.Cloud.Cloudflared;   // usually empty: searched for
//   sup.Dir = data_dir;
//   sup.Log = log;
//   std::jthread t([&](std::stop_token st) { sup.Serve(st); });
//   sup.Set("rig-1234.example.net", token);  // from the cloud link
//   sup.Status();                           // for the web API
//
// Which program runs is decided by Find, and it only ever runs a file that
// nobody but root and the engine's user can have put or changed there: the
// file and every folder on its path are owned by root or the engine's user
// and are not writable by group or others (a folder with the sticky bit set
// is the one exception: there, others cannot replace what they do not
// own). A configured path must be absolute. A program in the data folder
// runs only when it is the one Download made: its SHA-256 is recorded beside
// it (DigestFile) and checked before every start.
//
// The token never reaches the engine's log: it goes to the child through
// its environment only, and every token-shaped text in the child's output
// is replaced by "[token]" before the line is logged.
//
// Threads: Serve runs on the caller's thread for the engine's whole run;
// each run of the child adds a change watcher and a log reader, both joined
// before the run ends. Set, Fail, Recheck, Status and URL may be called from
// any thread. One lock (mu_) guards the host name, token, change signal,
// status and live connections; it is never held while waiting, starting the
// child or looking at the disk, and nothing is logged under it.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"

namespace tovanel::tunnel {

// ---- Status ----

// What the web API shows of the tunnel.
struct Status {
  bool Enabled = false;     // enabled: false only for the all-empty record (no supervisor)
  std::string Binary;       // binary: the program found on the last pass with a token
  std::string Hostname;     // hostname: from the last Set
  bool Up = false;          // up: at least one connection registered
  int64_t Connections = 0;  // connections
  base::Time Since;         // since: when it last came up; zero while down
  int64_t Restarts = 0;     // restarts: stops of the program by itself
  std::string Error;        // error: the last problem
  bool Missing = false;     // missing: no program can be found now
};
// Keys in the order above; binary, hostname, since, error and missing are
// left out when empty.
void to_json(base::Json& j, const Status& s);

// "cloudflared isn't installed, so the rig's own address can't start:
// phones keep connecting through cloud.tovanel.app meanwhile"
std::string MissingText();

// ---- Finding the program ----

// The program to run, or "" when there is none:
//   1. a configured path (not empty): itself when it is absolute, a regular
//      file and trusted (below); no other place is tried;
//   2. "cloudflared" beside the engine's own executable;
//   3. "cloudflared" in each of folders (empty entries skipped), only when
//      its digest file is there too (DigestFile);
//   4. "cloudflared" along PATH (absolute entries only).
// Places 2 to 4 take a regular file with at least one run permission bit.
// Every place takes only a trusted file: it and every folder on its path
// (as written and as resolved) owned by root or the engine's user and not
// writable by group or others, unless such a folder has the sticky bit.
std::string Find(const std::string& configured, const std::vector<std::string>& folders);

// Why Find would not take path: not absolute, missing, not a regular file,
// or untrusted (naming the file or folder and why). Empty when it would.
base::Error CheckProgram(const std::string& path);

// ---- The download (a Mac only) ----

// The pinned release of cloudflared and the size shown before a download.
inline constexpr std::string_view kVersion = "2026.9.3";
inline constexpr std::string_view kDownloadSize = "about 40 MB";

// "Tovanel downloads cloudflared on a Mac only: install the cloudflared
// package from Cloudflare instead"
extern const base::Error ErrUnsupported;

// What a download depends on: fixed when the engine is built, replaceable
// in tests.
struct Platform {
  std::string OS;    // "darwin" on macOS
  std::string Arch;  // "amd64" or "arm64"
  // SHA-256 of each processor's release archive of kVersion, 64 lower-case
  // hex digits.
  std::map<std::string, std::string> Digests;
  // Base address of the release downloads, no slash at the end.
  std::string ReleaseBase;
  // Largest archive read and largest program unpacked.
  int64_t ArchiveLimit = int64_t{200} << 20;
  int64_t ProgramLimit = int64_t{300} << 20;
};

// The platform the engine was built for.
const Platform& BuiltPlatform();

// Whether a download can work here: macOS and a pinned digest for this
// processor.
bool CanDownload(const Platform& p = BuiltPlatform());

// Where a downloaded program lives in dir: dir/cloudflared.
std::string Downloaded(const std::string& dir);

// The file beside a downloaded program that holds its SHA-256
// (dir/cloudflared.sha256, mode 0600).
std::string DigestFile(const std::string& program);

// Records the program's SHA-256 in its digest file.
base::Error RecordDigest(const std::string& program);

// Whether the program's content matches its digest file. Errors: the
// digest file's read error, "<digest file> holds no SHA-256", "<program>
// doesn't match its recorded checksum".
base::Error VerifyDigest(const std::string& program);

// Fetches the pinned release for this processor into dir and returns the
// program's path (Downloaded(dir)). Nothing touches the network or disk
// when !CanDownload (ErrUnsupported). The archive is checked against the
// pinned digest before anything is unpacked; the program replaces an
// earlier one in one rename. On any failure no temporary archive and no
// ".part" file stays, and an earlier program is untouched. Errors:
//   couldn't download cloudflared: <cause>          (transport, read, stop, 5 min)
//   couldn't download cloudflared: the download answered 404 Not Found
//   the cloudflared download doesn't match its checksum, so it wasn't kept (got 0123456789ab…)
//   the cloudflared download isn't a .tgz: <cause>
//   the cloudflared download has no cloudflared in it
//   the cloudflared in the download is larger than 300 MiB
//   file errors, unchanged
base::Result<std::string> Download(std::stop_token stop, const std::string& dir,
                                   const Platform& p = BuiltPlatform());

namespace detail {
// Unpacks the first regular file whose last name element is "cloudflared"
// from the .tgz open at fd into dest (through dest + ".part", mode 0755).
base::Error Extract(int fd, const std::string& dest, int64_t limit);
// The line with every token-shaped text replaced by "[token]".
std::string Redact(std::string_view line);
// The connection index of a log line ("" when it names none).
std::string ConnIndex(std::string_view line);
// The engine's environment without any TUNNEL_ entry.
std::vector<std::string> CleanEnv();
}  // namespace detail

// ---- The supervisor ----

class Supervisor {
 public:
  // Set once before Serve.
  std::string Binary;                // a configured program; empty: searched for
  std::string Dir;                   // where a downloaded program lives
  std::shared_ptr<base::Logger> Log; // absent: logs nowhere
  base::Duration MinWait{};          // first wait before a restart; <= 0: 1 s
  base::Duration MaxWait{};          // longest wait, and between looks for a missing program; <= 0: 60 s
  base::Clock* clock = nullptr;      // nullptr: the system clock

  Supervisor();
  ~Supervisor();
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // New host name and token (nothing happens when both are as held). An
  // empty token turns the tunnel off.
  void Set(const std::string& hostname, const std::string& token) EXCLUDES(mu_);
  // The cloud service's problem, shown as the status's error.
  void Fail(const std::string& text) EXCLUDES(mu_);
  // Looks again at once (a download finished); a running program restarts
  // without counting a restart.
  void Recheck() EXCLUDES(mu_);
  // A copy of the status; missing worked out afresh.
  tunnel::Status Status() const EXCLUDES(mu_);
  // "https://<host name>" while up, else "".
  std::string URL() const EXCLUDES(mu_);

  // Runs until stop; never returns an error.
  base::Error Serve(std::stop_token stop) EXCLUDES(mu_);

 private:
  class Signal;
  struct Current {
    std::string Hostname;
    std::string Token;
    std::shared_ptr<Signal> Change;
  };
  Current Creds() EXCLUDES(mu_);
  void FireLocked() REQUIRES(mu_);
  base::Error Run(std::stop_token stop, const std::string& program, const std::string& token,
                  const std::shared_ptr<Signal>& change);
  void ReadLog(int fd, std::stop_token stop);
  void Conn(const std::string& index, bool up) EXCLUDES(mu_);
  void Down() EXCLUDES(mu_);
  base::Logger& Logs() const;
  base::Clock& TheClock() const;

  mutable base::Mutex mu_;
  std::string hostname_ GUARDED_BY(mu_);
  std::string token_ GUARDED_BY(mu_);
  std::shared_ptr<Signal> change_ GUARDED_BY(mu_);
  tunnel::Status status_ GUARDED_BY(mu_);
  std::unique_ptr<std::set<std::string>> live_ GUARDED_BY(mu_);
};

}  // namespace tovanel::tunnel
