/*
 * Installs a Tovanel package update on Linux from a request left in a file, and reports the
 * outcome in a status file. DebHelper is the asking side: it checks the request's folder, writes
 * the request and reads the status. Apply::Main is the installing side: it reads the request,
 * fetches the feed, downloads and checks the package, runs dpkg and waits until the new version
 * answers, or else puts the kept copy of the old one back. The two sides meet only in those files,
 * where Requested and Version tie a status to its request.
 */
#include "internal/updates/helper.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

#include "internal/base/files.h"
#include "internal/base/json.h"
#include "internal/base/net.h"
#include "internal/base/record_json.h"
#include "internal/base/stop.h"
#include "internal/semver/semver.h"
#include "internal/updates/client.h"
#include "internal/updates/limit.h"
#include "internal/updates/manager.h"

// POSIX leaves this declaration to the program. RunProgram copies the list for the programs it
// starts.
extern char** environ;

namespace tovanel::updates {

namespace {

// The limit of one Healthy call, not of the whole update: a rollback waits a second time, so both
// waits together can take three minutes.
constexpr base::Duration kDefaultWait = std::chrono::seconds(90);
constexpr base::Duration kDownloadTime = std::chrono::minutes(20);
constexpr base::Duration kHealthEvery = std::chrono::seconds(2);
constexpr base::Duration kActiveFor = std::chrono::seconds(15);
// Bounds a single request, so that an engine that accepts the connection and then hangs costs one
// round and not the whole wait.
constexpr long kHealthRequestMs = 3000;
constexpr size_t kHealthBodyLimit = 65536;

// Works on the text alone: "/a/b" gives "/a", "/b" gives "/" and "b" gives ".". Links are not
// resolved.
std::string DirOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The SHA-256 of a file, in lower-case hexadecimal, read without following
// a link.
base::Result<std::string> FileSHA256(const std::string& path) {
  // O_NOFOLLOW refuses a link only as the last part of the path. Folders above it are still
  // followed, so the cache folder is judged separately by SafeDir.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::ErrnoError("open " + path, errno));
  // The digest context frees itself on every return, but the descriptor is closed by hand: a new
  // return before the close below needs a close of its own.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md || EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr) != 1) {
    ::close(fd);
    return std::unexpected(base::NewError("sha256: cannot start a digest"));
  }
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close may change errno.
      int code = errno;
      ::close(fd);
      return std::unexpected(base::ErrnoError("read " + path, code));
    }
    if (n == 0) break;
    EVP_DigestUpdate(md.get(), buf, static_cast<size_t>(n));
  }
  ::close(fd);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), d, &len);
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, the high half first: 0x9f becomes "9f", and the 32 bytes of a
  // SHA-256 become 64 characters.
  for (unsigned int i = 0; i < len; ++i) {
    out += kHex[d[i] >> 4];
    out += kHex[d[i] & 15];
  }
  return out;
}

// A descriptor closed when it goes.
class OwnedFd {
 public:
  // Takes over the descriptor. A -1 from a failed open is accepted, and Valid then returns false.
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { Reset(); }
  // With two owners the same number would be closed twice, the second time perhaps after it had
  // been given to another file.
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  bool Valid() const { return fd_ >= 0; }
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) ::close(fd_);
    // Keeps the destructor from closing the number again after an early Reset, as in ClearToken.
    fd_ = -1;
  }

 private:
  int fd_;
};

// A write may take only part of the bytes, so the rest is offered again until none is left. A
// result of 0 counts as failure, since retrying it could loop forever.
bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// An empty digest matches nothing, and neither does a file that can't be read. Main relies on
// this: a kept copy without its digest file is not used, and a feed entry without a digest is not
// installed.
bool SameDigest(const std::string& path, std::string_view want) {
  auto got = FileSHA256(path);
  return got && !want.empty() && *got == base::ToLower(base::TrimSpace(want));
}

// The helper's log: the one it was given, else standard error (the unit's
// journal), made for the call.
std::shared_ptr<base::Logger> LogOr(const std::shared_ptr<base::Logger>& log) {
  return log ? log : base::NewLogger("info", "text", base::FdOutput(2));
}

using base::Computed, base::Field, base::kOmitEmpty;

// These names are the format of the request file, which both sides share. Version and requested
// are written even when empty, since Main recognizes a handled request by them.
constexpr auto kDebRequestFields =
    base::Fields(Field("version", &DebRequest::Version, ""), Field("sha256", &DebRequest::SHA256, kOmitEmpty, ""),
                 Field("allow_downgrade", &DebRequest::AllowDowngrade, kOmitEmpty, ""),
                 Field("requested", &DebRequest::Requested, ""), Field("token", &DebRequest::Token, kOmitEmpty, ""),
                 Field("max_channel", &DebRequest::MaxChannel, kOmitEmpty, ""));

