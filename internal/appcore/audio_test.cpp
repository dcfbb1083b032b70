// Which audio device is the console's: by its name's beginning and its
// maker or USB vendor.

#include "internal/appcore/audio.h"

#include <gtest/gtest.h>

namespace tovanel::appcore {
namespace {

// Only the three texts that decide a match vary; the other values are fixed and play no part in
// it.
AudioDevice Device(std::string name, std::string maker, std::string modelUID) {
  return AudioDevice{.id = 7,
                     .name = std::move(name),
                     .manufacturer = std::move(maker),
                     .modelUID = std::move(modelUID),
                     .transport = AudioDevice::Transport::kUSB,
                     .inputs = 48,
                     .outputs = 48};
}

TEST(AudioDevice, VendorID) {
  // The vendor is the second-to-last part, so "a:b:13A7:c" gives 0x13A7 from its third. "13a7:2"
  // has too few parts, and ":::" has none once the empty ones are dropped. In "x:-1:2" the minus
  // sign is no hex digit, so no negative number can come out.
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"WING:1397:0103", 0x1397}, {"a:b:13A7:c", 0x13A7}, {"x::13a7::2", 0x13A7}, {"13a7:2", std::nullopt},
      {"x:13g7:2", std::nullopt}, {"", std::nullopt},     {":::", std::nullopt},  {"x:-1:2", std::nullopt},
  };
  for (const auto& [uid, want] : cases) EXPECT_EQ(Device("", "", uid).VendorID(), want) << uid;
}

TEST(Consoles, Model) {
  struct Case {
    const char* name;
    AudioDevice device;
    bool wing;
  };
  // Each refusal breaks one half of the rule. The X32 has both the maker and the vendor number,
  // but not the name. Vendor 1398 has the name, but neither the number nor a maker. The last case
  // holds trimming to blanks and tabs: a line end stays and spoils the prefix.
  const Case cases[] = {
      {"WING Rack by Behringer, no vendor in its id", Device("WING Rack", "bEhRiNgEr", "nothing"), true},
      {"lower-case name with blanks, Music Tribe", Device(" \twing \t", "Music Tribe Brands", ""), true},
      {"no maker, the vendor id", Device("WING", "", "WING:1397:0103"), true},
      {"no maker, another vendor", Device("WING", "", "WING:1398:0103"), false},
      {"a name that does not begin with WING", Device("My WING", "Behringer", "WING:1397:0103"), false},
      {"Behringer, another device", Device("X32", "Behringer", "X:1397:1"), false},
      {"everything empty", AudioDevice{}, false},
      {"a line end before the name stays", Device("\nWING", "Behringer", ""), false},
  };
  for (const auto& c : cases) {
    auto m = Consoles::Model(c.device);
    EXPECT_EQ(m.has_value(), c.wing) << c.name;
    if (m) {
      EXPECT_EQ(m->name, "WING") << c.name;
    }
    // Console has to give the same answer as Model, also when that is none.
    EXPECT_EQ(c.device.Console(), m) << c.name;
  }
  // The size is asserted first because the next line reads the first element.
  ASSERT_EQ(Consoles::Known().size(), 1u);
  EXPECT_EQ(Consoles::Known()[0], (ConsoleModel{"WING", 0x1397, {"BEHRINGER", "MUSIC TRIBE"}, {"WING"}}));
}

TEST(AudioDevice, Transports) {
  for (auto t : {AudioDevice::Transport::kBuiltIn, AudioDevice::Transport::kUSB, AudioDevice::Transport::kVirtual,
                 AudioDevice::Transport::kAggregate, AudioDevice::Transport::kOther}) {
    // The round trip would also hold with two texts swapped, since both directions share one
    // table. That is why a literal text is checked below.
    EXPECT_EQ(TransportFromText(TransportText(t)), t);
  }
  EXPECT_EQ(TransportText(AudioDevice::Transport::kBuiltIn), "builtIn");
  // The stored text is "usb": case counts.
  EXPECT_EQ(TransportFromText("USB"), std::nullopt);
}

// Each desktop's words; this build's are Linux's, where the sound server
// is what refuses.
TEST(AudioError, Messages) {
  EXPECT_EQ(AudioError::Failed("the sound output", -50, Desktop::kMac).Message(),
            "macOS didn't change the sound output (-50).");
  EXPECT_EQ(AudioError::Failed("the alert sound output", 1852797029, Desktop::kMac).Message(),
            "macOS didn't change the alert sound output (1852797029).");
  EXPECT_EQ(AudioError::ReadOnly().Message(), "This copy of Tovanel doesn't change sound settings (it's a test copy).");
  EXPECT_EQ(AudioError::Gone(Desktop::kMac).Message(), "That sound output isn't on this Mac anymore.");
  EXPECT_EQ(AudioError::Failed("the sound output", 5, Desktop::kLinux).Message(),
            "The sound server didn't change the sound output (5).");
  // Without a desktop argument the message takes the words of the desktop this was built for, so
  // this line and the plain Gone below hold on a Linux build only.
  EXPECT_EQ(AudioError::Failed("the alert sound output", 19).Message(),
            "The sound server didn't change the alert sound output (19).");
  EXPECT_EQ(AudioError::Gone(Desktop::kLinux).Message(), "That sound output isn't on this computer anymore.");
  EXPECT_EQ(AudioError::Gone().Message(), "That sound output isn't on this computer anymore.");
  // Equality looks at the kind, and for kFailed also at what and code. The desktop is left out,
  // though it changes the message.
  EXPECT_EQ(AudioError::Gone(Desktop::kMac), AudioError::Gone(Desktop::kLinux)) << "the words aren't the error";
  EXPECT_EQ(AudioError::Failed("a", 1), AudioError::Failed("a", 1));
  EXPECT_FALSE(AudioError::Failed("a", 1) == AudioError::Failed("a", 2));
  EXPECT_FALSE(AudioError::ReadOnly() == AudioError::Gone());
}

}  // namespace
}  // namespace tovanel::appcore
