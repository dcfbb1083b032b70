// The console on the USB bus, from folders laid out like
// /sys/bus/usb/devices; and the microphone permission from an ALSA open.

#include "internal/selfcheck/usb.h"

#include <gtest/gtest.h>

#include "internal/selfcheck/selfcheck.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::selfcheck {
namespace {

class USBBus : public testkit::TempDirTest {};

TEST_F(USBBus, KnownConsoles) {
  struct Device {
    std::string vendor;
    std::optional<std::string> product;
  };
  struct Case {
    std::string name;
    std::vector<Device> devices;
    std::optional<std::string> found;
  };
  std::vector<Case> cases = {
      {"a WING", {{"1d6b", "xHCI Host Controller"}, {"1397", "WING"}}, "WING"},
      {"in lower case", {{"1397", "wing rack"}}, "WING"},
      {"with a leading blank", {{"1397", " WING"}}, std::nullopt},
      {"another maker's", {{"0d8c", "WING"}}, std::nullopt},
      {"the maker's other product", {{"1397", "X32"}}, std::nullopt},
      {"no product name", {{"1397", std::nullopt}}, std::nullopt},
      {"a vendor id that is no number", {{"13g7", "WING"}}, std::nullopt},
      {"nothing", {}, std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A folder for each case (bus0, bus1 and so on) keeps one case's devices out of the next.
    std::string root = "bus" + std::to_string(n++);
    int i = 0;
    for (const auto& d : c.devices) {
      std::string dir = root + "/1-" + std::to_string(++i);
      // The newline is there as in sysfs; left on, it would stop the hexadecimal parse short of
      // the end and no vendor would match.
      Write(dir + "/idVendor", d.vendor + "\n");
      if (d.product) Write(dir + "/product", *d.product + "\n");
    }
    // The file makes the folder exist, so this case differs from the missing root below. It is
    // listed like a device itself and passed over, having no idVendor under it.
    if (c.devices.empty()) Write(root + "/.keep", "");
    EXPECT_EQ(USBConsoles::Connected(Path(root)), c.found) << c.name;
  }
  EXPECT_EQ(USBConsoles::Connected(Path("missing")), std::nullopt);
}

TEST_F(USBBus, MicrophoneFromAnALSAOpen) {
  // Both files describe card 1: its row in the list, then a stream with a Capture section.
  Write("asound/cards", " 1 [WING           ]: USB-Audio - WING\n                      Behringer WING\n");
  Write("asound/card1/stream0", "WING : USB Audio\n\nCapture:\n  Interface 2\n    Channels: 48\n");
  detector::AlsaSource alsa;
  alsa.procRoot = Path("asound");
  struct Case {
    std::string pcm;
    appcore::MicAccess access;
  };
  // "null" is ALSA's built-in device that opens without hardware; "hw:77" asks for card 77, which
  // the test counts on being absent.
  for (const Case& c : {Case{"null", appcore::MicAccess::kGranted}, Case{"hw:77", appcore::MicAccess::kNotAsked}}) {
    // Replacing the name makes the outcome hang on the chosen PCM and not on the sound hardware of
    // the machine running the test.
    alsa.pcmName = [&](const detector::AudioInputDevice&) { return c.pcm; };
    EXPECT_EQ(ConsoleMicAccess(alsa), c.access) << c.pcm;
  }
  // No console among the inputs: not asked.
  alsa.procRoot = Path("none");
  EXPECT_EQ(ConsoleMicAccess(alsa), appcore::MicAccess::kNotAsked);
}

}  // namespace
}  // namespace tovanel::selfcheck