// "updated" is written in UTC, so it is read apart.
constexpr auto kDebStatusFields =
    base::Fields(Field("version", &DebStatus::Version, ""), Field("from", &DebStatus::From, kOmitEmpty, ""),
                 Field("state", &DebStatus::State, ""), Field("message", &DebStatus::Message, kOmitEmpty, ""),
                 Field("requested", &DebStatus::Requested, ""),
                 Computed<DebStatus>(
                     "updated", [](const DebStatus& s) { return s.Updated.UTC(); }, ""));

}  // namespace

// ---- Files ----

void to_json(base::Json& j, const DebRequest& v) { base::ToJSONWith(j, v, kDebRequestFields); }
void from_json(const base::Json& j, DebRequest& v) { base::FromJSONWith(j, v, kDebRequestFields); }

void to_json(base::Json& j, const DebStatus& v) { base::ToJSONWith(j, v, kDebStatusFields); }

void from_json(const base::Json& j, DebStatus& v) {
  base::FromJSONWith(j, v, kDebStatusFields);
  // The computed field has a getter but no member to fill, so without this read Updated would keep
  // its default.
  base::ReadField(j, "updated", v.Updated);
}

// ---- The engine's side ----

std::string DebHelper::RequestPath() const { return RequestFile.empty() ? std::string(kRequestFile) : RequestFile; }
std::string DebHelper::StatusPath() const { return StatusFile.empty() ? std::string(kStatusFile) : StatusFile; }

// Looks only for the unit file and does not ask systemd whether the unit is enabled. Since stat
// follows links, a link to nothing counts as not installed.
bool DebHelper::Installed() const {
  const std::string unit = Unit.empty() ? std::string(kHelperUnit) : Unit;
  struct stat st {};
  return ::stat(unit.c_str(), &st) == 0;
}

base::Error DebHelper::Ready() const {
  if (!Installed()) {
    return base::NewError("This install's updater isn't set up: reinstall the Tovanel package, or update by hand.");
  }
  std::string dir = DirOf(RequestPath());
  // A base::Error is true when it holds an error, so this branch is the failure. The same reading
  // applies to every such condition below.
  if (base::EnsureDir(dir, 0750)) {
    return base::NewError("Tovanel can't write to " + dir + ", so it can't ask for the update.");
  }
  // What the helper would refuse, said before anything is asked.
  struct stat st {};
  // lstat looks at a link itself and not at its target. The mask 022 is the write bit of group and
  // others: 0750 passes, while 0770 leaves 020 and is refused. Main makes the same checks against
  // the engine user's id, which here is the process's own.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0) {
    return base::NewError(dir + " isn't this engine's own folder (another user's, a link, or open to others), so it " +
                          "can't ask for the update.");
  }
  return {};
}

// Leaving the file is all the asking there is: nothing here starts the helper or waits for it, and
// the answer comes through Status. A new request replaces the one before it.
base::Error DebHelper::Request(const DebRequest& req) const {
  if (auto err = Ready()) return err;
  auto text = base::MarshalJSON(base::Json(req));
  if (!text) return text.error();
  // The request may carry the cloud token: for the engine's user alone.
  return base::WriteFileAtomic(RequestPath(), *text, 0600);
}

// The flag is false for a missing, unreadable or versionless status alike. Main also uses this to
// find out whether a request was handled before.
std::pair<DebStatus, bool> DebHelper::Status() const {
  auto bytes = base::ReadFile(StatusPath(), 1 << 16);
  if (!bytes) return {{}, false};
  auto st = base::DecodeJSON<DebStatus>(*bytes);
  if (!st || st->Version.empty()) return {{}, false};
  return {*st, true};
}

// ---- Programs ----

