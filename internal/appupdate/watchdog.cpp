/*
 * Turns an update order into a detached shell process that replaces a running app bundle. JobFor
 * derives paths, versions and the wait from the app's inputs, Environment flattens that job into
 * strings, and LaunchWatchdog writes the script, lays the strings over the caller's environment
 * and spawns a shell on it. From then on the script alone moves bundles, and it reports through
 * the result file and the log. The variable names are the whole contract between the two halves,
 * so a name changed in Environment has to change in the script text as well.
 */
#include "internal/appupdate/watchdog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "internal/appcore/updateversion.h"
#include "internal/appcore/versions.h"
#include "internal/base/files.h"
#include "internal/base/stop.h"
#include "internal/base/text.h"

extern char** environ;

namespace tovanel::appupdate {

namespace {

// Kept as one literal so the script on disk is byte for byte what was
// reviewed; it reads nothing but its environment.
constexpr std::string_view kScript = R"SH(#!/bin/sh
# Tovanel's update watchdog: swaps the staged app in once the old one has quit, rolls back when the new one doesn't start.
# Every input comes from the environment (TOVU_*); the outcome goes to $TOVU_RESULT and the steps to $TOVU_LOG.

log() {
  printf '%s %s\n' "$(date '+%Y-%m-%d %H:%M:%S')" "$*" >>"$TOVU_LOG" 2>/dev/null
}

# Backslashes and double quotes escaped; the values hold no line ends.
esc() {
  printf '%s' "$1" | sed 's/\\/\\\\/g; s/"/\\"/g'
}

result() {
  at=$(date -u '+%Y-%m-%dT%H:%M:%SZ')
  if printf '{"version":"%s","from":"%s","state":"%s","message":"%s","at":"%s"}\n' \
      "$(esc "$TOVU_VERSION")" "$(esc "$TOVU_FROM")" "$1" "$(esc "$2")" "$at" >"$TOVU_RESULT.tmp" 2>/dev/null; then
    mv -f -- "$TOVU_RESULT.tmp" "$TOVU_RESULT" 2>/dev/null
  fi
  log "$1: $2"
}

launch() {
  if [ -n "$TOVU_DIRECT" ]; then
    nohup "$1/Contents/MacOS/Tovanel" >/dev/null 2>&1 &
  else
    (
      unset TOVU_OLD_PID TOVU_APP TOVU_STAGED TOVU_BACKUP TOVU_FAILED TOVU_VERSION \
        TOVU_FROM TOVU_HEALTH TOVU_RESULT TOVU_LOG TOVU_TIMEOUT TOVU_DIRECT
      exec setsid nohup "$1/Contents/MacOS/Tovanel" >/dev/null 2>&1
    ) &
  fi
}

# The processes running exactly the program $1: its own executable, or a
# script of it (the program as the first or second word of the command
# line). Matched as text, never as a pattern.
running() {
  for d in /proc/[0-9]*; do
    exe=$(readlink "$d/exe" 2>/dev/null) || continue
    if [ "$exe" = "$1" ]; then
      echo "${d#/proc/}"
    elif head -z -n 2 "$d/cmdline" 2>/dev/null | grep -Fxqz -- "$1"; then
      echo "${d#/proc/}"
    fi
  done
}

signal() {
  for p in $(running "$2"); do
    kill "-$1" "$p" 2>/dev/null
  done
}

stopapp() {
  signal TERM "$1/Contents/MacOS/Tovanel"
  n=0
  while [ "$n" -lt 100 ] && [ -n "$(running "$1/Contents/MacOS/Tovanel")" ]; do
    sleep 0.1
    n=$((n + 1))
  done
  signal KILL "$1/Contents/MacOS/Tovanel"
  signal KILL "$1/Contents/MacOS/tovanel-engine"
  sleep 1
}

log "updating $TOVU_FROM to $TOVU_VERSION: waiting for the app to quit"

n=0
while kill -0 "$TOVU_OLD_PID" 2>/dev/null; do
  if [ "$n" -ge 300 ]; then
    log "the app didn't quit: stopping it"
    kill -KILL "$TOVU_OLD_PID" 2>/dev/null
    sleep 1
    break
  fi
  sleep 0.1
  n=$((n + 1))
done

# Nothing is deleted or moved on a missing folder or on /.
for p in "$TOVU_APP" "$TOVU_STAGED" "$TOVU_BACKUP" "$TOVU_FAILED"; do
  case "$p" in
  "" | /)
    result failed "Tovanel's update was missing a folder to work in, so nothing was moved."
    case "$TOVU_APP" in "" | /) ;; *) launch "$TOVU_APP" ;; esac
    exit 1
    ;;
  esac
