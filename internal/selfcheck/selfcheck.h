#pragma once
// The app's self check: whether the console has become this computer's
// sound output (so alert sounds and music would play into its USB inputs
// and on into the PA), whether the engine runs and is this app's own copy
// of the right version, whether the console's USB audio shows up, whether
// the feedback listener may use the microphone, and whether phones and the
// console reach the engine. A pass runs 2 s after Start, then every 60 s,
// and 0.7 s after a change of the sound devices (once per burst); each pass
// is reported to the engine (POST api/mac/report) so that its pages show the
// same list on every computer. Two findings pop up: the console as the
// sound output, and an older engine still running. The fixes of the rows
// and pop-ups are Perform's.
//
//   auto check = SelfCheck::Make(loop, workers, paths, defaults, audio, SelfCheck::Snapshots());
//   check->shell = windowLayer;                 // alerts, settings, pages, the splash
//   check->Start(engine, listener);
//   check->checks.Observe([](const std::vector<appcore::Check>& rows) { ... });
//   check->Perform(appcore::FixAction::kUseSpeakers);
//
// Everything here runs on the main loop; requests run on the workers and
// their answers come back to the loop. Passes may overlap: each publishes
// what it found when it gets there, the later replacing the earlier.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/appcore/audiosystem.h"
#include "internal/appcore/checks.h"
#include "internal/appcore/defaults.h"
#include "internal/appcore/mainloop.h"
#include "internal/appcore/published.h"
#include "internal/appcore/selfchecks.h"
#include "internal/appcore/shell.h"
#include "internal/appcore/soundoutput.h"
#include "internal/appcore/versions.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/engine.h"
#include "internal/appengine/http.h"
#include "internal/appengine/paths.h"
#include "internal/base/time.h"
#include "internal/detector/listener.h"

namespace tovanel::selfcheck {

// The engine's view of this computer (GET api/mac) as the self check reads
// it; other keys are ignored.
struct MacView {
  bool houseFromMac = false;
  std::optional<bool> houseReady{};
  std::optional<std::string> houseUSB{};
  std::optional<appcore::PhoneReach> phones{};
  std::optional<appcore::ConsoleReach> console{};
  std::optional<std::map<std::string, std::string>> words{};
  // None without house_from_mac, or with a phones or console object that
  // lacks one of its four texts.
  static std::optional<MacView> Decode(std::string_view body);
  friend bool operator==(const MacView&, const MacView&) = default;
};

// When the last pass finished working out its rows.
struct CheckClock {
  appcore::Published<std::optional<base::Time>> lastRun;
};

class SelfCheck : public std::enable_shared_from_this<SelfCheck> {
 public:
  using Undo = std::optional<std::pair<appcore::OutputUndo, std::string>>;

  // Whether the sound settings stay as they are: TOVANEL_AUDIO_READONLY is
  // "1" or TOVANEL_SNAPSHOT is set at all.
  static bool ReadOnlyAudio();
  // The folder in TOVANEL_SNAPSHOT when it is not empty: pop-ups are drawn
  // there as pictures rather than shown.
  static std::optional<std::string> Snapshots();
  // The built-in menu check runs (TOVANEL_MENU_CHECK set, not empty): no
  // pop-up then.
  static bool MenuCheckAsked();

  static std::shared_ptr<SelfCheck> Make(appcore::MainLoop& loop, appcore::Workers& workers,
                                         const appengine::Paths& paths, appcore::Defaults& defaults,
                                         std::shared_ptr<appcore::AudioSystem> audio,
                                         std::optional<std::string> snapshots = std::nullopt);

  // ---- Collaborators, set before Start ----
  appcore::Shell shell;
  // The microphone permission: by default whether the console's capture
  // device opens.
  std::function<appcore::MicAccess()> micAccess;
  // The console model on the USB bus.
  std::function<std::optional<std::string>()> usbConsole;
  // This computer's name for the report; "This Mac" ("This computer" on
  // Linux) when it has none.
  std::function<std::string()> hostName;
  // The app's short version for the report; "dev" outside a bundle.
  std::function<std::string()> appVersion;
  // Whether this computer's Tovanel package runs the engine as its service
  // now; asked on a worker (it blocks on the package and service tools),
  // only while another copy answers. Unset: no package.
  std::function<bool()> packagedService;
  bool menuCheck = false;
  // The desktop whose words the rows, pop-ups and report use.
  appcore::Desktop desktop = appcore::kThisDesktop;
  // The engine's words for its pages, taken from its answers: the app hands
  // in the one the update check reads. Never null.
  std::shared_ptr<appcore::EngineWords> words = std::make_shared<appcore::EngineWords>();

