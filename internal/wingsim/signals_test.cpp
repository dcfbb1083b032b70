// Simulated signals, sidechain keys and the meter packets made from them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/base/clock.h"
#include "internal/base/text.h"
#include "internal/meters/wire.h"
#include "internal/wingsim/trees_test.h"

namespace tovanel::wingsim {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------- a tree of strips

void add(Snapshot& s, const std::string& path, Reply r) { AddLeaf(s, path, std::move(r)); }

// A numeric reply carries three values: the number as text, a middle value fixed at 0.0 here, and
// the number itself.
Reply n(double v) { return Reply{"sff", {base::FormatFloat(v), 0.0, v}}; }
Reply t(std::string v) { return Reply{"s", {std::move(v)}}; }

// A console's inputs and strips, declared for one test.
struct Patch {
  // The methods return the patch so that calls can be chained. A later call for the same path
  // wins, which is how tests override the defaults that Input and StripOn write. Levels takes a
  // copy, so one patch can build several trees.
  Snapshot s;
  // An input socket.
  Patch& Input(const std::string& group, int number, const std::string& name = "", bool stereo = false) {
    // The mute leaf is what makes the input exist for Source. The gain is written too, so that it
    // is learned as 0 when the signals are built.
    std::string io = fmt::format("/io/in/{}/{}", group, number);
    add(s, io + "/mute", n(0));
    add(s, io + "/name", t(name));
    add(s, io + "/mode", t(stereo ? "ST" : "M"));
    add(s, io + "/g", n(0));
    return *this;
  }
  // A strip connected to an input, fader at 0 dB, not muted, no trim.
  Patch& StripOn(const std::string& path, const std::string& group, int number, const std::string& name = "") {
    // Without the grp leaf the strip would count as missing from the tree. The strip's own name
    // stays empty by default, which lets the input's name decide the kind of signal.
    add(s, path + "/in/conn/grp", t(group));
    add(s, path + "/in/conn/in", n(number));
    add(s, path + "/in/set/trim", n(0));
    add(s, path + "/name", t(name));
    add(s, path + "/fdr", n(0));
    add(s, path + "/mute", n(0));
    return *this;
  }
  Patch& Set(const std::string& path, Reply r) {
    add(s, path, std::move(r));
    return *this;
  }
  Patch& Oscillator(int number, const std::string& mode, double f, double lvl) {
    // No name or gain is needed: Source returns an oscillator's level before it reads either.
    // Without a mode leaf the source is mono.
    std::string io = fmt::format("/io/in/OSC/{}", number);
    add(s, io + "/mute", n(0));
    add(s, io + "/osc/mode", t(mode));
    add(s, io + "/osc/f", n(f));
    add(s, io + "/osc/lvl", n(lvl));
    return *this;
  }
  Patch& Main(int m, double fader) {
    // No EQ leaves are written, so a room microphone hears this main without colouring.
    std::string mp = fmt::format("/main/{}", m);
    add(s, mp + "/fdr", n(fader));
    add(s, mp + "/mute", n(0));
    return *this;
  }
  Patch& Send(const std::string& strip, int m, double lvl) {
    // The send is switched on here; a test that wants it off sets the leaf again afterwards.
    add(s, fmt::format("{}/main/{}/on", strip, m), n(1));
    add(s, fmt::format("{}/main/{}/lvl", strip, m), n(lvl));
    return *this;
  }
};

// Away from zero, so a mix-up between clock time and simulated time would show. A frame asked for
// at kT0 is computed for t = 0.
const base::MonoTime kT0{std::chrono::seconds(1000)};

// A tree and its signals, as the native server keeps them: simulated time
// starts at kT0.
struct Levels {
  explicit Levels(Snapshot s) : tree(std::move(s)), signals(tree, kT0) {}
  // Returns a copy: Signals overwrites its current frame, and the tests compare an earlier frame
  // with a later one.
  Frame At(base::MonoTime t) { return signals.At(tree, t); }
  SourceLevel Source(const std::string& group, int number, const std::string& name, double t) {
    // No mains are passed, so a room microphone gives its ambience alone.
    return signals.Source(tree, group, number, name, t, nullptr);
  }
  // Writes a leaf as a client does.
  void Set(const std::string& path, double v) {
    // The leaf's record and old value decide how the number is stored. A failed assertion here
    // leaves only this method; the calling test carries on.
    auto next = ValueOf(tree.Record(path), *tree.Value(path), v);
    ASSERT_TRUE(next) << next.error().Message();
    tree.Store(path, std::move(*next));
  }

