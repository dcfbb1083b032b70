#pragma once
// The console's USB audio among the computer's audio devices: the record of
// one device as the sound system describes it, the console models the app
// knows, the rule that matches a device to a model, and the errors of the
// sound-system operations.
//
//   AudioDevice d{.id = 71, .name = "WING Rack", .manufacturer = "Behringer", ...};
//   if (auto m = Consoles::Model(d)) ...   // m->name == "WING"
//
// Plain values; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/appcore/desktop.h"

namespace tovanel::appcore {

struct ConsoleModel {
  std::string name{};                   // the display name
  int64_t vendorID = 0;                 // the USB vendor id of its audio interface
  std::vector<std::string> makers{};    // upper-case words, one of which is in the maker's name
  std::vector<std::string> prefixes{};  // upper-case beginnings of the device's name
  friend bool operator==(const ConsoleModel&, const ConsoleModel&) = default;
};

struct AudioDevice {
  enum class Transport { kBuiltIn, kUSB, kVirtual, kAggregate, kOther };

  uint32_t id = 0;     // the sound system's id; the record's identity
  std::string name{};  // "" when the system gives none
  std::string manufacturer{};
  std::string uid{};
  std::string modelUID{};
  Transport transport = Transport::kOther;
  int64_t inputs = 0;  // channels over all input streams
  int64_t outputs = 0;

  // The USB vendor id out of modelUID ("...:<hex vendor>:<product>"): the
  // second-to-last of its colon-separated parts, read as hexadecimal.
  std::optional<int64_t> VendorID() const;
  // The known console model the device belongs to.
  std::optional<ConsoleModel> Console() const;

  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

// "builtIn", "usb", "virtual", "aggregate", "other"; a transport from its
// text (none for any other).
std::string_view TransportText(AudioDevice::Transport t);
std::optional<AudioDevice::Transport> TransportFromText(std::string_view text);

struct Consoles {
  // The models the app knows, in order.
  static const std::vector<ConsoleModel>& Known();
  // The first known model whose name prefix begins the device's name (in
  // upper case, blanks and tabs trimmed) and whose vendor id or one of whose
  // makers matches; none when there is none.
  static std::optional<ConsoleModel> Model(const AudioDevice& device);
};

// A failed sound-system change; Message() is the sentence shown to people.
struct AudioError {
  enum class Kind { kFailed, kReadOnly, kGone };
  Kind kind = Kind::kFailed;
  std::string what{};  // kFailed: what was to be changed ("the sound output")
  int32_t code = 0;    // kFailed: the sound system's status
  // Whose words the message is in: macOS's sound system or Linux's sound
  // server. Not part of the error's identity.
  Desktop desktop = kThisDesktop;

  static AudioError Failed(std::string what, int32_t code, Desktop d = kThisDesktop) {
    return {Kind::kFailed, std::move(what), code, d};
  }
  static AudioError ReadOnly() { return {Kind::kReadOnly, {}, 0, kThisDesktop}; }
  static AudioError Gone(Desktop d = kThisDesktop) { return {Kind::kGone, {}, 0, d}; }

  std::string Message() const;
  friend bool operator==(const AudioError& a, const AudioError& b) {
    return a.kind == b.kind && (a.kind != Kind::kFailed || (a.what == b.what && a.code == b.code));
  }
};

}  // namespace tovanel::appcore
