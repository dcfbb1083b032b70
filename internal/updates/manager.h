#pragma once
// The engine's update service: one state document (updates.json), a check
// of the signed feed once a day, a decision once a minute, and installs
// handed to the macOS app or the Linux package helper. The engine never
// replaces itself; it learns an install worked when it starts as the new
// version.
//
//   updates::Manager m;
//   m.File = data_dir + "/updates.json";
//   m.Current = "0.4.8";
//   m.Mode = "deb";
//   runner.Add(m);                                  // Serve: 20 s, then every 60 s / 24 h
//   auto view = m.View("standard");                 // the update page's record
//   if (auto err = m.InstallNow(false, false); base::As<updates::ErrConfirm>(err)) ...  // ask first
//
// Threads: the loop of Serve, the web API's request threads, and the short
// thread that limits a feed read to 45 s.
// Locks, in this order: check_mu_ (one feed check at a time, held across the
// network), then mu_ (the document, loaded_, app_seen_; never held on the
// network), then the leaves client_mu_ (the feed client built on first use),
// kick_mu_ (the loop's wake-up) and the token's own lock. Blocks, Spans,
// DebHelper::Ready and the helper's status read run under mu_ and must not
// call back into the manager.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/clock.h"
#include "internal/base/error.h"
#include "internal/base/json.h"
#include "internal/base/log.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"
#include "internal/proxyenv/proxyenv.h"
#include "internal/updates/feed.h"
#include "internal/updates/helper.h"
#include "internal/updates/timing.h"
#include "internal/updates/verify.h"

namespace tovanel::updates {

struct Client;

// Settings of the build: where the feed and release list live, the page
// people download from, and the service's name in sentences.
inline constexpr std::string_view kCloudBase = "https://cloud.tovanel.app/";
inline constexpr std::string_view kCloudName = "cloud.tovanel.app";
inline constexpr std::string_view kDownloadPage = "https://cloud.tovanel.app/download";

// How long a cloud token handed to the feed client may be passed on.
inline constexpr base::Duration kTokenLife = std::chrono::minutes(50);

// One entry of the update event log.
struct Event {
  base::Time At;
  std::string Kind;
  std::string Text;

  friend bool operator==(const Event&, const Event&) = default;
};

// The one install record.
struct Install {
  std::string Version;
  std::string From;
  std::string State;  // "pending", "installing", "installed", "failed", "rolled_back"
  std::string Message;
  bool Manual = false;
  bool Rollback = false;
  base::Time Started;
  base::Time Updated;

  friend bool operator==(const Install&, const Install&) = default;
};

// The state document, updates.json.
struct State {
  updates::Prefs Prefs;
  base::Time LastCheck;
  std::string LastError;
  std::optional<Feed> Latest;
  std::vector<Item> Notes;
  std::optional<updates::Install> Install;
  std::vector<Event> Log;  // oldest first, at most 100
  std::string Channel;
  std::optional<Feed> Back;
  std::string SkipThrough;
};

// The record the update page and the macOS app read.
struct View {
  std::string Current;
  std::string Latest;
  bool Available = false;
  std::string Summary;
  std::vector<Item> Notes;
  std::string NotesURL;
  std::string Download;
  std::string Published;
  std::string Platform;
  std::string Mode;
  bool CanInstall = false;
  std::string WhyNot;
  updates::Prefs Prefs;
  base::Time LastCheck;
  std::string LastError;
  updates::Decision Decision;
  std::optional<updates::Install> Install;
  std::vector<Event> Log;
  std::vector<std::string> Drops;
  std::string Window;
  std::string MinimumMacOS;
  int CheckEveryHours = 24;
  std::string Channel;
  bool Alpha = false;
  std::string AlphaBuilt;
  bool Prerelease = false;
  bool CanRollBack = false;
};

// The install order handed to the macOS app.
struct MacOrder {
  std::string Version;
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
  std::string MinimumMacOS;
  std::string Signature;
  std::string KeyID;

  friend bool operator==(const MacOrder&, const MacOrder&) = default;
};

// Something should make the person think twice before an install or a
// roll-back; found with base::As<ErrConfirm>.
struct ErrConfirm {
  std::vector<Block> Blocks;
  std::string Message() const { return "something is running: ask first"; }
};

// Rolling back asked of a build that isn't an alpha, or of an install that
// doesn't update itself; found with base::Is.
extern const base::Error ErrNotAlpha;

// Preferences that install by themselves with the daily check off: only a
// check finds an update, so the two go together. Found with base::Is.
extern const base::Error ErrAutoNeedsCheck;

// What stops for a minute while an install or a roll-back runs, in the
// order people read it; the Mac app's own restart only in its mode.
std::vector<std::string> Drops(std::string_view mode);

void to_json(base::Json& j, const Event& v);
void from_json(const base::Json& j, Event& v);
void to_json(base::Json& j, const Install& v);
void from_json(const base::Json& j, Install& v);
void to_json(base::Json& j, const State& v);
void from_json(const base::Json& j, State& v);
void to_json(base::Json& j, const View& v);
void to_json(base::Json& j, const MacOrder& v);

// The last cloud token the feed client got, and when.
class Token {
 public:
  void Set(std::string tok, base::Time at) EXCLUDES(mu_);
  // The token, or "" when it is older than kTokenLife at now.
  std::string Get(base::Time now) const EXCLUDES(mu_);

