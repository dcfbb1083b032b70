/*
 * Turns facts about the engine, console, phones, USB audio and microphone into finished rows, and
 * the engine's two reach objects into records and back. The builders test their conditions from
 * the most specific to the most general and return at the first match, so the order of the
 * branches is part of the result. Each row ends in Check::Make; an empty headline passed to it
 * makes the message serve as headline. The two reach types share one reader and one writer, which
 * differ only in the name of the fifth key. No state is kept between calls.
 */
#include "internal/appcore/selfchecks.h"

#include <nlohmann/json.hpp>

#include "internal/appcore/versions.h"
#include "internal/base/text.h"

namespace tovanel::appcore {

namespace {

// The common shape of both reach records. fifth holds "host" for the console and "fix" for phones;
// the caller passes that key's name.
struct ReachTexts {
  std::string state, level, summary, message;
  std::optional<std::string> fifth;
};

base::Result<ReachTexts> reachFromJSON(const base::Json& j, const char* fifth, std::string_view what) {
  // Without this test a value such as "x" would be reported as lacking its state, since find on a
  // non-object finds nothing.
  if (!j.is_object()) return std::unexpected(base::Errorf("{}: not an object", what));
  ReachTexts r;
  // Each pair carries a pointer into r, so writing through field fills r although the pair itself
  // is a copy. The first key that fails ends the reading: a console object without message gives
  // "console: message must be text".
  for (auto [key, field] : {std::pair{"state", &r.state}, std::pair{"level", &r.level},
                            std::pair{"summary", &r.summary}, std::pair{"message", &r.message}}) {
    auto it = j.find(key);
    // The end test must come first, because it may not be dereferenced when the key is missing.
    if (it == j.end() || !it->is_string()) return std::unexpected(base::Errorf("{}: {} must be text", what, key));
    *field = it->get<std::string>();
  }
  // null is read like a missing key and leaves fifth empty; any other value that isn't text is an
  // error, not a silent nullopt.
  if (auto it = j.find(fifth); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(base::Errorf("{}: {} must be text", what, fifth));
    r.fifth = it->get<std::string>();
  }
  return r;
}

// The keys come out in the order they are set here, and the tests compare the dumped text, so
// reordering these lines changes the output.
base::Json reachJSON(const ReachTexts& r, const char* fifth) {
  base::Json j = base::Json::object();
  j["state"] = r.state;
  j["level"] = r.level;
  j["summary"] = r.summary;
  j["message"] = r.message;
  // An empty fifth leaves the key out instead of writing null. Reading accepts both forms, so a
  // record survives a round trip.
  if (r.fifth) j[fifth] = *r.fifth;
  return j;
}

// A level that CheckStateFromText doesn't know, such as "severe", becomes kInfo, so an unknown
// word neither raises an alarm nor passes for ok.
CheckState levelState(std::string_view level) { return CheckStateFromText(level).value_or(CheckState::kInfo); }

}  // namespace

base::Result<ConsoleReach> ConsoleReachFromJSON(const base::Json& j) {
  auto r = reachFromJSON(j, "host", "console");
  if (!r) return std::unexpected(r.error());
  // Filled by position, and four of the members are plain strings: swapping two of them here or in
  // the struct would still compile and mix up the texts.
  return ConsoleReach{r->state, r->level, r->summary, r->message, r->fifth};
}

base::Result<PhoneReach> PhoneReachFromJSON(const base::Json& j) {
  auto r = reachFromJSON(j, "fix", "phones");
  if (!r) return std::unexpected(r.error());
  return PhoneReach{r->state, r->level, r->summary, r->message, r->fifth};
}

base::Json ConsoleReachJSON(const ConsoleReach& r) {
  // The braces fill a ReachTexts by position, so the order must match its members, with host last
  // as the fifth.
  return reachJSON({r.state, r.level, r.summary, r.message, r.host}, "host");
}

base::Json PhoneReachJSON(const PhoneReach& r) {
  return reachJSON({r.state, r.level, r.summary, r.message, r.fix}, "fix");
}

// The cases run from not set up, through this app's own engine, the package's service and another
// copy, to nothing answering. Later branches rely on the earlier ones having returned: the last
// one, for example, needs no test at all.
Check SelfChecks::Engine(const EngineFacts& f, Desktop desktop) {
  const std::string mac(ComputerNoun(desktop));
  // Clean tidies the text and gives no value for what isn't a version: " v0.4.8\n" becomes 0.4.8,
  // and "dev" becomes nullopt. The comparisons below therefore see tidy versions only.
  auto running = Versions::Clean(f.runningVersion);
  auto bundled = Versions::Clean(f.bundledVersion);
  const std::string port = std::to_string(f.port);
  auto make = [](CheckState st, std::string summary, std::string message, std::string headline,
                 std::vector<Fix> fixes) {
    return Check::Make("engine", "Engine", st, std::move(summary), std::move(message), std::move(headline),
                       std::nullopt, std::move(fixes));
  };
  // Both must be false. If something answers although the app isn't set up, the row must still
  // tell which copy holds the port, so that case goes on below.
  if (!f.setUp && !f.answering) {
    return make(CheckState::kInfo, "Not set up yet", "Tovanel isn't set up yet: choose Set up Tovanel in the menu.", "",
                {});
  }
  // Tested before service, so the app's own engine is reported as such even when the service flag
  // is set too.
  if (f.ours) {
    // A mismatch needs two known versions. With either one unknown there is nothing to compare,
    // and the row stays ok.
    if (running && bundled && *running != *bundled) {
      return make(
          CheckState::kWarning, "Another version is running",
          "The engine says it's version " + *running + ", but this app is " + *bundled + ". Restart the engine.",
          "The " + mac + " running Tovanel has an engine of another version",
          {{"Restart the engine", FixAction::kRestartEngine}});
    }
    // The running version comes first, then the app's own. Running "dev" beside a bundled 0.4.8
    // reads "Version 0.4.8"; with neither known it reads "Version (this build)".
    std::string v = running ? *running : bundled ? *bundled : "(this build)";
    return make(CheckState::kOK, "Version " + v, "Tovanel " + v + " is running, the same version as this app.", "", {});
  }
  // This has to precede the version comparisons: a service at 0.4.7 beside an app at 0.4.8 is ok
  // here, but would be a problem with a stop button below.
  if (f.answering && f.service) {
    return make(CheckState::kOK, running ? "Version " + *running + " (the package's service)" : "The package's service",
                "Tovanel's service from its package runs the engine for everyone on this " + mac +
                    ", from /etc/tovanel/config.yaml, so this app doesn't start its own: set it up on its admin page "
                    "at http://127.0.0.1:" +
                    port + "/. The package's updates keep it up to date.",
                "", {});
  }
  if (f.answering) {
    // Equal versions make this only a warning: the copy does the same work, but the app doesn't
    // control its life.
    if (running && bundled && *running == *bundled) {
      return make(CheckState::kWarning, "Another copy is running",
                  "Another copy of the engine (version " + *running + ") holds port " + port +
                      ". It was started outside this app, so quitting this app won't stop it.",
                  "Another copy of Tovanel's engine is running on its " + mac,
                  {{"Stop the old copy", FixAction::kStopOldEngine}});
    }
    // Built in pieces because either version may be unknown. Running 0.3.0 with no bundled version
    // gives "An engine of version 0.3.0 is still running on port 8089, so this Mac runs it. Stop
    // the old copy, …"; the "instead of" part needs the bundled one.
    std::string message = running ? "An engine of version " + *running : std::string("An older engine");
    message += " is still running on port " + port + ", so this " + mac + " runs it";
    if (bundled) message += " instead of " + *bundled;
    message += ". Stop the old copy, and this app starts its own.";
    return make(CheckState::kProblem, "An old copy is running", message,
                "The " + mac + " running Tovanel is still running an old copy of its engine",
                {{"Stop the old copy", FixAction::kStopOldEngine}});
  }
  return make(CheckState::kProblem, "Not running", "The engine isn't running.",
              "Tovanel's engine isn't running on its " + mac, {{"Restart the engine", FixAction::kRestartEngine}});
}

Check SelfChecks::Console(const std::optional<ConsoleReach>& reach) {
  if (!reach) {
    return Check::Make("console", "Console", CheckState::kInfo, "Not known yet",
                       "The engine hasn't said whether the console answers yet.", "");
  }
  CheckState st = levelState(reach->level);
  std::string headline;
  std::vector<Fix> fixes;
  // Headline and fix go together and only for levels that need attention. Otherwise the headline
  // stays empty, and the engine's own message takes its place.
  if (NeedsAttention(st)) {
    headline = "The console isn't answering Tovanel";
    if (reach->host) headline += " (" + *reach->host + ")";
    fixes.push_back({"Find the WING again", FixAction::kFindConsole});
  }
  return Check::Make("console", "Console", st, reach->summary, reach->message, headline, std::nullopt,
                     std::move(fixes));
}

Check SelfChecks::Phones(const std::optional<PhoneReach>& reach, std::string_view cloudName) {
  if (!reach) {
    return Check::Make("phones", "Phones from anywhere", CheckState::kInfo, "Not known yet",
                       "The engine hasn't said whether phones can reach it yet.", "");
  }
  CheckState st = levelState(reach->level);
  std::string headline;
  if (NeedsAttention(st)) {
    // The summary continues a sentence after the colon, hence the lower case: "Not Registered Yet"
    // ends up as "not registered yet".
    headline = "Phones can't reach Tovanel from anywhere: " + base::ToLowerUnicode(reach->summary);
  }
  std::vector<Fix> fixes;
  // Wider than the headline's condition: an info level with a fix gets the button too, only ok
  // doesn't. The text of fix isn't used, just its presence.
  if (reach->fix && st != CheckState::kOK) {
    fixes.push_back({"Open Settings → " + std::string(cloudName), FixAction::kOpenPhoneSettings});
  }
  return Check::Make("phones", "Phones from anywhere", st, reach->summary, reach->message, headline, std::nullopt,
                     std::move(fixes));
}

Check SelfChecks::USBAudio(const std::optional<std::string>& usbConsole, const std::optional<AudioDevice>& audio,
                           Desktop desktop) {
  const std::string mac(ComputerNoun(desktop));
  // The audio device decides alone. Once it is there, usbConsole is not looked at, and the name
  // shown is the device's.
  if (audio) {
    std::string in = std::to_string(audio->inputs), out = std::to_string(audio->outputs);
    return Check::Make("usb", "Console audio over USB", CheckState::kOK, "Connected (" + in + " inputs)",
                       audio->name + " is connected over USB: " + in + " inputs and " + out + " outputs on this " +
                           mac + ".",
                       "");
  }
  if (usbConsole) {
    return Check::Make("usb", "Console audio over USB", CheckState::kInfo, "Its audio isn't showing",
                       "The " + *usbConsole + " is connected over USB, but its audio isn't showing on this " + mac +
                           ". Unplug the USB cable and plug it in again, or try another cable or port.",
                       "");
  }
  return Check::Make("usb", "Console audio over USB", CheckState::kInfo, "Not connected over USB",
                     "The WING isn't connected to this " + mac +
                         " over USB. Only the feedback guard and house music from this " + mac + " need it.",
                     "");
}

Check SelfChecks::Microphone(bool listenerOn, MicAccess access, Desktop desktop) {
  const std::string id = "mic", title = "Microphone permission";
  const bool mac = desktop == Desktop::kMac;
  if (access == MicAccess::kGranted) {
    // An empty summary of an ok row reads "OK".
    return Check::Make(id, title, CheckState::kOK, "", "Tovanel may listen to the WING's USB audio.", "");
  }
  // Comes before the denied cases: while the guard is off a refusal does no harm, so even kDenied
  // gives an ok row.
  if (!listenerOn) {
    return Check::Make(id, title, CheckState::kOK, "Not needed now",
                       mac ? "Not needed now: the feedback guard isn't listening. macOS asks the first time it does."
                           : "Not needed now: the feedback guard isn't listening.",
                       "");
  }
  // The same access value means different things: on a Mac the question is still to come,
  // elsewhere the device hasn't shown whether it opens.
  if (access == MicAccess::kNotAsked) {
    if (!mac) {
      return Check::Make(id, title, CheckState::kInfo, "Not known yet",
                         "Tovanel can't tell yet: the WING's USB audio isn't showing on this computer, or didn't "
                         "open.",
                         "");
    }
    return Check::Make(id, title, CheckState::kInfo, "macOS will ask",
                       "macOS asks for the microphone the first time the feedback guard listens: choose Allow.", "");
  }
  // From here on the access is kDenied or kRestricted, and the listener is on; the two are worded
  // alike.
  if (!mac) {
    // What refuses is the device's own access: the sound settings can't
    // change it, so no button opens them.
    return Check::Make(id, title, CheckState::kProblem, "Not allowed",
                       "The feedback guard can't hear the WING: this user may not open its USB audio. Linux lets the "
                       "person logged in at this computer's own screen open it, and members of the audio group.",
                       "The feedback guard can't hear the WING: the computer running Tovanel doesn't let it open "
                       "the WING's USB audio");
  }
  return Check::Make(id, title, CheckState::kProblem, "Not allowed",
                     "The feedback guard can't hear the WING: Tovanel isn't allowed to use the microphone. Turn it "
                     "on in System Settings → Privacy & Security → Microphone.",
                     "The feedback guard can't hear the WING: the Mac running Tovanel needs microphone permission",
                     std::nullopt, {{"Open Microphone settings", FixAction::kOpenMicSettings}});
}

SelfCheckWindowWords SelfCheckWindowWords::For(Desktop d) {
  const std::string computer(ComputerNoun(d));
  // Filled by position: intro, warnSwitch, houseSwitch, footnote. All four are strings, so a swap
  // would compile.
  return {
      d == Desktop::kMac ? "Tovanel checks this Mac: where its sound goes, its engine, the WING's USB audio and the "
                           "microphone permission. Nothing changes until you press a button."
                         : "Tovanel checks this computer: where its sound goes, its engine, the WING's USB audio and "
                           "whether Tovanel may listen to it. Nothing changes until you press a button.",
      "Warn me when the WING is this " + computer + "'s sound output",
      "I play house music from this " + computer + " (its sound output may be the WING)",
      "The web pages show these too, on every computer, so the person mixing knows to look here.",
  };
}

}  // namespace tovanel::appcore
