// The self check's engine, console, phone, USB-audio and microphone rows.

#include "internal/appcore/selfchecks.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tovanel::appcore {
namespace {

// One row of facts and everything the finished check should say. The headline is written out even
// where Engine passes an empty one, so the table also pins down that the message then takes its
// place.
struct EngineCase {
  const char* name;
  EngineFacts facts;
  CheckState state;
  std::string summary, message, headline;
  std::vector<Fix> fixes;
};

TEST(SelfChecks, EngineRow) {
  // The two buttons the engine row can offer. Restart belongs to the cases where the app's own
  // engine should run, stopOld to a foreign copy holding the port.
  const Fix restart{"Restart the engine", FixAction::kRestartEngine};
  const Fix stopOld{"Stop the old copy", FixAction::kStopOldEngine};
  const std::string notRunning = "The engine isn't running.";
  // The facts use designated initializers, so what a row leaves out keeps its default: false flags
  // and no version. The rows reach the branches of Engine except the package's service, which has
  // a test of its own. "dev" appears twice: as the app's own engine it falls back to the bundled
  // 0.4.8, as another copy it reads "An older engine".
  const EngineCase cases[] = {
      {"not set up, nothing answers, versions known",
       {.setUp = false, .runningVersion = "0.4.8", .bundledVersion = "0.4.8", .port = 8089},
       CheckState::kInfo,
       "Not set up yet",
       "Tovanel isn't set up yet: choose Set up Tovanel in the menu.",
       "Tovanel isn't set up yet: choose Set up Tovanel in the menu.",
       {}},
      {"not set up while another copy answers",
       {.setUp = false, .answering = true, .runningVersion = "0.4.8", .bundledVersion = "0.4.8", .port = 8089},
       CheckState::kWarning,
       "Another copy is running",
       "Another copy of the engine (version 0.4.8) holds port 8089. It was started outside this app, so quitting this "
       "app won't stop it.",
       "Another copy of Tovanel's engine is running on its Mac",
       {stopOld}},
      {"ours, the running version untidy",
       {.setUp = true,
        .ours = true,
        .answering = true,
        .runningVersion = " v0.4.8\n",
        .bundledVersion = "0.4.8",
        .port = 8089},
       CheckState::kOK,
       "Version 0.4.8",
       "Tovanel 0.4.8 is running, the same version as this app.",
       "Tovanel 0.4.8 is running, the same version as this app.",
       {}},
      {"ours, no running version",
       {.setUp = true, .ours = true, .answering = true, .bundledVersion = "0.4.8", .port = 8089},
       CheckState::kOK,
       "Version 0.4.8",
       "Tovanel 0.4.8 is running, the same version as this app.",
       "Tovanel 0.4.8 is running, the same version as this app.",
       {}},
      {"ours, no versions",
       {.setUp = true, .ours = true, .answering = true, .port = 8089},
       CheckState::kOK,
       "Version (this build)",
       "Tovanel (this build) is running, the same version as this app.",
       "Tovanel (this build) is running, the same version as this app.",
       {}},
      {"ours, running dev",
       {.setUp = true,
        .ours = true,
        .answering = true,
        .runningVersion = "dev",
        .bundledVersion = "0.4.8",
        .port = 8089},
       CheckState::kOK,
       "Version 0.4.8",
       "Tovanel 0.4.8 is running, the same version as this app.",
       "Tovanel 0.4.8 is running, the same version as this app.",
       {}},
      {"ours, another version",
       {.setUp = true,
        .ours = true,
        .answering = true,
        .runningVersion = "0.4.7",
        .bundledVersion = "0.4.8",
        .port = 8089},
       CheckState::kWarning,
       "Another version is running",
       "The engine says it's version 0.4.7, but this app is 0.4.8. Restart the engine.",
       "The Mac running Tovanel has an engine of another version",
       {restart}},
      {"another copy, running dev",
       {.setUp = true, .answering = true, .runningVersion = "dev", .bundledVersion = "0.4.8", .port = 8089},
       CheckState::kProblem,
       "An old copy is running",
       "An older engine is still running on port 8089, so this Mac runs it instead of 0.4.8. Stop the old copy, and "
       "this app starts its own.",
       "The Mac running Tovanel is still running an old copy of its engine",
       {stopOld}},
      {"another copy, an old version and no version of ours",
       {.setUp = true, .answering = true, .runningVersion = "0.3.0", .port = 8089},
       CheckState::kProblem,
       "An old copy is running",
       "An engine of version 0.3.0 is still running on port 8089, so this Mac runs it. Stop the old copy, and this "
       "app starts its own.",
       "The Mac running Tovanel is still running an old copy of its engine",
       {stopOld}},
      {"set up, nothing answers",
       {.setUp = true, .port = 8089},
       CheckState::kProblem,
       "Not running",
       notRunning,
       "Tovanel's engine isn't running on its Mac",
       {restart}},
  };
  for (const auto& c : cases) {
    // The desktop is passed explicitly, because the default follows the build and the expected
    // texts say "Mac".
    Check k = SelfChecks::Engine(c.facts, Desktop::kMac);
    // Id and title don't depend on the facts, so they are compared with fixed texts and not with
    // the table.
    EXPECT_EQ(k.id, "engine");
    EXPECT_EQ(k.title, "Engine");
    EXPECT_EQ(k.state, c.state) << c.name;
    EXPECT_EQ(k.summary, c.summary) << c.name;
    EXPECT_EQ(k.message, c.message) << c.name;
    // Where no headline is given the table repeats the message. If Check::Make left it empty
    // instead, the ok and info rows would fail here.
    EXPECT_EQ(k.headline, c.headline) << c.name;
    EXPECT_EQ(k.fixes, c.fixes) << c.name;
    // No engine case carries a tip, which is why it isn't a column of the table.
    EXPECT_EQ(k.tip, std::nullopt) << c.name;
  }
}

// The engine this computer's package runs as its service answers on the
// port: the app's engine can't run beside it, yet it is no old copy and
// nothing is offered to stop it. The app's own engine running is the app's.
TEST(SelfChecks, ThePackagesServiceIsNoOldCopy) {
  // One text for the three cases: the message names the port and the computer but no version, so
  // only the summary changes from row to row.
  const std::string message =
      "Tovanel's service from its package runs the engine for everyone on this computer, from "
      "/etc/tovanel/config.yaml, so this app doesn't start its own: set it up on its admin page at "
      "http://127.0.0.1:8089/. The package's updates keep it up to date.";
  struct Case {
    const char* name;
    EngineFacts facts;
    std::string summary;
  };
  // The versions 0.4.7 and 0.4.8 would make an old copy if service were false, and two equal ones
  // a warning. With service true neither comparison is reached, and setUp makes no difference as
  // long as something answers.
  const Case cases[] = {
      {"an older version than the app's",
       {.answering = true, .service = true, .runningVersion = "0.4.7", .bundledVersion = "0.4.8", .port = 8089},
       "Version 0.4.7 (the package's service)"},
      {"the app's version, set up in the app too",
       {.setUp = true,
        .answering = true,
        .service = true,
        .runningVersion = "0.4.8",
        .bundledVersion = "0.4.8",
        .port = 8089},
       "Version 0.4.8 (the package's service)"},
      {"no version said", {.answering = true, .service = true, .port = 8089}, "The package's service"},
  };
  for (const auto& c : cases) {
    Check k = SelfChecks::Engine(c.facts, Desktop::kLinux);
    // Checked against a constant: a state other than ok would mean that the row fell through to
    // the branches for a foreign copy.
    EXPECT_EQ(k.state, CheckState::kOK) << c.name;
    EXPECT_EQ(k.summary, c.summary) << c.name;
    EXPECT_EQ(k.message, message) << c.name;
    // An empty list is the point here, since a stop button would act on a service the app doesn't
    // own.
    EXPECT_TRUE(k.fixes.empty()) << c.name;
  }
  // ours and service are both set, so this holds only while Engine tests ours first. No bundled
  // version is given, so the mismatch test is skipped.
  Check ours = SelfChecks::Engine(
      {.setUp = true, .ours = true, .answering = true, .service = true, .runningVersion = "0.4.8", .port = 8089},
      Desktop::kLinux);
  // The service branch would have added " (the package's service)" to the same version.
  EXPECT_EQ(ours.summary, "Version 0.4.8");
}

// The engine's texts that name the computer, in Linux's words; the others
// read as on a Mac.
TEST(SelfChecks, EngineRowOnLinux) {
  // Only message and headline are kept, since the summary, state and fixes don't depend on the
  // desktop and are covered by the Mac table.
  struct Case {
    const char* name;
    EngineFacts facts;
    std::string message, headline;
  };
  // These are the four branches whose texts contain the computer's noun, in message or headline,
  // plus "ours", whose texts must not change with the desktop.
  const Case cases[] = {
      {"another copy of the same version",
       {.setUp = true, .answering = true, .runningVersion = "0.4.8", .bundledVersion = "0.4.8", .port = 8089},
       "Another copy of the engine (version 0.4.8) holds port 8089. It was started outside this app, so quitting this "
       "app won't stop it.",
       "Another copy of Tovanel's engine is running on its computer"},
      {"ours, another version",
       {.setUp = true,
        .ours = true,
        .answering = true,
        .runningVersion = "0.4.7",
        .bundledVersion = "0.4.8",
        .port = 8089},
       "The engine says it's version 0.4.7, but this app is 0.4.8. Restart the engine.",
       "The computer running Tovanel has an engine of another version"},
      {"an old copy",
       {.setUp = true, .answering = true, .runningVersion = "0.3.0", .bundledVersion = "0.4.8", .port = 8089},
       "An engine of version 0.3.0 is still running on port 8089, so this computer runs it instead of 0.4.8. Stop the "
       "old copy, and this app starts its own.",
       "The computer running Tovanel is still running an old copy of its engine"},
      {"nothing answers", {.setUp = true, .port = 8089}, "The engine isn't running.",
       "Tovanel's engine isn't running on its computer"},
      {"ours", {.setUp = true, .ours = true, .answering = true, .runningVersion = "0.4.8", .port = 8089},
       "Tovanel 0.4.8 is running, the same version as this app.",
       "Tovanel 0.4.8 is running, the same version as this app."},
  };
  for (const auto& c : cases) {
    Check k = SelfChecks::Engine(c.facts, Desktop::kLinux);
    EXPECT_EQ(k.message, c.message) << c.name;
    EXPECT_EQ(k.headline, c.headline) << c.name;
    // Compares whole checks, the default argument against kLinux. It holds only where kThisDesktop
    // is kLinux, so a build for another desktop would fail here.
    EXPECT_EQ(k, SelfChecks::Engine(c.facts)) << c.name << ": this build runs on Linux";
  }
}

TEST(SelfChecks, ConsoleRow) {
  // No report yet is not a failure: the row must be info, without an alarm.
  Check none = SelfChecks::Console(std::nullopt);
  EXPECT_EQ(none.state, CheckState::kInfo);
  EXPECT_EQ(none.summary, "Not known yet");
  EXPECT_EQ(none.message, "The engine hasn't said whether the console answers yet.");

  struct Case {
    ConsoleReach reach;
    CheckState state;
    std::string headline;
    bool fix;
  };
  // Covers an attention level without a host, one with a host, an ok level and the unknown level
  // "severe". The host is added in parentheses only to the alarm headline; the ok and odd rows
  // have a host as well, yet show just their message.
  const Case cases[] = {
      {{"missing", "problem", "Not answering", "The WING doesn't answer.", std::nullopt},
       CheckState::kProblem,
       "The console isn't answering Tovanel",
       true},
      {{"missing", "warning", "Slow", "The WING answers late.", "192.168.1.20"},
       CheckState::kWarning,
       "The console isn't answering Tovanel (192.168.1.20)",
       true},
      {{"ok", "ok", "Answering", "The WING answers.", "192.168.1.20"}, CheckState::kOK, "The WING answers.", false},
      {{"odd", "severe", "Odd", "Something odd.", "10.0.0.2"}, CheckState::kInfo, "Something odd.", false},
  };
  // Console takes an optional, so the plain reach is wrapped on the way in, and each of these
  // cases goes past the "Not known yet" branch.
  for (const auto& c : cases) {
    Check k = SelfChecks::Console(c.reach);
    EXPECT_EQ(k.id, "console");
    EXPECT_EQ(k.state, c.state) << c.reach.level;
    // Summary and message must come through word for word, hence the comparison with the input
    // itself.
    EXPECT_EQ(k.summary, c.reach.summary);
    EXPECT_EQ(k.message, c.reach.message);
    EXPECT_EQ(k.headline, c.headline) << c.reach.level;
    // The fix depends on the level alone: the first case has no host and still gets the button.
    EXPECT_EQ(k.fixes,
              (c.fix ? std::vector<Fix>{{"Find the WING again", FixAction::kFindConsole}} : std::vector<Fix>{}))
        << c.reach.level;
  }
}

// Unlike in the console row, headline and button follow different conditions here, so the table
// needs both columns.
TEST(SelfChecks, PhonesRow) {
  Check none = SelfChecks::Phones(std::nullopt);
  EXPECT_EQ(none.title, "Phones from anywhere");
  EXPECT_EQ(none.summary, "Not known yet");
  EXPECT_EQ(none.message, "The engine hasn't said whether phones can reach it yet.");

  struct Case {
    PhoneReach reach;
    std::string headline;
    bool fix;
  };
  // The first case alarms but has no fix, so no button. The second has a fix at level info: a
  // button without an alarm. The third has a fix as well, but ok suppresses it. The capitals in
  // "Not Registered Yet" show that the summary is put in lower case inside the headline.
  const Case cases[] = {
      {{"no_key", "warning", "Not Registered Yet", "Register it.", std::nullopt},
       "Phones can't reach Tovanel from anywhere: not registered yet",
       false},
      {{"no_key", "info", "Not registered", "Register it.", "#settings/cloud"}, "Register it.", true},
      {{"connected", "ok", "Connected", "Phones reach it.", "#settings/cloud"}, "Phones reach it.", false},
      {{"down", "problem", "Down", "The link is down.", "#settings/cloud"},
       "Phones can't reach Tovanel from anywhere: down",
       true},
  };
  for (const auto& c : cases) {
    Check k = SelfChecks::Phones(c.reach);
    EXPECT_EQ(k.headline, c.headline) << c.reach.level;
    // The default cloud name shows up in the button's title, while the case's own
    // "#settings/cloud" must not appear anywhere in it.
    EXPECT_EQ(k.fixes, (c.fix ? std::vector<Fix>{{"Open Settings → tovanel.app", FixAction::kOpenPhoneSettings}}
                              : std::vector<Fix>{}))
        << c.reach.level;
  }
  // cases[1] is the info row with a fix, so it has a button to look at. at(0) throws if the list
  // is empty, where [0] would be undefined.
  EXPECT_EQ(SelfChecks::Phones(cases[1].reach, "cloud.example").fixes.at(0).title, "Open Settings → cloud.example");
}

TEST(SelfChecks, USBAudioRow) {
  // The three messages per desktop: audio there, console there but silent, and neither. Their
  // summaries name no computer and are compared as constants in the loop.
  struct Case {
    Desktop desktop;
    std::string on, silent, off;
  };
  const Case cases[] = {
      {Desktop::kMac, "WING is connected over USB: 48 inputs and 48 outputs on this Mac.",
       "The WING RACK is connected over USB, but its audio isn't showing on this Mac. Unplug the USB cable and plug it "
       "in again, or try another cable or port.",
       "The WING isn't connected to this Mac over USB. Only the feedback guard and house music from this Mac need "
       "it."},
      {Desktop::kLinux, "WING is connected over USB: 48 inputs and 48 outputs on this computer.",
       "The WING RACK is connected over USB, but its audio isn't showing on this computer. Unplug the USB cable and "
       "plug it in again, or try another cable or port.",
       "The WING isn't connected to this computer over USB. Only the feedback guard and house music from this "
       "computer need it."},
  };
  // The row uses only name, inputs and outputs; id and manufacturer don't show up in it.
  AudioDevice wing{.id = 3, .name = "WING", .manufacturer = "Behringer", .inputs = 48, .outputs = 48};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on);
    // Audio without a console name on the bus: the device alone is enough for ok.
    Check on = SelfChecks::USBAudio(std::nullopt, wing, c.desktop);
    EXPECT_EQ(on.state, CheckState::kOK);
    EXPECT_EQ(on.summary, "Connected (48 inputs)");
    EXPECT_EQ(on.message, c.on);
    // The whole check must equal the one above, so "WING COMPACT" may not leak into the message
    // while the audio device is known.
    EXPECT_EQ(SelfChecks::USBAudio("WING COMPACT", wing, c.desktop), on);