  // tree must be declared before signals: members are built in this order, and the constructor of
  // signals reads the tree.
  Tree tree;
  Signals signals;
};

// ---------------------------------------------------------------- sources

TEST(Signals, Sources) {
  // Each input stands for one branch of Source. A.4 has a name but no mute leaf and A.5 has no
  // leaves at all, so both must count as missing.
  Patch tr;
  tr.Input("A", 1, "Vocal").Input("A", 2).Input("A", 3, "Muted").Input("A", 6, "Keys", true);
  tr.Set("/io/in/A/3/mute", n(1));
  tr.Set("/io/in/A/4/name", t("no mute leaf"));
  tr.Oscillator(1, "SINE", 1000, -20).Oscillator(2, "WHITE", 0, -30).Oscillator(3, "PINK", 0, -30);
  // Input 1 belongs to slot 1, which is stopped, and input 33 to slot 2, which plays.
  tr.Input("CRD", 1, "Card").Input("CRD", 33, "Card");
  tr.Set("/cards/wlive/1/$stat/state", t("STOP")).Set("/cards/wlive/2/$stat/state", t("PLAY"));
  Levels levels(tr.s);

  auto src = [&](const std::string& g, int num, const std::string& name = "") {
    return levels.Source(g, num, name, 3.0);
  };
  auto named = src("A", 1);
  EXPECT_EQ(named.Tone.Kind, "pink");
  EXPECT_LE(named.Level, 0);
  // The lowest middle level and the full swing give -26 dB; the 6 dB left for noise are 7.5
  // standard deviations of 0.8 dB.
  EXPECT_GT(named.Level, -32) << "around -23..-17, 3 dB of swing, a little noise";
  EXPECT_FALSE(named.Stereo);
  auto unnamed = src("A", 2);
  EXPECT_EQ(unnamed.Tone.Kind, "white");
  // The noise has a standard deviation of 0.8 dB, so 4 dB are five of them.
  EXPECT_NEAR(unnamed.Level, -85, 4);
  EXPECT_EQ(src("A", 2, "Guitar").Tone.Kind, "pink") << "the strip's name counts first";
  // One case for each way to be silent: muted, no mute leaf, no input, group OFF, no group, and a
  // stopped card.
  for (auto s : {src("A", 3), src("A", 4), src("A", 5), src("OFF", 1), src("", 1), src("CRD", 1)}) {
    EXPECT_EQ(s.Level, kSilence);
    EXPECT_EQ(s.Tone.Kind, "silent");
  }
  EXPECT_EQ(src("CRD", 33).Tone.Kind, "pink") << "input 33 reads slot 2";
  EXPECT_TRUE(src("A", 6).Stereo);

  auto osc = src("OSC", 1);
  // Compared exactly, because an oscillator's level is the leaf's value untouched.
  EXPECT_EQ(osc.Level, -20) << "exactly: no noise, no gain";
  EXPECT_EQ(osc.Tone.Kind, "sine");
  EXPECT_EQ(osc.Tone.F0, 1000);
  EXPECT_EQ(src("OSC", 1).Level, -20);
  EXPECT_EQ(src("OSC", 2).Tone.Kind, "white");
  EXPECT_EQ(src("OSC", 3).Tone.Kind, "pink");

  auto room = src("A", 1, "Room L");
  EXPECT_EQ(room.Tone.Kind, "room");
  EXPECT_TRUE(room.Room);
  EXPECT_NEAR(room.Level, -62, 3);
  // Without mains the microphone hears no PA, and the silent value tells KeyLevel to use the
  // ambience alone.
  EXPECT_EQ(room.Tone.PA, kSilence);
}

TEST(Signals, NameClasses) {
  Patch tr;
  tr.Input("A", 1);
  Levels levels(tr.s);
  // A moment when input A.1, if wireless, is in a dropout.
  const uint32_t h = Fnv1a("A.1");
  const double period = 30 + h % 20;
  // Picks the time at which the cycle has just begun again, 0.01 s in, where even the shortest gap
  // of 0.4 s applies. With an offset of 50 and a period of 40, 50 mod 40 is 10, so the time is
  // 30.01 and 80.01 mod 40 is 0.01.
  const double dropout = period - std::fmod(static_cast<double>(h % 97), period) + 0.01;
  struct Case {
    std::string name;
    std::string kind;  // at the dropout moment
  };
  // At this moment a wireless name is silent and any other name is not, so the kind alone shows
  // which pattern matched. "Slave", "Wlan", "Hhh" and "Sparta" contain a pattern's letters, but
  // not at the word boundaries it asks for.
  const std::vector<Case> cases = {
      {"Lav 3", "silent"},     {"WL 2", "silent"},     {"Handheld", "silent"}, {"HH 1", "silent"},
      {"Headset", "silent"},   {"lapel", "silent"},    {"Wireless Vox", "silent"}, {"Wlan", "pink"},
      {"Hhh", "pink"},         {"Slave", "pink"},      {"Room L", "room"},     {"Bathroom Amb", "room"},
      {"RTA mic", "room"},     {"Sparta", "pink"},     {"Measure 2", "room"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(levels.Source("A", 1, c.name, dropout).Tone.Kind, c.kind) << c.name;
  }
  // The cycle is then 1.21 s old, past the longest gap of 1.1 s.
  EXPECT_EQ(levels.Source("A", 1, "Lav 3", dropout + 1.2).Tone.Kind, "pink")
      << "a dropout lasts at most 1.1 s";
}

TEST(Signals, GainMovesTheLevel) {
  Patch tr;
  tr.Input("A", 1, "Vocal").Input("A", 2, "Room");
  Levels still(tr.s);
  // The gains must be raised after construction: a gain already in the snapshot would be learned
  // as the starting value and move nothing.
  Levels raised(tr.s);
  raised.Set("/io/in/A/1/g", 6.0);
  raised.Set("/io/in/A/2/g", 6.0);
  for (double at : {0.5, 4.0, 9.0}) {
    // Both objects get the same calls in the same order, so their generators stay in step and the
    // noise cancels out in the comparison. An extra call on one side would break this. The empty
    // name makes the input's own name count.
    auto a = still.Source("A", 1, "", at);
    auto b = raised.Source("A", 1, "", at);
    // The cap at 0 dB applies after the gain. If a is -4, b is 0 and not 2.
    EXPECT_NEAR(b.Level, std::min(0.0, a.Level + 6), 1e-9) << "the same noise draws";
    auto ra = still.Source("A", 2, "", at);
    auto rb = raised.Source("A", 2, "", at);
    // The ambience has no cap, so the full 6 dB must show.
    EXPECT_NEAR(rb.Tone.Ambience - ra.Tone.Ambience, 6, 1e-9);
  }
}

// ---------------------------------------------------------------- frames

TEST(Signals, Strips) {
  // Each strip isolates one rule: 1 the trim, 2 no source, 3 the mute, 4 a fader at silence, 5 a
  // stereo source, and 6 the alternative source.
  Patch tr;
  tr.Input("A", 1, "Vocal").Input("A", 2, "Keys", true);
  tr.StripOn("/ch/1", "A", 1).Set("/ch/1/in/set/trim", n(2));
  tr.StripOn("/ch/2", "OFF", 1);
  tr.StripOn("/ch/3", "A", 1).Set("/ch/3/mute", n(1));
  tr.StripOn("/ch/4", "A", 1).Set("/ch/4/fdr", n(-144));
  tr.StripOn("/ch/5", "A", 2).Set("/ch/5/fdr", n(-10));
  // The main connection is OFF, so any level on channel 6 can only come from the alternative one.
  tr.StripOn("/ch/6", "OFF", 0).Set("/ch/6/in/set/altsrc", n(1)).Set("/ch/6/in/conn/altgrp", t("OSC"));
  tr.Set("/ch/6/in/conn/altin", n(1)).Oscillator(1, "SINE", 1000, -20).Set("/ch/6/in/set/trim", n(-3));
  tr.StripOn("/aux/1", "OSC", 1);
  Levels levels(tr.s);
  Frame f = levels.At(kT0);

  const Strip& c1 = f.Ch[0];
  EXPECT_TRUE(c1.Known);
  EXPECT_EQ(c1.Tone.Kind, "pink");
  // A mono source puts the same level on both sides.
  EXPECT_EQ(c1.InL, c1.InR);
  EXPECT_EQ(c1.OutL, c1.InL) << "fader at 0 dB";
  // The source is capped at 0 dB before the trim of 2 dB is added.
  EXPECT_LE(c1.InL, 2) << "the source stays at 0 dB or below, the trim adds";

  EXPECT_TRUE(f.Ch[1].Known) << "connected to OFF";
  EXPECT_EQ(f.Ch[1].InL, kSilence);
  EXPECT_EQ(f.Ch[1].OutL, kSilence);
  EXPECT_EQ(f.Ch[1].DynKey, kSilence);
  // The mute and the fader act on the output only, so the input meter still moves.
  EXPECT_GT(f.Ch[2].InL, kSilence) << "muted: the input shows";
  EXPECT_EQ(f.Ch[2].OutL, kSilence);
  EXPECT_EQ(f.Ch[2].OutR, kSilence);
  EXPECT_GT(f.Ch[3].InL, kSilence);
  EXPECT_EQ(f.Ch[3].OutL, kSilence) << "fader at -oo";

  double diff = f.Ch[4].InR - f.Ch[4].InL;
  // The offset is -0.6 dB with a swing of 0.4 either way; the small margin allows for rounding.
  EXPECT_GE(diff, -1.0 - 1e-9);
  EXPECT_LE(diff, -0.2 + 1e-9) << "stereo: the right side a little lower";
  EXPECT_NEAR(f.Ch[4].OutL, f.Ch[4].InL - 10, 1e-9);

  // -20 dB from the oscillator and -3 dB of trim, exact because the oscillator has no noise.
  EXPECT_EQ(f.Ch[5].InL, -23) << "the alternative source, the oscillator, with the trim";
  EXPECT_EQ(f.Aux[0].InL, -20);
  // Index 32 is channel 33. Strips without leaves keep their place in the frame and stay silent.
  EXPECT_FALSE(f.Ch[32].Known) << "channel 33 is not in this tree";
  EXPECT_EQ(f.Ch[32].InL, kSilence);
  EXPECT_FALSE(f.Aux[1].Known);
}

TEST(Signals, FramesAreReusedAndRepeatable) {
  Patch tr;
  tr.Input("A", 1, "Vocal").StripOn("/ch/1", "A", 1);
  Levels a(tr.s);
  // A second object with its own generator, asked only after the first has drawn several values:
  // the two must not share any state.
  Levels b(tr.s);
  Frame f1 = a.At(kT0);
  // 24 ms is just under the 25 ms for which a frame is reused.
  Frame f2 = a.At(kT0 + 24ms);
  EXPECT_EQ(f1.Ch[0].InL, f2.Ch[0].InL) << "within 25 ms: the same frame";
  // Measured from the frame at kT0, since the reused one did not move the last frame's time.
  Frame f3 = a.At(kT0 + 50ms);
  EXPECT_NE(f1.Ch[0].InL, f3.Ch[0].InL) << "a new frame, new noise";
  EXPECT_EQ(b.At(kT0).Ch[0].InL, f1.Ch[0].InL) << "the same noise on every run";
  // b never made the call at 24 ms, yet matches: a reused frame draws no noise, so both generators
  // are at the same point.
  EXPECT_EQ(b.At(kT0 + 50ms).Ch[0].InL, f3.Ch[0].InL);
}

TEST(Signals, SimulatedTimeStartsWhenTheSimulatorIsBuilt) {
  Patch tr;
  tr.Input("A", 1, "Wireless 1").StripOn("/ch/1", "A", 1);
  Levels probe(tr.s);
  // The search below looks for the first gap, so time 0 must lie outside one.
  ASSERT_GT(probe.Source("A", 1, "Wireless 1", 0).Level, kSilence);
  // The first drop-out of the wireless microphone, in simulated seconds.
  int drop = 0;
  // Steps of 0.1 s cannot skip a gap of at least 0.4 s, and nearly 60 s cover the longest cycle of
  // 49 s, so a gap is found.
  for (int tenths = 1; tenths < 600 && drop == 0; ++tenths) {
    if (probe.Source("A", 1, "Wireless 1", tenths / 10.0).Level <= kSilence) drop = tenths;
  }
  ASSERT_GT(drop, 0);

  // Nothing asks for meters until then: the first frame still falls in the
  // drop-out.
  base::FakeClock clock;
  // Simulated time starts here, at the fake clock's present time. The clock is declared first, so
  // it outlives the simulator that holds its address.
  auto sim = New(tr.s, &clock);
  clock.Advance(std::chrono::milliseconds(drop * 100));
  // This is the first request for meters. If time started with it, the frame would be computed for
  // t = 0, where the microphone is heard.
  EXPECT_EQ(sim->Native().Meters(clock.Mono()).Ch[0].InL, kSilence);
  // Two seconds are longer than any gap and far shorter than the 30 s or more between the starts
  // of two gaps.
  clock.Advance(std::chrono::seconds(2));
  EXPECT_GT(sim->Native().Meters(clock.Mono()).Ch[0].InL, kSilence) << "the drop-out lasts at most 1.1 s";
}

TEST(Signals, Mains) {
  Patch tr;
  tr.Oscillator(1, "SINE", 1000, -20).StripOn("/ch/1", "OSC", 1).Send("/ch/1", 1, -5).Main(1, 0).Main(2, 0);
  // Channel 2 would feed main 2 at -20 dB; the second write turns that send off.
  tr.StripOn("/ch/2", "OSC", 1).Send("/ch/2", 2, 0).Set("/ch/2/main/2/on", n(0));
  Levels levels(tr.s);
  Frame f = levels.At(kT0);
  // -20 dB from the oscillator and -5 dB of send; main 1's fader at 0 dB passes it on unchanged.
  EXPECT_DOUBLE_EQ(f.Main[0].InL, -25);
  EXPECT_DOUBLE_EQ(f.Main[0].OutL, -25);
  EXPECT_DOUBLE_EQ(f.Main[0].GateKey, -25);
  EXPECT_DOUBLE_EQ(f.Main[0].DynKey, -25);
  EXPECT_EQ(f.Main[0].DynGR, 0);
  EXPECT_TRUE(f.Main[1].Known);
  EXPECT_EQ(f.Main[1].InL, kSilence) << "its only send is off";
  // Main 3 has no leaves in this tree, and MainAt still returns it with silent levels.
  EXPECT_EQ(f.Main[2].InL, kSilence) << "nobody sends to it";
  EXPECT_EQ(f.Main[2].OutL, kSilence);

  // Two equal sends add 3 dB.
  Patch two;
  two.Oscillator(1, "SINE", 1000, -20).StripOn("/ch/1", "OSC", 1).StripOn("/ch/2", "OSC", 1).Main(1, -6);
  two.Send("/ch/1", 1, 0).Send("/ch/2", 1, 0);
  Levels levels2(two.s);
  Frame g = levels2.At(kT0);
  // Equal powers double: -20 and -20 make -16.99 dB, and the fader at -6 takes that to -22.99.
  EXPECT_NEAR(g.Main[0].InL, -20 + 3.0103, 1e-3);
  EXPECT_NEAR(g.Main[0].OutL, -26 + 3.0103, 1e-3);
}

TEST(Signals, RoomMicrophonesHearThePA) {
  Patch tr;
  tr.Oscillator(1, "SINE", 1000, -10).StripOn("/ch/1", "OSC", 1).Send("/ch/1", 1, 0).Main(1, 0);
  // The input has no name, so the strip's name alone makes this a room microphone. It also sends
  // to main 1 at 0 dB, which must have no effect.
  tr.Input("A", 5, "").StripOn("/ch/2", "A", 5, "Room L").Send("/ch/2", 1, 0);
  Levels levels(tr.s);
  Frame f = levels.At(kT0);
  // If the microphone's -62 dB of ambience were added, the sum would lie slightly above -10 and
  // this comparison would fail.
  EXPECT_DOUBLE_EQ(f.Main[0].OutL, -10) << "the room microphone does not feed the main";
  EXPECT_TRUE(f.Ch[1].Room);
  // The ambience some 60 dB lower adds next to nothing; the tolerance is for the noise, here 0.3
  // of the usual draw.
  EXPECT_NEAR(f.Ch[1].InL, 0, 1.5) << "the PA at -10 dB plus 10";
  EXPECT_NEAR(f.Ch[1].Tone.Ambience, -62, 3);

  Patch quiet = tr;
  // A muted main has a silent output, which leaves the microphone with its ambience only.
  quiet.Set("/main/1/mute", n(1));
  Levels levels2(quiet.s);
  EXPECT_NEAR(levels2.At(kT0).Ch[1].InL, -62, 3) << "main 1 silent: only the room";
}

TEST(Signals, MainEQ) {
  Patch tr;
  tr.Set("/main/1/eq/on", n(1)).Set("/main/1/eq/1g", n(3)).Set("/main/1/eq/1f", n(100)).Set("/main/1/eq/1q", n(2));
  // Band 2 has a gain of 0 and bands 3 to 5 have no leaves, so four of the six drop out. Band 6
  // then comes second in the result: positions do not tell band numbers.
  tr.Set("/main/1/eq/2g", n(0)).Set("/main/1/eq/6g", n(-4)).Set("/main/1/eq/6f", n(8000));
  // Band 1 has a gain here, so only the EQ switch can make the list empty.
  tr.Set("/main/2/eq/on", n(0)).Set("/main/2/eq/1g", n(3));
  Tree tree(tr.s);
  auto bands = MainEQ(tree, 1);
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].Gain, 3);
  EXPECT_EQ(bands[0].Freq, 100);
  EXPECT_EQ(bands[0].Q, 2);
  EXPECT_EQ(bands[1].Gain, -4);
  EXPECT_TRUE(MainEQ(tree, 2).empty()) << "EQ off";
}