  // ---- Published, on the loop ----
  appcore::Published<std::vector<appcore::Check>> checks;
  appcore::Published<appcore::SoundOutputStatus> sound;
  appcore::Published<Undo> undo;
  appcore::Published<bool> warnings;
  CheckClock clock;

  // ---- On the loop ----
  // Begins the schedule; a second call does nothing.
  void Start(std::weak_ptr<appengine::Engine> engine, std::weak_ptr<detector::FeedbackListener> listener);
  // One pass; done (when given) runs on the loop at its end.
  void Run(std::function<void()> done = {});
  // A pass 0.7 s from now, unless one is already waiting.
  void Soon();
  // The switch "Warn me when the WING is this Mac's sound output": kept in
  // the defaults and given to the policy.
  void SetWarnings(bool on);
  // Carries out one fix; the slow ones go on after it returns.
  void Perform(appcore::FixAction action);
  // Puts back the outputs the last sound fix moved.
  void UndoLast();
  // Tells the engine whether house music comes from here, then checks again.
  void SetHouse(bool on, std::function<void()> done = {});
  // The warning alert for a case, and the older-engine alert for its row.
  void PopUp(appcore::SoundOutputStatus::Case c);
  void OldEngineAlert(const appcore::Check& engineRow);

  // The app is ending (its Quit, a stop signal): the question on screen, if
  // one is, is closed through shell.CloseAlert and its answer does nothing,
  // and no pass, fix or question follows, so nothing stays on screen for an
  // engine that is stopping.
  void Quit();
  bool Quitting() const { return quitting_; }

  // The rows that need attention, in order; "Self check" or
  // "Self check: 2 to look at".
  std::vector<appcore::Check> Attention() const;
  std::string MenuTitle() const;

  const appcore::WarningPolicy& Policy() const { return policy_; }
  bool Started() const { return token_ != nullptr; }
  bool ShownEngineProblem() const { return shownEngineProblem_; }

  // A request to the engine: the path under its admin address, 2 s, the
  // app's key; a POST of JSON when there is a body.
  static appengine::Request RequestFor(const appengine::Paths& paths, std::string_view path,
                                       std::optional<std::string> body = std::nullopt);

 private:
  SelfCheck(appcore::MainLoop& loop, appcore::Workers& workers, const appengine::Paths& paths,
            appcore::Defaults& defaults, std::shared_ptr<appcore::AudioSystem> audio,
            std::optional<std::string> snapshots);
  // fn on a worker, then then() on the loop while the check lives.
  void fetch(appengine::Request r, std::function<void(SelfCheck&, base::Result<appengine::Answer>)> then);
  void syncHouse(std::function<void()> then);
  void lookService(std::function<void()> then);
  void rows(std::function<void()> done);
  void report(std::function<void()> then);
  void offer();
  void apply(const std::string& confirm, bool alertsOnly,
             const std::function<base::Result<appcore::SoundFixDone>(appcore::AudioSystem&)>& change);
  void later(base::Duration d);
  // Every question of the check goes through here: none once quitting, and
  // one the app's end closed answers as closed.
  appcore::AlertAnswer ask(const appcore::Alert& a);
  std::string consoleName() const;

  appcore::MainLoop& loop_;
  appcore::Workers& workers_;
  const appengine::Paths& paths_;
  appcore::Defaults& defaults_;
  std::shared_ptr<appcore::AudioSystem> audio_;
  std::weak_ptr<appengine::Engine> engine_;
  std::weak_ptr<detector::FeedbackListener> listener_;
  appcore::WarningPolicy policy_;
  std::shared_ptr<void> token_;
  std::optional<appcore::MainLoop::TimerID> timer_;
  bool pending_ = false;
  bool shownEngineProblem_ = false;
  std::optional<std::string> snapshots_;
  std::optional<appcore::ConsoleReach> consoleReach_;
  std::optional<appcore::PhoneReach> phones_;
  std::optional<bool> houseReady_;
  std::optional<std::string> houseUSB_;
  bool service_ = false;  // the other copy answering is the package's service
  bool asking_ = false;   // a question is on screen
  bool quitting_ = false;
};

// The microphone permission as an open of the console's capture device
// says: it opens (or another program has it) granted, refused to this user
// denied, anything else (no console, no device) not asked.
appcore::MicAccess ConsoleMicAccess(detector::AlsaSource& alsa);

}  // namespace tovanel::selfcheck
