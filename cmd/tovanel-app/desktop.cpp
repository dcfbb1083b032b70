/*
 * Runs the app around its status item on GTK's main loop. One App object holds the engine, the
 * feedback listener, the self check, the updater and the windows, joined by functions that capture
 * it. RunDesktop starts the loop, and the first activation calls Build, which makes the objects,
 * observes their published fields and hands the start steps to appshell::AppStart. A change in an
 * observed field leads to Redraw, and the menu is made from Facts and Actions whenever it is asked
 * for. Blocking questions run on the workers, and their answers are posted back to the loop.
 */
#include "cmd/tovanel-app/desktop.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "cmd/tovanel-app/updatermenu.h"
#include "internal/appcore/build.h"
#include "internal/appcore/defaults.h"
#include "internal/appcore/mainloop.h"
#include "internal/appcore/updateversion.h"
#include "internal/appcore/versions.h"
#include "internal/appcore/workers.h"
#include "internal/appengine/engine.h"
#include "internal/appengine/paths.h"
#include "internal/appgtk/appgtk.h"
#include "internal/appgtk/checks.h"
#include "internal/appgtk/status.h"
#include "internal/appshell/leadalerts.h"
#include "internal/appshell/menu.h"
#include "internal/appshell/privacy.h"
#include "internal/appshell/splash.h"
#include "internal/appshell/splashview.h"
#include "internal/appshell/start.h"
#include "internal/appshell/statuslight.h"
#include "internal/appshell/webwindows.h"
#include "internal/appshell/welcome.h"
#include "internal/appupdate/desktop.h"
#include "internal/appupdate/updater.h"
#include "internal/base/log.h"
#include "internal/detector/listener.h"
#include "internal/detector/pulse.h"
#include "internal/selfcheck/pulse.h"
#include "internal/selfcheck/selfcheck.h"

namespace tovanel::appcmd {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool Exists(const std::string& path) {
  // With an error code the check doesn't throw: a path that can't be looked at, for instance
  // inside a folder without permission, counts as absent.
  std::error_code ec;
  return fs::exists(path, ec);
}

// The app's one set of long-lived objects, made at the first activation.
struct App {
  GtkApplication* gtk = nullptr;
  std::shared_ptr<base::Logger> log = base::NewLogger("info", "text", base::FdOutput(2));
  // Members are destroyed in reverse order, so the loop and the workers stand ahead of the objects
  // that are built over them and outlast them.
  appcore::MainLoop loop;
  appcore::Workers workers;
  // Requested when the app quits: ends the updater's requests in flight, so
  // that the workers' threads are free to join.
  std::stop_source quitting;
  const appengine::Paths& paths = appengine::Paths::Default();
  appcore::Defaults defaults{appcore::Defaults::UserPath()};
  appcore::InfoDictionary info = appcore::Build::MainInfo();
  std::unique_ptr<appgtk::Attached> attached;
  appgtk::GtkShell shell;
  appgtk::GtkSplashDesktop splashDesk;
  std::unique_ptr<appshell::SplashController> splash;
  std::unique_ptr<appshell::WebWindows> windows;
  // The app's menu in the web windows' own Tovanel menu.
  std::shared_ptr<appgtk::WebMenu> webMenu;
  // Empty until Build fills it from the shell, the windows and the splash. The self check and the
  // updater take it over by assignment, so they must be set up after that.
  appcore::Shell appShell;
  std::shared_ptr<appengine::Engine> engine;
  std::shared_ptr<detector::AlsaSource> alsa;
  std::shared_ptr<detector::FeedbackListener> listener;
  std::shared_ptr<selfcheck::SelfCheck> check;
  // The engine's words for its pages: the self check takes them from the
  // engine, the app's own update check reads them.
  std::shared_ptr<appcore::EngineWords> words = std::make_shared<appcore::EngineWords>();
  std::shared_ptr<appshell::PrivacySetting> privacy;
  std::shared_ptr<appshell::LeadAlertWatch> alerts;
  std::unique_ptr<appgtk::LibNotifier> notifier;
  std::unique_ptr<appgtk::NeedsYou> needsYou;
  // Null until late in Build. Redraw and the web menu's function test it, because both can be
  // called before it exists.
  std::unique_ptr<appgtk::StatusItem> item;
  std::unique_ptr<appgtk::SelfCheckWindow> selfCheckWindow;
  std::unique_ptr<appshell::Welcome> welcome;
  // Declared after the Welcome it shows, so that it is destroyed first.
  std::unique_ptr<appgtk::WelcomeWindow> welcomeWindow;
  appshell::LoginItem login = appshell::LoginItem::Default();
  // The menu's copy of the login item's state, read once here and then replaced by what login.Set
  // returns. It is initialised from login and so has to be declared after it.
  bool atLogin = login.Enabled();
  // The app's own requests (the update feed, downloads) follow the system's
  // proxy settings as the environment carries them: the app has no proxy
  // settings of its own.
  std::shared_ptr<const proxyenv::Proxies> proxies = std::make_shared<const proxyenv::Proxies>();
  std::shared_ptr<appupdate::Updater> up;
  appshell::UpdaterMenu updater;  // the menu's rows over up
  // The window and menu checks of this launch, when asked for: each runs
  // while it is kept here.
  std::shared_ptr<void> windowCheck, menuCheck;
  bool started = false;

