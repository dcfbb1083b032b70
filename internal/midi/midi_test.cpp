// The reader over a fake source: events in the order they came until the
// stop, and a source that fails said once per failure and opened again
// after the retry time, never in a loop.

#include "internal/midi/midi.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/base/clock.h"
#include "internal/midi/fake.h"
#include "internal/testkit/waiters.h"

namespace tovanel::midi {
namespace {

using namespace std::chrono_literals;

// Status bytes combine the message's high half with the channel: note on, channel 15, gives 0x90 |
// 0x0F = 0x9F. The last case shows the masks: channel 16 becomes 0, 200 becomes 0x48 and -1
// becomes 0x7F.
TEST(MIDIEvent, BytesAsACableCarriesThem) {
  struct Case {
    Event e;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases{
      {{.Kind = Kind::kNoteOn, .Channel = 15, .Number = 60, .Value = 127}, {0x9F, 0x3C, 0x7F}},
      {{.Kind = Kind::kNoteOn, .Channel = 0, .Number = 60, .Value = 0}, {0x90, 0x3C, 0x00}},
      {{.Kind = Kind::kNoteOff, .Channel = 2, .Number = 1, .Value = 64}, {0x82, 0x01, 0x40}},
      {{.Kind = Kind::kControl, .Channel = 0, .Number = 64, .Value = 127}, {0xB0, 0x40, 0x7F}},
      {{.Kind = Kind::kProgram, .Channel = 9, .Number = 5}, {0xC9, 0x05}},
      // Out of range, a data byte still never reads as a status byte, nor
      // a channel as another message.
      {{.Kind = Kind::kControl, .Channel = 16, .Number = 200, .Value = -1}, {0xB0, 0x48, 0x7F}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.e.Bytes(), c.bytes) << c.e.Number;
}

TEST(MIDIReader, HandsOnEventsInOrderUntilTheStop) {
  auto src = std::make_shared<FakeSource>();
  testkit::Collector<Event> got;
  std::vector<base::Error> failed;
  Reader r{.Source = src, .OnEvent = got.Func(), .Failed = [&](const base::Error& e) { failed.push_back(e); }};
  const std::vector<Event> sent{
      {.Kind = Kind::kNoteOn, .Channel = 15, .Number = 1, .Value = 127, .Port = "pedal:1"},
      {.Kind = Kind::kNoteOn, .Channel = 15, .Number = 1, .Value = 0, .Port = "pedal:1"},
      {.Kind = Kind::kControl, .Channel = 0, .Number = 64, .Value = 127, .Port = "keys:0"},
  };
  for (const Event& e : sent) src->Push(e);
  // Starts as an error so that the check after the join proves Serve returned and overwrote it.
  base::Error served = base::NewError("still serving");
  std::jthread t([&](std::stop_token st) { served = r.Serve(st); });
  // Waits until the callbacks have returned; comparing earlier could find only part of the events.
  ASSERT_TRUE(src->WaitHandled(sent.size()));
  EXPECT_EQ(got.All(), sent);
  t.request_stop();
  t.join();
  EXPECT_FALSE(served) << served.Message();
  // A plain vector filled on the reader's thread, so it is looked at only after the join.
  EXPECT_TRUE(failed.empty());
  EXPECT_EQ(src->Reads(), 1u);
}

TEST(MIDIReader, AFailingSourceIsSaidOnceAndOpenedAgainAfterTheRetry) {
  base::FakeClock clock;
  auto src = std::make_shared<FakeSource>();
  testkit::Collector<std::string> failed;
  testkit::Collector<Event> got;
  Reader r{.Source = src,
           .OnEvent = got.Func(),
           .Failed = [f = failed.Func()](const base::Error& e) { f(e.Message()); },
           .clock = &clock};
  const std::string missing = "opening ALSA's sequencer (/dev/snd/seq): no such file or directory";
  // Each queued failure ends one Read, so these take three reads, and the event after them is
  // reached by the fourth.
  src->Fail(base::NewError(missing));
  src->Fail(base::NewError(missing));
  src->Fail(base::NewError("reading ALSA's sequencer: input/output error"));
  src->Push({.Kind = Kind::kProgram, .Number = 3});
  std::jthread t([&](std::stop_token st) { (void)r.Serve(st); });
  for (size_t reads = 1; reads <= 3; ++reads) {
    // A waiter on the clock means Serve has gone to sleep, so the read count is settled and
    // advancing the clock will reach that sleep.
    ASSERT_TRUE(clock.BlockUntilWaiters(1)) << reads;
    EXPECT_EQ(src->Reads(), reads) << "nothing is tried before the retry time";
    // One millisecond short of the retry time must not wake it; the last millisecond completes the
    // ten seconds.
    clock.Advance(kRetry - 1ms);
    EXPECT_EQ(src->Reads(), reads);
    clock.Advance(1ms);
  }
  ASSERT_TRUE(src->WaitHandled(1));
  EXPECT_EQ(got.All(), (std::vector<Event>{{.Kind = Kind::kProgram, .Number = 3}}));
  // Three failures but two messages: the second equals the one before it.
  EXPECT_EQ(failed.All(), (std::vector<std::string>{missing, "reading ALSA's sequencer: input/output error"}))
      << "the same failure again is not said again";
  // The jthread joins in its destructor, before the reader, the collectors and the clock declared
  // above it are destroyed.
  t.request_stop();
}

TEST(MIDIReader, AStopDuringTheRetryEndsIt) {
  base::FakeClock clock;
  auto src = std::make_shared<FakeSource>();
  src->Fail(base::NewError("no sequencer"));
  Reader r{.Source = src, .clock = &clock};
  base::Error served = base::NewError("still serving");
  std::jthread t([&](std::stop_token st) { served = r.Serve(st); });
  // The stop must come while Serve sleeps; without this wait it could arrive before the first
  // read.
  ASSERT_TRUE(clock.BlockUntilWaiters(1));
  t.request_stop();
  t.join();
  EXPECT_FALSE(served) << "a failing source never stops the engine";
  // Still one: the interrupted sleep leaves the loop instead of reading again.
  EXPECT_EQ(src->Reads(), 1u);
}

}  // namespace
}  // namespace tovanel::midi
