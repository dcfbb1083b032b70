/*
 * Runs the periodic self check as a chain of callbacks on the main loop and offers fixes for what
 * it finds. Run passes through syncHouse, lookService, rows, report and offer in that order, each
 * handing on when its answer is in, because rows reads the members the first two fill and the last
 * two read what rows published. Blocking work goes to the workers and comes back through the loop,
 * so the members are touched on the loop alone. Callbacks hold the check weakly, so a pass ends
 * quietly when the check is gone. Questions go through ask, which Quit can cut short, and the
 * sound and house fixes end by starting another pass.
 */
#include "internal/selfcheck/selfcheck.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "internal/appcore/build.h"
#include "internal/appcore/versions.h"
#include "internal/base/text.h"
#include "internal/selfcheck/usb.h"

namespace tovanel::selfcheck {

using namespace std::chrono_literals;
using appcore::Alert;
using appcore::Check;
using appcore::CheckState;
using appcore::FixAction;
using Case = appcore::SoundOutputStatus::Case;

namespace {

constexpr base::Duration kFirstPass = 2s;
constexpr base::Duration kEvery = 60s;
constexpr base::Duration kSoon = 700ms;
constexpr base::Duration kRequestTime = 2s;
constexpr std::string_view kWarningsKey = "soundOutputWarnings";
// Written by syncHouse from the engine's answer and by SetHouse at once; rows reads it, so a pass
// without an answer works from the last value known.
constexpr std::string_view kHouseKey = "houseFromMac";

// Any stat failure counts as absent, a folder that may not be searched included; a directory at
// the path counts as present.
bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string localHostName() {
  // The zeroed buffer and the size less one keep the last byte as terminator, since gethostname
  // need not write one when it cuts a long name.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// Keeps unset apart from empty: with TOVANEL_SNAPSHOT="" ReadOnlyAudio says true while Snapshots
// gives no folder.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
}

}  // namespace

// ---- The engine's view ----

std::optional<MacView> MacView::Decode(std::string_view body) {
  // With exceptions off, malformed text yields a discarded value, which is no object, so it ends
  // in nullopt like an array or a number would.
  base::Json j = base::Json::parse(body, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto house = j.find("house_from_mac");
  if (house == j.end() || !house->is_boolean()) return std::nullopt;
  MacView v;
  v.houseFromMac = house->get<bool>();
  // An optional key that is absent or null leaves its field empty, but one of the wrong type
  // rejects the whole view. syncHouse then stores nothing from that answer.
  if (auto r = j.find("mac_house_ready"); r != j.end() && !r->is_null()) {
    if (!r->is_boolean()) return std::nullopt;
    v.houseReady = r->get<bool>();
  }
  if (auto u = j.find("mac_house_usb"); u != j.end() && !u->is_null()) {
    if (!u->is_string()) return std::nullopt;
    v.houseUSB = u->get<std::string>();
  }
  if (auto p = j.find("phones"); p != j.end() && !p->is_null()) {
    auto r = appcore::PhoneReachFromJSON(*p);
    if (!r) return std::nullopt;
    v.phones = *r;
  }
  if (auto c = j.find("console"); c != j.end() && !c->is_null()) {
    auto r = appcore::ConsoleReachFromJSON(*c);
    if (!r) return std::nullopt;
    v.console = *r;
  }
  if (auto w = j.find("words"); w != j.end() && !w->is_null()) {
    if (!w->is_object()) return std::nullopt;
    // Filled aside and moved in once every value has proved to be a string. An empty object gives
    // an empty map, which is not the same as no words.
    std::map<std::string, std::string> words;
    for (const auto& [k, val] : w->items()) {
      if (!val.is_string()) return std::nullopt;
      words[k] = val.get<std::string>();
    }
    v.words = std::move(words);
  }
  return v;
}

// ---- Making ----

bool SelfCheck::ReadOnlyAudio() { return env("TOVANEL_AUDIO_READONLY") == "1" || env("TOVANEL_SNAPSHOT").has_value(); }

std::optional<std::string> SelfCheck::Snapshots() {
  auto v = env("TOVANEL_SNAPSHOT");
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool SelfCheck::MenuCheckAsked() { return !env("TOVANEL_MENU_CHECK").value_or("").empty(); }

// loop, workers, paths and defaults are kept as references and must outlive the check. The warning
// switch counts as on when it was never stored, and the published value and the policy start out
// equal. The std::function hooks set here are defaults that the owner may replace before Start.
SelfCheck::SelfCheck(appcore::MainLoop& loop, appcore::Workers& workers, const appengine::Paths& paths,
                     appcore::Defaults& defaults, std::shared_ptr<appcore::AudioSystem> audio,
                     std::optional<std::string> snapshots)
    : loop_(loop),
      workers_(workers),
      paths_(paths),
      defaults_(defaults),
      audio_(std::move(audio)),
      snapshots_(std::move(snapshots)) {
  bool on = defaults_.Bool(kWarningsKey).value_or(true);
  warnings.Set(on);
  policy_ = appcore::WarningPolicy(on);
  usbConsole = [] { return USBConsoles::Connected(); };
  micAccess = [] { return appcore::MicAccess::kNotAsked; };
  hostName = [] { return localHostName(); };
  appVersion = [] {
    auto info = appcore::Build::MainInfo();
    auto v = info.find("CFBundleShortVersionString");
    return v != info.end() ? v->second : std::string("dev");
  };
  menuCheck = MenuCheckAsked();
}

std::shared_ptr<SelfCheck> SelfCheck::Make(appcore::MainLoop& loop, appcore::Workers& workers,
                                           const appengine::Paths& paths, appcore::Defaults& defaults,
                                           std::shared_ptr<appcore::AudioSystem> audio,
                                           std::optional<std::string> snapshots) {
  // The constructor is private, so make_shared can't reach it. The object must be owned by a
  // shared_ptr all the same: without one weak_from_this is empty and every scheduled callback
  // would do nothing.
  return std::shared_ptr<SelfCheck>(
      new SelfCheck(loop, workers, paths, defaults, std::move(audio), std::move(snapshots)));
}

appengine::Request SelfCheck::RequestFor(const appengine::Paths& paths, std::string_view path,
                                         std::optional<std::string> body) {
  appengine::Request r;
  // The path is appended as it stands; the callers here pass it without a leading slash, as in
  // "api/mac".
  r.url = paths.AdminURL() + std::string(path);
  r.timeout = kRequestTime;
  r.headers.push_back({"X-Tovanel-App", appengine::Engine::AppKey()});
  // Only a body turns the request into a POST. SetHouse sets the method itself for the case where
  // it has none to send.
  if (body) {
    r.method = "POST";
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = std::move(*body);
  }
  return r;
}

// ---- The schedule ----

void SelfCheck::Start(std::weak_ptr<appengine::Engine> engine, std::weak_ptr<detector::FeedbackListener> listener) {
  // token_ doubles as the started flag, so it has to end up non-null even when Observe returns
  // nothing.
  if (token_) return;
  engine_ = std::move(engine);
  listener_ = std::move(listener);
  std::weak_ptr<SelfCheck> weak = weak_from_this();
  token_ = audio_->Observe([weak] {
    if (auto self = weak.lock()) self->Soon();
  });
  if (!token_) token_ = std::make_shared<int>(0);  // started, whatever the sound system gave
  timer_ = loop_.Every(kEvery, kEvery, [weak] {
    if (auto self = weak.lock()) self->Run();
  });
  // This timer's id is not kept, so Quit cannot cancel it; a first pass that comes due after Quit
  // is turned away at the top of Run.
  loop_.After(kFirstPass, [weak] {
    if (auto self = weak.lock()) self->Run();
  });
}

// The first change of a burst starts the wait and later ones neither add a pass nor extend it.
// Changes at 0, 0.3 and 0.6 s give one pass at 0.7 s; one at 0.8 s gives another at 1.5 s.
void SelfCheck::Soon() {
  if (pending_) return;
  pending_ = true;
  std::weak_ptr<SelfCheck> weak = weak_from_this();
  loop_.After(kSoon, [weak] {
    if (auto self = weak.lock()) {
      // Cleared before Run, so that a change arriving while the pass waits for its answers books a
      // new one.
      self->pending_ = false;
      self->Run();
    }
  });
}

void SelfCheck::Quit() {
  if (quitting_) return;
  // Set before CloseAlert, because ask reads it as soon as Show returns and must then drop the
  // answer.
  quitting_ = true;
  if (timer_) loop_.Cancel(*timer_);
  timer_.reset();
  if (asking_) shell.CloseAlert();
}

// Doesn't return until the window is answered. The loop can go on working meanwhile, so published
// values read before the call may have been replaced after it.
appcore::AlertAnswer SelfCheck::ask(const appcore::Alert& a) {
  if (quitting_) return {};
  asking_ = true;
  appcore::AlertAnswer answer = shell.Show(a);
  asking_ = false;
  // Whatever the window answered, the app is ending: a fix now would start
  // what its end stops.
  if (quitting_) return {};
  return answer;
}

// Unlike Soon this ignores pending_: each call adds a pass of its own.
void SelfCheck::later(base::Duration d) {
  std::weak_ptr<SelfCheck> weak = weak_from_this();
  loop_.After(d, [weak] {
    if (auto self = weak.lock()) self->Run();
  });
}

// Three places hold the switch: the published value for observers, the defaults for the next
// start, and the policy, which offer asks on each pass.
void SelfCheck::SetWarnings(bool on) {
  warnings.Update(on);
  (void)defaults_.SetBool(kWarningsKey, on);  // a failed write keeps the switch for this run
  policy_.warnings = on;
}

void SelfCheck::fetch(appengine::Request r, std::function<void(SelfCheck&, base::Result<appengine::Answer>)> then) {
  std::weak_ptr<SelfCheck> weak = weak_from_this();
  // The worker gets the loop's address rather than a locked check. If it held a strong reference,
  // it could drop the last one and destroy the check off the loop. The continuation travels
  // through the worker but is called on the loop, and is dropped when the check has gone.
  appcore::MainLoop* loop = &loop_;
  workers_.Run([weak, loop, r = std::move(r), then = std::move(then)](std::stop_token) {
    auto a = appengine::Fetch(r);
    loop->Post([weak, a = std::move(a), then] {
      if (auto self = weak.lock()) then(*self, a);
    });
  });
}

// ---- One pass ----

void SelfCheck::Run(std::function<void()> done) {
  // A caller waiting on done is still answered when quitting, though no pass runs.
  if (quitting_) {
    if (done) done();
    return;
  }
  // Each stage locks the check anew. If it dies on the way the chain stops there and done is not
  // called.
  syncHouse([weak = weak_from_this(), done = std::move(done)] {
    auto self = weak.lock();
    if (!self) return;
    self->lookService([weak, done] {
      auto self1 = weak.lock();
      if (!self1) return;
      self1->rows([weak, done] {
        auto self2 = weak.lock();
        if (!self2) return;
        self2->report([weak, done] {
          if (auto self3 = weak.lock()) self3->offer();
          if (done) done();
        });
      });
    });
  });
}

// Asks the package only when this app has no engine process and another copy answers. Otherwise
// service_ is cleared, so that a true from an earlier pass doesn't linger, and the pass goes on
// without leaving the loop.
void SelfCheck::lookService(std::function<void()> then) {
  auto engine = engine_.lock();
  bool other = engine && !engine->HasProcess() && engine->state.Get().kind == appengine::EngineState::Kind::kOtherCopy;
  if (!other || !packagedService) {
    service_ = false;
    then();
    return;
  }
  std::weak_ptr<SelfCheck> weak = weak_from_this();
  appcore::MainLoop* loop = &loop_;
  // The hook is copied into the job and runs on a worker thread, so it must not touch anything
  // that belongs to the loop.
  workers_.Run([weak, loop, packaged = packagedService, then = std::move(then)](std::stop_token) {
    bool runs = packaged();
    loop->Post([weak, runs, then] {
      auto self = weak.lock();
      if (!self) return;
      self->service_ = runs;
      then();
    });
  });
}

void SelfCheck::syncHouse(std::function<void()> then) {
  // Forgotten up front, so a failed request doesn't show old reach as current. houseReady_,
  // houseUSB_ and the stored house flag do keep their last values until an engine answers with a
  // readable view.
  phones_.reset();
  consoleReach_.reset();
  fetch(RequestFor(paths_, "api/mac"), [then = std::move(then)](SelfCheck& self, base::Result<appengine::Answer> a) {
    std::optional<MacView> view;
    if (a && a->status == 200) view = MacView::Decode(a->body);
    if (view) {
      (void)self.defaults_.SetBool(kHouseKey, view->houseFromMac);
      self.houseReady_ = view->houseReady;
      self.houseUSB_ = view->houseUSB;
      self.phones_ = view->phones;
      self.consoleReach_ = view->console;
      self.words->Take(view->words);
    }
    // Called whatever the answer was: the rest of the pass has to run precisely when no engine
    // replies.
    then();
  });
}

// Works out the rows from the devices, the engine's state and what syncHouse and lookService left
// behind. The order of the pushes is the order Attention lists them in.
void SelfCheck::rows(std::function<void()> done) {
  auto devices = audio_->Devices();
  bool house = defaults_.Bool(kHouseKey).value_or(false);
  auto status = appcore::SoundOutput::Status(*audio_, house, houseReady_, houseUSB_);
  status.setupPage = words->SetupPage();
  sound.Update(status);

  std::vector<Check> list;
  list.push_back(appcore::SoundOutput::Check(status, desktop));
  auto engine = engine_.lock();
  // With an own process the facts are ours and answering, and service is false even if service_ is
  // still true. With none and state kOtherCopy, ours is false, answering is true and service is
  // whatever lookService found.
  bool ours = engine && engine->HasProcess();
  if (engine) {
    appcore::EngineFacts facts;
    facts.setUp = fileExists(paths_.Config());
    facts.ours = ours;
    facts.answering = ours || engine->state.Get().kind == appengine::EngineState::Kind::kOtherCopy;
    facts.service = !ours && service_;
    facts.runningVersion = engine->runningVersion.Get();
    facts.bundledVersion = engine->bundledVersion.Get();
    facts.port = paths_.Port();
    list.push_back(appcore::SelfChecks::Engine(facts, desktop));
  }
  // The first device that is a known console model and has an input. One with 2 outputs and 0
  // inputs is passed over, since this row is about audio coming from the console.
  std::optional<appcore::AudioDevice> console;
  for (const auto& d : devices) {
    if (appcore::Consoles::Model(d) && d.inputs >= 1) {
      console = d;
      break;
    }
  }
  list.push_back(appcore::SelfChecks::USBAudio(usbConsole ? usbConsole() : std::nullopt, console, desktop));
  auto listener = listener_.lock();
  appcore::MicAccess access = micAccess ? micAccess() : appcore::MicAccess::kNotAsked;
  // The listener reading its own source now (the sound server's or a
  // card's, whatever its name) has the access the row asks about.
  if (listener && listener->Capturing()) access = appcore::MicAccess::kGranted;
  list.push_back(appcore::SelfChecks::Microphone(listener && listener->isOn.Get(), access, desktop));
  // With an own engine these two rows appear even without a reading. With another copy, or none,
  // they appear only if this pass's answer carried one.
  if (ours || phones_) list.push_back(appcore::SelfChecks::Phones(phones_));
  if (ours || consoleReach_) list.push_back(appcore::SelfChecks::Console(consoleReach_));
  checks.Update(std::move(list));
  clock.lastRun.Update(loop_.Clock().Now());
  done();
}

void SelfCheck::report(std::function<void()> then) {
  std::string mac = hostName ? hostName() : "";
  if (mac.empty()) mac = "This " + std::string(appcore::ComputerNoun(desktop));
  auto engine = engine_.lock();
  std::string running = engine ? engine->runningVersion.Get().value_or("") : "";
  auto r = appcore::Report::Make(mac, appVersion ? appVersion() : "dev", running, checks.Get());
  auto body = base::MarshalJSON(appcore::ReportJSON(r));
  // A report that can't be written as JSON is skipped, and the pass goes on to offer.
  if (!body) {
    then();
    return;
  }
  // The answer is ignored, so an engine that is down delays the pop-ups by the request's time at
  // most and never prevents them.
  fetch(RequestFor(paths_, "api/mac/report", *body),
        [then = std::move(then)](SelfCheck&, base::Result<appengine::Answer>) { then(); });
}

// Raises at most one pop-up per pass. The sound output comes first; the older engine waits for a
// pass in which the policy has nothing to show.
void SelfCheck::offer() {
  if (menuCheck) return;
  std::weak_ptr<SelfCheck> weak = weak_from_this();
  if (auto c = policy_.PopUp(sound.Get())) {
    shell.AfterSplash([weak, c = *c] {
      if (auto self = weak.lock()) self->PopUp(c);
    });
    return;
  }
  for (const auto& row : checks.Get()) {
    if (row.id != "engine") continue;
    if (row.state == CheckState::kProblem && !row.fixes.empty() && row.fixes[0].action == FixAction::kStopOldEngine &&
        !shownEngineProblem_) {
      // Set before the alert is queued, so an overlapping pass can't queue a second one. It isn't
      // cleared again, which makes this alert once per run of the app.
      shownEngineProblem_ = true;
      // The row is captured by copy because a later pass may replace the list before the splash is
      // gone.
      shell.AfterSplash([weak, row] {
        if (auto self = weak.lock()) self->OldEngineAlert(row);
      });
    }
    break;
  }
}

std::vector<Check> SelfCheck::Attention() const {
  std::vector<Check> out;
  for (const auto& c : checks.Get()) {
    if (appcore::NeedsAttention(c.state)) out.push_back(c);
  }
  return out;
}

std::string SelfCheck::MenuTitle() const {
  auto n = Attention().size();
  return n == 0 ? "Self check" : "Self check: " + std::to_string(n) + " to look at";
}

// ---- Pop-ups ----

std::string SelfCheck::consoleName() const {
  const auto& s = sound.Get();
  if (s.console) {
    if (auto m = appcore::Consoles::Model(*s.console)) return m->name;
  }
  return "WING";
}

// Builds the alert and a parallel list of actions, then acts on the index of the button pressed.
// Each button needs its action pushed at the same position, with nullopt for "keep it as it is".
// For kAlerts with speakers present, button 0 is kMoveAlerts and button 1 is nullopt, so an answer
// of 1 snoozes that case.
void SelfCheck::PopUp(Case c) {
  const std::string name = consoleName();
  const std::string mac(appcore::ComputerNoun(desktop));
  const auto& s = sound.Get();
  Alert a;
  a.warning = true;
  a.suppression = "Don't warn me again on this " + mac;
  std::vector<std::optional<FixAction>> actions;
  // Without speakers to move to, the first button opens the sound settings instead, as a fix would
  // have no target.
  auto firstFix = [&](const std::string& speakersWords, FixAction speakersAction) {
    if (!s.speakers) {
      a.buttons.push_back("Open Sound settings");
      actions.push_back(FixAction::kOpenSoundSettings);
    } else {
      a.buttons.push_back(speakersWords);
      actions.push_back(speakersAction);
    }
  };
  if (c == Case::kAlerts) {
    a.message = "Alert sounds play into the " + name;
    a.text = "Alert sounds and notifications on this " + mac +
             " play into the console's USB inputs, and into the PA if those channels are routed. Moving them to "
             "this " +
             mac + "'s speakers leaves your music where it is.\n\n" +
             (desktop == appcore::Desktop::kMac ? "Tip: while you're live, turn on a Focus (Do Not Disturb) too."
                                                : "Tip: while you're live, turn on Do Not Disturb too.");
    firstFix("Move alerts to this " + mac + "'s speakers", FixAction::kMoveAlerts);
    a.buttons.push_back("Keep them on the " + name);
    actions.push_back(std::nullopt);
  } else {
    a.message = "The " + name + " is this " + mac + "'s sound output";
    a.text = std::string(s.alertsOnConsole ? "Alert sounds, notifications and any media" : "Music and any media") +
             " on this " + mac +
             " will play into the console's USB inputs, and into the PA if those channels are routed. "
             "Tovanel doesn't need the " +
             name + " as the sound output: it finds the " + name + "'s input by name.";
    firstFix("Use this " + mac + "'s speakers", FixAction::kUseSpeakers);
    a.buttons.push_back("I play house music from this " + mac);
    actions.push_back(FixAction::kHouseFromMac);
    a.buttons.push_back("Keep the " + name);
    actions.push_back(std::nullopt);
  }
  // Snapshot mode leaves before ask, so drawing the picture changes neither the policy nor any
  // setting.
  if (snapshots_) {
    if (shell.snapshotAlert)
      shell.snapshotAlert(a, *snapshots_ + "/popup-" + std::string(appcore::CaseText(c)) + ".png");
    return;
  }
  auto answer = ask(a);
  // Handled before the button is looked at, so the tick counts even when the window was closed
  // without a choice. Such a close brings neither a fix nor a snooze.
  if (answer.suppressed) SetWarnings(false);
  if (answer.button < 0 || answer.button >= static_cast<int>(actions.size())) return;
  if (auto act = actions[answer.button]) {
    Perform(*act);
  } else {
    policy_.Snooze(c);
  }
}

void SelfCheck::OldEngineAlert(const Check& engineRow) {
  Alert a;
  a.warning = true;
  a.message = "An older copy of Tovanel is still running";
  a.text = engineRow.message;
  a.buttons = {"Stop the old copy", "Not now"};
  if (snapshots_) {
    if (shell.snapshotAlert) shell.snapshotAlert(a, *snapshots_ + "/popup-engine.png");
    return;
  }
  if (ask(a).button == 0) Perform(FixAction::kStopOldEngine);
}

// ---- Fixes ----

void SelfCheck::Perform(FixAction action) {
  if (quitting_) return;
  switch (action) {
    case FixAction::kUseSpeakers:
      apply("Sound now plays on", false,
            [d = desktop](appcore::AudioSystem& a) { return appcore::SoundOutputFix::UseSpeakers(a, d); });
      return;
    case FixAction::kMoveAlerts:
      apply("Alert sounds now play on", true,
            [d = desktop](appcore::AudioSystem& a) { return appcore::SoundOutputFix::MoveAlerts(a, d); });
      return;
    case FixAction::kHouseFromMac:
      SetHouse(true);
      return;
    case FixAction::kOpenSoundSettings:
      if (shell.openSoundSettings) shell.openSoundSettings();
      return;
    case FixAction::kSetUpHouse:
      if (shell.openPage) shell.openPage("#soundcheck");
      return;
    case FixAction::kStopOldEngine: {
      auto engine = engine_.lock();
      if (!engine) {
        // With the engine object gone there is nothing to stop, but a later pass still refreshes
        // the rows.
        later(3s);
        return;
      }
      std::weak_ptr<SelfCheck> weak = weak_from_this();
      engine->StopOldCopy([weak](base::Error err) {
        auto self = weak.lock();
        if (!self) return;
        // The error question holds up this callback, so the 3 s count from its dismissal; on
        // success they start at once.
        if (err) self->ask({.message = "Couldn't stop the old copy", .text = err.Message(), .buttons = {"OK"}});
        self->later(3s);
      });
      return;
    }
    case FixAction::kRestartEngine:
      if (auto engine = engine_.lock()) engine->Restart();
      later(4s);
      return;
    case FixAction::kOpenMicSettings:
      if (shell.openMicSettings) shell.openMicSettings();
      return;
    case FixAction::kOpenPhoneSettings:
      if (shell.openPage) shell.openPage("#settings/cloud");
      return;
    case FixAction::kFindConsole:
      if (shell.openPage) shell.openPage("#setup");
      return;
  }
}

// Makes the change on the loop and reports the result. A failure leaves undo as it was; a success
// replaces it, so only the latest fix can be put back.
void SelfCheck::apply(const std::string& confirm, bool alertsOnly,
                      const std::function<base::Result<appcore::SoundFixDone>(appcore::AudioSystem&)>& change) {
  auto done = change(*audio_);
  if (!done) {
    ask({.message = "Couldn't change the sound output", .text = done.error().Message(), .buttons = {"OK"}});
    return;
  }
  // Stored before the confirmation is shown, because its Undo button goes to UndoLast, which reads
  // it from here.
  undo.Set(std::make_pair(done->undo, done->speakers.name));
  std::weak_ptr<SelfCheck> weak = weak_from_this();
  // Posted ahead of the question, since ask doesn't return until it is answered; the rows needn't
  // wait for that.
  loop_.Post([weak] {
    if (auto self = weak.lock()) self->Run();
  });
  const std::string& speakers = done->speakers.name;
  std::string name = consoleName();
  Alert a;
  a.message = confirm + " " + speakers;
  a.text = alertsOnly ? "Alert sounds and notifications play on " + speakers + ", not into the " + name +
                            ". Music stays where it was."
                      : "Alert sounds, notifications and media on this " + std::string(appcore::ComputerNoun(desktop)) +
                            " play on " + speakers + ", not into the " + name + ".";
  a.buttons = {"OK", "Undo"};
  if (ask(a).button == 1) UndoLast();
}

void SelfCheck::UndoLast() {
  if (!undo.Get()) return;
  // On failure the undo is kept, so putting the sound back can be tried again.
  if (auto err = appcore::SoundOutputFix::Undo(undo.Get()->first, *audio_, desktop)) {
    ask({.message = "Couldn't put the sound output back", .text = err.Message(), .buttons = {"OK"}});
    return;
  }
  undo.Set(std::nullopt);
  // Undoing puts the outputs back where the fix found them, possibly on the console. Both cases
  // are snoozed before the next pass, so that it doesn't raise the warning the user has just
  // answered.
  policy_.Snooze(Case::kMedia);
  policy_.Snooze(Case::kAlerts);
  std::weak_ptr<SelfCheck> weak = weak_from_this();
  loop_.Post([weak] {
    if (auto self = weak.lock()) self->Run();
  });
}

// The choice is stored at once, so it holds here even if no engine answers. The pass starts only
// after the request has finished, so syncHouse asks the engine after it was told; if it answers
// with another value, that one replaces the stored choice.
void SelfCheck::SetHouse(bool on, std::function<void()> done) {
  (void)defaults_.SetBool(kHouseKey, on);
  auto body = base::MarshalJSON(base::Json{{"on", on}});
  auto r = RequestFor(paths_, "api/mac/house", body ? std::optional<std::string>(*body) : std::nullopt);
  if (!body) r.method = "POST";
  fetch(std::move(r), [done = std::move(done)](SelfCheck& self, base::Result<appengine::Answer>) {
    // Whatever the engine answered, the next pass shows what it holds.
    self.Run(done);
  });
}

appcore::MicAccess ConsoleMicAccess(detector::AlsaSource& alsa) {
  for (const auto& d : alsa.Devices()) {
    // The first device whose upper-cased name contains "WING" settles the answer ("Wing" matches
    // too); later ones are not tried.
    if (base::ToUpperUnicode(d.name).find("WING") == std::string::npos) continue;
    int err = detector::TryOpenCapture(alsa.PCMOf(d));
    // Held by another program (or by the listener itself) is no matter of
    // permission.
    if (err == 0 || err == -EBUSY) return appcore::MicAccess::kGranted;
    if (err == -EACCES || err == -EPERM) return appcore::MicAccess::kDenied;
    // Other failures, such as -ENOENT for a device just unplugged, say nothing about permission.
    return appcore::MicAccess::kNotAsked;
  }
  return appcore::MicAccess::kNotAsked;
}

}  // namespace tovanel::selfcheck