 private:
  mutable base::Mutex mu_;
  std::string tok_ GUARDED_BY(mu_);
  base::Time at_ GUARDED_BY(mu_);
};

// The archive of the data folder made before a roll-back: data_dir zipped
// (deflate) into out_dir as "YYYYMMDD-HHMMSS-<label>.zip", leaving out the
// folders backups, Updates, updates-cache, logs, cache and Caches, links and
// ".part"/".tmp" files. Written as ".part" (0600) and renamed when whole.
base::Result<std::string> BackupData(const std::string& data_dir, const std::string& out_dir, std::string_view label,
                                     base::Time at);

class Manager {
 public:
  // Set before Serve runs and not changed afterwards (Client excepted,
  // which the manager fills on first use).
  std::string Current;
  std::string Platform;  // "mac" (also when empty), "linux", "windows"
  std::string Mode;      // "mac-app", "deb", or "" (installs by hand)
  std::string Arch;      // the Linux package key's processor; empty: "amd64"
  std::string File;      // updates.json; empty: nothing read or written
  std::string FeedURL;
  std::string Releases;
  std::shared_ptr<updates::Client> Client;
  // The keys a feed and its downloads must be signed by, for the client
  // made on first use; empty: the built-in ones.
  Verifier Keys;
  // The engine's proxy choice for the client made on first use; none: the
  // environment's.
  std::shared_ptr<const proxyenv::Proxies> Proxies;
  std::shared_ptr<base::Logger> Log;
  updates::Window Window;  // both 0: 2:00 to 5:00
  std::function<std::string(std::stop_token)> Auth;
  std::function<base::Result<std::string>(std::string_view label)> Backup;
  DebHelper Deb;
  std::function<std::vector<Block>(base::Time)> Blocks;
  std::function<std::vector<Span>(base::Time)> Spans;
  // Whether the restart would cut anyone off now (phones on, a hand-off,
  // sound on the mains): an install or a roll-back not confirmed asks
  // first then too, with whatever Blocks says. Called under the manager's
  // lock, like Blocks; unset: nobody.
  std::function<bool()> CutsOff;
  base::Clock* clock = nullptr;
  base::Duration StartDelay{};  // zero: 20 s
  base::Duration Every{};       // zero: 24 h
  base::Duration Tick{};        // zero: 60 s

  Manager() = default;
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // The loop; returns when stop is requested, without error.
  base::Error Serve(std::stop_token stop) EXCLUDES(mu_, check_mu_);
  // One feed check now; the fetch error after it was recorded.
  base::Error Check(std::stop_token stop) EXCLUDES(mu_, check_mu_);
  // Wakes the loop; never blocks.
  void Kick();
  // One decision step.
  void Step(std::stop_token stop) EXCLUDES(mu_);
  updates::Prefs Prefs() EXCLUDES(mu_);
  // Saves the preferences, or refuses them with ErrAutoNeedsCheck (keeping
  // those there were) when Auto is on and Check off, or with the write's
  // error (a full disk's among them) when the state file doesn't take them.
  base::Error SetPrefs(const updates::Prefs& p) EXCLUDES(mu_);
  updates::View View(std::string_view edition) EXCLUDES(mu_);

  // Installs the latest known version now; without confirm, ErrConfirm
  // when something is running or planned.
  base::Error InstallNow(bool confirm, bool allow_downgrade) EXCLUDES(mu_);
  // The macOS app's poll: its install order, if any.
  std::optional<MacOrder> MacPoll() EXCLUDES(mu_);
  // The macOS app's report.
  base::Error MacResult(std::string_view version, std::string_view state, std::string_view message) EXCLUDES(mu_);

  struct RolledBack {
    std::string Version;
    std::string Backup;
  };
  // An alpha tester's way back to the newest beta or stable build.
  base::Result<RolledBack> RollBack(std::stop_token stop, bool confirm) EXCLUDES(mu_, check_mu_);

  // A copy of the state document (for tests and the web API's checks).
  State Snapshot() EXCLUDES(mu_);

 private:
  base::Time Now() const;
  std::shared_ptr<updates::Client> ClientFor();
  std::string FeedAddress() const;
  void Load() REQUIRES(mu_);
  // Save writes the state document and logs a failure; Write says it too.
  void Save() REQUIRES(mu_);
  base::Error Write() REQUIRES(mu_);
  void Note(std::string_view kind, const std::string& text, std::initializer_list<base::Attr> attrs = {}) REQUIRES(mu_);
  void Settle() REQUIRES(mu_);
  void ReadHelper() REQUIRES(mu_);
  bool Available() const REQUIRES(mu_);
  std::pair<bool, std::string> CanInstall() const REQUIRES(mu_);
  bool Retry() const REQUIRES(mu_);
  std::vector<Block> ShowDayBlocks(base::Time at) const REQUIRES(mu_);
  Decision Decide() const REQUIRES(mu_);
  base::Error Start(bool manual, bool allow_downgrade) REQUIRES(mu_);
  bool CanRollBack() const REQUIRES(mu_);
  std::string ArchOrDefault() const;
  bool Installing() const REQUIRES(mu_);

  base::Mutex check_mu_ ACQUIRED_BEFORE(mu_);
  base::Mutex mu_;
  State st_ GUARDED_BY(mu_);
  bool loaded_ GUARDED_BY(mu_) = false;
  base::Time app_seen_ GUARDED_BY(mu_);

  base::Mutex client_mu_;  // leaf: building Client on first use

  base::Mutex kick_mu_;  // leaf: the loop's wake-up (waited on through the clock)
  base::CondVar kick_cv_;
  bool kickable_ GUARDED_BY(kick_mu_) = false;  // Serve is running
  bool kicked_ GUARDED_BY(kick_mu_) = false;    // a wake-up is pending

  Token tok_;
};

}  // namespace tovanel::updates
