// The status menu as a value over plain facts, its status and engine lines,
// the status light's colour and picture, start at login and removing data.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/appshell/menu.h"
#include "internal/appshell/statuslight.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::appshell {
namespace {

using appengine::EngineState;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The menu in words: one line per row, submenus indented, "-" for a
// separator, "[x]"/"[ ]" for switches, "(off)" for disabled buttons.
void Flatten(const std::vector<MenuRow>& rows, const std::string& indent, std::vector<std::string>& out) {
  // A row's enabled flag shows in the words for buttons alone: a disabled switch or submenu reads
  // the same as an enabled one, so a test that cares about those has to look at the MenuRow
  // itself.
  for (const auto& r : rows) {
    switch (r.kind) {
      case MenuRow::Kind::kSeparator:
        out.push_back(indent + "-");
        break;
      case MenuRow::Kind::kText:
        out.push_back(indent + "text " + r.title);
        break;
      case MenuRow::Kind::kButton:
        out.push_back(indent + r.title + (r.enabled ? "" : " (off)"));
        break;
      case MenuRow::Kind::kToggle:
        out.push_back(indent + (r.checked ? "[x] " : "[ ] ") + r.title);
        break;
      case MenuRow::Kind::kSubmenu:
        out.push_back(indent + r.title + " >");
        // Two more spaces per level keep equal titles apart. "Restart the engine" at the top and "
        // Restart the engine" under More are different lines to the tests that compare whole
        // lines.
        Flatten(r.rows, indent + "  ", out);
        break;
    }
  }
}

std::vector<std::string> Words(const std::vector<MenuRow>& rows) {
  std::vector<std::string> out;
  Flatten(rows, "", out);
  return out;
}

// Searches depth first, a row before its submenu, and returns the first match, so with two equal
// titles the earlier one wins. The pointer leads into the given vector, which has to stay alive
// and unchanged while it is used. Titles are compared as stored, without the indentation or marks
// that Flatten adds.
const MenuRow* Find(const std::vector<MenuRow>& rows, const std::string& title) {
  for (const auto& r : rows) {
    if (r.title == title) return &r;
    if (auto* in = Find(r.rows, title)) return in;
  }
  return nullptr;
}

// A connected engine run by this app. Both versions are equal, so the engine line is the plain
// "Engine 1.4.0" with no remark about the app's own version.
EngineFacts Running(std::string name = "FOH") {
  EngineFacts e;
  e.state = EngineState::Running();
  e.consoleName = std::move(name);
  e.runningVersion = "1.4.0";
  e.bundledVersion = "1.4.0";
  e.hasProcess = true;
  return e;
}

// The quiet starting point that the menu tests change one fact at a time: set up, connected, with
// no alerts, no warning and no update. The desktop is left at its default, which WordsOfTheDesktop
// relies on.
MenuFacts Facts() {
  MenuFacts f;
  f.engine = Running();
  f.buildLine = "Version 0.4.8 (118) · built Mar 5, 3:30 PM";
  f.configExists = true;
  f.adminURL = "http://127.0.0.1:8080/";
  f.checks = {{"sound", "Sound output", appcore::CheckState::kOK, "Speakers", "m", "h", std::nullopt, {}}};
  return f;
}

TEST(Menu, AWholeMenuInOrder) {
  auto f = Facts();
  f.desktop = appcore::Desktop::kMac;
  // The privacy rows come in as plain MenuItems, so the menu can be built here without a
  // PrivacySetting, a main loop or an engine.
  f.privacy = {{MenuItem::Kind::kToggle, "Send problem reports", true, true, {}},
               {MenuItem::Kind::kButton, "See what's sent…", false, true, {}}};
  // ElementsAre compares the number and order of rows too, so a row added, dropped or moved
  // anywhere in the menu has to be changed here as well.
  EXPECT_THAT(Words(BuildMenu(f, {})),
              ElementsAre("text FOH: connected", "-", "Self check >", "  text \u2713  Sound output: Speakers", "  -",
                          "  Check again", "  Show details…", "-", "Open Tovanel >", "  Gig Edition", "  Church",
                          "  Special Event", "  Theater", "  Venue", "  Festival", "  -", "  As last used",
                          "  Open in Browser", "[ ] Start at login", "[x] Show the splash screen at startup",
                          "[x] Open Tovanel in its own window", "[ ] Feedback guard: listen on the WING's USB audio",
                          "What's new", "Check for updates…", "Privacy >", "  [x] Send problem reports",
                          "  See what's sent…", "-", "More >", "  Find the WING again…", "  Restart the engine",
                          "  [x] Warn when the WING is this Mac's sound output", "  Show the log in Finder", "  -",
                          "  Remove all Tovanel data…", "-", "Quit Tovanel", "-",
                          "text Version 0.4.8 (118) · built Mar 5, 3:30 PM", "text Engine 1.4.0"));
}

// The rows that name the computer or its file manager, by desktop; this
// build's is Linux's.
TEST(Menu, WordsOfTheDesktop) {
  struct Case {
    std::optional<appcore::Desktop> desktop;
    std::string warningLine, warnSwitch, showLog;
  };
  // The last case names no desktop and expects the Linux words, which ties the default in
  // MenuFacts to the platform the tests are built for.
  const Case cases[] = {
      {appcore::Desktop::kMac, "\u26A0\uFE0E The WING is this Mac's sound output…",
       "[x] Warn when the WING is this Mac's sound output", "Show the log in Finder"},
      {appcore::Desktop::kLinux, "\u26A0\uFE0E The WING is this computer's sound output…",
       "[x] Warn when the WING is this computer's sound output", "Show the log in the file manager"},
      {std::nullopt, "\u26A0\uFE0E The WING is this computer's sound output…",
       "[x] Warn when the WING is this computer's sound output", "Show the log in the file manager"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.showLog);
    auto f = Facts();
    if (c.desktop) f.desktop = *c.desktop;
    f.soundWarning = appcore::SoundOutputStatus::Case::kMedia;
    // The warning heads the section while soundWarning is set, which is why front() is enough to
    // find it.
    EXPECT_EQ(SelfCheckSection(f, {}).front().title, c.warningLine);
    auto rows = BuildMenu(f, {});
    const MenuRow* more = Find(rows, "More");
    // Has to be an ASSERT: the next check dereferences the pointer, and an EXPECT would go on with
    // null.
    ASSERT_NE(more, nullptr);
    // Words starts again without indentation, so these rows read without the two leading spaces
    // they have in the whole menu.
    EXPECT_THAT(Words(more->rows), ElementsAre("Find the WING again…", "Restart the engine", c.warnSwitch, c.showLog,
                                               "-", "Remove all Tovanel data…"));
  }
}

TEST(Menu, RowsThatComeAndGo) {
  appcore::LeadAlert a1{1, "help", "Needs help", "Ana", "at the keys", ""};
  appcore::LeadAlert a2{2, "help", "Too loud", "Ben", "stage left", ""};
  struct Case {
    const char* name;
    std::function<void(MenuFacts&)> change;
    std::vector<std::string> present, absent;
  };
  // Each case lists whole lines as Words gives them. A disabled button therefore needs its "(off)"
  // in present, and the bare title in absent proves that no enabled twin is left.
  const Case cases[] = {
      {"two alerts over one separator",
       [&](MenuFacts& f) { f.alerts = {a1, a2}; },
       {"Needs help from Ana at the keys: Got it", "Too loud from Ben stage left: Got it"},
       {}},
      {"the alpha line",
       [](MenuFacts& f) { f.alphaLine = "ALPHA, built Mar 5, 2025"; },
       {"text ALPHA, built Mar 5, 2025 · an internal test build"},
       {}},
      {"a virtual console with no real name",
       [](MenuFacts& f) { f.engine.virtualName = "Rehearsal"; },
       {"Switch back to the real console…", "  Find the WING again… (off)",
        "text Virtual WING: Rehearsal · the real console isn't connected"},
       {"  Find the WING again…"}},
      {"a virtual console with its real one named",
       [](MenuFacts& f) {
         // With the real console's name known, the row says "Switch back to FOH…"; the case
         // before, without it, falls back to "the real console".
         f.engine.virtualName = "Rehearsal";
         f.engine.realName = "FOH";
       },
       {"Switch back to FOH…"},
       {}},
      {"the guard listening",
       [](MenuFacts& f) {
         // Two separate facts: the switch's tick follows listenerOn, and the status text becomes a
         // row of its own, with "Feedback guard: " put before it.
         f.listenerOn = true;
         f.listenerStatus = "Listening to ch 5 (USB 3) on WING";
       },
       {"text Feedback guard: Listening to ch 5 (USB 3) on WING", "[x] Feedback guard: listen on the WING's USB audio"},
       {}},
      {"not set up, no other copy",
       [](MenuFacts& f) {
         // Clearing the engine drops the versions and the process set by Running too, so the last
         // line becomes "Engine: not this app's". "What's new" stays in the menu but is disabled.
         f.configExists = false;
         f.engine = {};
       },
       {"Set up Tovanel…", "What's new (off)", "text Not set up yet", "text Engine: not this app's"},
       {"Open Tovanel >", "What's new"}},
      {"another copy without a configuration",
       [](MenuFacts& f) {
         // A copy running elsewhere counts as set up even without a configuration here: the Open
         // Tovanel submenu takes the place of "Set up Tovanel…". The version 1.4.0 left from
         // Facts, with no process of this app's, gives "(another copy)".
         f.configExists = false;
         f.engine.state = EngineState::OtherCopy();
         f.engine.hasProcess = false;
       },
       {"Open Tovanel >", "What's new", "text Tovanel is running separately", "text Engine 1.4.0 (another copy)"},
       {"Set up Tovanel…"}},
      {"the engine given up on after failed starts",
       [](MenuFacts& f) {
         // The message has to reach the status line word for word, including the colons and the
         // parser's own text.
         f.engine.state = EngineState::Stopped(
             "The engine can't start: tovanel: config.yaml: yaml: line 23: did not find expected key. Show the log "
             "for more.");
         f.engine.hasProcess = false;
         f.engine.runningVersion.reset();
         // This flag brings the two buttons under the status line and turns the engine line into
         // "can't start", where a missing version and process would otherwise suggest "not this
         // app's".
         f.engine.gaveUp = true;
       },
       {"text The engine can't start: tovanel: config.yaml: yaml: line 23: did not find expected key. Show the log "
        "for more.",
        "Show the log", "Restart the engine", "text Engine: can't start"},
       {"text Engine: not this app's"}},
      {"an engine stopped that is still tried",
       [](MenuFacts& f) {
         // Stopped but not given up on: the words change and no buttons appear. The absent
         // "Restart the engine" is the one at the top level; the row under More is indented and so
         // doesn't match.
         f.engine.state = EngineState::Stopped("The engine stopped (code 2): tovanel: config.yaml: …; restarting…");
         f.engine.hasProcess = false;
       },
       {"text The engine stopped (code 2): tovanel: config.yaml: …; restarting…"},
       {"Show the log", "Restart the engine", "text Engine: can't start"}},
      {"an update on offer",
       [](MenuFacts& f) {
         // Three independent facts, each with a row of its own; the next case sets neither of the
         // last two and expects their rows to be gone.
         f.updateAvailable = "1.5.0";
         f.canRollBack = true;
         f.betaShow = true;
       },
       {"Update to 1.5.0…", "Go back to beta or stable…", "Report a beta problem…"},
       {}},
      {"work under way replaces the update",
       [](MenuFacts& f) {
         // Both are set on purpose: while work is under way, its text wins over the offer, so the
         // update can't be started a second time from the menu.
         f.updateAvailable = "1.5.0";
         f.updateWorking = "Downloading 1.5.0…";
       },
       {"text Downloading 1.5.0…"},
       {"Update to 1.5.0…", "Go back to beta or stable…", "Report a beta problem…"}},
  };
  for (const auto& c : cases) {
    auto f = Facts();
    // Works on a fresh copy of Facts, so no case sees what an earlier one changed.
    c.change(f);
    auto words = Words(BuildMenu(f, {}));
    for (const auto& w : c.present) EXPECT_THAT(words, ::testing::Contains(w)) << c.name;
    for (const auto& w : c.absent) EXPECT_THAT(words, ::testing::Not(::testing::Contains(w))) << c.name;
  }
  // The alerts' separator is there only with alerts.
  auto f = Facts();
  // Without alerts the status line comes first. With two, rows 0 and 1 are the alerts, 2 the
  // separator and 3 the status line, so both alerts share one separator.
  EXPECT_EQ(Words(BuildMenu(f, {})).front(), "text FOH: connected");
  f.alerts = {a1, a2};
  auto words = Words(BuildMenu(f, {}));
  EXPECT_EQ(words[2], "-");
  EXPECT_EQ(words[3], "text FOH: connected");
}

TEST(Menu, ActionsReachTheirCollaborators) {
  // Each callback writes a word with its argument, so the one comparison at the end checks which
  // callback ran, what it was given and in what order.
  std::vector<std::string> did;
  MenuActions a;
  // A last-used request is noted by its kind; the others are noted by the address they would open,
  // which shows the edition or the "#virtual" part.
  a.open = [&](const appcore::OpenRequest& r) { did.push_back(r.kind == appcore::OpenRequest::Kind::kLastUsed ? "last" : r.url); };
  a.openWindow = [&](const std::string& id) { did.push_back("window " + id); };
  a.ack = [&](const appcore::LeadAlert& al) { did.push_back("ack " + std::to_string(al.id)); };
  a.setAtLogin = [&](bool on) { did.push_back(on ? "login on" : "login off"); };
  a.perform = [&](appcore::FixAction fx) { did.push_back(std::string(appcore::FixActionText(fx))); };
  a.updater.updateNow = [&] { did.push_back("update"); };
  auto f = Facts();
  // These facts bring in the rows clicked below: the alert gives "Got it", the update its button,
  // the virtual name the way back, and the added check a fix to click.
  f.alerts = {{7, "help", "Needs help", "Ana", "here", ""}};
  f.updateAvailable = "1.5.0";
  f.engine.virtualName = "V";
  f.checks.push_back({"engine", "Engine", appcore::CheckState::kProblem, "Old copy", "m", "h", std::nullopt,
                      {{"Stop the old engine", appcore::FixAction::kStopOldEngine},
                       {"Restart", appcore::FixAction::kRestartEngine}}});
  auto rows = BuildMenu(f, a);
  // The six spaces are part of the fix's own title, so Find needs them. Inside the submenu,
  // Flatten adds two more, which makes the eight seen in the SelfCheckSection test.
  for (const char* t : {"Church", "As last used", "Switch back to the real console…", "Needs help from Ana here: Got it",
                        "Start at login", "Update to 1.5.0…", "Show details…", "      Stop the old engine"}) {
    auto* r = Find(rows, t);
    ASSERT_NE(r, nullptr) << t;
    // "Start at login" is off in Facts, so its action has to ask for the opposite state, seen
    // below as "login on".
    r->action();
  }
  EXPECT_THAT(did, ElementsAre("http://127.0.0.1:8080/?edition=church", "last", "http://127.0.0.1:8080/#virtual",
                               "ack 7", "login on", "update", "window selfcheck", "stopOldEngine"));
  EXPECT_EQ(Find(rows, "      Restart"), nullptr) << "only the first fix shows in the menu";
}

// Given up on, the engine's words head the menu with the log and another
// try under them, and the version line says the engine can't start.
TEST(Menu, AnEngineThatCantStart) {
  std::vector<std::string> did;
  MenuActions a;
  a.showLog = [&] { did.push_back("log"); };
  a.restartEngine = [&] { did.push_back("restart"); };
  auto f = Facts();
  f.engine = {};
  f.engine.state = EngineState::Stopped("The engine can't start (code 2). Show the log for more.");
  f.engine.gaveUp = true;
  auto rows = BuildMenu(f, a);
  auto words = Words(rows);
  // Guards the begin() + 4 below, which would run past the end of a shorter list.
  ASSERT_GE(words.size(), 4u);
  EXPECT_THAT(std::vector<std::string>(words.begin(), words.begin() + 4),
              ElementsAre("text The engine can't start (code 2). Show the log for more.", "Show the log",
                          "Restart the engine", "-"));
  EXPECT_EQ(words.back(), "text Engine: can't start");
  // No submenu comes before these rows, so their places in rows and in words agree: 0 is the text,
  // 1 the log, 2 the restart.
  rows[1].action();
  rows[2].action();
  EXPECT_THAT(did, ElementsAre("log", "restart"));
}

TEST(Menu, SelfCheckSection) {
  using S = appcore::CheckState;
  auto f = Facts();
  f.desktop = appcore::Desktop::kLinux;
  f.selfCheckTitle = "Self check: 2 to look at";
  f.soundWarning = appcore::SoundOutputStatus::Case::kAlerts;
  f.checks = {
      {"sound", "Sound output", S::kWarning, "WING", "m", "h", std::nullopt, {{"Use the speakers", appcore::FixAction::kUseSpeakers}}},
      {"mic", "Microphone", S::kInfo, "Not asked", "m", "h", std::nullopt, {{"Open settings", appcore::FixAction::kOpenMicSettings}}},
      {"usb", "USB audio", S::kProblem, "Missing", "m", "h", std::nullopt, {}},
  };
  // The microphone's fix is missing on purpose: a check that merely informs shows no fix here,
  // while the warning shows its own. The USB problem has none to show. The alert sounds' warning
  // doesn't name the computer, unlike the one for media.
  EXPECT_THAT(Words(SelfCheckSection(f, {})),
              ElementsAre("\u26A0\uFE0E Alert sounds play into the WING…", "Self check: 2 to look at >",
                          "  text \u26A0\uFE0E  Sound output: WING", "        Use the speakers",
                          "  text \u2139  Microphone: Not asked", "  text \u2716  USB audio: Missing", "  -",
                          "  Check again", "  Show details…"));
  f.soundWarning = appcore::SoundOutputStatus::Case::kMedia;
  f.desktop = appcore::Desktop::kMac;
  EXPECT_EQ(SelfCheckSection(f, {}).front().title, "\u26A0\uFE0E The WING is this Mac's sound output…");
  // A Mac's fonts have the circled i and the cross mark.
  auto mac = Words(SelfCheckSection(f, {}));
  EXPECT_THAT(mac, Contains("  text \u24D8  Microphone: Not asked"));
  EXPECT_THAT(mac, Contains("  text \u274C  USB audio: Missing"));
}

TEST(Menu, EditionLinks) {
  // An ASSERT, since the lines below index into the list.
  ASSERT_EQ(Edition::All().size(), 6u);
  EXPECT_EQ(Edition::All()[1].URL("http://127.0.0.1:8080/"), "http://127.0.0.1:8080/?edition=church");
  // The address already carries an edition: "?edition=venue" has to be replaced, not followed by a
  // second query.
  EXPECT_EQ(Edition::All()[0].URL("http://127.0.0.1:8080/?edition=venue"), "http://127.0.0.1:8080/?edition=standard");
}

// Several cases satisfy more than one rule at once, and the expected text shows which goes first:
// an open question before the virtual console, and a stopped engine before the virtual console
// too.
TEST(StatusLine, FirstRuleThatApplies) {
  auto withState = [](EngineState s) {
    EngineFacts e;
    e.state = std::move(s);
    return e;
  };
  // An unset up means the other copy's console state isn't known. The line then says just that
  // Tovanel runs separately, even with a name and a host at hand.
  auto other = [&](std::optional<bool> up, std::string name, std::string host) {
    auto e = withState(EngineState::OtherCopy());
    e.consoleUp = up;
    e.consoleName = std::move(name);
    e.consoleHost = std::move(host);
    return e;
  };
  auto question = Running();
  // Both the question and the virtual name are set, so this case fails if the virtual console's
  // line is ever tried first.
  question.question = appcore::StartupQuestion{"Rehearsal", "FOH", {}};
  question.virtualName = "Rehearsal";
  auto virt = Running();
  virt.virtualName = "Rehearsal";
  // The virtual name is left over from before the stop; the line has to report the stop, not a
  // console that no longer runs.
  auto virtStopped = withState(EngineState::Stopped("The engine stopped"));
  virtStopped.virtualName = "Rehearsal";
  const std::pair<EngineFacts, std::string> cases[] = {
      {question, "Choose: stay on Rehearsal, or connect to FOH"},
      {virt, "Virtual WING: Rehearsal · the real console isn't connected"},
      {virtStopped, "The engine stopped"},
      {withState(EngineState::ConsoleMissing("192.168.1.62")), "Can't reach the WING at 192.168.1.62"},
      {withState(EngineState::NotSetUp()), "Not set up yet"},
      {withState(EngineState::Starting()), "Starting…"},
      {Running(), "FOH: connected"},
      {Running(""), "Connected"},
      {other(std::nullopt, "FOH", "10.0.0.2"), "Tovanel is running separately"},
      {other(true, "FOH", ""), "FOH: connected (engine started elsewhere)"},
      {other(true, "", ""), "Connected (engine started elsewhere)"},
      {other(false, "FOH", "10.0.0.2"), "Can't reach the WING at 10.0.0.2"},
      {other(false, "FOH", ""), "Can't reach the WING at its address"},
  };
  // An empty name or host must not leave a gap in the sentence: "" gives "Connected" in place of
  // ": connected", and "its address" in place of the missing host.
  for (const auto& [e, want] : cases) EXPECT_EQ(StatusLine(e), want);
}

TEST(EngineLine, Versions) {
  struct Case {
    std::optional<std::string> running, bundled;
    bool child;
    std::string want;
  };
  // What was read is tidied before use: "v1.4.0" loses its v, while "dev" and a blank count as no
  // version. With a process that means "starting…", and without one "not this app's".
  const Case cases[] = {
      {"1.4.0", "1.4.0", true, "Engine 1.4.0"},
      {"v1.4.0", "1.3.9", true, "Engine 1.4.0 (this app has 1.3.9)"},
      {"1.4.0", std::nullopt, true, "Engine 1.4.0"},
      {"1.4.0", "1.3.9", false, "Engine 1.4.0 (another copy)"},
      {"dev", "1.3.9", true, "Engine starting…"},
      {std::nullopt, std::nullopt, false, "Engine: not this app's"},
      {" ", std::nullopt, false, "Engine: not this app's"},
  };
  for (const auto& c : cases) {
    EngineFacts e;
    e.runningVersion = c.running;
    e.bundledVersion = c.bundled;
    e.hasProcess = c.child;
    EXPECT_EQ(EngineLine(e), c.want);
  }
  // While this app's engine is between an exit (or a Restart) and its next
  // start, the last version read is its own.
  const Case restarting[] = {
      {"0.4.8", "0.4.8", false, "Engine restarting…"},
      {std::nullopt, "0.4.8", false, "Engine starting…"},
      {"0.4.8", "0.4.8", true, "Engine 0.4.8"},
  };
  for (const auto& c : restarting) {
    EngineFacts e;
    e.runningVersion = c.running;
    e.bundledVersion = c.bundled;
    e.hasProcess = c.child;
    // The flag matters in the first case: 0.4.8 without a process would otherwise read "(another
    // copy)". Once the process is back, as in the third case, the plain version shows even with
    // the flag still set.
    e.restarting = true;
    EXPECT_EQ(EngineLine(e), c.want);
  }
}

TEST(StatusLight, ColourAndSpokenLabel) {
  auto with = [](EngineState s, std::optional<bool> up = std::nullopt) {
    EngineFacts e;
    e.state = std::move(s);
    e.consoleUp = up;
    return e;
  };
  // For another copy the colour follows what is known of its console: unknown is amber, reached is
  // green and not reached is red. This app's own running engine is green without consoleUp being
  // set.
  const std::pair<EngineFacts, LEDColor> cases[] = {
      {with(EngineState::ConsoleMissing("h")), LEDColor::kRed},
      {with(EngineState::Stopped("x")), LEDColor::kRed},
      {with(EngineState::NotSetUp()), LEDColor::kOff},
      {with(EngineState::Starting()), LEDColor::kAmber},
      {with(EngineState::Running()), LEDColor::kGreen},
      {with(EngineState::OtherCopy()), LEDColor::kAmber},
      {with(EngineState::OtherCopy(), true), LEDColor::kGreen},
      {with(EngineState::OtherCopy(), false), LEDColor::kRed},
  };
  for (const auto& [e, want] : cases) {
    EXPECT_EQ(Light(e), want);
    // With no alerts waiting, the menu bar item shows the engine's own colour unchanged.
    EXPECT_EQ(ItemLight({}, e), want);
  }
  std::vector<appcore::LeadAlert> waiting{{1, "help", "Needs help", "Ana", "at the keys", ""}};
  // A waiting alert turns even a healthy engine's green to red and takes the place of the status
  // line in the spoken label.
  EXPECT_EQ(ItemLight(waiting, Running()), LEDColor::kRed);
  EXPECT_EQ(StatusLabel(false, waiting, Running()), "Needs help from Ana at the keys");
  EXPECT_EQ(StatusLabel(true, {}, Running()), "Alpha test build. FOH: connected");
}

// A colour with channels from 0 to 255, no longer multiplied by the alpha, so it can be compared
// with the colour that was drawn.
struct Pixel {
  int r, g, b, a;
};

Pixel At(cairo_surface_t* s, double x, double yFromBottom, double scale) {
  // The picture is described in points from the bottom, but cairo stores rows from the top. At
  // scale 2, a y of 9 in the 18-point height gives row (18 - 9) * 2 = 18. A y of 0 would give row
  // 36, one past the last, so it has to be above 0.
  int px = static_cast<int>(x * scale), py = static_cast<int>((kStatusLightHeight - yFromBottom) * scale);
  // The stride counts bytes, so it is added to the byte pointer before the cast to 32-bit pixels.
  auto* row = cairo_image_surface_get_data(s) + py * cairo_image_surface_get_stride(s);
  uint32_t v = reinterpret_cast<uint32_t*>(row)[px];
  int a = v >> 24;
  // For example, a stored 64 under an alpha of 128 gives 64 * 255 / 128 = 127. An alpha of 0 holds
  // no colour and would divide by zero.
  auto un = [a](int c) { return a == 0 ? 0 : c * 255 / a; };  // undo the premultiplication
  return {un((v >> 16) & 255), un((v >> 8) & 255), un(v & 255), a};
}

TEST(StatusLight, PictureSizesAndPixels) {
  const RGBA label{0, 0, 0, 0.85};
  struct Case {
    bool alpha, test;
    int width;
  };
  // The alpha badge widens the picture from 27 to 41 points. With the test mark it is 60 whether
  // alpha is set or not, so the two don't add up.
  for (const auto& c : {Case{false, false, 27}, Case{true, false, 41}, Case{false, true, 60}, Case{true, true, 60}}) {
    auto* s = StatusLightImage(LEDColor::kGreen, c.alpha, c.test, 2, label);
    EXPECT_EQ(cairo_image_surface_get_width(s), c.width * 2);
    EXPECT_EQ(cairo_image_surface_get_height(s), 36);
    if (c.alpha && !c.test) {
      auto badge = At(s, 29.5, 9, 2);  // the badge's left edge, clear of the letter
      EXPECT_EQ(badge.a, 255);
      EXPECT_NEAR(badge.r, 255, 2);
      EXPECT_NEAR(badge.g, 181, 2);
    }
    if (!c.alpha && !c.test) {
      EXPECT_EQ(At(s, 16, 1, 2).a, 0) << "clear between the sliders and the light";
    }
    // The caller owns the surface and has to destroy it; the checks above are EXPECTs, so a failed
    // one still gets here.
    cairo_surface_destroy(s);
  }
  // The light's centre, left of the highlight; the glow's ring; the
  // highlight.
  for (auto [colour, r, g, b] : {std::tuple{LEDColor::kGreen, 56, 227, 122}, std::tuple{LEDColor::kRed, 255, 69, 69},
                                 std::tuple{LEDColor::kAmber, 255, 181, 71}}) {
    // Scale 4 gives sixteen pixels to a square point, enough to hit the glow and the highlight,
    // which are smaller than a point or two.
    auto* s = StatusLightImage(colour, false, false, 4, label);
    auto light = At(s, 22, 7, 4);
    EXPECT_EQ(light.a, 255);
    EXPECT_NEAR(light.r, r, 2);
    EXPECT_NEAR(light.g, g, 2);
    EXPECT_NEAR(light.b, b, 2);
    auto glow = At(s, 17.6, 9, 4);
    // The glow is half see-through, so its alpha is held between two bounds; an exact value would
    // depend on how the edge is smoothed.
    EXPECT_GT(glow.a, 60);
    EXPECT_LT(glow.a, 140);
    auto high = At(s, 21.2, 10.3, 4);
    EXPECT_GT(high.r + high.g + high.b, light.r + light.g + light.b) << "the highlight is lighter";
    cairo_surface_destroy(s);
  }
  auto* off = StatusLightImage(LEDColor::kOff, false, false, 4, label);
  EXPECT_EQ(At(off, 17.6, 9, 4).a, 0) << "no glow when off";
  EXPECT_LT(At(off, 22, 7, 4).a, 80) << "a dim light";
  // The label colour's alpha of 0.85 is about 217 of 255, so a bound of 150 leaves room for
  // smoothing at the track's edge.
  EXPECT_GT(At(off, 2.5, 9, 4).a, 150) << "the first slider's track";
  cairo_surface_destroy(off);
  auto* test = StatusLightImage(LEDColor::kGreen, false, true, 2, label);
  // Counts red pixels in the area in place of checking fixed points, since where the letters'
  // strokes fall depends on the font. Steps of half a point at scale 2 visit each pixel once.
  int red = 0;
  for (double x = 29; x < 60; x += 0.5) {
    for (double y = 3; y < 15; y += 0.5) {
      auto p = At(test, x, y, 2);
      if (p.a > 200 && p.r > 200 && p.g < 100) ++red;
    }
  }
  EXPECT_GT(red, 20) << "the red TEST";
  cairo_surface_destroy(test);
}

class DataTest : public testkit::TempDirTest {};

TEST_F(DataTest, StartAtLoginWritesTheAutostartEntry) {
  // The space in the program's path is there on purpose: without the quotes around Exec, the
  // desktop would take the part after it as an argument.
  LoginItem item{Path("config/autostart/tovanel.desktop"), "/opt/Tovanel dir/tovanel-app"};
  EXPECT_FALSE(item.Enabled());
  // Change returns something that tests false when it succeeds, so ASSERT_FALSE here means it
  // worked.
  ASSERT_FALSE(item.Change(true));
  EXPECT_TRUE(item.Enabled());
  EXPECT_THAT(Read("config/autostart/tovanel.desktop"), HasSubstr("Exec=\"/opt/Tovanel dir/tovanel-app\"\n"));
  ASSERT_FALSE(item.Change(false));
  EXPECT_FALSE(item.Enabled());
  // A folder that can't be made: the alert, and the switch shows the truth.
  Write("file", "x");
  // "file" is a plain file, so no folder can be made under it. This fails even for a user whom
  // permissions don't stop.
  LoginItem broken{Path("file/autostart/tovanel.desktop"), "x"};
  std::vector<appcore::Alert> shown;
  appcore::Shell shell;
  shell.alert = [&](const appcore::Alert& a) {
    shown.push_back(a);
    return appcore::AlertAnswer{0};
  };
  // Set returns the state that really holds, not the one asked for, so the switch stays off after
  // a failure.
  EXPECT_FALSE(broken.Set(true, shell, appcore::Desktop::kMac));
  EXPECT_FALSE(broken.Set(true, shell, appcore::Desktop::kLinux));
  EXPECT_FALSE(broken.Set(false, shell));
  ASSERT_EQ(shown.size(), 3u);
  // The cause is the system's own wording, so it is cut from the first alert, up to the blank
  // line, and not spelled out here.
  const std::string cause = shown[0].text.substr(0, shown[0].text.find("\n\n"));
  EXPECT_FALSE(cause.empty());
  EXPECT_EQ(shown[0].message, "Couldn't turn on Start at login");
  EXPECT_EQ(shown[0].text, cause +
                               "\n\nMove Tovanel to your Applications folder and try again, or allow it in System "
                               "Settings → General → Login Items.");
  const std::string onLinux = "\n\nTovanel starts at login from " + Path("file/autostart/tovanel.desktop") +
                              ". Make sure you can write to its folder, then try again.";
  EXPECT_EQ(shown[1].message, "Couldn't turn on Start at login");
  EXPECT_EQ(shown[1].text, cause + onLinux);
  EXPECT_EQ(shown[2].message, "Couldn't turn off Start at login");
  // Turning off fails in a different step, so its cause may read differently; just the advice at
  // the end is compared.
  EXPECT_THAT(shown[2].text, EndsWith(onLinux)) << "this build runs on Linux";
}

TEST_F(DataTest, RemoveDataAsksStopsAndQuits) {
  struct Case {
    // The index into the alert's buttons: 0 is "Remove and quit", 1 is "Cancel".
    int button;
    std::optional<appcore::Desktop> desktop;
    std::string removeApp;
  };
  const Case cases[] = {
      {1, appcore::Desktop::kMac, "drag it to the Trash."},
      {0, appcore::Desktop::kMac, "drag it to the Trash."},
      {0, appcore::Desktop::kLinux, "delete its Tovanel.app folder."},
      {1, std::nullopt, "delete its Tovanel.app folder."},
  };
  for (const auto& [button, desktop, removeApp] : cases) {
    // Written again for each case, since a confirmed removal in the case before has deleted the
    // folder.
    Write("support/config.yaml", "x");
    std::vector<std::string> did;
    std::vector<appcore::Alert> shown;
    appcore::Shell shell;
    shell.alert = [&](const appcore::Alert& a) {
      shown.push_back(a);
      did.push_back("ask");
      return appcore::AlertAnswer{button};
    };
    RemoveData r{Path("support"), Path("home"), [&] { did.push_back("stop"); }, [&] { did.push_back("login off"); },
                 [&] {
                   // Looks at the folder at the moment of quitting. If the app quit before the
                   // data was gone, the list would read "quit with data" and the comparison below
                   // would fail.
                   did.push_back(testkit::Exists(Path("support")) ? "quit with data" : "quit");
                 }};
    if (desktop) {
      r.Confirm(shell, *desktop);
    } else {
      r.Confirm(shell);
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, "Remove all Tovanel data?");
    EXPECT_EQ(shown[0].text, "This deletes the settings, band files, undo history and logs in " + Path("support") +
                                 ". The console isn't changed. Tovanel quits afterwards; to remove the app too, " +
                                 removeApp);
    EXPECT_THAT(shown[0].buttons, ElementsAre("Remove and quit", "Cancel"));
    if (button == 1) {
      EXPECT_THAT(did, ElementsAre("ask"));
      EXPECT_TRUE(testkit::Exists(Path("support/config.yaml")));
    } else {
      // The order counts: the question comes before anything is touched, the engine is stopped
      // before start at login is turned off, and quitting comes last, with the folder already
      // removed.
      EXPECT_THAT(did, ElementsAre("ask", "stop", "login off", "quit"));
    }
  }
}

TEST_F(DataTest, RemoveDataRefusesHomeAndAbove) {
  std::filesystem::create_directories(Path("home/me/.local"));
  // The folder is compared as a path, not as text: a trailing slash or ".." still leads to home,
  // while "home/meadow" merely begins with the same letters as "home/me" and is allowed. Folders
  // above home are refused too, since removing them would take home along.
  const std::pair<std::string, bool> cases[] = {
      {"/", true},
      {"", true},
      {Path("home/me"), true},
      {Path("home/me/"), true},
      {Path("home/me/.local/.."), true},
      {Path("home"), true},
      {Path(""), true},
      {Path("home/me/.local/share/Tovanel"), false},
      {Path("elsewhere"), false},
      {Path("home/meadow"), false},
  };
  for (const auto& [folder, refused] : cases) {
    // An empty answer from RefuseRemoval means the folder may be removed; otherwise it holds the
    // reason.
    EXPECT_EQ(!RefuseRemoval(folder, Path("home/me")).empty(), refused) << folder;
  }
  // Refused: one alert saying so, and nothing is stopped, removed or ended.
  std::vector<appcore::Alert> shown;
  appcore::Shell shell;
  // Answers 0, the button that means removal in the usual question, so a Confirm that asked in
  // place of refusing would go on and be caught by acted and by the folder check.
  shell.alert = [&](const appcore::Alert& a) {
    shown.push_back(a);
    return appcore::AlertAnswer{0};
  };
  bool acted = false;
  RemoveData r{Path("home/me"), Path("home/me"), [&] { acted = true; }, [&] { acted = true; }, [&] { acted = true; }};
  r.Confirm(shell);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].message, "Couldn't remove Tovanel's data");
  EXPECT_THAT(shown[0].text, HasSubstr("your home folder"));
  EXPECT_FALSE(acted);
  EXPECT_TRUE(testkit::Exists(Path("home/me/.local")));
}

}  // namespace
}  // namespace tovanel::appshell