done

rm -rf -- "$TOVU_BACKUP" "$TOVU_FAILED"
mkdir -p -- "$(dirname -- "$TOVU_BACKUP")" "$(dirname -- "$TOVU_FAILED")"

if ! mv -T -- "$TOVU_APP" "$TOVU_BACKUP" 2>/dev/null; then
  result failed "Tovanel couldn't move itself aside to make room for $TOVU_VERSION."
  rm -rf -- "$TOVU_STAGED"
  launch "$TOVU_APP"
  exit 1
fi

if ! mv -T -- "$TOVU_STAGED" "$TOVU_APP" 2>/dev/null; then
  mv -T -- "$TOVU_BACKUP" "$TOVU_APP" 2>/dev/null
  result failed "Tovanel couldn't put $TOVU_VERSION in place."
  launch "$TOVU_APP"
  exit 1
fi

launch "$TOVU_APP"
log "opened $TOVU_VERSION: waiting for its engine"

up=
seen=
t=0
while [ "$t" -lt "$TOVU_TIMEOUT" ]; do
  sleep 2
  t=$((t + 2))
  if [ -n "$TOVU_HEALTH" ]; then
    body=$(curl -fsS --max-time 2 -- "$TOVU_HEALTH" 2>/dev/null | tr -d '\n')
    v=$(printf '%s' "$body" | sed -n 's/.*"version":"v\{0,1\}\([0-9][0-9.]*\).*/\1/p')
    if [ -n "$v" ]; then
      seen=$v
      if [ "$v" = "$TOVU_VERSION" ]; then
        up=1
        break
      fi
    fi
  elif [ -n "$(running "$TOVU_APP/Contents/MacOS/Tovanel")" ] && [ "$t" -ge 15 ]; then
    up=1
    break
  fi
done

if [ -n "$up" ]; then
  result installed ""
  exit 0
fi

if [ -n "$seen" ]; then
  why="the engine said it was $seen"
else
  why="it didn't answer within $TOVU_TIMEOUT seconds"
fi
log "$TOVU_VERSION didn't start properly ($why): going back to $TOVU_FROM"
stopapp "$TOVU_APP"
mv -T -- "$TOVU_APP" "$TOVU_FAILED" 2>/dev/null

# The old bundle never goes into a new one still standing in its place.
if [ ! -e "$TOVU_APP" ] && mv -T -- "$TOVU_BACKUP" "$TOVU_APP" 2>/dev/null; then
  launch "$TOVU_APP"
  result rolled_back "$TOVU_VERSION didn't start properly ($why), so $TOVU_FROM is back."
else
  [ -e "$TOVU_APP" ] || mv -T -- "$TOVU_FAILED" "$TOVU_APP" 2>/dev/null
  launch "$TOVU_APP"
  result failed "$TOVU_VERSION didn't start properly ($why), and $TOVU_FROM couldn't be put back."
fi
exit 1
)SH";

}  // namespace

// The text is copied into a string on the first call, and the reference stays good for the life of
// the program.
const std::string& UpdateWatchdog::Script() {
  static const std::string script(kScript);
  return script;
}

// The version is cleaned because the script compares it, as text, with the digits and dots it cuts
// from the engine's answer. "v1.4.2-beta.1" becomes "1.4.2"; left as ordered, it would never equal
// an answer and each health-checked update would be rolled back.
std::map<std::string, std::string> UpdateWatchdog::Job::Environment() const {
  // The script tests TOVU_DIRECT and TOVU_HEALTH with -n, so "no" has to be an empty string; "0"
  // would count as set.
  return {
      {"TOVU_OLD_PID", std::to_string(oldPID)},
      {"TOVU_APP", app},
      {"TOVU_STAGED", staged},
      {"TOVU_BACKUP", backup},
      {"TOVU_FAILED", failed},
      {"TOVU_VERSION", appcore::UpdateVersion::Clean(version)},
      {"TOVU_FROM", from},
      {"TOVU_HEALTH", healthURL},
      {"TOVU_RESULT", result},
      {"TOVU_LOG", log},
      {"TOVU_TIMEOUT", std::to_string(timeout)},
      {"TOVU_DIRECT", direct ? "1" : ""},
  };
}

