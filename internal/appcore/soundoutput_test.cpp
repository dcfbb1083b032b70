// Where the sound goes, on a sound system held in memory: the status and
// the "sound" row for each case, the speakers picked, the two fixes and
// their undo (a failed second move puts the first back), and the warning
// policy over a run of passes.

#include "internal/appcore/soundoutput.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

namespace tovanel::appcore {
namespace {

using ::testing::ElementsAre;
using T = AudioDevice::Transport;
using Case = SoundOutputStatus::Case;

// The ids 1 to 4 are what the expectations below refer to. The WING counts as a console; the USB
// speaker shares its transport but does not, so the transport alone doesn't decide.
const AudioDevice kWing{1, "WING", "Behringer", "wing-1", "usb:1397:0001", T::kUSB, 48, 48};
const AudioDevice kBuiltIn{2, "MacBook Pro Speakers", "Apple Inc.", "builtin", "", T::kBuiltIn, 1, 2};
const AudioDevice kUSBSpeaker{3, "USB Speaker", "Generic", "usb-spk", "usb:0d8c:0014", T::kUSB, 0, 2};
const AudioDevice kLoopback{4, "Loopback", "Rogue", "loop", "", T::kVirtual, 2, 2};

// Media is the default output and alerts the system output, by id. Neither has to be in the device
// list, which lets a case name an output that isn't there.
MemoryAudioSystem System(std::vector<AudioDevice> devices, std::optional<uint32_t> media,
                         std::optional<uint32_t> alerts) {
  MemoryAudioSystem m;
  m.devices = std::move(devices);
  m.defaultOutput = media;
  m.systemOutput = alerts;
  return m;
}

// Each case runs the whole path from the devices through Status to Check, with the Mac's words
// asked for by name so that the texts don't depend on the build's own desktop.
TEST(SoundOutput, StatusAndRow) {
  const std::string focus = "While you're live, turn on a Focus (Do Not Disturb) too, so notifications stay quiet.";
  const std::string music = "Music from this Mac plays into the console's USB inputs.";
  // The inputs come first, from devices to page, then the row expected. An empty message means the
  // texts are not compared, and an empty headline means the row repeats its message there.
  struct Row {
    std::string name;
    std::vector<AudioDevice> devices;
    std::optional<uint32_t> media, alerts;
    bool house;
    std::optional<bool> ready;
    std::optional<std::string> usb, page;
    CheckState state;
    std::string summary, message, headline;
    std::optional<std::string> tip;
    std::vector<Fix> fixes;
    std::optional<Case> warning;
  };
  const Fix useSpeakers{"Use this Mac's speakers", FixAction::kUseSpeakers};
  const Fix house{"I play house music from this Mac", FixAction::kHouseFromMac};
  const Fix settings{"Open Sound settings", FixAction::kOpenSoundSettings};
  const std::vector<AudioDevice> all{kWing, kBuiltIn, kUSBSpeaker};
  // The cases follow the branches of Check. With both ids 1 and no house music, media wins and the
  // tip is added because alerts are affected too. Set house to true and the same outputs give the
  // alerts row, with the music sentence added. In the case with output 9, no device has that id,
  // so the name is empty and the row falls back to the built-in speakers.
  std::vector<Row> cases = {
      {"media on the WING",
       all,
       1,
       2,
       false,
       {},
       {},
       {},
       CheckState::kWarning,
       "The WING is this Mac's sound output",
       "The WING is this Mac's sound output. Any media on this Mac will play into the console's USB inputs, and into "
       "the PA if those channels are routed.",
       "Sounds from the Mac running Tovanel could play through the speakers: it sends them to the WING",
       std::nullopt,
       {useSpeakers, house},
       Case::kMedia},
      {"both on the WING",
       all,
       1,
       1,
       false,
       {},
       {},
       {},
       CheckState::kWarning,
       "The WING is this Mac's sound output",
       "The WING is this Mac's sound output. Alert sounds, notifications and any media on this Mac will play into the "
       "console's USB inputs, and into the PA if those channels are routed.",
       "Sounds from the Mac running Tovanel could play through the speakers: it sends them to the WING",
       focus,
       {useSpeakers, house},
       Case::kMedia},
      {"both on the WING with house music",
       all,
       1,
       1,
       true,
       {},
       {},
       {},
       CheckState::kWarning,
       "Alert sounds play into the WING",
       "Alert sounds and notifications on this Mac play into the WING, and into the PA if those channels are routed. " +
           music,
       "Alerts from the Mac running Tovanel could play through the speakers: it sends them to the WING",
       focus,
       {{"Move alerts to this Mac's speakers", FixAction::kMoveAlerts}},
       Case::kAlerts},
      {"alerts alone on the WING, no speakers",
       {kWing},
       std::nullopt,
       1,
       false,
       {},
       {},
       {},
       CheckState::kWarning,
       "Alert sounds play into the WING",
       "Alert sounds and notifications on this Mac play into the WING, and into the PA if those channels are routed.",
       "Alerts from the Mac running Tovanel could play through the speakers: it sends them to the WING",
       focus,
       {settings},
       Case::kAlerts},
      {"house music not set up",
       all,
       1,
       2,
       true,
       false,
       {},
       {},
       CheckState::kInfo,
       "No channel plays the Mac's music yet",
       music + " No channel on the console plays them yet: set up house music from this Mac in Tovanel (the "
               "Soundcheck page), one step you can undo.",
       "",
       std::nullopt,
       {{"Set up house music", FixAction::kSetUpHouse}},
       std::nullopt},
      {"house music not set up, the edition's word",
       all,
       1,
       2,
       true,
       false,
       {},
       "Rehearsal",
       CheckState::kInfo,
       "No channel plays the Mac's music yet",
       music + " No channel on the console plays them yet: set up house music from this Mac in Tovanel (the "
               "Rehearsal page), one step you can undo.",
       "",
       std::nullopt,
       {{"Set up house music", FixAction::kSetUpHouse}},
       std::nullopt},
      {"house music, readiness unknown",
       all,
       1,
       2,
       true,
       std::nullopt,
       {},
       {},
       CheckState::kOK,
       "House music plays into the WING",
       music + " Alert sounds play on MacBook Pro Speakers.",
       "",
       std::nullopt,
       {},
       std::nullopt},
      {"house music on its USB inputs",
       {kWing},
       1,
       std::nullopt,
       true,
       true,
       "USB 1/2",
       {},
       CheckState::kOK,
       "House music plays into the WING (USB 1/2)",
       "Music from this Mac plays into the console's USB inputs (USB 1/2). Alert sounds play on another output.",
       "",
       std::nullopt,
       {},
       std::nullopt},
      {"nothing on the console",
       all,
       2,
       3,
       false,
       {},
       {},
       {},
       CheckState::kOK,
       "OK",
       "This Mac's sound plays on MacBook Pro Speakers, not into the WING.",
       "",
       std::nullopt,
       {},
       std::nullopt},
      {"no default output",
       {kWing},
       std::nullopt,
       std::nullopt,
       false,
       {},
       {},
       {},
       CheckState::kOK,
       "OK",
       "This Mac's sound plays on this Mac's speakers, not into the WING.",
       "",
       std::nullopt,
       {},
       std::nullopt},
      {"an output that is not listed",
       all,
       9,
       9,
       false,
       {},
       {},
       {},
       CheckState::kOK,
       "OK",
       "This Mac's sound plays on MacBook Pro Speakers, not into the WING.",
       "",
       std::nullopt,
       {},
       std::nullopt},
      {"media on the WING, no speakers",
       {kWing, kBuiltIn},
       1,
       1,
       false,
       {},
       {},
       {},
       CheckState::kWarning,
       "The WING is this Mac's sound output",
       "",
       "",
       focus,
       {useSpeakers, house},
       Case::kMedia},
  };
  // The last case is turned into one with the WING as the only device. No speakers can be found
  // then, so the first fix becomes opening the settings while the house music fix stays. This must
  // follow the list directly, as it changes whichever case is last.
  cases.back().devices = {kWing};
  cases.back().fixes = {settings, house};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = System(c.devices, c.media, c.alerts);
    auto s = SoundOutput::Status(audio, c.house, c.ready, c.usb);
    // Status leaves the set-up page empty. The case's page is put in afterwards, as a caller would
    // do, and without one the row says Soundcheck.
    EXPECT_FALSE(s.setupPage.has_value());
    s.setupPage = c.page;
    EXPECT_EQ(s.houseFromMac, c.house);
    EXPECT_EQ(s.Warning(), c.warning);
    appcore::Check row = SoundOutput::Check(s, Desktop::kMac);
    EXPECT_EQ(row.id, "sound");
    EXPECT_EQ(row.title, "Sound output");
    EXPECT_EQ(row.state, c.state);
    // Check passes an empty summary for the plain OK rows, and the finished row reads "OK".
    EXPECT_EQ(row.summary, c.summary);
    if (!c.message.empty()) {
      EXPECT_EQ(row.message, c.message);
      // An empty headline handed to Check::Make comes back as the message.
      EXPECT_EQ(row.headline, c.headline.empty() ? c.message : c.headline);
    }
    EXPECT_EQ(row.tip, c.tip);
    EXPECT_EQ(row.fixes, c.fixes);
  }
}

// The row's texts on Linux: the computer by that name, Do Not Disturb for
// a Focus, and nothing said to play on when no output shows at all.
TEST(SoundOutput, RowOnLinux) {
  const std::string tip = "While you're live, turn on Do Not Disturb too, so notifications stay quiet.";
  const std::string music = "Music from this computer plays into the console's USB inputs.";
  const Fix useSpeakers{"Use this computer's speakers", FixAction::kUseSpeakers};
  const Fix house{"I play house music from this computer", FixAction::kHouseFromMac};
  // It has id 2 like the Mac's built-in speakers, so the same pairs of ids describe the same
  // situations in both tables.
  const AudioDevice speakers{2, "Built-in Audio Analog Stereo", "Intel", "pci-0000_00_1f.3", "", T::kBuiltIn, 2, 2};
  // There is no state or warning column here: the desktop changes only the words, apart from the
  // row for a computer with no output to name.
  struct Row {
    std::string name;
    std::vector<AudioDevice> devices;
    std::optional<uint32_t> media, alerts;
    bool house;
    std::optional<bool> ready;
    std::string summary, message, headline;
    std::optional<std::string> tip;
    std::vector<Fix> fixes;
  };
  // The last two cases reach the branch that only Linux has. Neither has a default output, so the
  // name is empty; in one the WING is still listed, in the other nothing is. On a Mac the first of
  // them would name the speakers instead.
  const Row cases[] = {
      {"media on the WING",
       {kWing, speakers},
       1,
       2,
       false,
       {},
       "The WING is this computer's sound output",
       "The WING is this computer's sound output. Any media on this computer will play into the console's USB "
       "inputs, and into the PA if those channels are routed.",
       "Sounds from the computer running Tovanel could play through the speakers: it sends them to the WING",
       std::nullopt,
       {useSpeakers, house}},
      {"both on the WING",
       {kWing, speakers},
       1,
       1,
       false,
       {},
       "The WING is this computer's sound output",
       "The WING is this computer's sound output. Alert sounds, notifications and any media on this computer will "
       "play into the console's USB inputs, and into the PA if those channels are routed.",
       "Sounds from the computer running Tovanel could play through the speakers: it sends them to the WING",
       tip,
       {useSpeakers, house}},
      {"both on the WING with house music",
       {kWing, speakers},
       1,
       1,
       true,
       {},
       "Alert sounds play into the WING",
       "Alert sounds and notifications on this computer play into the WING, and into the PA if those channels are "
       "routed. " +
           music,
       "Alerts from the computer running Tovanel could play through the speakers: it sends them to the WING",
       tip,
       {{"Move alerts to this computer's speakers", FixAction::kMoveAlerts}}},
      {"house music not set up",
       {kWing, speakers},
       1,
       2,
       true,
       false,
       "No channel plays the computer's music yet",
       music + " No channel on the console plays them yet: set up house music from this computer in Tovanel (the "
               "Soundcheck page), one step you can undo.",
       "",
       std::nullopt,
       {{"Set up house music", FixAction::kSetUpHouse}}},
      {"nothing on the console",
       {kWing, speakers},
       2,
       2,
       false,
       {},
       "OK",
       "This computer's sound plays on Built-in Audio Analog Stereo, not into the WING.",
       "",
       std::nullopt,
       {}},
      {"no default output",
       {kWing, speakers},
       std::nullopt,
       std::nullopt,
       false,
       {},
       "OK",
       "No sound output shows on this computer: the sound server isn't running, or has none.",
       "",
       std::nullopt,
       {}},
      {"no sound server", {}, std::nullopt, std::nullopt, false, {}, "OK",
       "No sound output shows on this computer: the sound server isn't running, or has none.", "", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto audio = System(c.devices, c.media, c.alerts);
    // No USB inputs are given, so the music sentence carries no bracketed part in this table.
    auto s = SoundOutput::Status(audio, c.house, c.ready, {});
    appcore::Check row = SoundOutput::Check(s, Desktop::kLinux);
    EXPECT_EQ(row.summary, c.summary);
    EXPECT_EQ(row.message, c.message);
    EXPECT_EQ(row.headline, c.headline.empty() ? c.message : c.headline);
    EXPECT_EQ(row.tip, c.tip);
    EXPECT_EQ(row.fixes, c.fixes);
    // Leaving out the desktop must give the very same row, which holds only where the build's own
    // desktop is Linux.
    EXPECT_EQ(SoundOutput::Check(s), row) << "this build runs on Linux";
  }
}

TEST(SoundOutput, StatusFields) {
  // The WING is in the list twice under id 1, and the second entry gets another name on the next
  // line. If the lookup took the last match, both the console and the name played on would be
  // "WING twice".
  auto audio = System({kWing, kBuiltIn, kWing}, 1, 2);
  audio.devices[2].name = "WING twice";
  auto s = SoundOutput::Status(audio, false, true, "USB 3/4");
  EXPECT_EQ(s.console, kWing);  // the first of an id listed twice
  EXPECT_TRUE(s.mediaOnConsole);
  EXPECT_FALSE(s.alertsOnConsole);
  EXPECT_EQ(s.speakers, kBuiltIn);
  EXPECT_EQ(s.playsOn, "WING");
  // What the engine says about house music is kept as given, even though house music is off in
  // this call; Status doesn't weigh one against the other.
  EXPECT_EQ(s.houseReady, true);
  EXPECT_EQ(s.houseUSB, "USB 3/4");
  // Alerts alone on the console name it.
  auto alerts = System({kWing, kBuiltIn}, 2, 1);
  // Here media plays on the built-in speakers and only the alert output is 1, so the console comes
  // from the second choice in Status.
  EXPECT_EQ(SoundOutput::Status(alerts, false, {}, {}).console, kWing);
}

TEST(SoundOutput, Speakers) {
  // A built-in device with no outputs, to show that the test for outputs comes before the
  // preference for built-in ones.
  AudioDevice micOnly = kBuiltIn;
  micOnly.id = 8;
  micOnly.outputs = 0;
  AudioDevice aggregate{9, "Aggregate", "", "", "", T::kAggregate, 0, 2};
  AudioDevice other{10, "Bluetooth Headphones", "", "", "", T::kOther, 0, 2};
  struct Case {
    std::vector<AudioDevice> devices;
    std::optional<uint32_t> picked;
  };
  // In turn: built in wins although it is listed last; with none built in, the USB speaker beats
  // the virtual and aggregate devices ahead of it; a device of another kind does too; with only
  // virtual and aggregate ones left, the first listed is taken, 9 before 4. A console and a device
  // without outputs leave nothing to pick, and neither does an empty list.
  for (const Case& c : {Case{{kWing, kUSBSpeaker, kBuiltIn}, 2}, Case{{kLoopback, aggregate, kUSBSpeaker}, 3},
                        Case{{aggregate, kLoopback, other}, 10}, Case{{aggregate, kLoopback}, 9},
                        Case{{kWing, micOnly}, std::nullopt}, Case{{}, std::nullopt}}) {
    auto s = SoundOutput::Speakers(c.devices);
    EXPECT_EQ(s ? std::optional<uint32_t>(s->id) : std::nullopt, c.picked);
  }
}

TEST(SoundOutputFix, MovesAndPutsBack) {
  // Everything to the speakers, and back.
  auto audio = System({kWing, kBuiltIn}, 1, 1);
  auto done = SoundOutputFix::UseSpeakers(audio);
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(done->speakers, kBuiltIn);
  // The undo holds the ids from before the fix, not the speakers' id 2.
  EXPECT_EQ(done->undo, (OutputUndo{1, 1}));
  EXPECT_EQ(audio.defaultOutput, 2u);
  EXPECT_EQ(audio.systemOutput, 2u);
  // An empty error means success, so false is the good answer here and in the other checks of this
  // kind.
  EXPECT_FALSE(SoundOutputFix::Undo(done->undo, audio));
  EXPECT_EQ(audio.defaultOutput, 1u);
  EXPECT_EQ(audio.systemOutput, 1u);

  // The alerts alone; undoing leaves the music where it is.
  auto moved = SoundOutputFix::MoveAlerts(audio);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->undo, (OutputUndo{std::nullopt, 1}));
  EXPECT_EQ(audio.defaultOutput, 1u);
  EXPECT_EQ(audio.systemOutput, 2u);
  // Stands for the person choosing another media output after the fix. The undo has no default
  // output in it, so this 2 must survive while the alerts go back to 1.
  audio.defaultOutput = 2;
  EXPECT_FALSE(SoundOutputFix::Undo(moved->undo, audio));
  EXPECT_EQ(audio.defaultOutput, 2u);
  EXPECT_EQ(audio.systemOutput, 1u);
  // With nothing to put back, Undo succeeds before it looks at the devices.
  EXPECT_FALSE(SoundOutputFix::Undo({}, audio));
}

// Each case breaks the sound system in one way, runs one fix or undo, and checks both the sentence
// and where the outputs stand afterwards. A failure must leave them as they were before the call.
TEST(SoundOutputFix, Failures) {
  struct Case {
    std::string name;
    std::function<void(MemoryAudioSystem&)> setUp;
    std::function<base::Error(MemoryAudioSystem&)> fix;
    std::string said;
    std::optional<uint32_t> media, alerts;  // afterwards
  };
  // The helpers drop the result and keep the error, so that fixes and undo share one signature;
  // success becomes an empty error, whose message would not match.
  auto use = [](MemoryAudioSystem& a) {
    auto r = SoundOutputFix::UseSpeakers(a, Desktop::kMac);
    return r ? base::Error() : r.error();
  };
  auto alerts = [](MemoryAudioSystem& a) {
    auto r = SoundOutputFix::MoveAlerts(a, Desktop::kMac);
    return r ? base::Error() : r.error();
  };
  auto useLinux = [](MemoryAudioSystem& a) {
    auto r = SoundOutputFix::UseSpeakers(a, Desktop::kLinux);
    return r ? base::Error() : r.error();
  };
  // This one leaves the desktop out, so it also covers the default argument.
  auto alertsLinux = [](MemoryAudioSystem& a) {
    auto r = SoundOutputFix::MoveAlerts(a);
    return r ? base::Error() : r.error();
  };
  const std::string none = "This Mac has no other sound output. Choose one in System Settings → Sound.";
  const std::string noneLinux = "This computer has no other sound output. Choose one in Settings → Sound.";
  std::vector<Case> cases = {
      {"no speakers", [](auto& a) { a.devices = {kWing}; }, use, none, 1, 1},
      {"no speakers for the alerts", [](auto& a) { a.devices = {kWing}; }, alerts, none, 1, 1},
      {"no speakers on Linux", [](auto& a) { a.devices = {kWing}; }, useLinux, noneLinux, 1, 1},
      {"no speakers for the alerts on Linux, this build's", [](auto& a) { a.devices = {kWing}; }, alertsLinux,
       noneLinux, 1, 1},
      {"the default output refused",
       [](auto& a) {
         // A refusal is worded by the sound system, from its own desktop and not from the one
         // handed to the fix. Both have to be the Mac for the whole case to speak of macOS.
         a.desktop = Desktop::kMac;
         a.refuseDefault = -50;
       },
       use, "macOS didn't change the sound output (-50).", 1, 1},
      {"the sound server refused the default output", [](auto& a) { a.refuseDefault = 5; }, useLinux,
       "The sound server didn't change the sound output (5).", 1, 1},
      // The first move is put back: with no undo kept, nothing else could.
      {"the alert output refused after the default moved",
       [](auto& a) {
         // Only the second move fails. The default output goes from 1 to 2, the alert output
         // refuses, and the default is set to 1 again, hence 1 and 1 at the end.
         a.desktop = Desktop::kMac;
         a.refuseSystem = -50;
       },
       use, "macOS didn't change the alert sound output (-50).", 1, 1},
      {"the alert output refused",
       [](auto& a) {
         a.desktop = Desktop::kMac;
         a.refuseSystem = 1852797029;
       },
       alerts, "macOS didn't change the alert sound output (1852797029).", 1, 1},
      {"the sound server refused the alert output", [](auto& a) { a.refuseSystem = 19; }, alertsLinux,
       "The sound server didn't change the alert sound output (19).", 1, 1},
      {"a copy that changes nothing", [](auto& a) { a.readOnly = true; }, use,
       "This copy of Tovanel doesn't change sound settings (it's a test copy).", 1, 1},
      {"an output to put back unplugged",
       [](auto& a) {
         // The outputs already stand on the speakers, as after a fix, and the WING they came from
         // is gone. Undo has to refuse before setting anything, so both stay at 2.
         a.defaultOutput = a.systemOutput = 2;
         a.devices = {kBuiltIn};
       },
       [](MemoryAudioSystem& a) {
         return SoundOutputFix::Undo({1, 1}, a, Desktop::kMac);
       },
       "That sound output isn't on this Mac anymore.", 2, 2},
      {"nothing listed to put back on", [](auto& a) { a.devices = {}; },
       [](MemoryAudioSystem& a) {
         // Only the alert output is to be put back, and the empty list can't contain it. The
         // outputs keep the 1 and 1 that every case starts with.
         return SoundOutputFix::Undo({std::nullopt, 2}, a, Desktop::kMac);
       },
       "That sound output isn't on this Mac anymore.", 1, 1},
      {"nothing listed to put back on, on Linux", [](auto& a) { a.devices = {}; },
       [](MemoryAudioSystem& a) {
         return SoundOutputFix::Undo({std::nullopt, 2}, a);
       },
       "That sound output isn't on this computer anymore.", 1, 1},
  };
  for (const auto& c : cases) {
    // A fresh system for each case, so that a refusal set up in one can't carry over to the next.
    auto audio = System({kWing, kBuiltIn}, 1, 1);
    c.setUp(audio);
    auto err = c.fix(audio);
    EXPECT_EQ(err.Message(), c.said) << c.name;
    EXPECT_EQ(audio.defaultOutput, c.media) << c.name;
    EXPECT_EQ(audio.systemOutput, c.alerts) << c.name;
  }
  // Undo takes the sound system by reference, which a plain temporary can't bind to; going through
  // the pointer gives it an object that lives until the call is over.
  auto gone = SoundOutputFix::Undo({1, 1}, *std::make_unique<MemoryAudioSystem>(System({kBuiltIn}, 2, 2)));
  ASSERT_NE(base::As<AudioError>(gone), nullptr);
  // Beyond its sentence, the error can be recognised by its type and compared as a value, here
  // with the build's own desktop on both sides.
  EXPECT_EQ(*base::As<AudioError>(gone), AudioError::Gone());
}

// One policy goes through all the passes in order, so each expectation depends on what earlier
// passes left in shown and snoozed; a pass can't be moved or removed on its own.
TEST(WarningPolicy, OverPasses) {
  SoundOutputStatus media, alerts, clear;
  media.mediaOnConsole = true;
  alerts.alertsOnConsole = true;
  // Media and alerts both play into the console, but the media is wanted, so this status warns of
  // alerts. It lets the case stay the same while the status changes.
  SoundOutputStatus houseMedia = media;
  houseMedia.houseFromMac = true;
  houseMedia.alertsOnConsole = true;

  // The after step runs once the pass has been checked, so what it changes first counts in the
  // next pass.
  struct Pass {
    const SoundOutputStatus* status;
    std::optional<Case> popped;
    std::function<void(WarningPolicy&)> after = {};
  };
  WarningPolicy p(true);
  // After alerts popped up, the house music pass is silent because its case is alerts as well.
  // Media is snoozed from then on and stays silent even after a clear pass, while alerts pop up
  // again once a clear pass has reset what was shown. The clear passes around the switch of
  // warnings make sure that the silence comes from the switch and not from an earlier showing.
  std::vector<Pass> passes = {
      {&media, Case::kMedia},
      {&media, std::nullopt},  // shown once while it lasts
      {&clear, std::nullopt},
      {&media, Case::kMedia},    // back after it went away
      {&alerts, Case::kAlerts},  // a change of case is a new warning
      {&houseMedia, std::nullopt, [](WarningPolicy& w) { w.Snooze(Case::kMedia); }},  // house music: alerts, shown
      {&media, std::nullopt},                                                         // snoozed
      {&clear, std::nullopt},
      {&media, std::nullopt},    // snoozed for good
      {&alerts, Case::kAlerts},  // the other case still can
      {&clear, std::nullopt, [](WarningPolicy& w) { w.warnings = false; }},
      {&alerts, std::nullopt},  // warnings off
      {&clear, std::nullopt, [](WarningPolicy& w) { w.warnings = true; }},
      {&alerts, Case::kAlerts},
  };
  int i = 0;
  for (const auto& pass : passes) {
    EXPECT_EQ(p.PopUp(*pass.status), pass.popped) << "pass " << i;
    if (pass.after) pass.after(p);
    ++i;
  }
  // Showing, clearing and switching warnings off and on leave the snoozed set alone; it holds just
  // the one case that was snoozed.
  EXPECT_EQ(p.snoozed, std::set<std::string>{"media"});

  // Warnings off leave what was shown as it was.
  WarningPolicy q(true);
  q.PopUp(media);
  q.warnings = false;
  // Alerts are a new case that would normally replace media in shown. With warnings off the call
  // returns first.
  q.PopUp(alerts);
  EXPECT_EQ(q.shown, "media");
  q.warnings = true;
  // Media is still on record as shown, so turning warnings back on doesn't repeat it.
  EXPECT_EQ(q.PopUp(media), std::nullopt);
  EXPECT_EQ(WarningPolicy(false).warnings, false);
  EXPECT_EQ(CaseText(Case::kMedia), "media");
  EXPECT_EQ(CaseText(Case::kAlerts), "alerts");
}

// The memory system has to tell its observers of changes the way the code relies on, and stop once
// they let go.
TEST(MemoryAudioSystem, ObserversWhileHeld) {
  MemoryAudioSystem audio = System({kWing, kBuiltIn}, 1, 1);
  int heard = 0;
  // The token keeps the observer registered; dropping it would end the calls, so it is held in a
  // variable.
  auto token = audio.Observe([&] { ++heard; });
  EXPECT_FALSE(audio.SetDefaultOutput(2));
  EXPECT_EQ(heard, 1);
  // After this the alert output still changes, but the count of calls heard stays at 1.
  token.reset();
  EXPECT_FALSE(audio.SetSystemOutput(2));
  EXPECT_EQ(heard, 1);
  // Both changes count as writes, whether or not anyone was observing.
  EXPECT_EQ(audio.writes, 2);
}

}  // namespace
}  // namespace tovanel::appcore
