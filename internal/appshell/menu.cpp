/*
 * Turns a snapshot of the app's and engine's state into the rows of the status menu, its status
 * text and the colour of its light. EngineFacts::Of copies the engine's values, the line and light
 * functions reduce them to text or a colour, and BuildMenu lays out rows whose actions call back
 * through MenuActions. Nothing is kept between builds, so a change of state shows only once the
 * menu is built again. The rest works on the disk: LoginItem treats the presence of an autostart
 * entry as its on state, and RemoveData deletes the support folder after RefuseRemoval has passed
 * it and the person has agreed.
 */
#include "internal/appshell/menu.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "internal/appcore/url.h"
#include "internal/appcore/versions.h"
#include "internal/base/files.h"

namespace tovanel::appshell {

namespace fs = std::filesystem;
using Kind = appengine::EngineState::Kind;

const std::vector<Edition>& Edition::All() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The order here is the order of the submenu, and coming keeps its default of false in
  // every entry.
  static const std::vector<Edition> all{
      {"standard", "Gig Edition"}, {"church", "Church"}, {"events", "Special Event"},
      {"theater", "Theater"},      {"venue", "Venue"},   {"festival", "Festival"},
  };
  return all;
}

std::string Edition::URL(const std::string& adminURL) const {
  // The admin root with its query replaced: the ids are plain words, so they
  // need no escaping.
  auto base = adminURL.substr(0, adminURL.find_first_of("?#"));
  // With id "church", "admin?tab=2#top" is cut at the "?" and becomes "admin?edition=church". An
  // address with neither "?" nor "#" is kept whole, because find_first_of then gives npos.
  return base + "?edition=" + id;
}

EngineFacts EngineFacts::Of(const appengine::Engine& e) {
  // The values are matched to the fields of EngineFacts by position alone. Neighbours such as the
  // two versions or the three closing flags share a type, so a swapped pair would still compile;
  // change this list and the struct together.
  return EngineFacts{e.state.Get(),       e.startupQuestion.Get(), e.virtualName.Get(),
                     e.realName.Get(),    e.consoleName.Get(),     e.ConsoleHost(),
                     e.consoleUp.Get(),   e.runningVersion.Get(),  e.bundledVersion.Get(),
                     e.HasProcess(),      e.GaveUp(),              e.Restarting()};
}

std::string StatusLine(const EngineFacts& e) {
  // An unanswered startup question outranks every state, including a stopped engine.
  if (e.question) return "Choose: stay on " + e.question->copy + ", or connect to " + e.question->real;
  auto k = e.state.kind;
  // The virtual console's name replaces the text only in these three states. When the engine is
  // stopped, the console is missing or nothing is set up, the switch below still reports that.
  if (e.virtualName && (k == Kind::kStarting || k == Kind::kRunning || k == Kind::kOtherCopy)) {
    return "Virtual WING: " + *e.virtualName + " · the real console isn't connected";
  }
  switch (k) {
    case Kind::kConsoleMissing:
      return "Can't reach the WING at " + e.state.text;
    case Kind::kStopped:
      return e.state.text;
    case Kind::kNotSetUp:
      return "Not set up yet";
    case Kind::kStarting:
      return "Starting…";
    case Kind::kRunning:
      return e.consoleName.empty() ? "Connected" : e.consoleName + ": connected";
    case Kind::kOtherCopy:
      // consoleUp has three values: unset means not known yet, which gets the neutral line; only a
      // known false says that the console can't be reached.
      if (!e.consoleUp) return "Tovanel is running separately";
      if (*e.consoleUp) {
        return e.consoleName.empty() ? "Connected (engine started elsewhere)"
                                     : e.consoleName + ": connected (engine started elsewhere)";
      }
      return "Can't reach the WING at " + (e.consoleHost.empty() ? std::string("its address") : e.consoleHost);
  }
  return {};
}

