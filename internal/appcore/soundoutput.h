#pragma once
// Where the computer's sound goes: when the console's USB audio is its
// default output, everything it plays (alert sounds, notifications, media)
// goes into the console's USB inputs and on into the PA if those channels
// are routed. Sometimes that is wanted: house music played from this
// computer. This works out where media and alert sounds go (the status),
// turns it into the "sound" row with its fixes, carries out the two fixes
// (everything, or only the alert sounds, to this computer's own speakers)
// and their undo, and decides when a warning pops up.
//
//   SoundOutputStatus s = SoundOutput::Status(audio, houseFromMac, houseReady, houseUSB);
//   Check row = SoundOutput::Check(s);
//   auto done = SoundOutputFix::UseSpeakers(audio);   // done->undo puts the outputs back
//   if (auto c = policy.PopUp(s)) popUp(*c);
//
// The words of the rows and fixes are the desktop's (Desktop below): the
// desktop this build runs on unless told, so that tests read both.
//
// Values, and fixes that call the sound system on the caller's thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appcore/audio.h"
#include "internal/appcore/audiosystem.h"
#include "internal/appcore/checks.h"
#include "internal/appcore/desktop.h"
#include "internal/base/error.h"

namespace tovanel::appcore {

struct SoundOutputStatus {
  enum class Case { kMedia, kAlerts };

  std::optional<AudioDevice> console{};    // the console device playing media, else alerts
  bool mediaOnConsole = false;             // the default output is a known console
  bool alertsOnConsole = false;            // the alert output is a known console
  bool houseFromMac = false;               // house music comes from this computer
  std::optional<bool> houseReady{};        // a console channel plays it already (the engine's word)
  std::optional<std::string> houseUSB{};   // the USB inputs it arrives on, in the engine's words
  std::optional<AudioDevice> speakers{};   // this computer's own speakers
  std::string playsOn{};                   // the default output's name
  std::optional<std::string> setupPage{};  // the engine's word for its set-up page

  // media when the media plays into the console and no house music comes
  // from here, else alerts when the alert sounds do, else none.
  std::optional<Case> Warning() const;

  friend bool operator==(const SoundOutputStatus&, const SoundOutputStatus&) = default;
};

// "media", "alerts".
std::string_view CaseText(SoundOutputStatus::Case c);

// What a sound fix changed: the outputs to put back (none: not changed).
struct OutputUndo {
  std::optional<uint32_t> defaultOutput{};
  std::optional<uint32_t> systemOutput{};
  friend bool operator==(const OutputUndo&, const OutputUndo&) = default;
};

// A fix with no speakers to move to; Message() is the sentence shown.
struct FixError {
  enum class Kind { kNoSpeakers };
  Kind kind = Kind::kNoSpeakers;
  Desktop desktop = kThisDesktop;
  std::string Message() const;
};

struct SoundOutput {
  static constexpr std::string_view kTitle = "The WING is this Mac's sound output";

  // Reads the devices and both outputs; changes nothing.
  static SoundOutputStatus Status(AudioSystem& audio, bool houseFromMac, std::optional<bool> houseReady,
                                  std::optional<std::string> houseUSB);
  // This computer's own speakers: the first device with outputs that is no
  // console, built in first, then neither virtual nor aggregate, then any.
  static std::optional<AudioDevice> Speakers(const std::vector<AudioDevice>& devices);
  // The "sound" row.
  static appcore::Check Check(const SoundOutputStatus& status, Desktop desktop = kThisDesktop);
};

// A fix done: the speakers now in use and what puts the outputs back.
struct SoundFixDone {
  AudioDevice speakers{};
  OutputUndo undo{};
};

struct SoundOutputFix {
  // The speakers become the default output and the alert output. An error
  // carrying a FixError or an AudioError; when the alert output refuses
  // after the default output moved, the default output is put back first.
  static base::Result<SoundFixDone> UseSpeakers(AudioSystem& audio, Desktop desktop = kThisDesktop);
  // The speakers become the alert output only.
  static base::Result<SoundFixDone> MoveAlerts(AudioSystem& audio, Desktop desktop = kThisDesktop);
  // Puts the outputs back; AudioError gone, before changing anything, when
  // one of them is no longer there.
  static base::Error Undo(const OutputUndo& undo, AudioSystem& audio, Desktop desktop = kThisDesktop);
};

// Which warnings popped up and which the person chose to keep.
struct WarningPolicy {
  bool warnings = true;
  std::set<std::string> snoozed{};
  std::optional<std::string> shown{};

  WarningPolicy() = default;
  explicit WarningPolicy(bool on) : warnings(on) {}

  // The case to pop up now, or none; a warning pops up once each time it
  // arises, never while snoozed or with warnings off.
  std::optional<SoundOutputStatus::Case> PopUp(const SoundOutputStatus& status);
  void Snooze(SoundOutputStatus::Case c);

  friend bool operator==(const WarningPolicy&, const WarningPolicy&) = default;
};

}  // namespace tovanel::appcore