std::string LastLines(std::string_view text, int n) {
  // Trimmed first, so that a final line break doesn't count as an empty last line. With n = 3,
  // "a\nb\nc\nd\n" gives "b / c / d".
  text = base::TrimSpace(text);
  std::vector<std::string_view> lines;
  size_t start = 0;
  // Adds at least one line even for empty text, which then gives an empty result.
  for (;;) {
    size_t nl = text.find('\n', start);
    lines.push_back(text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  size_t from = lines.size() > static_cast<size_t>(std::max(n, 0)) ? lines.size() - static_cast<size_t>(n) : 0;
  std::string out;
  for (size_t i = from; i < lines.size(); ++i) {
    if (i > from) out += " / ";
    out += lines[i];
  }
  return out;
}

// Runs the program to its end and collects standard output and standard error through one pipe, in
// the order they were written. Err is empty only after exit status 0 without a stop. The output is
// kept on failure too.
RunResult RunProgram(std::stop_token stop, const std::string& program, const std::vector<std::string>& args) {
  RunResult res;
  // Reads the output at the moment of the call, so the message ends with the last three lines
  // printed so far.
  auto fail = [&](const std::string& cause) {
    res.Err = base::NewError(program + ": " + cause + ": " + LastLines(res.Output, 3));
    return res;
  };
  int fds[2];
  // Both ends close when the program is executed. The copies made by dup2 on 1 and 2 do not carry
  // the flag and stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(base::ErrnoText(errno));
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  // Keeps package scripts from asking questions, which nobody could answer with standard input on
  // /dev/null.
  env.emplace_back("DEBIAN_FRONTEND=noninteractive");
  // The pointers lead into the strings of env, so they are taken after the last one was added:
  // growing the vector later would move the strings. The same goes for argv below.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // No shell is involved, so each argument arrives as it is. The ${Version} in InstalledVersion's
  // format reaches dpkg-query unexpanded.
  std::vector<std::string> argv_s{program};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  // The command that runs the helper blocks SIGINT and SIGTERM to turn them
  // into its stop, and the engine ignores SIGPIPE; a program must start with
  // neither, or the SIGTERM of a stop would never end it.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Without these flags the mask and the defaults set above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // Returns the error number itself instead of setting errno, which is why rc is what gets
  // reported.
  int rc = posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return fail(base::ErrnoText(rc));
  }
  bool stopped = false;
  char buf[4096];
  // Reading ends when every holder of the write end has closed it. This process had to close its
  // own above, or the end would never come.
  for (;;) {
    auto w = base::WaitReadable(fds[0], stop);
    // A failed wait is handled like a stop, since the output can't be followed any further.
    if (!w || *w == base::WaitStatus::kStopped) {
      stopped = true;
      ::kill(pid, SIGTERM);
      break;
    }
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    res.Output.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  // Reaps the program, so that no zombie stays behind. After a stop this still waits until the
  // program has acted on SIGTERM.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested first, since a program ended by our own SIGTERM would otherwise be reported as "signal
  // 15". After a stop even exit status 0 is an error.
  if (stopped) return fail("stopped");
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) return fail(fmt::format("exit status {}", WEXITSTATUS(status)));
  if (WIFSIGNALED(status)) return fail(fmt::format("signal {}", WTERMSIG(status)));
  return res;
}

// ---- The request ----

base::Result<DebRequest> ReadRequest(const std::string& path) {
  // The file's owner and mode are dropped here; Main, which needs them, calls ReadRequestAt with
  // the folder it opened.
  struct stat st {};
  return ReadRequestAt(AT_FDCWD, path, path, st);
}

base::Result<DebRequest> ReadRequestAt(int dirfd, const std::string& name, const std::string& path,
                                       struct stat& st) {
  // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer; the check below
  // then refuses it. That check uses the open descriptor, so the file judged is the file read, and
  // st hands its owner and mode to the caller.
  int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(base::ErrnoError("open " + path, errno));
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(base::NewError("the request isn't a file"));
  }
  std::string body;
  char buf[1024];
  bool bad = false;
  while (body.size() <= kRequestLimit) {
    // Reads at most one byte past the limit, which is enough for ParseRequest to see that the body
    // is too long.
    ssize_t n = ::read(fd, buf, std::min(sizeof buf, kRequestLimit + 1 - body.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      bad = true;
      break;
    }
    if (n == 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (bad) return std::unexpected(base::NewError("the request is too big"));
  return ParseRequest(body);
}

base::Result<DebRequest> ParseRequest(std::string_view body) {
  if (body.size() > kRequestLimit) return std::unexpected(base::NewError("the request is too big"));
  auto req = base::DecodeJSON<DebRequest>(body);
  // Text that doesn't decode and a version that doesn't parse give the same message, so a returned
  // request always has a version semver can read.
  if (!req || !semver::Parse(req->Version)) return std::unexpected(base::NewError("the request has no version"));
  return *req;
}

// ---- Health ----

std::string AdminAddr(const std::string& config_path) {
  // An empty result means there is no page to ask, and HealthCheck then turns to systemctl. A
  // missing file or setting gives the default address, while "off" or text that doesn't split into
  // host and port gives the empty one.
  std::string listen;
  if (auto bytes = base::ReadFile(config_path, 1 << 20)) {
    try {
      YAML::Node root = YAML::Load(*bytes);
      if (root.IsMap()) {
        YAML::Node admin = root["admin"];
        if (admin.IsMap()) {
          YAML::Node l = admin["listen"];
          if (l.IsScalar()) listen = l.as<std::string>();
        }
      }
    } catch (const std::exception&) {
      // yaml-cpp reports broken text by throwing. Such a file counts as one without the setting.
      listen.clear();
    }
  }
  std::string_view v = base::TrimSpace(listen);
  if (v.empty()) return "127.0.0.1:8089";
  if (v == "off") return "";
  auto hp = base::SplitHostPort(v);
  if (!hp) return "";
  std::string host = hp->host;
  if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
  return base::JoinHostPort(host, hp->port);
}

namespace {

// Status decides what the answer means; StatusLine, such as "503 Service Unavailable", only goes
// into the message.
struct HealthReply {
  long Status = 0;
  std::string StatusLine;
  std::string Body;
};

// libcurl calls this once per header line, without a terminating zero. "HTTP/1.1 200 OK\r\n"
// leaves "200 OK", and a later status line replaces an earlier one. Returning less than the full
// count would abort the transfer.
size_t HealthHeader(char* data, size_t size, size_t n, void* p) {
  auto* r = static_cast<HealthReply*>(p);
  std::string_view line(data, size * n);
  if (base::HasPrefix(line, "HTTP/")) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    auto sp = line.find(' ');
    r->StatusLine = sp == std::string_view::npos ? "" : std::string(base::TrimSpace(line.substr(sp + 1)));
  }
  return size * n;
}

size_t HealthBody(char* data, size_t size, size_t n, void* p) {
  auto* r = static_cast<HealthReply*>(p);
  // With 65000 bytes held, 536 more fit. The rest is dropped, but the full count is still returned
  // so that the transfer goes on.
  size_t room = kHealthBodyLimit - std::min(kHealthBodyLimit, r->Body.size());
  r->Body.append(data, std::min(room, size * n));
  return size * n;
}

// A result other than 0 makes libcurl abort, so a stop ends the request before its timeout does.
int HealthProgress(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(p)->stop_requested() ? 1 : 0;
}

// One GET of the health page; nullopt when nothing answered.
std::optional<HealthReply> GetHealth(std::stop_token stop, const std::string& addr) {
  CURL* h = curl_easy_init();
  if (h == nullptr) return std::nullopt;
  HealthReply r;
  std::string url = "http://" + addr + "/api/health";
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http");
  // Turns off any proxy set in the environment, which could not reach this machine's loopback
  // address.
  curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, kHealthRequestMs);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HealthHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, HealthBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
  // libcurl leaves the progress callback uncalled unless this is 0.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, HealthProgress);
  // The callbacks get the addresses of locals, which is fine because curl_easy_perform returns
  // before they go.
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &stop);
  CURLcode rc = curl_easy_perform(h);
  // A reply such as 503 is still CURLE_OK. Only a transfer that failed, timed out or was stopped
  // gives nullopt.
  if (rc == CURLE_OK) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.Status);
  curl_easy_cleanup(h);
  if (rc != CURLE_OK) return std::nullopt;
  return r;
}

}  // namespace