  void Build();
  appshell::MenuFacts Facts();
  appshell::MenuActions Actions();
  void Redraw();
  void MakeUpdater();
  void OpenWindow(const std::string& id);
  void OpenWelcome();
  void Snapshots(const std::string& folder);
  std::vector<appgtk::Watched> Watched();
  // The one way out for the menu, the signals, the data's removal and the updater. The stop
  // request goes first, so that requests in flight end while the rest is being stopped. The null
  // tests cover a signal that arrives before Build has made the objects. g_application_quit ends
  // the run in spite of the hold taken in Activate; the objects themselves are released in
  // RunDesktop.
  void Quit() {
    quitting.request_stop();
    // An open self-check question closes with the app, its answer unused.
    if (check) check->Quit();
    if (listener) listener->Stop();
    if (engine) engine->Stop();
    g_application_quit(G_APPLICATION(gtk));
  }
};

// Takes a reading of the present state for one menu. The values don't follow later changes, which
// is why Redraw has the menu made again.
appshell::MenuFacts App::Facts() {
  appshell::MenuFacts f;
  f.alerts = alerts->waiting.Get();
  f.alphaLine = appcore::Build::AlphaLine(info);
  f.buildLine = appcore::Build::Line(info);
  f.engine = appshell::EngineFacts::Of(*engine);
  f.listenerOn = listener->isOn.Get();
  f.listenerStatus = listener->status.Get();
  f.checks = check->checks.Get();
  f.soundWarning = check->sound.Get().Warning();
  f.selfCheckTitle = check->MenuTitle();
  f.warnings = check->warnings.Get();
  f.configExists = Exists(paths.Config());
  f.atLogin = atLogin;
  // Bool has no value for a setting that isn't stored; SplashSetting::On decides what that means,
  // here and again for the splash at the start.
  f.showSplash = appshell::SplashSetting::On(defaults.Bool("showSplash"));
  f.ownWindow = windows->Memory().OpenInWindow();
  f.adminURL = paths.AdminURL();
  FillUpdateFacts(updater, f);
  f.privacy = appshell::PrivacyMenu(
      *privacy, [this](const std::string& page) { windows->OpenPage(page); },
      [this](const std::string& url) { shell.OpenExternal(url); });
  return f;
}

// The functions capture this App, which lives on RunDesktop's stack for as long as the loop runs,
// so a row chosen late still finds it.
appshell::MenuActions App::Actions() {
  appshell::MenuActions a;
  a.ack = [this](const appcore::LeadAlert& al) { alerts->Ack(al); };
  a.open = [this](const appcore::OpenRequest& r) { windows->Open(r); };
  a.openInBrowser = [this] { windows->OpenInBrowser(); };
  a.openWindow = [this](const std::string& id) { OpenWindow(id); };
  a.setAtLogin = [this](bool on) {
    // What Set reports is kept, not what was asked for, so the tick in the menu shows the outcome.
    // atLogin isn't a published field, hence the Redraw by hand.
    atLogin = login.Set(on, appShell);
    Redraw();
  };
  a.setShowSplash = [this](bool on) { (void)defaults.SetBool("showSplash", on); };
  a.setOwnWindow = [this](bool on) { windows->Memory().SetOpenInWindow(on); };
  a.setListener = [this](bool on) { listener->SetOn(on); };
  a.setWarnings = [this](bool on) { check->SetWarnings(on); };
  a.perform = [this](appcore::FixAction fx) { check->Perform(fx); };
  a.soundWarning = [this] {
    // The warning is read again at the click: if it has gone since the menu was drawn, nothing
    // opens.
    if (auto c = check->sound.Get().Warning()) check->PopUp(*c);
  };
  a.checkAgain = [this] { check->Run(); };
  a.restartEngine = [this] { engine->Restart(); };
  // The file manager shows the log selected; without one that answers,
  // its folder opens.
  a.showLog = [this] { shell.ShowFile(paths.Log(), paths.Logs()); };
  a.removeData = [this] {
    // HOME may be unset, and a std::string must not be made from a null pointer, so an empty one
    // stands in for it below.
    const char* home = std::getenv("HOME");
    appshell::RemoveData r{paths.Support(), home != nullptr ? home : "", [this] { engine->Stop(); },
                           [this] { atLogin = login.Set(false, appShell); }, [this] { Quit(); }};
    r.Confirm(appShell);
  };
  a.quit = [this] { Quit(); };
  a.updater = updater;
  return a;
}

void App::Redraw() {
  // Calls that come before the status item is made, or after RunDesktop has released it, end here.
  // webMenu is made ahead of the item and needs no test of its own; selfCheckWindow is made after
  // it and is tested below.
  if (!item) return;
  auto e = appshell::EngineFacts::Of(*engine);
  bool alpha = appcore::UpdateVersion::IsAlpha(appcore::Build::Full(info));
  item->Update(appshell::ItemLight(alerts->waiting.Get(), e), alpha, selfcheck::SelfCheck::MenuCheckAsked(),
               appshell::StatusLabel(alpha, alerts->waiting.Get(), e));
  // The menu is made again from what was published.
  item->MenuChanged();
  webMenu->Changed();
  if (selfCheckWindow) {
    appgtk::SelfCheckContent c;
    c.checks = check->checks.Get();
    // undo is empty when there is nothing to take back, and undoName then stays empty as well.
    if (const auto& u = check->undo.Get()) c.undoName = u->second;
    c.warnings = check->warnings.Get();
    c.houseFromMac = defaults.Bool("houseFromMac").value_or(false);
    // Until a run has been recorded there is no time to show and checkedAt stays empty.
    if (const auto& t = check->clock.lastRun.Get()) c.checkedAt = "Checked at " + t->Local().Format("15:04");
    selfCheckWindow->Update(c);
  }
}

// Builds on the host that DesktopHost fills in and adds what needs this app's windows and dialogs.
// It copies appShell and engine, so Build calls it once both are set.
void App::MakeUpdater() {
  auto host = appupdate::DesktopHost(
      {.loop = &loop, .workers = &workers, .engine = engine, .paths = &paths, .stop = quitting.get_token(),
       .proxies = proxies});
  host.shell = appShell;
  host.notify = [this](const std::string& id, const std::string& title, const std::string& body) {
    (void)notifier->Notify(id, title, body);
  };
  host.open = [this](const std::string& url) { shell.OpenExternal(url); };
  host.directCheck = DirectCheck(
      &loop, &workers,
      [this](const appupdate::Alert& a) {
        // The updater gets the number of the button pressed, not the alert's whole result.
        return shell.Alert({.message = a.message, .text = a.text, .buttons = a.buttons}).button;
      },
      [this](const std::string& url) { shell.OpenExternal(url); }, "", quitting.get_token(), words, proxies);
  host.askText = [](const appcore::Alert& a) -> std::optional<std::string> {
    std::string note;
    // Button 0 is the one that goes on. Any other gives no value, which keeps a cancelled question
    // apart from a note left empty: that one comes back as "".
    if (appgtk::AlertWithText(a, {.width = 380, .height = 90, .editable = true, .name = "What went wrong"}, &note) != 0) {
      return std::nullopt;
    }
    return note;
  };
  host.showText = [](const appcore::Alert& a, const std::string& shown) {
    return appgtk::AlertWithText(
        a, {.width = 520, .height = 280, .editable = false, .monospace = true, .name = "What would be sent", .text = shown});
  };
  host.quit = [this] { Quit(); };
  up = appupdate::Updater::Make(std::move(host));
  // changed holds a single function, not a list of observers. Code that wants to listen as well
  // has to wrap this one, as Watched does, or the menu would no longer follow the updater.
  up->changed = [this] { Redraw(); };
  updater = UpdaterMenuOf(up);
}

void App::OpenWindow(const std::string& id) {
  // Runs before the id is looked at. An id that matches none of the three opens nothing further.
  shell.Activate();
  if (id == "welcome") return OpenWelcome();
  if (id == "selfcheck") return selfCheckWindow->Show();
  if (id == "alerts") return needsYou->Show();
}

void App::OpenWelcome() {
  // A window opened again starts over, with a fresh look for an older
  // service.
  welcomeWindow.reset();
  // The window on the former Welcome is already gone, so replacing the object leaves none showing
  // it.
  welcome = std::make_unique<appshell::Welcome>();
  auto& w = *welcome;
  w.config = paths.Config();
  w.logs = paths.Logs();
  // dpkg-query reads the whole package database: asked on a worker, and
  // the box joins the first step when it answers.
  workers.Run([this, asked = &w](std::stop_token) {
    auto found = appshell::OldService::Find();
    loop.Post([this, asked, found] {
      // The window may have been opened again while the query ran, and an answer meant for the
      // earlier Welcome is dropped. asked serves for this comparison only and isn't dereferenced,
      // since its object may no longer exist.
      if (welcome.get() != asked) return;
      welcome->oldService = found;
      // The box belongs to the first step. On a later step the finding is stored but the window
      // isn't told to draw itself again.
      if (welcome->step == appshell::Welcome::Step::kHello && welcome->changed) welcome->changed();
    });
  });
  auto alive = std::weak_ptr<appengine::Engine>(engine);
  // The search may take the given number of seconds, so a worker does it. done is posted to the
  // loop because it leads back to GTK widgets, which belong to the main thread. setUp and status
  // below go the same way.
  w.find = [this](double seconds, std::function<void(std::vector<appengine::FoundConsole>)> done) {
    workers.Run([this, seconds, done](std::stop_token) {
      auto found = appengine::Engine::Find(paths, seconds);
      loop.Post([done, found] { done(found); });
    });
  };
  w.setUp = [this](const std::string& address, const std::string& name, std::function<void(base::Error)> done) {
    workers.Run([this, address, name, done](std::stop_token) {
      // The error travels by value through the post; an empty one tells done that the set-up
      // succeeded.
      auto err = appengine::Engine::SetUp(paths, address, name);
      loop.Post([done, err] { done(err); });
    });
  };
  w.loginEnabled = [this] { return login.Enabled(); };
  w.loginOn = [this] {
    atLogin = login.Set(true, appShell);
    Redraw();
  };
  w.restart = [this] { engine->Restart(); };
  w.status = [this](std::function<void(bool)> done) {
    workers.Run([this, done](std::stop_token) {
      // Only whether a status could be read counts here; its contents are dropped.
      bool ok = appengine::Engine::ReadStatus(paths).has_value();
      loop.Post([done, ok] { done(ok); });
    });
  };
  w.after = [this](base::Duration d, std::function<void()> fn) { loop.After(d, std::move(fn)); };
  w.copyText = [](const std::string& t) { appgtk::CopyText(t); };
  w.openMain = [this] {
    // Closed before the main window opens, so the two don't stand side by side.
    if (welcomeWindow) welcomeWindow->Close();
    windows->Open(appcore::OpenRequest::LastUsed());
  };
  // Made last, when w has all the functions that the window's buttons lead to.
  welcomeWindow = std::make_unique<appgtk::WelcomeWindow>(w);
  welcomeWindow->Show();
}

void App::Snapshots(const std::string& folder) {
  // Leaves the app 12 s to settle, then runs the self check, takes both pictures when it is done
  // and quits. For the folder /tmp/s they are /tmp/s/selfcheck-window.png and /tmp/s/menu.png.
  loop.After(12s, [this, folder] {
    check->Run([this, folder] {
      // Puts the finished run's results into the window before its picture is taken.
      Redraw();
      (void)selfCheckWindow->Snapshot(folder + "/selfcheck-window.png");
      (void)appgtk::SnapshotMenu(appshell::BuildMenu(Facts(), Actions()), folder + "/menu.png");
      Quit();
    });
  });
}

// The published objects a menu check watches, by name, each with every
// field it publishes.
std::vector<appgtk::Watched> App::Watched() {
  // Turns a set of published fields, whatever their types, into one function that observes them
  // all. The fields are captured by reference, so their owners must outlive that function, while
  // announced is copied into each observer.
  auto each = [](auto&... fields) {
    return [&fields...](std::function<void()> announced) {
      (fields.Observe([announced](const auto&) { announced(); }), ...);
    };
  };
  std::vector<appgtk::Watched> w;
  w.push_back({"engine", each(engine->state, engine->consoleName, engine->consoleUp, engine->startupQuestion,
                              engine->virtualName, engine->realName, engine->runningVersion, engine->bundledVersion)});
  w.push_back({"feedback listener", each(listener->isOn, listener->status)});
  w.push_back({"self check", each(check->sound, check->checks, check->undo, check->warnings, check->clock.lastRun)});
  w.push_back({"updater", [this](std::function<void()> announced) {
                 // The updater has room for one listener, so the function already there is kept
                 // and called after announced. Without it the menu would stop following the
                 // updater while the check runs.
                 auto before = up->changed;
                 up->changed = [before, announced] {
                   announced();
                   if (before) before();
                 };
               }});
  w.push_back({"privacy", each(privacy->available, privacy->on)});
  w.push_back({"alerts", each(alerts->waiting, alerts->newest)});
  w.push_back({"windows", each(windows->front, windows->canGoBack, windows->canGoForward)});
  return w;
}

// The order follows what each object needs: the shell, the splash and the windows give appShell;
// the engine and appShell go into the self check and the updater; the status item comes after the
// objects its menu reads. Observers are added once all of them exist, and nothing is started
// before the AppStart at the end.
void App::Build() {
  attached = appgtk::Attach(loop);
  shell.terminated = [this] { Quit(); };
  splash = std::make_unique<appshell::SplashController>(loop, splashDesk);
  splash->versionLine = appcore::Build::VersionLine(info);
  splash->recorder = [](const std::string& folder, const appcore::Rect& area) {
    return appgtk::RecordFrames(folder, area);
  };
  // Full may be empty; the web views are then given the short version.
  std::string full = appcore::Build::Full(info);
  // Made before the windows, whose views take it, and before the status item, whose rows it shows.
  // Until the item exists it gives an empty list.
  webMenu = std::make_shared<appgtk::WebMenu>([this] {
    return item ? item->WebMenu(appshell::BuildMenu(Facts(), Actions())) : std::vector<appshell::MenuRow>{};
  });
  windows = std::make_unique<appshell::WebWindows>(
      loop, workers, paths, shell, defaults,
      appgtk::WebViews(defaults, {.data = paths.Support() + "/web",
                                  .version = full.empty() ? appcore::Build::Short(info) : full,
                                  .menu = webMenu}));
  appShell = appgtk::AppShell(shell, *windows, *splash);
  engine = appengine::Engine::Make(loop, workers, paths);
  engine->log = log;
  // shared_from_this turns the reference into shared ownership, so the splash can keep the engine
  // alive while its question is open.
  engine->ask = [this](appengine::Engine& e) { splash->Ask(e.shared_from_this()); };
  windows->stopEngine = [this] { engine->Stop(); };
  // One source for two users: the listener's inputs and the self check's question about microphone
  // access.
  alsa = std::make_shared<detector::AlsaSource>();
  listener = detector::FeedbackListener::Make(
      loop, workers, paths, defaults,
      std::make_shared<detector::AudioInputs>(std::make_shared<detector::PulseSource>(), alsa));
  auto audio = std::make_shared<selfcheck::PulseAudioSystem>(loop, selfcheck::SelfCheck::ReadOnlyAudio());
  check = selfcheck::SelfCheck::Make(loop, workers, paths, defaults, audio, selfcheck::SelfCheck::Snapshots());
  check->micAccess = [this] { return selfcheck::ConsoleMicAccess(*alsa); };
  check->shell = appShell;
  // The same object goes to the update check in MakeUpdater, so what the self check takes from the
  // engine is what that check reads.
  check->words = words;
  // The package's service holds the admin port while it runs: its engine is
  // no old copy for this app to stop.
  check->packagedService = [] { return appshell::OldService::Packaged() && appshell::OldService::ServiceRuns(); };
  privacy = appshell::PrivacySetting::Make(loop, workers, paths);
  alerts = appshell::LeadAlertWatch::Make(loop, workers, paths);
  notifier = std::make_unique<appgtk::LibNotifier>();
  alerts->notifier = notifier.get();
  // No value while the app has no engine process of its own, so that no meaningless process id is
  // handed out.
  alerts->child = [this]() -> std::optional<pid_t> {
    return engine->HasProcess() ? std::optional(engine->ProcessID()) : std::nullopt;
  };
  alerts->log = log;
  needsYou = std::make_unique<appgtk::NeedsYou>(alerts);
  MakeUpdater();
  item = std::make_unique<appgtk::StatusItem>([this] { return appshell::BuildMenu(Facts(), Actions()); },
                                              std::string(g_get_user_runtime_dir()) + "/tovanel");
  splashDesk.statusItem = [this] { return item->Frame(); };
  // The status window closed, the main web window carries the menu; with
  // the pages in the browser there is none, and the status window stays.
  item->openWebWindow = [this] {
    if (!windows->Memory().OpenInWindow()) return false;
    windows->Open(appcore::OpenRequest::LastUsed());
    return true;
  };
  item->closedChanged = [this] { webMenu->Changed(); };
  appgtk::SelfCheckActions sa;
  sa.checkAgain = [this] { check->Run(); };
  sa.perform = [this](appcore::FixAction fx) { check->Perform(fx); };
  sa.undo = [this] { check->UndoLast(); };
  sa.setWarnings = [this](bool on) { check->SetWarnings(on); };
  // The setting lives in defaults, which Redraw reads but doesn't observe, so the window is
  // refreshed by hand when the change is done.
  sa.setHouse = [this](bool on) { check->SetHouse(on, [this] { Redraw(); }); };
  selfCheckWindow = std::make_unique<appgtk::SelfCheckWindow>(sa);

  // The status item follows every change it shows.
  auto redraw = [this](const auto&) { Redraw(); };
  // One function serves fields of different types, as it ignores the value passed and Redraw reads
  // the whole state again. Several changes in a row cost extra drawings but can't leave a mixed
  // picture behind.
  engine->state.Observe(redraw);
  engine->consoleName.Observe(redraw);
  engine->consoleUp.Observe(redraw);
  engine->startupQuestion.Observe(redraw);
  engine->virtualName.Observe(redraw);
  engine->realName.Observe(redraw);
  engine->runningVersion.Observe(redraw);
  engine->bundledVersion.Observe(redraw);
  alerts->waiting.Observe(redraw);
  listener->isOn.Observe(redraw);
  listener->status.Observe(redraw);
  privacy->available.Observe(redraw);
  privacy->on.Observe(redraw);
  check->sound.Observe(redraw);
  check->checks.Observe(redraw);
  check->undo.Observe(redraw);
  check->warnings.Observe(redraw);
  check->clock.lastRun.Observe(redraw);
  // A new alert brings the "Needs you" window forward.
  alerts->newest.Observe([this](int64_t) { OpenWindow("alerts"); });
  // The first drawing, with the state as it is before anything has been started.
  Redraw();

  // Holds the start steps as functions only. AppStart decides which of them run and when, and asks
  // the questions among them, such as configExists or hasProcess, at that moment.
  appshell::AppStart s;
  s.leadAlerts = [this] { alerts->Start(); };
  s.listener = [this] { listener->Start(); };
  s.selfCheck = [this] { check->Start(engine, listener); };
  s.updater = [this] { up->Start(); };
  s.snapshots = selfcheck::SelfCheck::Snapshots();
  s.runSnapshots = [this](const std::string& folder) { Snapshots(folder); };
  s.windowCheck = [this] {
    windowCheck = appgtk::AppWindowCheck::StartIfAsked({.loop = &loop, .workers = &workers, .port = int(paths.Port()),
                                          .windows = windows.get(), .shell = &shell, .store = &defaults,
                                          .terminate = [this] { shell.Terminate(); }});
  };
  s.menuCheck = [this] {
    // Watched has to be called after MakeUpdater has set the updater's changed function, which it
    // wraps.
    menuCheck = appgtk::MenuCheck::StartIfAsked(Watched(), {.loop = &loop, .workers = &workers, .port = int(paths.Port()),
                                                .item = item.get(), .quit = [this] { Quit(); }});
  };
  s.menuCheckAsked = appgtk::MenuCheck::Asked();
  s.splashOn = [this] { return appshell::SplashSetting::On(defaults.Bool("showSplash")); };
  s.showSplash = [this] { splash->Show(engine, [this] { OpenWindow("selfcheck"); }); };
  s.splashRunning = [this] { return splash->Running(); };
  s.configExists = [this] { return Exists(paths.Config()); };
  s.hasProcess = [this] { return engine->HasProcess(); };
  s.answering = [this](std::function<void(bool)> done) {
    workers.Run([this, done](std::stop_token) {
      // Asking the port can block, so a worker does it and the splash goes on being drawn.
      bool answers = appengine::Engine::Answering(paths);
      loop.Post([done, answers] { done(answers); });
    });
  };
  s.startEngine = [this] { engine->Start(); };
  s.otherCopy = [this] { engine->OtherOnThePort(); };
  s.welcomeAfterSplash = [this](std::function<void()> then) { splash->FirstRun(std::move(then)); };
  s.openWelcome = [this] { OpenWindow("welcome"); };
  // With no engine found, Engine has no value and the log shows an empty path.
  log->Info("tovanel-app starting", {{"support", paths.Support()}, {"engine", paths.Engine().value_or("")}});
  s.Run();
}

// The first activation builds the app; each later one is a second launch.
void Activate(GtkApplication*, gpointer p) {
  auto& a = *static_cast<App*>(p);
  if (!a.started) {
    // Set before Build, so that an activation which comes in while Build is running doesn't build
    // a second time.
    a.started = true;
    // The app lives in its status item, with or without windows.
    g_application_hold(G_APPLICATION(a.gtk));
    a.Build();
    return;
  }
  // The tests are functions, so Reopen asks them when it runs: whether pages open in a window,
  // whether the engine object is made, whether a configuration exists and whether another copy
  // holds the port. The last function opens the page used last.
  appshell::Reopen r{[&a] { return a.windows->Memory().OpenInWindow(); },
                     [&a] { return a.engine != nullptr; },
                     [&a] { return Exists(a.paths.Config()); },
                     [&a] { return a.engine && a.engine->state.Get().kind == appengine::EngineState::Kind::kOtherCopy; },
                     [&a] { a.windows->Open(appcore::OpenRequest::LastUsed()); }};
  // A closed status window is back, so the menu shows where it did.
  if (a.item) a.item->ShowWindow();
  r.Run();
}

}  // namespace

