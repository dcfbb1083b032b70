// ALSA's sequencer: its events as this package's, and, where the machine
// has a sequencer (/dev/snd/seq), a program's port there before the read
// and one that appears during it both read, and the second let go of when
// it goes. Without a sequencer the test fails in CI, unless the kernel has
// no sound at all (no /proc/asound), which no set-up can change.

#include "internal/midi/sequencer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "internal/midi/seqevent.h"
#include "internal/testkit/needs.h"
#include "internal/testkit/waiters.h"

namespace tovanel::midi {
namespace {

snd_seq_event_t note(unsigned char type, int channel, int key, int velocity) {
  snd_seq_event_t ev{};
  ev.type = type;
  ev.data.note.channel = static_cast<unsigned char>(channel);
  ev.data.note.note = static_cast<unsigned char>(key);
  ev.data.note.velocity = static_cast<unsigned char>(velocity);
  return ev;
}

snd_seq_event_t control(unsigned char type, int channel, unsigned param, int value) {
  snd_seq_event_t ev{};
  ev.type = type;
  ev.data.control.channel = static_cast<unsigned char>(channel);
  ev.data.control.param = param;
  ev.data.control.value = value;
  return ev;
}

TEST(SequencerEvents, NotesControllersAndProgramsAsTheirBytes) {
  struct Case {
    snd_seq_event_t ev;
    std::vector<uint8_t> bytes;  // empty: not an event of ours
  };
  const std::vector<Case> cases{
      {note(SND_SEQ_EVENT_NOTEON, 15, 1, 127), {0x9F, 0x01, 0x7F}},
      {note(SND_SEQ_EVENT_NOTEON, 0, 60, 0), {0x90, 0x3C, 0x00}},  // a release, as the cable sends it
      {note(SND_SEQ_EVENT_NOTEOFF, 3, 60, 64), {0x83, 0x3C, 0x40}},
      {control(SND_SEQ_EVENT_CONTROLLER, 0, 64, 127), {0xB0, 0x40, 0x7F}},
      {control(SND_SEQ_EVENT_PGMCHANGE, 1, 0, 5), {0xC1, 0x05}},
      {control(SND_SEQ_EVENT_PITCHBEND, 0, 0, 8191), {}},
      {control(SND_SEQ_EVENT_CONTROL14, 0, 7, 16000), {}},
      {note(SND_SEQ_EVENT_CLOCK, 0, 0, 0), {}},
      {note(SND_SEQ_EVENT_PORT_START, 0, 0, 0), {}},
  };
  for (const Case& c : cases) {
    std::optional<Event> e = eventOf(c.ev);
    EXPECT_EQ(e ? e->Bytes() : std::vector<uint8_t>{}, c.bytes) << static_cast<int>(c.ev.type);
  }
}

// Another program on the sequencer with ports others may read.
class Program {
 public:
  explicit Program(const char* name) {
    if (int rc = snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0); rc < 0) {
      error_ = snd_strerror(rc);
      seq_ = nullptr;
      return;
    }
    snd_seq_set_client_name(seq_, name);
  }
  ~Program() {
    if (seq_ != nullptr) snd_seq_close(seq_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  const std::string& Error() const { return error_; }
  int AddPort(const char* name) {
    return snd_seq_create_simple_port(seq_, name, SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                      SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE);
  }
  void RemovePort(int port) { snd_seq_delete_simple_port(seq_, port); }
  // To whoever reads the port.
  int Send(int port, snd_seq_event_t ev) {
    snd_seq_ev_set_source(&ev, port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    return snd_seq_event_output_direct(seq_, &ev);
  }

 private:
  snd_seq_t* seq_ = nullptr;
  std::string error_;
};

TEST(Sequencer, ReadsEveryReadablePortAlsoOneThatAppearsLater) {
  if (!std::filesystem::exists("/dev/snd/seq")) {
    // A kernel built without sound has no sequencer to load, in CI too:
    // nothing the set-up installs would give it one.
    if (!std::filesystem::exists("/proc/asound")) GTEST_SKIP() << "this machine's kernel has no ALSA (no /proc/asound)";
    TOVANEL_NEEDS("no /dev/snd/seq: ALSA's sequencer isn't loaded (scripts/setup.sh runs modprobe snd-seq)");
  }
  Program pedal("tovanel-test-pedal");
  ASSERT_EQ(pedal.Error(), "") << "opening ALSA's sequencer";
  const int early = pedal.AddPort("early");
  ASSERT_GE(early, 0);

  auto seq = std::make_shared<Sequencer>();
  seq->Name = "tovanel-test";
  testkit::Collector<std::pair<std::string, bool>> ports;
  seq->Ports = [f = ports.Func()](const std::string& port, bool reading) { f({port, reading}); };
  testkit::Collector<Event> got;
  base::Error read = base::NewError("still reading");
  std::jthread t([&](std::stop_token st) { read = seq->Read(st, got.Func()); });
  const auto saw = [&](const std::string& port, bool reading) {
    return ports.WaitFor([&](const auto& p) { return p == std::pair{port, reading}; }).has_value();
  };
  if (!saw("tovanel-test-pedal:early", true)) {
    t.request_stop();
    t.join();
    FAIL() << "the port that was there isn't read: " << read.Message();
  }

  const int late = pedal.AddPort("late");
  ASSERT_GE(late, 0);
  ASSERT_TRUE(saw("tovanel-test-pedal:late", true)) << "the port that appeared";
  ASSERT_GE(pedal.Send(early, note(SND_SEQ_EVENT_NOTEON, 15, 1, 127)), 0);
  ASSERT_GE(pedal.Send(late, control(SND_SEQ_EVENT_CONTROLLER, 0, 64, 127)), 0);
  ASSERT_TRUE(got.WaitCount(2));
  EXPECT_EQ(got.All(),
            (std::vector<Event>{
                {.Kind = Kind::kNoteOn, .Channel = 15, .Number = 1, .Value = 127, .Port = "tovanel-test-pedal:early"},
                {.Kind = Kind::kControl, .Channel = 0, .Number = 64, .Value = 127, .Port = "tovanel-test-pedal:late"},
            }));

  pedal.RemovePort(late);
  EXPECT_TRUE(saw("tovanel-test-pedal:late", false));
  t.request_stop();
  t.join();
  EXPECT_FALSE(read) << read.Message();
}

}  // namespace
}  // namespace tovanel::midi