// Asks every two seconds until the engine answers as wanted or the token stops it. It has no time
// limit of its own, so the caller's token must bring one, as Healthy does. The error carries the
// last reason noted.
base::Error HealthCheck(std::stop_token stop, const std::string& config_path, std::string_view want,
                        const Runner& run, base::Clock* clock) {
  base::Clock& c = base::ClockOr(clock);
  const std::string addr = AdminAddr(config_path);
  std::string reason = "it didn't answer";
  // A flag beside the time, not an optional: GCC 12 warns, wrongly, that
  // an optional set in an earlier round may be read unset.
  bool active = false;
  base::MonoTime active_since{};
  for (;;) {
    if (!addr.empty()) {
      auto r = GetHealth(stop, addr);
      if (!r) {
        reason = "it didn't answer";
      } else {
        bool decoded = false;
        if (r->Status == 200) {
          auto j = base::ParseJSON(r->Body);
          if (j && j->is_object()) {
            decoded = true;
            std::string got;
            if (auto it = j->find("version"); it != j->end() && it->is_string()) got = it->get<std::string>();
            // Both sides are cleaned, so "v0.5.0" matches "0.5.0". Another version may be the old
            // engine still shutting down, so it is noted as the reason and asked again.
            if (updates::Clean(got) == updates::Clean(want)) return {};
            reason = "it says it's " + got;
          }
        }
        if (!decoded) {
          // The page asks for a login: the engine is up.
          if (r->Status == 401) return {};
          reason = "it answered " + r->StatusLine;
        }
      }
    } else {
      // Without a runner the output is empty, so the service counts as not running until the stop
      // comes.
      RunResult out = run ? run(stop, "systemctl", {"is-active", "tovanel"}) : RunResult{};
      if (base::TrimSpace(out.Output) == "active") {
        if (!active) {
          active = true;
          active_since = c.Mono();
        }
        // One "active" is not enough, since a service that crashes at start is active for a
        // moment. With a round every two seconds, the first to pass is the one 16 seconds after
        // the first "active".
        if (c.Mono() - active_since > kActiveFor) return {};
      } else {
        reason = "the service isn't running";
        // Starts the count afresh, so that the time before and after a restart isn't added up.
        active = false;
      }
    }
    // Sleep returns false once the stop has come, which is the one way this loop ends in failure.
    if (!c.Sleep(stop, kHealthEvery)) return base::NewError(reason);
  }
}