// ---------------------------------------------------------------- keys

TEST(Sidechain, KeyLevels) {
  // A tolerance of 0 marks the cases where the level must come through, or stop at a limit,
  // without any rounding.
  struct Case {
    std::string name;
    double level;
    Spectrum p;
    SCFilter c;
    double want;
    double tol;
  };
  const Spectrum pink{"pink"}, white{"white"}, silent{"silent"};
  const Spectrum sine{"sine", 1000};
  const Spectrum room{"room", 0, 0, -62, {}};
  // Worked through for the sine an octave off: 1000/2000 - 2000/1000 = -1.5, squared 2.25, so the
  // gain is 1/3.25, or -5.12 dB. Sine gains stop at 90 dB of loss and the result at -120 dB. White
  // and pink shares stop at 60 dB of loss, which gives the -80 dB rows. A q of 1.41 is about one
  // octave of pink noise's ten, so 10 dB are lost.
  const std::vector<Case> cases = {
      {"filter off", -20, pink, {"OFF", 1000, 1}, -20, 0},
      {"no filter type", -20, pink, {"", 1000, 1}, -20, 0},
      {"no frequency", -20, pink, {"BP", 0, 1}, -20, 0},
      {"silent source", -20, silent, {"BP", 1000, 1}, kSilence, 0},
      {"silent level", kSilence, pink, {"OFF", 0, 0}, kSilence, 0},
      {"sine in the band", -10, sine, {"BP", 1000, 1}, -10, 1e-9},
      {"sine an octave off", -10, sine, {"BP", 2000, 1}, -15.12, 0.01},
      {"sine far out of band loses at most 90 dB", -10, sine, {"BP", 0.1, 10}, -100, 1e-9},
      {"never below -120", -40, sine, {"BP", 0.1, 10}, -120, 0},
      {"sine notched", -10, sine, {"NOTCH", 1000, 1}, -100, 1e-9},
      {"sine under a low-pass", -10, sine, {"LP12", 1000, 1}, -10 - 3.0103, 1e-3},
      {"sine under a high-pass", -10, sine, {"HP12", 1000, 1}, -10 - 3.0103, 1e-3},
      {"sine, another type", -10, sine, {"LP6", 1000, 1}, -10, 0},
      {"white, low-pass at 2 kHz", -20, white, {"LP12", 2000, 1}, -30, 1e-9},
      {"white, high-pass at 20 kHz", -20, white, {"HP12", 20000, 1}, -80, 1e-9},
      {"white, high-pass above", -20, white, {"HP12", 30000, 1}, -80, 1e-9},
      {"white, band-pass", -20, white, {"BP", 2000, 1}, -30, 1e-9},
      {"pink, an octave band", -20, pink, {"BP", 1000, 1.41}, -30, 0.02},
      {"pink, low-pass at 20 Hz", -20, pink, {"LP12", 20, 1}, -80, 1e-9},
      {"pink, low-pass below 20 Hz", -20, pink, {"LP12", 10, 1}, -80, 1e-9},
      {"pink, high-pass at 20 Hz", -20, pink, {"HP12", 20, 1}, -20 + 10 * std::log10(std::log2(1000.0) / 10), 1e-9},
      {"pink, q below 0.1 counts as 0.1 (6.7 octaves)", -20, pink, {"BP", 1000, 0.01},
       -20 + 10 * std::log10(2 * std::asinh(5.0) / std::log(2.0) / 10), 1e-9},
      {"pink, notch", -20, pink, {"NOTCH", 1000, 1.41}, -20 + 10 * std::log10(0.9), 0.01},
      {"room, only band-pass acts", -20, room, {"LP12", 1000, 1}, -20, 0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(KeyLevel(c.level, c.p, c.c), c.want, c.tol) << c.name;
  }

  // A room microphone keyed at 125 Hz while main 1 puts out -10 dB, EQ off:
  // the PA about 0 dB at the microphone plus 5 dB of room.
  Spectrum heard{"room", 0, 0, -62, {}};
  // About 1.39 octaves for a q of 1, the same formula as in KeyLevel.
  double bw = 2 * std::asinh(1 / 2.0) / std::log(2.0);
  // The level of -1 only has to be above silence: for a band-pass on a room source the result is
  // built from the PA and the ambience, not from the level.
  EXPECT_NEAR(KeyLevel(-1, heard, {"BP", 125, 1}), PowerSum(5, -62) + 10 * std::log10(bw / 10), 1e-6);
  // At its own centre a band adds its full gain, so 5 dB of room and 6 dB of EQ make 11. The band
  // at 0 Hz would mean a division by zero and is skipped.
  heard.EQ = {{6, 125, 1}, {-3, 0, 1}};
  EXPECT_NEAR(KeyLevel(-1, heard, {"BP", 125, 1}), PowerSum(11, -62) + 10 * std::log10(bw / 10), 1e-6)
      << "the main EQ colours it; a band without frequency is left out";
  // With no PA neither the room curve nor the EQ counts, though the bands are still set.
  heard.PA = kSilence;
  EXPECT_NEAR(KeyLevel(-1, heard, {"BP", 125, 1}), -62 + 10 * std::log10(bw / 10), 1e-6);
}

TEST(Sidechain, RoomCurve) {
  // Three parts of the curve are checked where the others have faded out: the 5 dB hump at 125 Hz,
  // the 3 dB dip at 2500 Hz and, above 8000 Hz, a fall of 3 dB per octave.
  EXPECT_NEAR(RoomCurve(125), 5.0, 0.01);
  EXPECT_NEAR(RoomCurve(2500), -3.0, 0.01);
  EXPECT_NEAR(RoomCurve(1000), 0, 0.2);
  EXPECT_NEAR(RoomCurve(8000), 0, 0.2);
  EXPECT_NEAR(RoomCurve(16000), -3.0, 0.01);
}

TEST(Sidechain, PowerSum) {
  EXPECT_EQ(PowerSum(kSilence, -10), -10);
  EXPECT_EQ(PowerSum(-10, kSilence), -10);
  // Anything below -144 counts as silence too, so the other level comes back exactly.
  EXPECT_EQ(PowerSum(-200, -10), -10);
  EXPECT_NEAR(PowerSum(-10, -10), -6.9897, 1e-4);
}

TEST(Sidechain, Dynamics) {
  struct Case {
    double key;
    bool on;
    double gr;
  };
  // The reduction is a quarter of what the key has above -30 dB: -20 gives 10 * 0.25 = 2.5. At -6
  // it reaches 6 exactly, and at 0 the 7.5 is cut to 6.
  for (const auto& c : std::vector<Case>{{-20, true, 2.5}, {-30, true, 0}, {-40, true, 0}, {-6, true, 6},
                                         {0, true, 6}, {-20, false, 0}}) {
    Frame f;
    // The filters have no type and the sources are 0, so both keys equal the strip's own left
    // input.
    Strip s;
    s.Known = true;
    s.InL = c.key;
    s.Tone.Kind = "pink";
    s.DynOn = c.on;
    ApplyKeys(s, f);
    EXPECT_EQ(s.DynKey, c.key);
    EXPECT_EQ(s.GateKey, c.key);
    EXPECT_DOUBLE_EQ(s.DynGR, c.gr) << c.key << (c.on ? " on" : " off");
    EXPECT_EQ(s.GateGR, 0);
  }
  Strip unknown;
  // The input has a level, so only the missing Known flag can keep the key silent.
  unknown.InL = -10;
  ApplyKeys(unknown, Frame{});
  EXPECT_EQ(unknown.DynKey, kSilence) << "a strip the tree lacks is left alone";
}

TEST(Sidechain, SourcesOfTheKeys) {
  Patch tr;
  tr.Oscillator(1, "SINE", 1000, -20).Oscillator(2, "SINE", 1000, -40);
  // Channels 1 to 4 carry -20 dB and channel 5 carries -40, so a key's level shows which channel
  // it came from.
  for (int i = 1; i <= 5; ++i) tr.StripOn(fmt::format("/ch/{}", i), "OSC", i == 5 ? 2 : 1);
  // "CH.41" is read as 41 and rejected later, in ApplyKeys, because it lies outside 1 to 40.
  tr.Set("/ch/1/gatesc/src", t("CH.5")).Set("/ch/1/dynsc/src", t("CH.41"));
  // Neither text gives a channel: "CH.x" has no number and "AUX.5" lacks the CH. prefix. Both fall
  // back to the strip itself.
  tr.Set("/ch/2/gatesc/src", t("CH.x")).Set("/ch/2/dynsc/src", t("AUX.5"));
  tr.Set("/ch/3/dynsc/src", t("CH.5")).Set("/ch/3/dynsc/type", t("BP")).Set("/ch/3/dynsc/f", n(2000));
  tr.Set("/ch/3/dynsc/q", n(1)).Set("/ch/3/dyn/on", n(1));
  tr.Set("/ch/4/dyn/on", n(1));
  Levels levels(tr.s);
  Frame f = levels.At(kT0);
  EXPECT_EQ(f.Ch[0].GateKey, -40) << "keyed by channel 5";
  EXPECT_EQ(f.Ch[0].DynKey, -20) << "CH.41 keys from the strip itself";
  EXPECT_EQ(f.Ch[1].GateKey, -20);
  EXPECT_EQ(f.Ch[1].DynKey, -20);
  // -40 dB less the 5.12 dB that a band-pass with a q of 1 takes from a sine one octave below it.
  EXPECT_NEAR(f.Ch[2].DynKey, -45.12, 0.01) << "channel 5's sine through the band-pass an octave up";
  // The dynamics are on, but the key is below -30 dB.
  EXPECT_EQ(f.Ch[2].DynGR, 0);
  // Channel 4 has no dynsc leaves, so it keys from its own input without a filter.
  EXPECT_DOUBLE_EQ(f.Ch[3].DynGR, 2.5) << "key -20 dB, dynamics on";
  for (const auto& s : f.Ch) EXPECT_EQ(s.GateGR, 0);
}

// ---------------------------------------------------------------- meter packets

TEST(MeterPackets, Words) {
  struct Case {
    double db;
    uint16_t level;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Levels go out as signed 16-bit numbers at 256 per dB: -10 is -2560, or 0xF600. Between -144
  // and -127.99 the value is held at -32765, or 0x8003, which keeps 0x8000 for silence and NaN.
  // The two cases of half a step show that rounding goes away from zero on both sides.
  for (const auto& c : std::vector<Case>{{0, 0x0000},
                                         {-10, 0xF600},
                                         {-144, 0x8000},
                                         {-200, 0x8000},
                                         {nan, 0x8000},
                                         {-140, 0x8003},
                                         {130, 0x7FFD},
                                         {0.5 / 256, 0x0001},
                                         {-0.5 / 256, 0xFFFF},
                                         {-25.5, 0xE680}}) {
    EXPECT_EQ(LevelWord(c.db), c.level) << c.db;
  }
  // The gain reductions go out on the scale the engine's meter reader reads.
  EXPECT_EQ(ReductionWord(6), 0x0600);
  EXPECT_EQ(ReductionWord(2.5), 0x0280);
  EXPECT_EQ(ReductionWord(0), 0);
  EXPECT_EQ(ReductionWord(-1), 0);
  // Read back with the engine's own decoder, so a change of scale on one side only would fail
  // here.
  EXPECT_EQ(meters::WordDB(ReductionWord(6)), 6);
  EXPECT_EQ(meters::WordDB(LevelWord(-10)), -10);
  EXPECT_EQ(meters::WordDB(LevelWord(-144)), -144);
}

// Takes plain ints so that the tables below can write section and index without a cast for each
// byte.
std::vector<MeterItem> items(std::initializer_list<std::pair<int, int>> l) {
  std::vector<MeterItem> v;
  for (auto [s, i] : l) v.push_back(MeterItem{static_cast<uint8_t>(s), static_cast<uint8_t>(i)});
  return v;
}

// The word 0x8000, high byte first, is the one LevelWord gives for silence.
std::vector<uint8_t> fillers(int words) {
  std::vector<uint8_t> v;
  for (int i = 0; i < words; ++i) v.insert(v.end(), {0x80, 0x00});
  return v;
}

TEST(MeterPackets, Layout) {
  Frame f;
  // The fields hold values that give different words, apart from the zero ones, so two of them in
  // the wrong order would show.
  Strip& s = f.Ch[0];
  s.Known = true;
  s.InL = 0;
  s.InR = -10;
  s.OutL = -144;
  s.OutR = -140;
  s.GateKey = 1;
  s.DynKey = -1;
  s.DynGR = 6;
  f.Main[3].Known = true;
  f.Aux[7].Known = false;

  const auto id = Be32(0x01020304);
  // Eight words in order: input left and right, output left and right, gate key, gate reduction,
  // dynamics key, dynamics reduction.
  const auto short_words = BytesOf({0, 0, 0xF6, 0, 0x80, 0, 0x80, 0x03, 0x01, 0, 0, 0, 0xFF, 0, 0x06, 0});
  const auto long_words =
      BytesOf({0, 0, 0xF6, 0, 0x80, 0, 0x80, 0x03, 0x01, 0, 0, 0, 0, 0, 0xFF, 0, 0x06, 0, 0, 1, 0, 0});
  struct Case {
    std::string name;
    std::vector<MeterItem> items;
    std::vector<uint8_t> want;  // after the id
  };
  // A known section with an index out of range, or a strip the tree lacks, still takes its full
  // number of words, so the items after it keep their offsets. The sections 0xA7 and 0xA8 add
  // nothing at all.
  const std::vector<Case> cases = {
      {"no items", {}, {}},
      {"short form", items({{0xA0, 0}}), short_words},
      {"long form", items({{0xAB, 0}}), long_words},
      {"an index past the channels", items({{0xA0, 40}}), fillers(8)},
      {"an index past the mains", items({{0xA3, 4}}), fillers(8)},
      {"a strip the tree lacks", items({{0xA1, 7}}), fillers(8)},
      {"a main the tree has", items({{0xAE, 3}}),
       BytesOf({0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0})},
      {"0xAA", items({{0xAA, 0}}), fillers(120)},
      {"0xA9", items({{0xA9, 0}}), fillers(6)},
      {"0xA5", items({{0xA5, 1}}), fillers(4)},
      {"0xA6", items({{0xA6, 1}}), fillers(10)},
      {"0xA7 is not a section", items({{0xA7, 0}, {0xA8, 1}}), {}},
      {"in order, repeats kept", items({{0xA9, 0}, {0xA0, 0}, {0xA0, 0}}), fillers(6) + short_words + short_words},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The expected bytes leave out the report id, which opens every packet, even one without
    // items.
    EXPECT_EQ(f.Packet(0x01020304, c.items), id + c.want);
  }
}

TEST(MeterPackets, TheEngineReadsThem) {
  Patch tr;
  tr.Oscillator(1, "SINE", 1000, -20).StripOn("/ch/1", "OSC", 1).Set("/ch/1/dyn/on", n(1));
  tr.StripOn("/aux/2", "OSC", 1).Main(1, 0).Send("/ch/1", 1, -6);
  base::FakeClock clock;
  auto sim = New(tr.s, &clock);
  Frame f = sim->Native().Meters(clock.Mono());
  std::vector<MeterItem> standard;
  // The position of an item in this list is its index in the decoded result: channels at 0 to 39,
  // aux inputs at 40 to 47, mains at 48 to 51.
  for (int i = 0; i < 40; ++i) standard.push_back({0xA0, static_cast<uint8_t>(i)});
  for (int i = 0; i < 8; ++i) standard.push_back({0xA1, static_cast<uint8_t>(i)});
  for (int i = 0; i < 4; ++i) standard.push_back({0xA3, static_cast<uint8_t>(i)});
  auto packet = f.Packet(77, standard);
  // 4 bytes of id and 52 strips of 8 words: 4 + 52 * 16 = 836.
  ASSERT_EQ(packet.size(), 836u);
  auto strips = meters::DecodeStrips(packet, 77);
  ASSERT_TRUE(strips) << strips.error().Message();
  ASSERT_EQ(strips->size(), 52u);
  EXPECT_EQ((*strips)[0].In, -20);
  // The output is still -20 although the dynamics report 2.5 dB: the reduction is metered but not
  // taken off the level.
  EXPECT_EQ((*strips)[0].Out, -20);
  EXPECT_EQ((*strips)[0].DynKey, -20);
  EXPECT_EQ((*strips)[0].DynDB, 2.5) << "the reduction as the reader reads it";
  EXPECT_EQ((*strips)[0].GateDB, 0);
  EXPECT_EQ((*strips)[1].In, -144) << "a channel the tree lacks";
  EXPECT_EQ((*strips)[41].In, -20) << "aux 2";
  // Channel 1 at -20 dB through a send of -6. The fader at 0 dB leaves it there, and a main's gate
  // key follows its input.
  EXPECT_EQ((*strips)[48].In, -26) << "main 1";
  EXPECT_EQ((*strips)[48].GateKey, -26);
  // Main 2 has no leaves and gets no sends, so its output reads as silence.
  EXPECT_EQ((*strips)[49].Out, -144);
}

}  // namespace
}  // namespace tovanel::wingsim
