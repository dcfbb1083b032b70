#pragma once
// The welcome window's steps: from nothing to a running engine. It finds the
// consoles with the engine's find, sets the engine up for the one chosen or
// typed (or with an older service's configuration), turns start at login
// on, restarts the engine and waits for it to answer.
//
//   Welcome w;  w.find = ...;  w.setUp = ...;  // the collaborators
//   w.Search();       // searching, then pick
//   w.chosen = ...;   w.manualIP = " 10.0.0.5 ";
//   w.Connect();      // starting, then done (or pick with an error)
//
// Main loop only: the collaborators answer through their callbacks on it.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "internal/appcore/soundoutput.h"
#include "internal/appengine/engine.h"
#include "internal/base/error.h"
#include "internal/base/time.h"

namespace tovanel::appshell {

// An engine installed as a system service, which cannot run beside the
// app's own: an older one, or the one this app's own Debian package runs
// (packaged: dpkg lists the unit as the tovanel package's). Only read: the
// app never stops or removes it, and never offers to remove a package's
// files.
struct OldService {
  std::string unit;                     // the unit file found
  std::optional<std::string> config{};  // the configuration it runs with, when readable
  bool packaged = false;

  // The unit files looked at under root ("" for the system's own), in order.
  static std::vector<std::string> Units(const std::string& root = "");
  // The first unit that reads; packaged as Packaged says of root's
  // packages, asking dpkgQuery.
  static std::optional<OldService> Find(const std::string& root = "", const std::string& dpkgQuery = "dpkg-query");
  static std::optional<OldService> Read(const std::string& unitPath);
  // Whether dpkg says the package's own unit is the tovanel package's
  // (dpkg-query -S, on the packages installed under root when it is given).
  // A bare dpkgQuery is found on the PATH. Blocks for as long as dpkg-query
  // runs.
  static bool Packaged(const std::string& dpkgQuery = "dpkg-query", const std::string& root = "");
  // Whether the service manager runs tovanel.service now (systemctl
  // is-active). Blocks for as long as systemctl runs.
  static bool ServiceRuns(const std::string& systemctl = "systemctl");
  // The two commands that remove an older one, for the person to run; no
  // line break at the end. None for the package's.
  std::string RemoveCommands() const;
  friend bool operator==(const OldService&, const OldService&) = default;
};

class Welcome {
 public:
  enum class Step { kHello, kSearching, kPick, kStarting, kDone };
  static constexpr double kSearchSeconds = 2.5;
  static constexpr int kWaits = 20;
  static constexpr base::Duration kWait = std::chrono::milliseconds(500);

  // ---- Collaborators ----
  std::function<void(double seconds, std::function<void(std::vector<appengine::FoundConsole>)>)> find;
  std::function<void(const std::string& address, const std::string& name, std::function<void(base::Error)>)> setUp;
  // Where the configuration and logs go.
  std::string config, logs;
  std::function<bool()> loginEnabled;
  std::function<void()> loginOn;  // shows its own alert on failure
  std::function<void()> restart;
  // Asks the engine's health route; true when it answered.
  std::function<void(std::function<void(bool)>)> status;
  std::function<void(base::Duration, std::function<void()>)> after;
  std::function<void(const std::string&)> copyText;
  std::function<void()> openMain;  // closes the welcome and opens the main window
  std::function<void()> changed;   // redraw

  // The desktop whose words PickText uses.
  appcore::Desktop desktop = appcore::kThisDesktop;

  // ---- State ----
  Step step = Step::kHello;
  std::vector<appengine::FoundConsole> found;
  std::optional<appengine::FoundConsole> chosen;
  std::string manualIP;
  std::string error;
  std::optional<OldService> oldService;

  // ---- What the window shows ----
  // "Found your WING:", "Found these consoles. Which one is the band's?" or
  // the no-answer text.
  std::string PickText() const;
  // "FOH (WING Rack) at 192.168.1.62"
  static std::string Choice(const appengine::FoundConsole& c);
  bool CanConnect() const;

  // ---- Buttons ----
  void Search();
  void Connect();
  void UseOld();
  void CopyCommands();
  void Open();