std::string EngineLine(const EngineFacts& e) {
  if (e.gaveUp) return "Engine: can't start";
  // A version that Clean gives nothing for counts as unknown, and the process flags then choose
  // between starting and not this app's.
  auto running = appcore::Versions::Clean(e.runningVersion);
  // Between its exit and the next start the version read is still this
  // app's engine's, not another copy's.
  if (!running) return e.hasProcess || e.restarting ? "Engine starting…" : "Engine: not this app's";
  // A version is known here although this app has no child process. Either a restart is due and
  // the version is left from the last run, or another copy reported it.
  if (!e.hasProcess) return e.restarting ? "Engine restarting…" : "Engine " + *running + " (another copy)";
  auto app = appcore::Versions::Clean(e.bundledVersion);
  // The bundled version is added only when it is readable and differs from the running one;
  // otherwise the short form below is used.
  if (app && *app != *running) return "Engine " + *running + " (this app has " + *app + ")";
  return "Engine " + *running;
}

// Depends on the state's kind and, for another copy, on consoleUp alone. A pending question or a
// virtual console doesn't alter the colour, so a virtual console in kRunning shows green.
LEDColor Light(const EngineFacts& e) {
  switch (e.state.kind) {
    case Kind::kConsoleMissing:
    case Kind::kStopped:
      return LEDColor::kRed;
    case Kind::kNotSetUp:
      return LEDColor::kOff;
    case Kind::kStarting:
      return LEDColor::kAmber;
    case Kind::kRunning:
      return LEDColor::kGreen;
    case Kind::kOtherCopy:
      if (!e.consoleUp) return LEDColor::kAmber;
      return *e.consoleUp ? LEDColor::kGreen : LEDColor::kRed;
  }
  return LEDColor::kOff;
}

namespace {

// An action that calls fn when it is set, so a menu built over missing
// collaborators still draws.
template <class F, class... A>
std::function<void()> Call(const F& fn, A... args) {
  // The function and its arguments are captured by value, so a row's action still works after the
  // facts and actions it was built from are gone.
  return [fn, args...] {
    if (fn) fn(args...);
  };
}

// Opens one of the engine's pages ("#whatsnew") by its whole address: a
// bare fragment is no page to the browser or the desktop's opener. Does
// nothing while the admin address is unknown.
std::function<void()> OpenPage(const MenuFacts& f, const MenuActions& a, std::string_view page) {
  // The address is resolved while the menu is built, not when the row is clicked, so a row keeps
  // the address it was built with.
  auto url = appcore::URL::Resolve(f.adminURL, page);
  if (!url) return [] {};
  return Call(a.open, appcore::OpenRequest::Page(*url));
}

}  // namespace

std::string_view CheckMark(appcore::CheckState s, appcore::Desktop d) {
  bool mac = d == appcore::Desktop::kMac;
  switch (s) {
    case appcore::CheckState::kOK:
      return "\u2713";
    case appcore::CheckState::kInfo:
      // The circled i and the cross mark are in no font a Linux desktop
      // is sure to have (DejaVu has neither): the information source and
      // the heavy cross are.
      return mac ? "\u24D8" : "\u2139";
    case appcore::CheckState::kWarning:
      // U+FE0E asks for the plain text form of the warning sign instead of the coloured emoji.
      return "\u26A0\uFE0E";
    case appcore::CheckState::kProblem:
      return mac ? "\u274C" : "\u2716";
  }
  return "";
}

std::vector<MenuRow> SelfCheckSection(const MenuFacts& f, const MenuActions& a) {
  std::vector<MenuRow> rows;
  if (f.soundWarning) {
    // kMedia gets the wording about the computer's sound output; every other case gets the one
    // about alert sounds. With no warning the section is the submenu alone.
    rows.push_back(MenuRow::Button(*f.soundWarning == appcore::SoundOutputStatus::Case::kMedia
                                       ? "\u26A0\uFE0E The WING is this " +
                                             std::string(appcore::ComputerNoun(f.desktop)) + "'s sound output\u2026"
                                       : std::string("\u26A0\uFE0E Alert sounds play into the WING\u2026"),
                                   Call(a.soundWarning)));
  }
  std::vector<MenuRow> sub;
  for (const auto& c : f.checks) {
    sub.push_back(MenuRow::Text(std::string(CheckMark(c.state, f.desktop)) + "  " + c.title + ": " + c.summary));
    // Only the first fix is offered, right under its check, and only when the state needs
    // attention. A check that passes gets no button even if it carries fixes.
    if (appcore::NeedsAttention(c.state) && !c.fixes.empty()) {
      sub.push_back(MenuRow::Button("      " + c.fixes.front().title, Call(a.perform, c.fixes.front().action)));
    }
  }
  sub.push_back(MenuRow::Separator());
  sub.push_back(MenuRow::Button("Check again", Call(a.checkAgain)));
  sub.push_back(MenuRow::Button("Show details\u2026", Call(a.openWindow, std::string("selfcheck"))));
  rows.push_back(MenuRow::Submenu(f.selfCheckTitle, std::move(sub)));
  return rows;
}