int RunDesktop() {
  // -1 when GTK can't start, for example without a display; nothing has been made by then.
  if (!appgtk::Init(nullptr, nullptr)) return -1;
  App app;
  // GApplication keeps one instance per id on a session bus. A second launch activates the first
  // process and returns from its own run with nothing built, so the engine and the listener are
  // tested for null below.
  app.gtk = gtk_application_new("app.tovanel.Tovanel", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app.gtk, "activate", G_CALLBACK(Activate), &app);
  // The plus sign makes the lambda a plain function pointer for the C interface. GLib calls it
  // from the main loop and not inside the signal handler, so Quit may lock, allocate and talk to
  // GTK.
  auto quit = +[](gpointer p) -> gboolean {
    static_cast<App*>(p)->Quit();
    // Keeps the source in place, so a second Ctrl-C during the shutdown comes here too.
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGINT, quit, &app);
  g_unix_signal_add(SIGTERM, quit, &app);
  int rc = g_application_run(G_APPLICATION(app.gtk), 0, nullptr);
  // Quit may already have done this and the stops below; they are repeated for a run that ended in
  // another way.
  app.quitting.request_stop();
  // However the app ends, its engine goes with it.
  if (app.engine) app.engine->Stop();
  if (app.listener) app.listener->Stop();
  // Goes first: from here on Redraw returns at once if a stopping object still announces a change.
  app.item.reset();
  app.up.reset();
  // The windows are released before the objects they show and while the application still exists.
  app.welcomeWindow.reset();
  app.selfCheckWindow.reset();
  app.needsYou.reset();
  app.check.reset();
  app.listener.reset();
  // The loop is detached once these objects are gone, and then the application's reference is
  // dropped. What isn't reset here, such as the web windows, the workers and the loop itself, is
  // destroyed when app goes out of scope.
  app.attached.reset();
  g_object_unref(app.gtk);
  return rc;
}

}  // namespace tovanel::appcmd
