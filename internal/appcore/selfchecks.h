#pragma once
// Five rows of the self check, each a pure function of facts the caller
// gathers: whether the engine runs and which copy and version, whether the
// console answers the engine, whether phones reach it from anywhere,
// whether the console's audio arrives over USB, and whether the feedback
// guard may use the microphone.
//
//   Check row = SelfChecks::Engine({.setUp = true, .ours = true, .answering = true,
//                                   .runningVersion = "0.4.8", .bundledVersion = "0.4.8", .port = 8089});
//   row.summary;  // "Version 0.4.8"
//
// The two reach records are the engine's own words (the "console" and
// "phones" objects of GET /api/mac). The rows that name the computer or
// its settings take the desktop's words. Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/appcore/audio.h"
#include "internal/appcore/checks.h"
#include "internal/appcore/settings.h"
#include "internal/appcore/soundoutput.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace tovanel::appcore {

struct EngineFacts {
  bool setUp = false;      // config.yaml is there
  bool ours = false;       // this app's engine child runs
  bool answering = false;  // ours, or another copy answers on the admin port
  // The other copy is the engine this computer's Tovanel package runs as
  // its service: no old copy, and not this app's to stop.
  bool service = false;
  std::optional<std::string> runningVersion{};
  std::optional<std::string> bundledVersion{};
  int64_t port = 0;
  friend bool operator==(const EngineFacts&, const EngineFacts&) = default;
};

struct ConsoleReach {
  std::string state{};
  std::string level{};  // "ok", "info", "warning" or "problem"
  std::string summary{};
  std::string message{};
  std::optional<std::string> host{};
  friend bool operator==(const ConsoleReach&, const ConsoleReach&) = default;
};

struct PhoneReach {
  std::string state{};
  std::string level{};
  std::string summary{};
  std::string message{};
  std::optional<std::string> fix{};  // only whether there is one matters
  friend bool operator==(const PhoneReach&, const PhoneReach&) = default;
};

// The four texts are required; the fifth key may be missing or null;
// unknown keys are ignored.
base::Result<ConsoleReach> ConsoleReachFromJSON(const base::Json& j);
base::Result<PhoneReach> PhoneReachFromJSON(const base::Json& j);
base::Json ConsoleReachJSON(const ConsoleReach& r);
base::Json PhoneReachJSON(const PhoneReach& r);

enum class MicAccess { kGranted, kDenied, kRestricted, kNotAsked };

struct SelfChecks {
  static Check Engine(const EngineFacts& facts, Desktop desktop = kThisDesktop);
  static Check Console(const std::optional<ConsoleReach>& reach);
  // cloudName: the service's name in the fix button's words.
  static Check Phones(const std::optional<PhoneReach>& reach, std::string_view cloudName = kCloudName);
  // usbConsole: the console model's name on the USB bus; audio: its audio device.
  static Check USBAudio(const std::optional<std::string>& usbConsole, const std::optional<AudioDevice>& audio,
                        Desktop desktop = kThisDesktop);
  // On Linux no one is asked: the console's capture device opens for this
  // user or it doesn't, so the row says which and offers no settings to open.
  static Check Microphone(bool listenerOn, MicAccess access, Desktop desktop = kThisDesktop);
};

// The self-check window's own texts around its rows, in a desktop's words:
// what it checks, and its two switches. On Linux the last row is whether
// the console's USB audio opens for this user, not a permission asked for.
struct SelfCheckWindowWords {
  std::string intro;
  std::string warnSwitch;
  std::string houseSwitch;
  std::string footnote;

  static SelfCheckWindowWords For(Desktop d = kThisDesktop);
};

}  // namespace tovanel::appcore