// ---- The helper ----

std::string Apply::StatusPath() const { return StatusFile.empty() ? std::string(kStatusFile) : StatusFile; }
std::string Apply::CachePath() const { return CacheDir.empty() ? std::string(kCacheDir) : CacheDir; }
base::Time Apply::Now() const { return base::ClockOr(clock).Now(); }

// Every program Apply starts goes through here, the health check's systemctl included, so a
// function set in Run replaces them all.
RunResult Apply::RunCmd(std::stop_token stop, const std::string& program, const std::vector<std::string>& args) const {
  if (Run) return Run(std::move(stop), program, args);
  return RunProgram(std::move(stop), program, args);
}

base::Result<std::string> Apply::InstalledVersion(std::stop_token stop) const {
  RunResult r = RunCmd(std::move(stop), "dpkg-query", {"-W", "-f=${Version}", "tovanel"});
  std::string v(base::TrimSpace(r.Output));
  // The text decides and not the exit status: an error message from dpkg-query doesn't parse as a
  // version and ends up quoted in the error.
  if (!semver::Parse(v)) return std::unexpected(base::NewError(base::Quote(v) + " isn't a version"));
  return v;
}

// Confirms by the package's own control fields that the file is Tovanel in the given version. Main
// uses it on the download and on the kept copy.
base::Error Apply::CheckPackage(std::stop_token stop, const std::string& file, std::string_view version) const {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return base::ErrnoError("stat " + file, errno);
  RunResult r = RunCmd(std::move(stop), "dpkg-deb", {"-f", file, "Package", "Version"});
  if (r.Err) return base::NewError("the download isn't a package");
  std::string name, got;
  size_t start = 0;
  std::string_view out = r.Output;
  // Reads lines such as "Version: 0.5.0" by name, in whatever order they come. Cutting at the
  // first colon leaves a value that has a colon itself, such as "1:0.5.0", whole.
  while (start <= out.size()) {
    size_t nl = out.find('\n', start);
    std::string_view line = out.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view key = base::TrimSpace(line.substr(0, colon));
      std::string_view val = base::TrimSpace(line.substr(colon + 1));
      if (key == "Package") name = val;
      if (key == "Version") got = val;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (name != "tovanel") return base::NewError("the download is the " + base::Quote(name) + " package, not Tovanel");
  if (updates::Clean(got) != updates::Clean(version)) {
    return base::Errorf("the download is version {}, not {}", got, version);
  }
  return {};
}

base::Error Apply::Healthy(std::stop_token stop, std::string_view version) const {
  // The token comes from this object, so it has to live until the check returns. Each call starts
  // a full limit of its own, 90 seconds unless Wait is set.
  LimitedStop limit(stop, Wait > base::Duration::zero() ? Wait : kDefaultWait, clock);
  if (Check) return Check(limit.Token(), version);
  Runner run = [this](std::stop_token s, const std::string& p, const std::vector<std::string>& a) {
    return RunCmd(std::move(s), p, a);
  };
  return HealthCheck(limit.Token(), Config.empty() ? std::string(kConfigFile) : Config, version, run, clock);
}

// A status that can't be written doesn't stop the update, and the log line is made either way.
// Mode 0644 lets the engine, which runs as another user, read the file.
void Apply::WriteStatus(DebStatus& st) const {
  st.Updated = Now().UTC();
  std::string path = StatusPath();
  if (!base::EnsureDir(DirOf(path), 0755)) {
    if (auto text = base::MarshalJSONIndent(base::Json(st))) (void)base::WriteFileAtomic(path, *text, 0644);
  }
  LogOr(Log)->Info("update-apply: " + st.State, {{"version", st.Version}, {"message", st.Message}});
}

base::Result<uid_t> Apply::EngineUid() const {
  if (EngineUser) return *EngineUser;
  std::string name(kEngineUser);
  struct passwd pw {};
  struct passwd* found = nullptr;
  std::vector<char> buf(16384);
  // For an unknown name getpwnam_r returns 0 and leaves found null, so both are tested. The
  // strings of pw lie in buf, but only the number leaves this function.
  if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
    return std::unexpected(base::NewError("there's no user " + name + " here, whose folder holds the request"));
  }
  return found->pw_uid;
}

