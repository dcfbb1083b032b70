#pragma once
// The app's updater: it carries out what the engine decides about updates.
// It polls the engine's update view (8 s after its start, then every 60 s,
// only while this app's own engine child runs), reports the result a
// previous run's swap left behind, tells when a version is ready, hands an
// install order to the staging step (Stage) and the watchdog, and runs the
// menu's four actions (check now, update now, go back, beta reports).
//
//   auto up = Updater::Make(host);      // host: the loop, the engine, the shell, the engine's address
//   up->Start();                        // on the main loop, once
//   menu.working = [up] { return up->Working(); };   // the menu's facade
//
// Everything that touches the updater's state, the engine or the shell runs
// on the main loop (host.onMain); requests, downloads and tool runs run in
// the background (host.background) and never block the loop. Two polls may
// overlap; the one guard against a second install is Working().

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "internal/appcore/shell.h"
#include "internal/appupdate/checks.h"
#include "internal/appupdate/records.h"
#include "internal/appupdate/updates.h"
#include "internal/base/error.h"
#include "internal/base/sync.h"
#include "internal/base/time.h"

namespace tovanel::base {
class Clock;
}  // namespace tovanel::base

namespace tovanel::appupdate {

// Where the beta-report alert sends people who can't register.
inline constexpr std::string_view kSupportEmail = "support@tovanel.app";

// A reason the engine holds an update back, and its decision on the update:
// members of UpdateView, defined ahead of it because a class nested in
// UpdateView counts as not yet default-constructible to clang while
// UpdateView is read (std::optional<Decision> below asks), and that answer
// stays, so no JSON reader would ever be found for it.
struct UpdateViewBlock {
  std::optional<std::string> code{}, text{};
  friend bool operator==(const UpdateViewBlock&, const UpdateViewBlock&) = default;
};
struct UpdateViewDecision {
  std::optional<std::string> action{}, at{};
  std::optional<std::vector<UpdateViewBlock>> blocks{};
  friend bool operator==(const UpdateViewDecision&, const UpdateViewDecision&) = default;
};

// The engine's record of the install it asked for (the view's "state").
struct UpdateViewState {
  std::optional<std::string> version{}, state{}, message{};
  friend bool operator==(const UpdateViewState&, const UpdateViewState&) = default;
};

// The engine's update view (GET api/mac/update). Every member optional; a
// member of the wrong type fails the whole view.
struct UpdateView {
  using Block = UpdateViewBlock;
  using Decision = UpdateViewDecision;
  using State = UpdateViewState;
  std::optional<UpdateOrder> install{};
  // Set while no order is handed to the app: the engine's install goes
  // through someone else, the package's helper on Linux.
  std::optional<State> state{};
  std::optional<std::string> current{}, latest{};
  std::optional<bool> available{}, canInstall{};
  std::optional<std::string> whyNot{}, summary{};
  std::optional<std::vector<UpdateNote>> notes{};
  std::optional<std::string> notesURL{}, download{};
  std::optional<bool> autoInstall{};
  std::optional<std::string> lastError{};
  std::optional<std::vector<std::string>> drops{};
  std::optional<Decision> decision{};
  std::optional<std::string> channel{};
  std::optional<bool> alpha{}, prerelease{}, canRollBack{};

  // None when the bytes are no such view.
  static std::optional<UpdateView> Parse(std::string_view bytes);
  friend bool operator==(const UpdateView&, const UpdateView&) = default;
};

// One answer of the engine: its status and body.
struct EngineAnswer {
  long status = 0;
  std::string body{};
};

// A failure of the update paths: the sentence reported and logged.
struct UpdateFailure {
  std::string message;
};

// What the updater asks of the app. An empty function does the least: the
// main-loop and background runners run at once on the caller's thread (as
// the tests want), the timers never fire, an alert answers as closed.
struct UpdaterHost {
  std::function<void(std::function<void()>)> onMain;      // runs fn on the loop and waits
  std::function<void(std::function<void()>)> background;  // runs fn off the loop
  std::function<void(base::Duration, std::function<void()>)> after;
  std::function<void(base::Duration first, base::Duration period, std::function<void()>)> every;

  // This app's own engine child runs (read on the loop).
  std::function<bool()> engineChild;
  // Stops the engine child (blocks the loop up to about 3 s), then quits.
  std::function<void()> stopEngine;
  std::function<void()> quit;

  // One request to the engine: path relative to its address, method, the
  // JSON body; none when no answer came. Empty: Updater::Call.
  std::function<std::optional<EngineAnswer>(const std::string& path, const std::string& method,
                                            const std::optional<std::string>& body)>
      call;
  std::string adminURL = "http://127.0.0.1:8089/";
  std::string appKey{};

