// An alpha tester's way back to the newest beta or stable build, with the
// data folder archived first.

#include <chrono>

#include "internal/semver/semver.h"
#include "internal/updates/client.h"
#include "internal/updates/limit.h"
#include "internal/updates/manager.h"

namespace tovanel::updates {

const base::Error ErrNotAlpha = base::NewError("rolling back is for alpha testers, on an install that updates itself");

namespace {

constexpr base::Duration kRollBackFeedTime = std::chrono::seconds(45);

}  // namespace

// Reads st_, so RollBack holds mu_ at both calls. An alpha channel setting or an alpha build is
// enough: someone who has switched channels but still runs an alpha build can go back.
bool Manager::CanRollBack() const {
  bool alpha = st_.Channel == "alpha" || IsAlpha(Current);
  bool installs = Mode == "mac-app" || Mode == "deb";
  return alpha && installs && !Installing();
}

// Works in two locked stretches with the feed read between them, so that mu_ isn't held through a
// network wait. The checks come before the backup, and the rollback is written to st_ only once
// the backup and, on deb, the installer request have succeeded.
base::Result<Manager::RolledBack> Manager::RollBack(std::stop_token stop, bool confirm) {
  {
    base::MutexLock lock(mu_);
    Load();
    if (!CanRollBack()) return std::unexpected(ErrNotAlpha);
  }
  FetchResult got;
  {
    LimitedStop limit(stop, kRollBackFeedTime);
    got = ClientFor()->FetchChannel(limit.Token(), FeedAddress(), "beta");
  }
  if (got.Err) {
    return std::unexpected(base::WrapMessage("couldn't read the beta and stable feed: " + got.Err.Message(), got.Err));
  }
  const Feed& feed = got.Feed;

  base::MutexLock lock(mu_);
  // Checked again because mu_ was free during the fetch: an install may have started or the
  // channel changed meanwhile.
  if (!CanRollBack()) return std::unexpected(ErrNotAlpha);
  const std::string running = Full(Current);
  // With 2.0.0-alpha.3 running, a feed at 1.9.0 goes on, while 2.0.0-beta.1 stops here: semver
  // puts alpha before beta, so that build would be a step forward.
  if (semver::Compare(Current, feed.Version) <= 0) {
    return std::unexpected(base::Errorf(
        "{} is already the newest beta or stable build, or older: there's nothing to go back to", running));
  }
  base::Time now = Now();
  if (!confirm) {
    std::vector<Block> blocks = Blocks ? Blocks(now) : std::vector<Block>{};
    if (Spans) {
      auto soon = SoonBlocks(now, Spans(now));
      blocks.insert(blocks.end(), soon.begin(), soon.end());
    }
    // The list can be empty here, when CutsOff alone asks for the confirmation. The rollback has
    // changed nothing yet, so a caller can show the reasons and call again with confirm set.
    if (!blocks.empty() || (CutsOff && CutsOff())) return std::unexpected(base::MakeError(ErrConfirm{std::move(blocks)}));
  }
  Asset pkg;
  if (Mode == "deb") {
    auto it = feed.Packages.find("deb-" + ArchOrDefault());
    if (it == feed.Packages.end() || it->second.URL.empty() || it->second.SHA256.size() != 64) {
      return std::unexpected(base::NewError("there's no package for this computer in " + feed.Version));
    }
    pkg = it->second;
  } else {
    pkg = feed.Main();
    if (pkg.URL.empty() || pkg.SHA256.size() != 64) {
      return std::unexpected(base::NewError(feed.Version + " has to be downloaded and installed by hand"));
    }
  }
  if (auto err = ClientFor()->VerifyAsset(feed.Version, pkg)) return std::unexpected(err);
  if (Mode == "deb") {
    if (auto err = Deb.Ready()) return std::unexpected(err);
  }
  std::string backup;
  if (Backup) {
    // A failed backup ends the rollback before the installer is asked. Without a Backup callback
    // the rollback goes on, and the backup it returns is an empty string.
    auto made = Backup("before going back from " + running + " to " + feed.Version);
    if (!made) {
      return std::unexpected(base::WrapMessage(
          "didn't go back: the backup of this install's data failed (" + made.error().Message() + ")", made.error()));
    }
    backup = *made;
  }
  updates::Install rec;
  rec.Version = feed.Version;
  rec.From = running;
  rec.State = "pending";
  rec.Manual = true;
  rec.Rollback = true;
  rec.Started = now.UTC();
  rec.Updated = now.UTC();
  if (Mode == "deb") {
    DebRequest req;
    req.Version = feed.Version;
    req.SHA256 = pkg.SHA256;
    req.AllowDowngrade = true;
    req.Requested = now.UTC();
    req.Token = tok_.Get(now);
    req.MaxChannel = "beta";
    if (auto err = Deb.Request(req)) {
      return std::unexpected(base::WrapMessage("couldn't ask the installer: " + err.Message(), err));
    }
    rec.Message = "Downloading and checking " + feed.Version + "…";
  } else {
    rec.Message = "Waiting for Tovanel for Mac to download " + feed.Version + "…";
  }
  st_.Back = feed;
  st_.Install = rec;
  st_.SkipThrough = running;
  Note("install", "Going back from " + running + " to " + feed.Version + " (an alpha tester's rollback)",
       {{"version", feed.Version}, {"backup", backup}});
  Save();
  return RolledBack{feed.Version, backup};
}

}  // namespace tovanel::updates