int64_t UpdateWaitFrom(std::optional<std::string_view> text) {
  constexpr int64_t kDefault = 120;
  if (!text) return kDefault;
  std::string_view digits = *text;
  // The sign is cut only from the view being checked. "-5" is checked as "5" but parsed whole to
  // -5, and a lone "+" leaves nothing and gives the default.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty()) return kDefault;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefault;
  }
  // Twenty nines pass the digit check but don't fit in 64 bits, so the parse can still fail and
  // the default has to be given here too.
  auto v = base::ParseInt(*text);
  return v ? *v : kDefault;
}

// The ordered version is passed on as it came, since Environment cleans it. The current one is
// cleaned here, " v1.4.1\n" to "1.4.1", and kept raw when Clean finds no version in it.
UpdateWatchdog::Job JobFor(const std::string& version, const std::string& staged, const JobInputs& in) {
  auto from = appcore::Versions::Clean(in.current);
  // The admin URL has to end in a slash, as "api/health" is simply appended. With no health URL
  // the script accepts a running process from 15 seconds on; it counts in twos, so that is at 16,
  // and a wait below 15 ends before it gets there.
  return {.oldPID = in.pid,
          .app = in.app,
          .staged = staged,
          .backup = in.updatesDir + "/previous/Tovanel.app",
          .failed = in.updatesDir + "/didnt-start/Tovanel.app",
          .version = version,
          .from = from ? *from : in.current,
          .healthURL = in.health ? in.adminURL + "api/health" : "",
          .result = in.updatesDir + "/result.json",
          .log = in.logsDir + "/updates.log",
          .timeout = UpdateWaitFrom(in.wait),
          .direct = in.testCopy};
}

Environ CurrentEnviron() {
  Environ env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv(*e);
    // Split at the first '=', so "A=b=c" gives A the value "b=c". An entry without one is skipped,
    // and of duplicate names the first is kept, because emplace doesn't overwrite.
    auto eq = kv.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
  }
  return env;
}

// The order matters: the old result is deleted before the spawn, because an unlink after it could
// remove the result the script has just written. That unlink's outcome is ignored, as there is
// often no old result.
base::Result<pid_t> LaunchWatchdog(const WatchdogLaunch& launch) {
  const std::string script = launch.dir + "/watchdog.sh";
  if (auto err = base::WriteFileAtomic(script, UpdateWatchdog::Script(), 0755)) return std::unexpected(err);
  // The mode is set again on its own: the write's own mode may pass through
  // a file system that keeps less.
  if (::chmod(script.c_str(), 0755) != 0) return std::unexpected(base::ErrnoError("chmod " + script, errno));
  ::unlink((launch.dir + "/result.json").c_str());

  Environ env = launch.environment;
  // Assignment rather than insertion, so a TOVU_ variable inherited from the app can't win over
  // the job's value.
  for (auto& [k, v] : launch.job.Environment()) env[k] = v;
  // Erased before the spawn because the script hands its environment on: a direct launch passes it
  // to the app unchanged.
  env.erase("TOVANEL_APP_KEY");
  std::vector<std::string> pairs;
  pairs.reserve(env.size());
  for (auto& [k, v] : env) pairs.push_back(k + "=" + v);
  // These pointers lead into the strings of pairs, so they are taken only once pairs is complete,
  // and pairs must stay untouched until the spawn has returned.
  std::vector<char*> envp;
  for (auto& p : pairs) envp.push_back(p.data());
  envp.push_back(nullptr);

  std::string sh = "/bin/sh";
  std::string arg = script;
  char* argv[] = {sh.data(), arg.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  // A session of its own: the watchdog outlives the app and its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, sh.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns its error number instead of setting errno, hence rc here. Failures inside
  // the script don't show up at this point, only in its result file and exit status.
  if (rc != 0) return std::unexpected(base::ErrnoError("start /bin/sh " + script, rc));
  return pid;
}

}  // namespace tovanel::appupdate