std::vector<MenuRow> BuildMenu(const MenuFacts& f, const MenuActions& a) {
  std::vector<MenuRow> m;
  // Each button captures its own copy of the alert, so Got it acknowledges the alert it was drawn
  // for even if the list has changed since.
  for (const auto& alert : f.alerts) m.push_back(MenuRow::Button(alert.Headline() + ": Got it", Call(a.ack, alert)));
  if (!f.alerts.empty()) m.push_back(MenuRow::Separator());
  if (f.alphaLine) m.push_back(MenuRow::Text(*f.alphaLine + " · an internal test build"));
  m.push_back(MenuRow::Text(StatusLine(f.engine)));
  if (f.engine.gaveUp) {
    // The status line ends "Show the log for more.": the log and the way to
    // try again are right under it, not in More.
    m.push_back(MenuRow::Button("Show the log", Call(a.showLog)));
    m.push_back(MenuRow::Button("Restart the engine", Call(a.restartEngine)));
  }
  if (f.engine.virtualName) {
    m.push_back(MenuRow::Button(f.engine.realName.empty() ? "Switch back to the real console\u2026"
                                                          : "Switch back to " + f.engine.realName + "\u2026",
                                OpenPage(f, a, "#virtual")));
  }
  if (f.listenerOn) m.push_back(MenuRow::Text("Feedback guard: " + f.listenerStatus));
  m.push_back(MenuRow::Separator());
  for (auto& r : SelfCheckSection(f, a)) m.push_back(std::move(r));
  m.push_back(MenuRow::Separator());

  // A copy running elsewhere makes the pages available even when this app has no configuration of
  // its own. The same flag chooses between the Open and Set up rows and enables What's new further
  // down.
  bool reachable = f.configExists || f.engine.state.kind == Kind::kOtherCopy;
  if (reachable) {
    std::vector<MenuRow> open;
    for (const auto& e : Edition::All()) {
      open.push_back(MenuRow::Button(e.coming ? e.name + " (coming)" : e.name,
                                     Call(a.open, appcore::OpenRequest::Page(e.URL(f.adminURL))), !e.coming));
    }
    open.push_back(MenuRow::Separator());
    auto last = MenuRow::Button("As last used", Call(a.open, appcore::OpenRequest::LastUsed()));
    last.shortcut = "Ctrl+O";
    open.push_back(std::move(last));
    open.push_back(MenuRow::Button("Open in Browser", Call(a.openInBrowser)));
    m.push_back(MenuRow::Submenu("Open Tovanel", std::move(open)));
  } else {
    m.push_back(MenuRow::Button("Set up Tovanel\u2026", Call(a.openWindow, std::string("welcome"))));
  }
  // The switches pass on the opposite of the state seen at build time. A menu built with atLogin
  // false sends true on every click until it is built again, so a repeated click can't flip the
  // setting back.
  m.push_back(MenuRow::Toggle("Start at login", f.atLogin, Call(a.setAtLogin, !f.atLogin)));
  m.push_back(MenuRow::Toggle("Show the splash screen at startup", f.showSplash, Call(a.setShowSplash, !f.showSplash)));
  m.push_back(MenuRow::Toggle(std::string(appcore::WindowMemory::kSettingLabel), f.ownWindow, Call(a.setOwnWindow, !f.ownWindow)));
  m.push_back(MenuRow::Toggle("Feedback guard: listen on the WING's USB audio", f.listenerOn,
                              Call(a.setListener, !f.listenerOn)));
  m.push_back(MenuRow::Button("What's new", OpenPage(f, a, "#whatsnew"), reachable));
  // Work under way takes the place of the offer to update, so the two are never shown together.
  // Check for updates stays in either case.
  if (f.updateWorking) {
    m.push_back(MenuRow::Text(*f.updateWorking));
  } else if (f.updateAvailable) {
    m.push_back(MenuRow::Button("Update to " + *f.updateAvailable + "\u2026", Call(a.updater.updateNow)));
  }
  m.push_back(MenuRow::Button("Check for updates\u2026", Call(a.updater.checkNow)));
  if (f.canRollBack) m.push_back(MenuRow::Button("Go back to beta or stable\u2026", Call(a.updater.rollBack)));
  if (f.betaShow) m.push_back(MenuRow::Button("Report a beta problem\u2026", Call(a.updater.reportProblem)));
  {
    std::vector<MenuRow> privacy;
    for (const auto& item : f.privacy) {
      // These items bring their own actions, which are used as they are, without the guard that
      // Call adds. Any kind other than a toggle becomes a button.
      privacy.push_back(item.kind == MenuItem::Kind::kToggle ? MenuRow::Toggle(item.title, item.checked, item.action)
                                                             : MenuRow::Button(item.title, item.action, item.enabled));
    }
    m.push_back(MenuRow::Submenu("Privacy", std::move(privacy)));
  }
  m.push_back(MenuRow::Separator());
  // Finding the WING again is disabled while a virtual console is in use. Restart and the log are
  // listed here in every state, so after the engine has given up they appear both here and near
  // the top.
  m.push_back(MenuRow::Submenu(
      "More", {
                  MenuRow::Button("Find the WING again\u2026", Call(a.openWindow, std::string("welcome")),
                                  !f.engine.virtualName.has_value()),
                  MenuRow::Button("Restart the engine", Call(a.restartEngine)),
                  MenuRow::Toggle("Warn when the WING is this " + std::string(appcore::ComputerNoun(f.desktop)) +
                                      "'s sound output",
                                  f.warnings, Call(a.setWarnings, !f.warnings)),
                  MenuRow::Button(f.desktop == appcore::Desktop::kMac ? "Show the log in Finder"
                                                                      : "Show the log in the file manager",
                                  Call(a.showLog)),
                  MenuRow::Separator(),
                  MenuRow::Button("Remove all Tovanel data\u2026", Call(a.removeData)),
              }));
  m.push_back(MenuRow::Separator());
  auto quit = MenuRow::Button("Quit Tovanel", Call(a.quit));
  quit.shortcut = "Ctrl+Q";
  m.push_back(std::move(quit));
  m.push_back(MenuRow::Separator());
  m.push_back(MenuRow::Text(f.buildLine));
  m.push_back(MenuRow::Text(EngineLine(f.engine)));
  return m;
}

