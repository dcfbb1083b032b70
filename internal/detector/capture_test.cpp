// The ALSA side: the cards read from /proc/asound folders made here, a
// capture on ALSA's null PCM (no sound card needed), the errors of a PCM
// that does not open, and the samples as floats.

#include "internal/detector/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>

#include "internal/testkit/eventually.h"
#include "internal/testkit/tempdir.h"

namespace tovanel::detector {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// Gives the card test a temporary folder, so its result doesn't depend on the sound cards of the
// machine it runs on.
class AlsaCards : public testkit::TempDirTest {};

TEST_F(AlsaCards, FromProc) {
  // Card 10 checks a two-digit number, which must not be taken for card 1. The indented second
  // lines must not be read as cards.
  Write("asound/cards",
        " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
        "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
        " 1 [WING           ]: USB-Audio - WING\n"
        "                      Behringer WING at usb-0000:00:14.0-2, high speed\n"
        " 2 [Speaker        ]: USB-Audio - USB Speaker\n"
        "                      Generic USB Speaker at usb-0000:00:14.0-3, full speed\n"
        "10 [Rack           ]: USB-Audio - WING Rack\n"
        "                      Behringer WING Rack at usb-0000:00:14.0-4, high speed\n");
  // Card 0 has a capture PCM but no stream0, so its channel count can only come from the probe.
  Write("asound/card0/pcm0c/info", "card: 0\n");
  // The playback section comes first and must not count. The capture section lists 32 and then 48
  // channels, and the larger is expected.
  Write("asound/card1/stream0",
        "Behringer WING at usb-0000:00:14.0-2, high speed : USB Audio\n\n"
        "Playback:\n  Status: Stop\n  Interface 1\n    Altset 1\n    Format: S32_LE\n    Channels: 48\n\n"
        "Capture:\n  Status: Stop\n  Interface 2\n    Altset 1\n    Format: S32_LE\n    Channels: 32\n"
        "  Interface 2\n    Altset 2\n    Format: S32_LE\n    Channels: 48\n");
  // Playback only, and no pcm0c folder: the card gets no channels from either way and must be
  // missing from the result.
  Write("asound/card2/stream0",
        "Generic USB Speaker : USB Audio\n\nPlayback:\n  Status: Stop\n  Interface 1\n    Channels: 2\n");
  Write("asound/card10/stream0", "WING Rack : USB Audio\n\nCapture:\n  Interface 2\n    Channels: 48\n");
  // The name starts with "card" but no number follows. Its stream0 lists capture channels, so the
  // folder would show up if it were taken for a card.
  Write("asound/cards.bak/stream0", "Capture:\n    Channels: 2\n");

  AlsaSource alsa;
  alsa.procRoot = Path("asound");
  std::vector<std::string> probed;
  alsa.probeChannels = [&](const std::string& pcm) {
    probed.push_back(pcm);
    return 2;
  };
  EXPECT_THAT(alsa.Devices(), ElementsAre(AudioInputDevice{0, "HDA Intel PCH", 2}, AudioInputDevice{1, "WING", 48},
                                          AudioInputDevice{10, "WING Rack", 48}));
  // Cards 1 and 10 have their counts from stream0 and card 2 has no capture PCM, so card 0 alone
  // is asked.
  EXPECT_THAT(probed, ElementsAre("hw:0"));

  // A card the probe can't ask is no input; nothing listed at all is none.
  alsa.probeChannels = [](const std::string&) { return 0; };
  // Card 0 now drops out, which leaves cards 1 and 10.
  EXPECT_EQ(alsa.Devices().size(), 2u);
  alsa.procRoot = Path("nothing");
  EXPECT_TRUE(alsa.Devices().empty());
}

TEST(AlsaCapture, OnTheNullPCM) {
  AlsaSource alsa;
  // The name replaces "hw:5", so the card number given to Open() plays no part.
  alsa.pcmName = [](const AudioInputDevice&) { return std::string("null"); };
  auto cap = alsa.Open({5, "WING", 4});
  ASSERT_TRUE(cap) << cap.error().Message();
  EXPECT_EQ((*cap)->SampleRate(), 48000);
  EXPECT_EQ((*cap)->Channels(), 4);
  // Atomics, since the capture thread writes them while the test's thread reads.
  std::atomic<int> buffers = 0;
  std::atomic<int> channels = 0, frames = 0;
  std::atomic<bool> silent = true;
  ASSERT_FALSE((*cap)->Start([&](const CaptureBuffer& b) {
    channels = b.channels;
    frames = b.frames;
    std::vector<float> ch;
    b.Channel(3, ch);
    for (float v : ch) silent = silent && v == 0;
    ++buffers;
  }));
  ASSERT_TRUE(testkit::Eventually([&] { return buffers >= 3; }));
  // The callback refers to locals declared after cap, which are destroyed before it. Stopping here
  // ends the calls while they still exist and settles the values checked below.
  cap->reset();  // stops and joins the capture thread
  EXPECT_EQ(channels, 4);
  EXPECT_GT(frames, 0);
  // The period is only the nearest to 2048 that the PCM offers, so the bound leaves 1024 frames of
  // room.
  EXPECT_LE(frames, 2048 + 1024);
  EXPECT_TRUE(silent);
}

TEST(AlsaCapture, APCMThatDoesNotOpen) {
  AlsaSource alsa;
  alsa.pcmName = [](const AudioInputDevice&) { return std::string("hw:77"); };
  auto cap = alsa.Open({77, "WING", 48});
  ASSERT_FALSE(cap);
  // The ListenerError must still be found inside the general error, with ALSA's negative status in
  // it.
  const auto* e = base::As<ListenerError>(cap.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind, ListenerError::Kind::kDevice);
  EXPECT_LT(e->status, 0);
  EXPECT_THAT(cap.error().Message(), StartsWith("the device couldn't be chosen (-"));
  EXPECT_LT(TryOpenCapture("hw:77"), 0);
  EXPECT_EQ(TryOpenCapture("null"), 0);

  EXPECT_EQ((ListenerError{ListenerError::Kind::kDevice, -16}).Message(), "the device couldn't be chosen (-16)");
  EXPECT_EQ((ListenerError{ListenerError::Kind::kNoAudioUnit, 0}).Message(), "no audio input unit");
  EXPECT_EQ((ListenerError{ListenerError::Kind::kNoChannels, 0}).Message(), "it has no input channels");
}

TEST(CaptureBuffer, ChannelsAsFloats) {
  // Three frames of two channels: channel 0 is items 0, 2 and 4, channel 1 is items 1, 3 and 5.
  // INT32_MAX is expected as exactly 1, because a float can't hold 31 significant bits.
  const int32_t ints[] = {INT32_MIN, 0, 1 << 30, INT32_MAX, -(1 << 29), 7};
  CaptureBuffer b{CaptureBuffer::Format::kS32, ints, 2, 3};
  std::vector<float> out;
  b.Channel(0, out);
  EXPECT_THAT(out, ElementsAre(-1.0f, 0.5f, -0.25f));
  b.Channel(1, out);
  EXPECT_THAT(out, ElementsAre(0.0f, 1.0f, 7 / 2147483648.0f));
  // One frame of three channels, read into the vector that held three samples before: it must
  // shrink to one.
  const float floats[] = {0.1f, -0.2f, 0.3f};
  CaptureBuffer f{CaptureBuffer::Format::kFloat, floats, 3, 1};
  f.Channel(2, out);
  EXPECT_THAT(out, ElementsAre(0.3f));
}

}  // namespace
}  // namespace tovanel::detector