    // Here the console's name does matter, because there is no device to take one from. The state
    // is info and not a problem, as the console may be used without its USB audio.
    Check silent = SelfChecks::USBAudio("WING RACK", std::nullopt, c.desktop);
    EXPECT_EQ(silent.state, CheckState::kInfo);
    EXPECT_EQ(silent.summary, "Its audio isn't showing");
    EXPECT_EQ(silent.message, c.silent);

    // Both are missing, which is still no alarm: the message says which two features need the
    // cable.
    Check off = SelfChecks::USBAudio(std::nullopt, std::nullopt, c.desktop);
    EXPECT_EQ(off.summary, "Not connected over USB");
    EXPECT_EQ(off.message, c.off);
    EXPECT_EQ(off.id, "usb");
    EXPECT_EQ(off.title, "Console audio over USB");
  }
}

TEST(SelfChecks, MicrophoneRow) {
  // The state depends on three inputs together, so a row gives the desktop, the listener and the
  // access before what is expected.
  struct Case {
    Desktop desktop;
    bool on;
    MicAccess access;
    CheckState state;
    std::string summary, message, headline;
    std::vector<Fix> fixes;
  };
  const std::string granted = "Tovanel may listen to the WING's USB audio.";
  // Only the Mac's idle text has the second sentence, since macOS is the desktop that asks for
  // permission.
  const std::string idleMac = "Not needed now: the feedback guard isn't listening. macOS asks the first time it does.";
  const std::string idleLinux = "Not needed now: the feedback guard isn't listening.";
  // Message and headline are separate texts for a refusal, in contrast to the other rows, where
  // the table gives the message twice.
  const std::string deniedMac =
      "The feedback guard can't hear the WING: Tovanel isn't allowed to use the microphone. Turn it on in System "
      "Settings → Privacy & Security → Microphone.";
  const std::string deniedMacHeadline =
      "The feedback guard can't hear the WING: the Mac running Tovanel needs microphone permission";
  const std::string deniedLinux =
      "The feedback guard can't hear the WING: this user may not open its USB audio. Linux lets the person logged in "
      "at this computer's own screen open it, and members of the audio group.";
  const std::string deniedLinuxHeadline =
      "The feedback guard can't hear the WING: the computer running Tovanel doesn't let it open the WING's USB audio";
  // Expected on a Mac only. The Linux refusals below expect an empty list, because no settings
  // page could grant the access.
  const std::vector<Fix> settings{{"Open Microphone settings", FixAction::kOpenMicSettings}};
  const auto mac = Desktop::kMac, lin = Desktop::kLinux;
  // Granted wins whether the listener is on or off, and shows as "OK" although Microphone passes
  // an empty summary. With the listener off, denied, restricted and not asked all give the same
  // quiet row. With it on, denied and restricted share one text per desktop, while kNotAsked
  // differs: "macOS will ask" against "Not known yet".
  const Case cases[] = {
      {mac, true, MicAccess::kGranted, CheckState::kOK, "OK", granted, granted, {}},
      {mac, false, MicAccess::kGranted, CheckState::kOK, "OK", granted, granted, {}},
      {mac, false, MicAccess::kDenied, CheckState::kOK, "Not needed now", idleMac, idleMac, {}},
      {mac, false, MicAccess::kRestricted, CheckState::kOK, "Not needed now", idleMac, idleMac, {}},
      {mac, false, MicAccess::kNotAsked, CheckState::kOK, "Not needed now", idleMac, idleMac, {}},
      {mac,
       true,
       MicAccess::kNotAsked,
       CheckState::kInfo,
       "macOS will ask",
       "macOS asks for the microphone the first time the feedback guard listens: choose Allow.",
       "macOS asks for the microphone the first time the feedback guard listens: choose Allow.",
       {}},
      {mac, true, MicAccess::kDenied, CheckState::kProblem, "Not allowed", deniedMac, deniedMacHeadline, settings},
      {mac, true, MicAccess::kRestricted, CheckState::kProblem, "Not allowed", deniedMac, deniedMacHeadline, settings},
      {lin, true, MicAccess::kGranted, CheckState::kOK, "OK", granted, granted, {}},
      {lin, false, MicAccess::kDenied, CheckState::kOK, "Not needed now", idleLinux, idleLinux, {}},
      {lin, false, MicAccess::kNotAsked, CheckState::kOK, "Not needed now", idleLinux, idleLinux, {}},
      {lin,
       true,
       MicAccess::kNotAsked,
       CheckState::kInfo,
       "Not known yet",
       "Tovanel can't tell yet: the WING's USB audio isn't showing on this computer, or didn't open.",
       "Tovanel can't tell yet: the WING's USB audio isn't showing on this computer, or didn't open.",
       {}},
      {lin, true, MicAccess::kDenied, CheckState::kProblem, "Not allowed", deniedLinux, deniedLinuxHeadline, {}},
      {lin, true, MicAccess::kRestricted, CheckState::kProblem, "Not allowed", deniedLinux, deniedLinuxHeadline, {}},
  };
  for (const auto& c : cases) {
    Check k = SelfChecks::Microphone(c.on, c.access, c.desktop);
    // Set before the expectations so that a failure prints the message of its row; the cases have
    // no names.
    SCOPED_TRACE(c.message);
    EXPECT_EQ(k.id, "mic");
    EXPECT_EQ(k.title, "Microphone permission");
    EXPECT_EQ(k.state, c.state);
    EXPECT_EQ(k.summary, c.summary);
    EXPECT_EQ(k.message, c.message);
    EXPECT_EQ(k.headline, c.headline);
    EXPECT_EQ(k.fixes, c.fixes);
  }
}