// ---- Start at login ----

namespace {

std::string ConfigHome() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  // The XDG rules accept only absolute paths in this variable, so an empty or relative value is
  // passed over in favour of .config under HOME.
  if (x != nullptr && x[0] == '/') return x;
  const char* h = std::getenv("HOME");
  return std::string(h != nullptr ? h : "") + "/.config";
}

// A desktop entry's Exec value: the program quoted, with the characters the
// entry's quoting reserves escaped.
std::string ExecQuoted(const std::string& program) {
  std::string out = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // A single % starts a field code such as %f in an Exec value, so a literal one is doubled:
    // /opt/a$b/50% becomes "/opt/a\$b/50%%", quotes included.
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

LoginItem LoginItem::Default() {
  std::error_code ec;
  // The link names the program file now running, so the entry starts this same copy at login. If
  // it can't be read, the bare program name is used and has to be found through PATH.
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return LoginItem{ConfigHome() + "/autostart/tovanel.desktop", ec ? "tovanel-app" : exe.string()};
}

bool LoginItem::Enabled() const {
  std::error_code ec;
  // Only the file's presence counts; its contents aren't read. An error while looking gives false.
  return fs::is_regular_file(path, ec);
}

base::Error LoginItem::Change(bool on) const {
  std::error_code ec;
  if (!on) {
    // Removing an entry that isn't there sets no error, so turning the item off twice succeeds
    // both times.
    fs::remove(path, ec);
    if (ec) return base::NewError(ec.message());
    return {};
  }
  auto folder = fs::path(path).parent_path();
  // An existing folder is no error here. The folder has to be there before the entry can be
  // written, since a new account may have no autostart folder yet.
  fs::create_directories(folder, ec);
  if (ec) return base::NewError(ec.message());
  std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tovanel\n"
      "Comment=Starts Tovanel when you log in\n"
      "Exec=" +
      ExecQuoted(exec) +
      "\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n";
  return base::WriteFileAtomic(path, entry, 0644);
}

bool LoginItem::Set(bool on, appcore::Shell& shell, appcore::Desktop desktop) const {
  if (auto err = Change(on)) {
    // On Linux start at login is only the autostart entry: no folder the app
    // must live in and no setting allows it, the entry's folder must be
    // writable.
    std::string what = desktop == appcore::Desktop::kMac
                           ? "Move Tovanel to your Applications folder and try again, or allow it in System Settings → "
                             "General → Login Items."
                           : "Tovanel starts at login from " + path + ". Make sure you can write to its folder, then "
                             "try again.";
    shell.Show(appcore::Alert{on ? "Couldn't turn on Start at login" : "Couldn't turn off Start at login",
                              err.Message() + "\n\n" + what,
                              {"OK"}});
  }
  // The answer comes from the disk rather than from the request: if turning off fails and the
  // entry is still there, this gives true and the switch can go on showing the real state.
  return Enabled();
}

// ---- Removing all data ----

std::string RefuseRemoval(const std::string& folder, const std::string& home) {
  std::error_code ec;
  // Both paths are made absolute, with links and dots resolved, so that two spellings of one
  // folder compare equal. The weak form also accepts paths whose last parts don't exist. Trailing
  // slashes are cut next, for the same reason.
  auto f = fs::weakly_canonical(fs::absolute(folder, ec), ec).lexically_normal();
  auto h = fs::weakly_canonical(fs::absolute(home, ec), ec).lexically_normal();
  auto fs_ = f.string();
  while (fs_.size() > 1 && fs_.back() == '/') fs_.pop_back();
  auto hs = h.string();
  while (hs.size() > 1 && hs.back() == '/') hs.pop_back();
  // An empty folder is refused by its raw value, since its resolved form says nothing about what
  // was meant.
  if (folder.empty() || fs_ == "/") return "the whole disk";
  if (!home.empty() && fs_ == hs) return "your home folder";
  // The added slash makes the match stop at whole names. With home /home/user, the folder /home is
  // refused, because "/home/" begins the home path, while /home/us passes this test. A folder
  // inside the home folder passes as well.
  if (!home.empty() && hs.starts_with(fs_ + "/")) return "a folder that holds your home folder";
  return {};
}

void RemoveData::Confirm(appcore::Shell& shell, appcore::Desktop desktop) const {
  // The check comes before the question, so a folder that may not be removed is never offered for
  // deletion, and neither the engine nor the login item is touched.
  if (auto why = RefuseRemoval(support, home); !why.empty()) {
    shell.Show(appcore::Alert{"Couldn't remove Tovanel's data",
                              "Tovanel's data folder is " + support + ", which is " + why +
                                  ", so nothing was removed. Remove Tovanel's own files there by hand.",
                              {"OK"},
                              std::nullopt,
                              true});
    return;
  }
  // On Linux the app comes as the Tovanel.app folder unpacked where the
  // person chose; a folder above it may hold anything, so only that one is
  // named.
  auto answer = shell.Show(appcore::Alert{
      "Remove all Tovanel data?",
      "This deletes the settings, band files, undo history and logs in " + support +
          ". The console isn't changed. Tovanel quits afterwards; to remove the app too, " +
          (desktop == appcore::Desktop::kMac ? "drag it to the Trash." : "delete its Tovanel.app folder."),
      {"Remove and quit", "Cancel"},
      std::nullopt,
      true});
  // Button 0 is "Remove and quit", the first in the list above; any other answer leaves everything
  // as it was. Reordering the buttons means changing this test.
  if (answer.button != 0) return;
  // The engine is stopped before the folder goes, so that it isn't still using or writing files
  // there during the removal. Quitting comes last, since nothing after it can be relied on to run.
  // Each of the three hooks may be unset and is then skipped.
  if (stopEngine) stopEngine();
  if (loginOff) loginOff();
  std::error_code ec;
  fs::remove_all(support, ec);  // a failure changes nothing: the app quits anyway
  if (terminate) terminate();
}

}  // namespace tovanel::appshell