  appcore::Shell shell{};
  // The "ready" notification: id, title, body.
  std::function<void(const std::string&, const std::string&, const std::string&)> notify;
  std::function<void(const std::string& url)> open;  // the browser
  std::function<void()> directCheck;                 // the feed read by the app itself
  // The report's text field under an alert: the text on the first button, none otherwise.
  std::function<std::optional<std::string>(const appcore::Alert&)> askText;
  // An alert with a read-only text under it; the button chosen.
  std::function<int(const appcore::Alert&, const std::string& shown)> showText;

  // Stages the order: the staged app's path, or the failure's sentence.
  std::function<base::Result<std::string>(const UpdateOrder&)> stage;
  // Writes and starts the watchdog for the staged app; its process id.
  std::function<base::Result<pid_t>(const UpdateOrder&, const std::string& staged)> launchWatchdog;

  std::string updatesDir{};   // <support>/Updates
  std::string logsDir{};      // <support>/logs
  std::string appVersion = "0";  // the running app's short version
  std::string buildFull = "0";   // the running app's full build version
  bool testCopy = false;         // TOVANEL_HOME set and not empty
  base::Clock* clock = nullptr;
};

class Updater : public std::enable_shared_from_this<Updater> {
 public:
  static std::shared_ptr<Updater> Make(UpdaterHost host);

  // Reads the result file, schedules the polls; a second call does nothing.
  void Start();
  // One poll; blocks its caller (call it in the background).
  void Poll();

  // ---- The menu's facade, on the loop ----
  // What an install under way says: this app's own, else one the engine
  // hands to someone else (the package's helper), in the engine's words.
  std::optional<std::string> Working() const;
  // The version an update installs now; none once the engine's install of
  // it is under way or done.
  std::optional<std::string> Available() const;
  bool CanRollBack() const;
  bool BetaShow() const;
  void CheckNow();
  void UpdateNow();
  void RollBack();
  void ReportProblem();
  // Called after each change of what the menu shows.
  std::function<void()> changed;

  std::optional<UpdateView> View() const;
  bool BetaRegistered() const;

  // ---- The parts, public for the app and its tests ----
  void Install(const UpdateOrder& order);  // blocks
  void Offer(const std::string& latest, const UpdateView& view);
  void SendRollBack(bool confirm);  // blocks
  void PreviewAndSend(const std::string& note);  // blocks
  void PollBeta();  // blocks
  void Report(const std::string& version, const std::string& state, const std::string& message);
  void Log(const std::string& message) const;
  std::optional<EngineAnswer> Request(const std::string& path, const std::string& method,
                                      const std::optional<std::string>& body = std::nullopt) const;

  static std::string Status(const UpdateView& view, base::Zone zone = base::Zone::Local());
  static std::string WhatsNew(const UpdateView& view);
  // The failed-install alert for a result.
  static appcore::Alert FailedAlert(const UpdateResult& r);
  // One dated line for updates.log: "2025-05-04T21:07:09Z message\n".
  static std::string LogLine(base::Time at, const std::string& message);
  // One request over HTTP: the app key's header, a JSON body for a body,
  // 5 s for GET and 50 s for the rest; stop ends the wait at once, with
  // none (the app's quit, so an install's long request can't hold it).
  static std::optional<EngineAnswer> Call(const std::string& adminURL, const std::string& appKey,
                                          const std::string& path, const std::string& method,
                                          const std::optional<std::string>& body,
                                          const std::stop_token& stop = {});

 private:
  explicit Updater(UpdaterHost host) : host_(std::move(host)) {}
  void main(const std::function<void()>& fn) const;
  void background(std::function<void()> fn);
  appcore::AlertAnswer alert(const appcore::Alert& a) const;
  void tellLater(const UpdateResult& r);
  void setView(const UpdateView& v);
  void setWorking(std::optional<std::string> w);
  void announce() const;

  UpdaterHost host_;
  mutable base::Mutex mu_;  // a leaf: the state below, never held while the host is called
  bool started_ GUARDED_BY(mu_) = false;
  std::optional<UpdateView> view_ GUARDED_BY(mu_);
  std::optional<std::string> working_ GUARDED_BY(mu_);
  bool betaShow_ GUARDED_BY(mu_) = false;
  bool betaRegistered_ GUARDED_BY(mu_) = false;
  std::optional<UpdateResult> pendingResult_ GUARDED_BY(mu_);
  std::optional<std::string> notified_ GUARDED_BY(mu_);
};

}  // namespace tovanel::appupdate
