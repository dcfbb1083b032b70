#pragma once
// The app's own look at the update feed, for when the engine can't be
// asked: it tells what it found and, for a newer version that suits this
// computer, offers to open the download in the browser. It installs
// nothing (so it reads neither the feed's checksum nor its signature) and
// opens only https links.
//
//   Updates u{.loop = &loop, .workers = &workers, .desk = {.alert = runModally, .open = openExternal}};
//   u.Check(true);                        // on the loop; the feed is read on a worker
//
// With interactive false only an offer is shown; every other outcome is
// silent. The alert and the link opening are the window layer's: the app
// is not brought to the front for them.
//
// Also here: the running app's version (Current), this computer's system
// version (System), the links the app may open (Link) and the feed's
// address (Feed).

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appcore/build.h"
#include "internal/appupdate/records.h"
#include "internal/base/error.h"
#include "internal/base/text.h"
#include "internal/proxyenv/proxyenv.h"

namespace tovanel::appcore {
class EngineWords;
class MainLoop;
class Workers;
}  // namespace tovanel::appcore

namespace tovanel::appupdate {

// One modal alert; the first button is the default.
struct Alert {
  std::string message{};
  std::string text{};
  std::vector<std::string> buttons{};
  friend bool operator==(const Alert&, const Alert&) = default;
};

// What the check asks of the window layer. An empty function does nothing
// (an alert then answers as closed without a choice).
struct Desk {
  // Runs the alert modally on the main loop; the button chosen, from 0, or -1.
  std::function<int(const Alert&)> alert{};
  // Hands an https link to the desktop's handler for it (the browser).
  std::function<void(const std::string& url)> open{};
};

// What came back for the feed request: any HTTP answer.
struct FeedAnswer {
  long status = 0;
  std::string body{};
};
using FeedFetch =
    std::function<base::Result<FeedAnswer>(std::stop_token stop, const std::string& url, base::Duration limit)>;

// What one check found, and the alert that says so.
struct Finding {
  enum class Kind { kFailed, kUpToDate, kNeedsNewerSystem, kOffer };
  Kind kind = Kind::kFailed;
  Alert alert{};
  std::string download{};  // the offer's link
  std::string notes{};     // the offer's "What's New" link, or ""
  friend bool operator==(const Finding&, const Finding&) = default;
};

// The facts a finding's words take.
struct Facts {
  std::string current{};    // the running app's version
  std::string system{};     // this computer's system version
  std::string bandFiles{};  // the edition's word for band files
};

struct Updates {
  appcore::MainLoop* loop = nullptr;
  appcore::Workers* workers = nullptr;
  Desk desk{};
  // The feed's address; empty: Feed().
  std::string feed{};
  // Reads the feed; empty: Fetch.
  FeedFetch fetch{};
  // The words' facts; empty: Current(), System() and the engine's word.
  std::function<Facts()> facts{};
  // The app's quit: ends a read of the feed in flight (as the workers'
  // own end does), so that nothing is shown after it.
  std::stop_token stop{};
  // The engine's words as the self check last heard them; none: the words
  // the app has before the engine says.
  std::shared_ptr<const appcore::EngineWords> words{};
  // The app's proxy choice, which Fetch follows; none: the environment's.
  std::shared_ptr<const proxyenv::Proxies> proxies{};

  // On the loop: reads the feed on a worker (10 s at most), then shows what
  // it found on the loop and calls done, also when nothing was shown (not
  // when stop or the workers are stopped first: the app is going). Without a loop
  // and workers it blocks its caller.
  void Check(bool interactive, std::function<void()> done = {}) const;

  // The feed read and judged; blocks (a worker's job).
  Finding Look(std::stop_token stop) const;
  // Shows a finding and opens the link chosen. On the loop.
  void Show(const Finding& f, bool interactive) const;

  // What the feed says, in the words of the alerts; a feed of none is one
  // that could not be read.
  static Finding Judge(const std::optional<UpdateFeed>& feed, const Facts& facts);

  // The bundle's "CFBundleShortVersionString", or "0".
  static std::string Current(const appcore::InfoDictionary& info);
  static std::string Current();
  // This computer's system version as major.minor.patch ("12.0.0"): the
  // release named in os-release, else the kernel's.
  static std::string System();
  // The leading numbers of a version text as major.minor.patch, a missing
  // one written 0; none when it starts with no number.
  static std::optional<std::string> SystemFrom(std::string_view version);
  // The link when its scheme is exactly "https".
  static std::optional<std::string> Link(std::optional<std::string_view> text);
  // TOVANEL_UPDATE_FEED, else the cloud service's feed for this platform.
  // Read once.
  static const std::string& Feed();
  // The feed's address for a setting: the setting, else the service's
  // "<platform>/latest.json".
  static std::string FeedFor(std::string_view setting);
  // One GET of url through the outbound proxy, with no headers of its own,
  // within limit, following up to 10 redirects to https; the answer kept
  // up to 1 MiB. With no proxies (null) the environment chooses the proxy.
  static base::Result<FeedAnswer> Fetch(std::stop_token stop, const std::string& url, base::Duration limit,
                                        const proxyenv::Proxies* proxies = nullptr);
};

}  // namespace tovanel::appupdate