// The window's texts around its rows, as shown, for each desktop; this
// build's are Linux's.
TEST(SelfChecks, WindowWords) {
  struct Case {
    // nullopt stands for calling For without an argument, which is how the default desktop gets
    // tested.
    std::optional<Desktop> desktop;
    SelfCheckWindowWords words;
  };
  const std::string footnote =
      "The web pages show these too, on every computer, so the person mixing knows to look here.";
  // Held in a variable because it is expected twice: for kLinux and for the default of this build.
  const SelfCheckWindowWords linux{
      "Tovanel checks this computer: where its sound goes, its engine, the WING's USB audio and whether Tovanel may "
      "listen to it. Nothing changes until you press a button.",
      "Warn me when the WING is this computer's sound output",
      "I play house music from this computer (its sound output may be the WING)", footnote};
  const Case cases[] = {
      {Desktop::kMac,
       {"Tovanel checks this Mac: where its sound goes, its engine, the WING's USB audio and the microphone "
        "permission. Nothing changes until you press a button.",
        "Warn me when the WING is this Mac's sound output",
        "I play house music from this Mac (its sound output may be the WING)", footnote}},
      {Desktop::kLinux, linux},
      {std::nullopt, linux},
  };
  for (const auto& c : cases) {
    // The choice is between two calls, not two values, since a default argument only applies when
    // nothing is passed.
    auto w = c.desktop ? SelfCheckWindowWords::For(*c.desktop) : SelfCheckWindowWords::For();
    SCOPED_TRACE(w.intro);
    // Compared member by member, so a failure names the text that differs.
    EXPECT_EQ(w.intro, c.words.intro);
    EXPECT_EQ(w.warnSwitch, c.words.warnSwitch);
    EXPECT_EQ(w.houseSwitch, c.words.houseSwitch);
    EXPECT_EQ(w.footnote, c.words.footnote);
  }
}