// Writes the request again without its token and with everything else as it was, so that Requested
// and Version still match the status. It returns with either the old or the new file under the
// name, not a half-written one.
base::Error Apply::ClearToken(int dirfd, const std::string& name, const DebRequest& req,
                              const struct stat& was) const {
  DebRequest kept = req;
  kept.Token.clear();
  auto text = base::MarshalJSON(base::Json(kept));
  if (!text) return text.error();
  // Made afresh beside the request, in the folder opened above, and handed
  // to the request's owner, whose file it stays.
  const std::string tmp = name + ".tmp";
  ::unlinkat(dirfd, tmp.c_str(), 0);
  // O_EXCL accepts nothing but a new file, so a leftover from an interrupted run is removed first.
  OwnedFd fd(::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) return base::ErrnoError("create " + tmp, errno);
  // All of this comes before the rename. A file left to root would fail Main's owner check the
  // next time the request is read.
  bool ok = writeAll(fd.Get(), *text) && ::fchown(fd.Get(), was.st_uid, was.st_gid) == 0 &&
            ::fsync(fd.Get()) == 0;
  int code = errno;
  fd.Reset();
  if (!ok || ::renameat(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) {
    // When the writing went well, the failure is the rename's, and the code saved earlier says
    // nothing about it.
    if (ok) code = errno;
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return base::ErrnoError("write " + name, code);
  }
  return {};
}

base::Error Apply::SafeDir(const std::string& dir, mode_t mode) const {
  // Creating comes first and judging second, because the folder may have been there already with
  // another owner or mode. For the last test, 0755 passes and 0775 does not.
  if (auto err = base::EnsureDir(dir, mode)) return err;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return base::ErrnoError("lstat " + dir, errno);
  if (!S_ISDIR(st.st_mode)) return base::NewError(dir + " isn't a folder, so the updater won't use it");
  if (st.st_uid != Owner) return base::NewError(dir + " isn't root's own folder, so the updater won't use it");
  if ((st.st_mode & 022) != 0) return base::NewError(dir + " can be changed by others, so the updater won't use it");
  return {};
}

// Handles one request from reading to result. Errors up to the check of the status folder are only
// returned; later failures also go into the status through fail. A request handled before counts
// as success.
base::Error Apply::Main(std::stop_token stop) {
  // Keeps the logger alive for the reference below, since LogOr may have made it just now.
  const std::shared_ptr<base::Logger> own = LogOr(Log);
  base::Logger& log = *own;
  const std::string request_path = RequestFile.empty() ? std::string(kRequestFile) : RequestFile;
  const std::string request_dir = DirOf(request_path);
  // For a path without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole path
  // is the name and DirOf gives ".".
  const std::string request_name = request_path.substr(request_path.find_last_of('/') + 1);
  // The engine's user may put anything in the folder it owns, the folder
  // itself included: the helper opens it without following a link and
  // works only through what it opened, so that a folder swapped for a link
  // never makes root read or write elsewhere.
  OwnedFd dir(::open(request_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // Holds the first reason for refusing, or nothing. It is collected and not returned at once, so
  // that the request can still be read and the refusal can name its version.
  std::string distrust;
  struct stat dir_st {};
  if (!dir.Valid()) {
    int code = errno;
    // A link or a file in the folder's place is worth a report. Any other error, such as a folder
    // that doesn't exist, just means there is no request.
    if (code != ELOOP && code != ENOTDIR) {
      return base::NewError("update-apply: no request: " + base::ErrnoError("open " + request_dir, code).Message());
    }
    distrust = request_dir + " isn't a folder (it's a link or a file), so the updater won't use it";
  }
  auto engine = EngineUid();
  // From here on an empty distrust implies that engine holds a value, which the checks below rely
  // on when they use it.
  if (distrust.empty() && !engine) distrust = engine.error().Message();
  if (distrust.empty() && ::fstat(dir.Get(), &dir_st) == 0) {
    if (dir_st.st_uid != *engine) {
      distrust = request_dir + " isn't the folder of Tovanel's user (" + std::string(kEngineUser) +
                 "), so the updater won't use it";
    } else if ((dir_st.st_mode & 022) != 0) {
      distrust = request_dir + " can be changed by other users, so the updater won't use it";
    }
  }
  struct stat file_st {};
  // The result has to start out as something. It keeps this error only when the folder wasn't
  // opened, and distrust is set then, so after the refusal below req holds a request.
  base::Result<DebRequest> req = std::unexpected(base::NewError(""));
  if (dir.Valid()) {
    req = ReadRequestAt(dir.Get(), request_name, request_path, file_st);
    if (!req) {
      // A missing, linked, odd or unreadable request: nothing to report on.
      return base::NewError("update-apply: no request: " + req.error().Message());
    }
    if (distrust.empty() && file_st.st_uid != *engine) {
      distrust = "the request in " + request_dir + " isn't from Tovanel's user (" + std::string(kEngineUser) +
                 "), so the updater won't use it";
    } else if (distrust.empty() && (file_st.st_mode & 022) != 0) {
      distrust = "the request in " + request_dir + " can be changed by other users, so the updater won't use it";
    }
  }

  // 2. A request already handled.
  DebHelper status_file;
  status_file.StatusFile = StatusPath();
  // The request file stays after its run, so without this test the next start would install it
  // again. The State isn't looked at: a run that was cut short is not repeated either. Asking
  // again for the same version works because Requested differs.
  if (auto [old, ok] = status_file.Status();
      req && ok && old.Requested == req->Requested && old.Version == req->Version && distrust.empty()) {
    return {};
  }
  // The status is what the engine trusts: never written into a folder that
  // someone other than root could swap things in.
  if (auto err = SafeDir(DirOf(StatusPath()), 0755)) return base::NewError("update-apply: " + err.Message());

  DebStatus st;
  if (req) {
    st.Version = req->Version;
    st.Requested = req->Requested;
  }
  // Writes the status with whatever st holds by then, From included once it is known, and returns
  // the same message to the caller.
  auto fail = [&](std::string message) {
    st.State = "failed";
    st.Message = std::move(message);
    WriteStatus(st);
    return base::NewError(st.Message);
  };
  // Refused with the reason in the status, which names the request's
  // version when the request could be read without trusting the folder.
  if (!distrust.empty()) {
    std::string why = distrust;
    // toupper needs a value in the range of unsigned char, hence the casts. "the request in…"
    // becomes "The request in…", and a path keeps its slash.
    why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    return fail(why + ": reinstall the Tovanel package, then ask for the update again.");
  }
  st.State = "installing";
  st.Message = "Downloading and checking the update…";
  // With this write the status carries Requested and Version, so from now on the request counts as
  // handled.
  WriteStatus(st);

  // The token has done its work once read: it does not stay on disk.
  if (!req->Token.empty()) {
    if (base::Error err = ClearToken(dir.Get(), request_name, *req, file_st)) {
      // Only a warning: the copy in memory still has the token, and the update can go on.
      log.Warn("update-apply: couldn't clear the token from the request", {{"error", err}});
    }
  }

  // 4.
  auto current = InstalledVersion(stop);
  if (!current) return fail("Couldn't tell which version is installed: " + current.error().Message());
  st.From = *current;

  // 5, 6.
  const std::string feed_url =
      FeedURL.empty() ? std::string(kCloudBase) + "linux/latest.json" : FeedURL;
  updates::Client client;
  if (Client) {
    client = *Client;
  } else {
    client.UserAgent = "Tovanel-updater/" + *current;
    client.Keys = Keys;
  }
  // A given client's own Auth goes before the token. The function holds a copy of the token, since
  // the client may call it later.
  if (!req->Token.empty() && !client.Auth) {
    client.Auth = [tok = req->Token](std::stop_token) { return tok; };
  }
  FetchResult got = client.FetchChannel(stop, feed_url, req->MaxChannel);
  if (got.Err) return fail(got.Err.Message());
  const Feed& feed = got.Feed;

  // 7, 8.
  if (updates::Clean(feed.Version) != updates::Clean(req->Version)) {
    return fail(std::string(kCloudName) + " offers " + feed.Version + " now, not " + req->Version + ": check again.");
  }
  int cmp = semver::Compare(feed.Version, *current);
  // With 0.4.9 installed, 0.5.0 goes on, 0.4.8 goes on only with AllowDowngrade, and 0.4.9 itself
  // is refused either way.
  if (!(cmp > 0 || (req->AllowDowngrade && cmp < 0))) {
    return fail(*current + " is already installed: " + feed.Version + " isn't newer.");
  }

  // 9, 10, 11.
  std::string arch = Arch;
  if (arch.empty()) {
    RunResult r = RunCmd(stop, "dpkg", {"--print-architecture"});
    if (r.Err) return fail("Couldn't tell this computer's architecture.");
    arch = std::string(base::TrimSpace(r.Output));
  }
  // The architecture in dpkg's own spelling completes the key: amd64 looks up "deb-amd64".
  auto it = feed.Packages.find("deb-" + arch);
  if (it == feed.Packages.end() || it->second.URL.empty()) {
    return fail("This update has no package for " + arch + " computers.");
  }
  const Asset& entry = it->second;
  // A digest in the request ties it to one exact file, even if the feed keeps the version and
  // replaces the package. Case is folded, since a package's digest isn't lowered when it is read.
  if (!req->SHA256.empty() && base::ToLower(req->SHA256) != base::ToLower(entry.SHA256)) {
    return fail("The update changed while it was being asked for: check again.");
  }

  // 12, 13.
  const std::string cache = CachePath();
  // The package lies here between its checks and its installation, so nobody but the owner may
  // change the folder.
  if (auto err = SafeDir(cache, 0700)) return fail(err.Message());
  const std::string name = "tovanel_" + updates::Clean(feed.Version) + "_" + arch + ".deb";
  // Version and architecture have become part of a path, so the result must be a plain file name,
  // such as tovanel_0.5.0_amd64.deb.
  if (!base::IsBareName(name)) return fail("This update has no package for " + arch + " computers.");
  const std::string pkg = cache + "/" + name;
  if (auto err = client.Download(stop, entry, pkg, kDownloadTime)) {
    return fail("Couldn't download the update: " + err.Message());
  }

  // 14, 15.
  if (auto err = client.VerifyAsset(feed.Version, entry)) {
    ::unlink(pkg.c_str());
    return fail(err.Message());
  }
  if (auto err = CheckPackage(stop, pkg, feed.Version)) {
    ::unlink(pkg.c_str());
    return fail(err.Message());
  }

  // 16. The kept copy counts only while it is the very file that came up.
  const std::string copy = cache + "/current.deb";
  const std::string copy_sum = cache + "/current.deb.sha256";
  std::string copy_digest;
  if (auto sum = base::ReadFile(copy_sum, 256)) copy_digest = std::string(base::TrimSpace(*sum));
  // The copy must be the version installed now and match the digest stored with it. Without such a
  // copy the update still goes on, but there is nothing to go back to.
  bool usable = !CheckPackage(stop, copy, *current) && SameDigest(copy, copy_digest);
  // Compares the digest again, because a whole health wait may lie between the first look and the
  // use. --force-confold keeps the configuration files as they are, without a question.
  auto reinstall = [&]() -> base::Error {
    if (!SameDigest(copy, copy_digest)) return base::NewError("the kept copy of " + *current + " changed");
    return RunCmd(stop, "dpkg", {"-i", "--force-confold", copy}).Err;
  };
  // The result is dropped: whether the engine runs is for Healthy to find out.
  auto start = [&] { (void)RunCmd(stop, "systemctl", {"start", "tovanel"}); };

  // 17, 18.
  st.Message = "Installing " + feed.Version + "…";
  WriteStatus(st);
  // Repeated right before dpkg, since other programs have run since the download was checked.
  if (!SameDigest(pkg, entry.SHA256)) {
    ::unlink(pkg.c_str());
    return fail("The downloaded update changed before it was installed: check again.");
  }
  if (RunResult r = RunCmd(stop, "dpkg", {"-i", "--force-confold", pkg}); r.Err) {
    log.Warn("update-apply: dpkg failed", {{"error", r.Err}});
    // A failed dpkg may leave the package half installed, so the old version is put back at once
    // when there is a copy.
    if (usable) (void)reinstall();
    // Whatever dpkg left behind, the engine runs again.
    start();
    return fail("The package didn't install: " + r.Err.Message());
  }
  // 19, 20.
  start();
  st.Message = "Waiting for " + feed.Version + " to start…";
  WriteStatus(st);

  // 21.
  base::Error health = Healthy(stop, feed.Version);
  if (!health) {
    ::unlink(copy_sum.c_str());
    // The old digest goes first, then the package moves, then the new digest is written. If this
    // is cut short, the copy has no digest and isn't used, instead of standing beside the digest
    // of another file.
    if (::rename(pkg.c_str(), copy.c_str()) != 0) {
      log.Warn("update-apply: couldn't keep the package", {{"error", base::ErrnoError("rename " + pkg, errno)}});
    } else if (auto err = base::WriteFileAtomic(copy_sum, base::ToLower(entry.SHA256) + "\n", 0600)) {
      // Keeping the copy only matters for the next update, so a failure is logged and this one
      // still counts as installed.
      log.Warn("update-apply: couldn't keep the package", {{"error", err}});
    }
    st.State = "installed";
    st.Message.clear();
    WriteStatus(st);
    return {};
  }

  // 22.
  log.Warn("update-apply: the new version didn't come up", {{"error", health}});
  // The new version stays installed here, since nothing can replace it.
  if (!usable) {
    return fail(feed.Version + " didn't start properly (" + health.Message() + "), and there's no copy of " + *current +
                " here to go back to. Reinstall " + *current + " by hand.");
  }
  if (auto err = reinstall()) {
    // Started even though putting the old version back failed, so that whatever is installed gets
    // a chance to run.
    start();
    return fail(feed.Version + " didn't start properly, and putting " + *current + " back failed too: " +
                err.Message());
  }
  start();
  // The old version gets a full wait of its own, and the status says "rolled_back" only after it.
  base::Error again = Healthy(stop, *current);
  st.State = "rolled_back";
  st.Message = feed.Version + " didn't start properly (" + health.Message() + "), so " + *current + " is back.";
  if (again) st.Message += " It isn't answering yet either: check the service (systemctl status tovanel).";
  WriteStatus(st);
  // Still an error although the old version is back, because the update that was asked for isn't
  // installed.
  return base::NewError(st.Message);
}

}  // namespace tovanel::updates