  // The address and name Connect sends ("Tovanel" for none, else its first
  // 16 characters).
  std::pair<std::string, std::string> Target() const;

 private:
  void finish(std::function<void(std::function<void(base::Error)>)> configure);
  void wait(int failed);
  void update() {
    if (changed) changed();
  }
};

// The text-only texts of the window, exactly as shown, in a desktop's
// words. Linux asks nothing before a program uses the local network or
// takes connections, keeps the status item in its panel, and the older
// service it finds is a systemd unit.
struct WelcomeWords {
  const char* title;
  const char* hello;
  const char* network;
  const char* incoming;
  const char* sameNetwork;
  const char* oldLabel;
  const char* oldText;
  const char* packageLabel;
  const char* packageText;
  const char* searching;
  const char* starting;
  const char* done;
  const char* noAnswer;

  static constexpr WelcomeWords For(appcore::Desktop d) {
    if (d == appcore::Desktop::kMac) {
      return {
          "Welcome to Tovanel",
          "Tovanel runs quietly in your menu bar and connects to your WING. The band uses it from this Mac's browser, "
          "and players from their phones.",
          "macOS will ask to let Tovanel **find devices on your local network**. Choose Allow: that's how it finds "
          "the WING.",
          "It may ask whether Tovanel can **accept incoming connections**. Choose Allow, so WING Edit and phones can "
          "reach it.",
          "Make sure this Mac is on the same network as the WING.",
          "An older Tovanel service (a launch daemon) is installed on this Mac.",
          "Both can't run at once. Tovanel can use its settings, then you remove the old service with these commands "
          "in Terminal:",
          "", "",
          "Looking for your WING on this network…",
          "Starting Tovanel…",
          "Tovanel is running. It starts by itself when you log in, and lives in the menu bar (the sliders icon).",
          "No WING answered. Check it's switched on and on the same network as this Mac, then try again, or type its "
          "IP address (on the WING: Setup → Network).",
      };
    }
    return {
        "Welcome to Tovanel",
        "Tovanel runs quietly in your desktop's panel and connects to your WING. The band uses it from this "
        "computer's browser, and players from their phones.",
        "If this computer has a firewall, let Tovanel **find devices on your local network**: that's how it finds "
        "the WING.",
        "Let Tovanel **accept incoming connections** too, so WING Edit and phones can reach it.",
        "Make sure this computer is on the same network as the WING.",
        "An older Tovanel service (a systemd unit) is installed on this computer.",
        "Both can't run at once. Tovanel can use its settings, then you remove the old service with these commands "
        "in a terminal:",
        "Tovanel's service from its package is installed on this computer.",
        "Started, it runs the engine for everyone on this computer, from /etc/tovanel/config.yaml, so this app's "
        "own engine can't run beside it: set it up on its admin page at http://127.0.0.1:8089/. The package's "
        "updates keep it up to date.",
        "Looking for your WING on this network…",
        "Starting Tovanel…",
        "Tovanel is running. It starts by itself when you log in, and lives in the panel (the sliders icon).",
        "No WING answered. Check it's switched on and on the same network as this computer, then try again, or type "
        "its IP address (on the WING: Setup → Network).",
    };
  }
};

// The words of the desktop this build runs on.
struct WelcomeTexts {
  static constexpr WelcomeWords kWords = WelcomeWords::For(appcore::kThisDesktop);
  static constexpr const char* kTitle = kWords.title;
  static constexpr const char* kHello = kWords.hello;
  static constexpr const char* kNetwork = kWords.network;
  static constexpr const char* kIncoming = kWords.incoming;
  static constexpr const char* kSameNetwork = kWords.sameNetwork;
  static constexpr const char* kOldLabel = kWords.oldLabel;
  static constexpr const char* kOldText = kWords.oldText;
  static constexpr const char* kPackageLabel = kWords.packageLabel;
  static constexpr const char* kPackageText = kWords.packageText;
  static constexpr const char* kSearching = kWords.searching;
  static constexpr const char* kStarting = kWords.starting;
  static constexpr const char* kDone = kWords.done;
  static constexpr const char* kNoAnswer = kWords.noAnswer;
};

}  // namespace tovanel::appshell
