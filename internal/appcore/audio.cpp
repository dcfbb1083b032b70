/*
 * Decides whether an audio device belongs to a known console, and puts transports and errors into
 * words. A match needs two things: a name that begins like the model's, and a vendor number or
 * maker that agrees. AudioDevice::Console hands over to Consoles::Model, which gets the number
 * from VendorID.
 */
#include "internal/appcore/audio.h"

#include "internal/base/text.h"

namespace tovanel::appcore {

namespace {

// In the order of AudioDevice::Transport, whose values index this table in both directions. A new
// transport needs its text here and a higher bound in TransportFromText.
constexpr std::string_view kTransportTexts[] = {"builtIn", "usb", "virtual", "aggregate", "other"};

}  // namespace

std::string_view TransportText(AudioDevice::Transport t) { return kTransportTexts[static_cast<int>(t)]; }

std::optional<AudioDevice::Transport> TransportFromText(std::string_view text) {
  for (int i = 0; i < 5; ++i) {
    if (kTransportTexts[i] == text) return static_cast<AudioDevice::Transport>(i);
  }
  return std::nullopt;
}

std::optional<int64_t> AudioDevice::VendorID() const {
  std::vector<std::string_view> parts;
  std::string_view s = modelUID;
  size_t at = 0;
  // Empty parts are dropped, so "x::13a7::2" gives x, 13a7 and 2. After the last part, at is one
  // past the size, which ends the loop.
  while (at <= s.size()) {
    size_t colon = s.find(':', at);
    if (colon == std::string_view::npos) colon = s.size();
    if (colon > at) parts.push_back(s.substr(at, colon - at));
    at = colon + 1;
  }
  if (parts.size() < 3) return std::nullopt;
  std::string_view hex = parts[parts.size() - 2];
  // Fifteen hex digits are 60 bits, which fit in an int64_t; longer text could overflow it.
  if (hex.empty() || hex.size() > 15) return std::nullopt;
  int64_t v = 0;
  for (char c : hex) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = v * 16 + d;
  }
  return v;
}

std::optional<ConsoleModel> AudioDevice::Console() const { return Consoles::Model(*this); }

const std::vector<ConsoleModel>& Consoles::Known() {
  static const std::vector<ConsoleModel> kKnown = {
      {"WING", 0x1397, {"BEHRINGER", "MUSIC TRIBE"}, {"WING"}},
  };
  return kKnown;
}

std::optional<ConsoleModel> Consoles::Model(const AudioDevice& device) {
  std::string upper = base::ToUpperUnicode(device.name);
  // A view into upper, which has to stay alive and unchanged while the name is compared.
  std::string_view name = upper;
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
  std::string maker = base::ToUpperUnicode(device.manufacturer);
  auto vendor = device.VendorID();
  for (const auto& model : Known()) {
    bool byMaker = vendor && *vendor == model.vendorID;
    for (const auto& m : model.makers) byMaker = byMaker || maker.find(m) != std::string::npos;
    bool byName = false;
    for (const auto& p : model.prefixes) byName = byName || base::HasPrefix(name, p);
    // The maker alone would also take its other devices, such as an X32.
    if (byMaker && byName) return model;
  }
  return std::nullopt;
}

std::string AudioError::Message() const {
  switch (kind) {
    case Kind::kFailed:
      return (desktop == Desktop::kMac ? "macOS didn't change " : "The sound server didn't change ") + what + " (" +
             std::to_string(code) + ").";
    case Kind::kReadOnly:
      return "This copy of Tovanel doesn't change sound settings (it's a test copy).";
    case Kind::kGone:
      return "That sound output isn't on this " + std::string(ComputerNoun(desktop)) + " anymore.";
  }
  return {};
}

}  // namespace tovanel::appcore