TEST(Reach, JSON) {
  // Has two keys the record doesn't know, ok and title, and a null host. None of them may make the
  // reading fail.
  auto c = ConsoleReachFromJSON(base::Json::parse(
      R"({"state":"missing","ok":false,"level":"problem","title":"Console","summary":"S","message":"M","host":null})"));
  // ASSERT stops the test here, since the next line dereferences the result, which is only allowed
  // when it holds a value. The streamed part runs only on failure, when there is an error to ask
  // for.
  ASSERT_TRUE(c) << c.error().Message();
  // The null host must come back as nullopt, not as an empty or "null" text.
  EXPECT_EQ(*c, (ConsoleReach{"missing", "problem", "S", "M", std::nullopt}));
  auto p = PhoneReachFromJSON(
      base::Json::parse(R"({"state":"no_key","level":"warning","summary":"S","message":"M","fix":"#settings/cloud"})"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->fix, "#settings/cloud");
  // The input had exactly these five keys in this order, so reading and writing must give the same
  // text back.
  EXPECT_EQ(PhoneReachJSON(*p).dump(),
            R"({"state":"no_key","level":"warning","summary":"S","message":"M","fix":"#settings/cloud"})");
  // The unknown keys are gone after the round trip, and so is host: it was null, and an empty
  // fifth isn't written.
  EXPECT_EQ(ConsoleReachJSON(*c).dump(), R"({"state":"missing","level":"problem","summary":"S","message":"M"})");
  // One input per way to fail: message is missing, level is a number, and the whole value isn't an
  // object. Both readers have to refuse all three, as they share the four required texts.
  for (const char* bad : {R"({"state":"x","level":"ok","summary":"S"})",
                          R"({"state":"x","level":1,"summary":"S","message":"M"})", R"("x")"}) {
    EXPECT_FALSE(ConsoleReachFromJSON(base::Json::parse(bad))) << bad;
    EXPECT_FALSE(PhoneReachFromJSON(base::Json::parse(bad))) << bad;
  }
}

}  // namespace
}  // namespace tovanel::appcore
