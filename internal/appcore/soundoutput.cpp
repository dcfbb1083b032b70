/*
 * Turns the sound system's device list and its two output ids into a status, the status into one
 * row of text with fixes, and carries out the fixes that move the outputs. The fixes read the
 * devices afresh and pick the speakers with the same function as the status, so a row and its fix
 * name the same device while the list stays the same. Nothing is remembered here between calls: a
 * fix hands its undo to the caller, who passes it back to put the outputs back, and the warning
 * policy keeps its own record of what popped up.
 */
#include "internal/appcore/soundoutput.h"

#include <algorithm>
#include <map>

namespace tovanel::appcore {

namespace {

// A Linux desktop has no Focus; its notifications' own switch is called Do
// Not Disturb.
std::string_view focusTip(Desktop d) {
  return d == Desktop::kMac ? "While you're live, turn on a Focus (Do Not Disturb) too, so notifications stay quiet."
                            : "While you're live, turn on Do Not Disturb too, so notifications stay quiet.";
}

bool isConsole(const std::optional<AudioDevice>& d) { return d && Consoles::Model(*d).has_value(); }

// An id that is not in the list gives none, just like no id at all, so an output that has vanished
// reads as no output and not as an error.
std::optional<AudioDevice> byID(const std::vector<AudioDevice>& devices, std::optional<uint32_t> id) {
  if (!id) return std::nullopt;
  for (const auto& d : devices) {
    if (d.id == *id) return d;  // the first of an id listed twice
  }
  return std::nullopt;
}

// The error carries the FixError itself, so a caller can tell this case from a refusal by the
// sound system.
base::Error noSpeakers(Desktop d) { return base::MakeError(FixError{FixError::Kind::kNoSpeakers, d}); }

}  // namespace

// Media comes before alerts, in the same order as the first two branches of Check; keep the two in
// step, or the pop-up and the row would tell different stories. With both on the console the
// answer is media, but once house music is wanted it is alerts.
std::optional<SoundOutputStatus::Case> SoundOutputStatus::Warning() const {
  if (mediaOnConsole && !houseFromMac) return Case::kMedia;
  if (alertsOnConsole) return Case::kAlerts;
  return std::nullopt;
}

// WarningPolicy also uses these words as its keys in snoozed and shown, so a changed word no
// longer matches a set filled with the old one.
std::string_view CaseText(SoundOutputStatus::Case c) {
  return c == SoundOutputStatus::Case::kMedia ? "media" : "alerts";
}

std::string FixError::Message() const {
  if (desktop == Desktop::kMac) return "This Mac has no other sound output. Choose one in System Settings → Sound.";
  return "This computer has no other sound output. Choose one in Settings → Sound.";
}

SoundOutputStatus SoundOutput::Status(AudioSystem& audio, bool houseFromMac, std::optional<bool> houseReady,
                                      std::optional<std::string> houseUSB) {
  // The list is read once, so both ids are looked up among the same devices. The set-up page is
  // not filled here; the caller adds it to the status.
  auto devices = audio.Devices();
  auto media = byID(devices, audio.DefaultOutput());
  auto alerts = byID(devices, audio.SystemOutput());
  SoundOutputStatus s;
  s.mediaOnConsole = isConsole(media);
  s.alertsOnConsole = isConsole(alerts);
  s.console = s.mediaOnConsole ? media : s.alertsOnConsole ? alerts : std::nullopt;
  s.speakers = Speakers(devices);
  s.playsOn = media ? media->name : "";
  s.houseFromMac = houseFromMac;
  s.houseReady = houseReady;
  s.houseUSB = std::move(houseUSB);
  return s;
}

// Three passes over the candidates, from the best kind to the last resort. The pointers refer to
// the caller's list and live only for this call; the device is returned as a copy.
std::optional<AudioDevice> SoundOutput::Speakers(const std::vector<AudioDevice>& devices) {
  std::vector<const AudioDevice*> cands;
  for (const auto& d : devices) {
    if (d.outputs >= 1 && !Consoles::Model(d)) cands.push_back(&d);
  }
  for (const auto* d : cands) {
    if (d->transport == AudioDevice::Transport::kBuiltIn) return *d;
  }
  for (const auto* d : cands) {
    if (d->transport != AudioDevice::Transport::kVirtual && d->transport != AudioDevice::Transport::kAggregate) {
      return *d;
    }
  }
  if (!cands.empty()) return *cands.front();
  return std::nullopt;
}

// The order of the branches matters, as each relies on those before it having returned. Past the
// first, media on the console means house music; past the second, the alerts play elsewhere.
appcore::Check SoundOutput::Check(const SoundOutputStatus& s, Desktop desktop) {
  // The name used when no console plays anything, since the last row still says where the sound
  // does not go.
  std::string console = "WING";
  if (s.console) {
    auto m = Consoles::Model(*s.console);
    console = m ? m->name : s.console->name;
  }
  const std::string mac(ComputerNoun(desktop));
  std::string speakers = s.speakers ? s.speakers->name : "this " + mac + "'s speakers";
  std::string usb = s.houseUSB ? " (" + *s.houseUSB + ")" : "";
  std::string music = "Music from this " + mac + " plays into the console's USB inputs" + usb + ".";
  Fix first = s.speakers ? Fix{"Use this " + mac + "'s speakers", FixAction::kUseSpeakers}
                         : Fix{"Open Sound settings", FixAction::kOpenSoundSettings};
  const std::string id = "sound", title = "Sound output";

  if (s.mediaOnConsole && !s.houseFromMac) {
    std::string what = s.alertsOnConsole ? "Alert sounds, notifications and any media" : "Any media";
    return Check::Make(
        id, title, CheckState::kWarning, "The " + console + " is this " + mac + "'s sound output",
        "The " + console + " is this " + mac + "'s sound output. " + what + " on this " + mac +
            " will play into the console's USB inputs, and into the PA if those channels are routed.",
        "Sounds from the " + mac + " running Tovanel could play through the speakers: it sends them to the " + console,
        s.alertsOnConsole ? std::optional<std::string>(focusTip(desktop)) : std::nullopt,
        {first, Fix{"I play house music from this " + mac, FixAction::kHouseFromMac}});
  }
  if (s.alertsOnConsole) {
    std::string message = "Alert sounds and notifications on this " + mac + " play into the " + console +
                          ", and into the PA if those channels are routed.";
    if (s.mediaOnConsole) message += " " + music;
    Fix fix = s.speakers ? Fix{"Move alerts to this " + mac + "'s speakers", FixAction::kMoveAlerts}
                         : Fix{"Open Sound settings", FixAction::kOpenSoundSettings};
    return Check::Make(
        id, title, CheckState::kWarning, "Alert sounds play into the " + console, message,
        "Alerts from the " + mac + " running Tovanel could play through the speakers: it sends them to the " + console,
        std::string(focusTip(desktop)), {fix});
  }
  // Only a definite no counts: when readiness is unknown the comparison is false and the row falls
  // through to OK.
  if (s.mediaOnConsole && s.houseReady == false) {
    std::string page = s.setupPage.value_or("Soundcheck");
    return Check::Make(id, title, CheckState::kInfo, "No channel plays the " + mac + "'s music yet",
                       music + " No channel on the console plays them yet: set up house music from this " + mac +
                           " in Tovanel (the " + page + " page), one step you can undo.",
                       "", std::nullopt, {Fix{"Set up house music", FixAction::kSetUpHouse}});
  }
  if (s.mediaOnConsole) {
    return Check::Make(id, title, CheckState::kOK, "House music plays into the " + console + usb,
                       music + " Alert sounds play on " + (s.speakers ? s.speakers->name : "another output") + ".", "");
  }
  // A Mac always has an output to play on; a Linux desktop has none to
  // name when its sound server isn't running or shows no output at all.
  if (desktop == Desktop::kLinux && s.playsOn.empty()) {
    return Check::Make(id, title, CheckState::kOK, "",
                       "No sound output shows on this computer: the sound server isn't running, or has none.", "");
  }
  // On Linux the name is known by now. On a Mac it can be empty, and then the speakers stand in
  // for it.
  return Check::Make(id, title, CheckState::kOK, "",
                     "This " + mac + "'s sound plays on " + (s.playsOn.empty() ? speakers : s.playsOn) +
                         ", not into the " + console + ".",
                     "");
}

base::Result<SoundFixDone> SoundOutputFix::UseSpeakers(AudioSystem& audio, Desktop desktop) {
  auto speakers = SoundOutput::Speakers(audio.Devices());
  if (!speakers) return std::unexpected(noSpeakers(desktop));
  // Both outputs are read before the first move; read later, the undo would hold the speakers.
  OutputUndo undo{audio.DefaultOutput(), audio.SystemOutput()};
  if (auto err = audio.SetDefaultOutput(speakers->id)) return std::unexpected(err);
  if (auto err = audio.SetSystemOutput(speakers->id)) {
    // Nothing would be left to undo the first move with: it is put back
    // before the failure is told.
    if (undo.defaultOutput) (void)audio.SetDefaultOutput(*undo.defaultOutput);
    // The refusal of the alert output is what the caller hears, whether or not putting the default
    // output back worked.
    return std::unexpected(err);
  }
  return SoundFixDone{*speakers, undo};
}

base::Result<SoundFixDone> SoundOutputFix::MoveAlerts(AudioSystem& audio, Desktop desktop) {
  auto speakers = SoundOutput::Speakers(audio.Devices());
  if (!speakers) return std::unexpected(noSpeakers(desktop));
  // The empty default output marks it as untouched, so undoing this leaves alone any media output
  // chosen since.
  OutputUndo undo{std::nullopt, audio.SystemOutput()};
  if (auto err = audio.SetSystemOutput(speakers->id)) return std::unexpected(err);
  return SoundFixDone{*speakers, undo};
}

base::Error SoundOutputFix::Undo(const OutputUndo& undo, AudioSystem& audio, Desktop desktop) {
  if (!undo.defaultOutput && !undo.systemOutput) return {};
  auto devices = audio.Devices();
  auto listed = [&](std::optional<uint32_t> id) {
    return !id || std::any_of(devices.begin(), devices.end(), [&](const AudioDevice& d) { return d.id == *id; });
  };
  // Both ids are checked before either is set, so an unplugged device can't leave the outputs half
  // put back.
  if (devices.empty() || !listed(undo.defaultOutput) || !listed(undo.systemOutput)) {
    return base::MakeError(AudioError::Gone(desktop));
  }
  if (undo.defaultOutput) {
    if (auto err = audio.SetDefaultOutput(*undo.defaultOutput)) return err;
  }
  if (undo.systemOutput) {
    if (auto err = audio.SetSystemOutput(*undo.systemOutput)) return err;
  }
  return {};
}

// A clear status forgets the last warning even with warnings off. A snoozed or switched-off
// warning returns before shown is written, so it never counts as shown.
std::optional<SoundOutputStatus::Case> WarningPolicy::PopUp(const SoundOutputStatus& status) {
  auto c = status.Warning();
  if (!c) {
    shown.reset();
    return std::nullopt;
  }
  if (!warnings) return std::nullopt;
  std::string text(CaseText(*c));
  // Only the latest case is remembered: media, then alerts, then media again pops up three times.
  if (snoozed.contains(text) || shown == text) return std::nullopt;
  shown = text;
  return c;
}

void WarningPolicy::Snooze(SoundOutputStatus::Case c) { snoozed.insert(std::string(CaseText(c))); }

}  // namespace tovanel::appcore
