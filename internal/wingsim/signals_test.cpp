// Simulated signals, sidechain keys and the meter packets made from them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "internal/base/text.h"
#include "internal/meters/wire.h"
#include "internal/wingsim/nativeaccess_test.h"

namespace tovanel::wingsim {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------- a tree of strips

void add(Snapshot& s, const std::string& path, Reply r) { addLeaf(s, path, std::move(r)); }
Reply n(double v) { return Reply{"sff", {base::FormatFloat(v), 0.0, v}}; }
Reply t(std::string v) { return Reply{"s", {std::move(v)}}; }

struct Tree {
  Snapshot s;
  // An input socket.
  Tree& input(const std::string& group, int number, const std::string& name = "", bool stereo = false) {
    std::string io = fmt::format("/io/in/{}/{}", group, number);
    add(s, io + "/mute", n(0));
    add(s, io + "/name", t(name));
    add(s, io + "/mode", t(stereo ? "ST" : "M"));
    add(s, io + "/g", n(0));
    return *this;
  }
  // A strip connected to an input, fader at 0 dB, not muted, no trim.
  Tree& strip(const std::string& path, const std::string& group, int number, const std::string& name = "") {
    add(s, path + "/in/conn/grp", t(group));
    add(s, path + "/in/conn/in", n(number));
    add(s, path + "/in/set/trim", n(0));
    add(s, path + "/name", t(name));
    add(s, path + "/fdr", n(0));
    add(s, path + "/mute", n(0));
    return *this;
  }
  Tree& set(const std::string& path, Reply r) {
    add(s, path, std::move(r));
    return *this;
  }
  Tree& oscillator(int number, const std::string& mode, double f, double lvl) {
    std::string io = fmt::format("/io/in/OSC/{}", number);
    add(s, io + "/mute", n(0));
    add(s, io + "/osc/mode", t(mode));
    add(s, io + "/osc/f", n(f));
    add(s, io + "/osc/lvl", n(lvl));
    return *this;
  }
  Tree& main(int m, double fader) {
    std::string mp = fmt::format("/main/{}", m);
    add(s, mp + "/fdr", n(fader));
    add(s, mp + "/mute", n(0));
    return *this;
  }
  Tree& send(const std::string& strip, int m, double lvl) {
    add(s, fmt::format("{}/main/{}/on", strip, m), n(1));
    add(s, fmt::format("{}/main/{}/lvl", strip, m), n(lvl));
    return *this;
  }
};

const base::MonoTime kT0{std::chrono::seconds(1000)};

// ---------------------------------------------------------------- sources

TEST(Signals, Sources) {
  Tree tr;
  tr.input("A", 1, "Vocal").input("A", 2).input("A", 3, "Muted").input("A", 6, "Keys", true);
  tr.set("/io/in/A/3/mute", n(1));
  tr.set("/io/in/A/4/name", t("no mute leaf"));
  tr.oscillator(1, "SINE", 1000, -20).oscillator(2, "WHITE", 0, -30).oscillator(3, "PINK", 0, -30);
  tr.input("CRD", 1, "Card").input("CRD", 33, "Card");
  tr.set("/cards/wlive/1/$stat/state", t("STOP")).set("/cards/wlive/2/$stat/state", t("PLAY"));
  auto sim = New(tr.s);

  auto src = [&](const std::string& g, int num, const std::string& name = "") {
    return NativeAccess::source(*sim, g, num, name, 3.0);
  };
  auto named = src("A", 1);
  EXPECT_EQ(named.tone.kind, "pink");
  EXPECT_LE(named.level, 0);
  EXPECT_GT(named.level, -32) << "around -23..-17, 3 dB of swing, a little noise";
  EXPECT_FALSE(named.stereo);
  auto unnamed = src("A", 2);
  EXPECT_EQ(unnamed.tone.kind, "white");
  EXPECT_NEAR(unnamed.level, -85, 4);
  EXPECT_EQ(src("A", 2, "Guitar").tone.kind, "pink") << "the strip's name counts first";
  for (auto s : {src("A", 3), src("A", 4), src("A", 5), src("OFF", 1), src("", 1), src("CRD", 1)}) {
    EXPECT_EQ(s.level, kSilence);
    EXPECT_EQ(s.tone.kind, "silent");
  }
  EXPECT_EQ(src("CRD", 33).tone.kind, "pink") << "input 33 reads slot 2";
  EXPECT_TRUE(src("A", 6).stereo);

  auto osc = src("OSC", 1);
  EXPECT_EQ(osc.level, -20) << "exactly: no noise, no gain";
  EXPECT_EQ(osc.tone.kind, "sine");
  EXPECT_EQ(osc.tone.f0, 1000);
  EXPECT_EQ(src("OSC", 1).level, -20);
  EXPECT_EQ(src("OSC", 2).tone.kind, "white");
  EXPECT_EQ(src("OSC", 3).tone.kind, "pink");

  auto room = src("A", 1, "Room L");
  EXPECT_EQ(room.tone.kind, "room");
  EXPECT_TRUE(room.room);
  EXPECT_NEAR(room.level, -62, 3);
  EXPECT_EQ(room.tone.pa, kSilence);
}

TEST(Signals, NameClasses) {
  Tree tr;
  tr.input("A", 1);
  auto sim = New(tr.s);
  // A moment when input A.1, if wireless, is in a dropout.
  const uint32_t h = hash("A.1");
  const double period = 30 + h % 20;
  const double dropout = period - std::fmod(static_cast<double>(h % 97), period) + 0.01;
  struct Case {
    std::string name;
    std::string kind;  // at the dropout moment
  };
  const std::vector<Case> cases = {
      {"Lav 3", "silent"},     {"WL 2", "silent"},     {"Handheld", "silent"}, {"HH 1", "silent"},
      {"Headset", "silent"},   {"lapel", "silent"},    {"Wireless Vox", "silent"}, {"Wlan", "pink"},
      {"Hhh", "pink"},         {"Slave", "pink"},      {"Room L", "room"},     {"Bathroom Amb", "room"},
      {"RTA mic", "room"},     {"Sparta", "pink"},     {"Measure 2", "room"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NativeAccess::source(*sim, "A", 1, c.name, dropout).tone.kind, c.kind) << c.name;
  }
  EXPECT_EQ(NativeAccess::source(*sim, "A", 1, "Lav 3", dropout + 1.2).tone.kind, "pink")
      << "a dropout lasts at most 1.1 s";
}

TEST(Signals, GainMovesTheLevel) {
  Tree tr;
  tr.input("A", 1, "Vocal").input("A", 2, "Room");
  auto still = New(tr.s);
  auto raised = New(tr.s);
  ASSERT_FALSE(raised->Set("/io/in/A/1/g", 6.0));
  ASSERT_FALSE(raised->Set("/io/in/A/2/g", 6.0));
  for (double at : {0.5, 4.0, 9.0}) {
    auto a = NativeAccess::source(*still, "A", 1, "", at);
    auto b = NativeAccess::source(*raised, "A", 1, "", at);
    EXPECT_NEAR(b.level, std::min(0.0, a.level + 6), 1e-9) << "the same noise draws";
    auto ra = NativeAccess::source(*still, "A", 2, "", at);
    auto rb = NativeAccess::source(*raised, "A", 2, "", at);
    EXPECT_NEAR(rb.tone.amb - ra.tone.amb, 6, 1e-9);
  }
}

// ---------------------------------------------------------------- frames

TEST(Signals, Strips) {
  Tree tr;
  tr.input("A", 1, "Vocal").input("A", 2, "Keys", true);
  tr.strip("/ch/1", "A", 1).set("/ch/1/in/set/trim", n(2));
  tr.strip("/ch/2", "OFF", 1);
  tr.strip("/ch/3", "A", 1).set("/ch/3/mute", n(1));
  tr.strip("/ch/4", "A", 1).set("/ch/4/fdr", n(-144));
  tr.strip("/ch/5", "A", 2).set("/ch/5/fdr", n(-10));
  tr.strip("/ch/6", "OFF", 0).set("/ch/6/in/set/altsrc", n(1)).set("/ch/6/in/conn/altgrp", t("OSC"));
  tr.set("/ch/6/in/conn/altin", n(1)).oscillator(1, "SINE", 1000, -20).set("/ch/6/in/set/trim", n(-3));
  tr.strip("/aux/1", "OSC", 1);
  auto sim = New(tr.s);
  frame f = NativeAccess::meters(*sim, kT0);

  const strip& c1 = f.ch[0];
  EXPECT_TRUE(c1.known);
  EXPECT_EQ(c1.tone.kind, "pink");
  EXPECT_EQ(c1.inL, c1.inR);
  EXPECT_EQ(c1.outL, c1.inL) << "fader at 0 dB";
  EXPECT_LE(c1.inL, 2) << "the source stays at 0 dB or below, the trim adds";

  EXPECT_TRUE(f.ch[1].known) << "connected to OFF";
  EXPECT_EQ(f.ch[1].inL, kSilence);
  EXPECT_EQ(f.ch[1].outL, kSilence);
  EXPECT_EQ(f.ch[1].dynKey, kSilence);
  EXPECT_GT(f.ch[2].inL, kSilence) << "muted: the input shows";
  EXPECT_EQ(f.ch[2].outL, kSilence);
  EXPECT_EQ(f.ch[2].outR, kSilence);
  EXPECT_GT(f.ch[3].inL, kSilence);
  EXPECT_EQ(f.ch[3].outL, kSilence) << "fader at -oo";

  double diff = f.ch[4].inR - f.ch[4].inL;
  EXPECT_GE(diff, -1.0 - 1e-9);
  EXPECT_LE(diff, -0.2 + 1e-9) << "stereo: the right side a little lower";
  EXPECT_NEAR(f.ch[4].outL, f.ch[4].inL - 10, 1e-9);

  EXPECT_EQ(f.ch[5].inL, -23) << "the alternative source, the oscillator, with the trim";
  EXPECT_EQ(f.aux[0].inL, -20);
  EXPECT_FALSE(f.ch[32].known) << "channel 33 is not in this tree";
  EXPECT_EQ(f.ch[32].inL, kSilence);
  EXPECT_FALSE(f.aux[1].known);
}

TEST(Signals, FramesAreReusedAndRepeatable) {
  Tree tr;
  tr.input("A", 1, "Vocal").strip("/ch/1", "A", 1);
  auto a = New(tr.s);
  auto b = New(tr.s);
  frame f1 = NativeAccess::meters(*a, kT0);
  frame f2 = NativeAccess::meters(*a, kT0 + 24ms);
  EXPECT_EQ(f1.ch[0].inL, f2.ch[0].inL) << "within 25 ms: the same frame";
  frame f3 = NativeAccess::meters(*a, kT0 + 50ms);
  EXPECT_NE(f1.ch[0].inL, f3.ch[0].inL) << "a new frame, new noise";
  EXPECT_EQ(NativeAccess::meters(*b, kT0).ch[0].inL, f1.ch[0].inL) << "the same noise on every run";
  EXPECT_EQ(NativeAccess::meters(*b, kT0 + 50ms).ch[0].inL, f3.ch[0].inL);
}

TEST(Signals, Mains) {
  Tree tr;
  tr.oscillator(1, "SINE", 1000, -20).strip("/ch/1", "OSC", 1).send("/ch/1", 1, -5).main(1, 0).main(2, 0);
  tr.strip("/ch/2", "OSC", 1).send("/ch/2", 2, 0).set("/ch/2/main/2/on", n(0));
  auto sim = New(tr.s);
  frame f = NativeAccess::meters(*sim, kT0);
  EXPECT_DOUBLE_EQ(f.main[0].inL, -25);
  EXPECT_DOUBLE_EQ(f.main[0].outL, -25);
  EXPECT_DOUBLE_EQ(f.main[0].gateKey, -25);
  EXPECT_DOUBLE_EQ(f.main[0].dynKey, -25);
  EXPECT_EQ(f.main[0].dynGR, 0);
  EXPECT_TRUE(f.main[1].known);
  EXPECT_EQ(f.main[1].inL, kSilence) << "its only send is off";
  EXPECT_EQ(f.main[2].inL, kSilence) << "nobody sends to it";
  EXPECT_EQ(f.main[2].outL, kSilence);

  // Two equal sends add 3 dB.
  Tree two;
  two.oscillator(1, "SINE", 1000, -20).strip("/ch/1", "OSC", 1).strip("/ch/2", "OSC", 1).main(1, -6);
  two.send("/ch/1", 1, 0).send("/ch/2", 1, 0);
  auto sim2 = New(two.s);
  frame g = NativeAccess::meters(*sim2, kT0);
  EXPECT_NEAR(g.main[0].inL, -20 + 3.0103, 1e-3);
  EXPECT_NEAR(g.main[0].outL, -26 + 3.0103, 1e-3);
}

TEST(Signals, RoomMicrophonesHearThePA) {
  Tree tr;
  tr.oscillator(1, "SINE", 1000, -10).strip("/ch/1", "OSC", 1).send("/ch/1", 1, 0).main(1, 0);
  tr.input("A", 5, "").strip("/ch/2", "A", 5, "Room L").send("/ch/2", 1, 0);
  auto sim = New(tr.s);
  frame f = NativeAccess::meters(*sim, kT0);
  EXPECT_DOUBLE_EQ(f.main[0].outL, -10) << "the room microphone does not feed the main";
  EXPECT_TRUE(f.ch[1].room);
  EXPECT_NEAR(f.ch[1].inL, 0, 1.5) << "the PA at -10 dB plus 10";
  EXPECT_NEAR(f.ch[1].tone.amb, -62, 3);

  Tree quiet = tr;
  quiet.set("/main/1/mute", n(1));
  auto sim2 = New(quiet.s);
  EXPECT_NEAR(NativeAccess::meters(*sim2, kT0).ch[1].inL, -62, 3) << "main 1 silent: only the room";
}

TEST(Signals, MainEQ) {
  Tree tr;
  tr.set("/main/1/eq/on", n(1)).set("/main/1/eq/1g", n(3)).set("/main/1/eq/1f", n(100)).set("/main/1/eq/1q", n(2));
  tr.set("/main/1/eq/2g", n(0)).set("/main/1/eq/6g", n(-4)).set("/main/1/eq/6f", n(8000));
  tr.set("/main/2/eq/on", n(0)).set("/main/2/eq/1g", n(3));
  auto sim = New(tr.s);
  auto bands = NativeAccess::mainEQ(*sim, 1);
  ASSERT_EQ(bands.size(), 2u);
  EXPECT_EQ(bands[0].g, 3);
  EXPECT_EQ(bands[0].f, 100);
  EXPECT_EQ(bands[0].q, 2);
  EXPECT_EQ(bands[1].g, -4);
  EXPECT_TRUE(NativeAccess::mainEQ(*sim, 2).empty()) << "EQ off";
}

// ---------------------------------------------------------------- keys

TEST(Sidechain, KeyLevels) {
  struct Case {
    std::string name;
    double level;
    spectrum p;
    scFilter c;
    double want;
    double tol;
  };
  const spectrum pink{"pink"}, white{"white"}, silent{"silent"};
  const spectrum sine{"sine", 1000};
  const spectrum room{"room", 0, 0, -62, {}};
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
    EXPECT_NEAR(keyLevel(c.level, c.p, c.c), c.want, c.tol) << c.name;
  }

  // A room microphone keyed at 125 Hz while main 1 puts out -10 dB, EQ off:
  // the PA about 0 dB at the microphone plus 5 dB of room.
  spectrum heard{"room", 0, 0, -62, {}};
  double bw = 2 * std::asinh(1 / 2.0) / std::log(2.0);
  EXPECT_NEAR(keyLevel(-1, heard, {"BP", 125, 1}), powerSum(5, -62) + 10 * std::log10(bw / 10), 1e-6);
  heard.eq = {{6, 125, 1}, {-3, 0, 1}};
  EXPECT_NEAR(keyLevel(-1, heard, {"BP", 125, 1}), powerSum(11, -62) + 10 * std::log10(bw / 10), 1e-6)
      << "the main EQ colours it; a band without frequency is left out";
  heard.pa = kSilence;
  EXPECT_NEAR(keyLevel(-1, heard, {"BP", 125, 1}), -62 + 10 * std::log10(bw / 10), 1e-6);
}

TEST(Sidechain, RoomCurve) {
  EXPECT_NEAR(roomCurve(125), 5.0, 0.01);
  EXPECT_NEAR(roomCurve(2500), -3.0, 0.01);
  EXPECT_NEAR(roomCurve(1000), 0, 0.2);
  EXPECT_NEAR(roomCurve(8000), 0, 0.2);
  EXPECT_NEAR(roomCurve(16000), -3.0, 0.01);
}

TEST(Sidechain, PowerSum) {
  EXPECT_EQ(powerSum(kSilence, -10), -10);
  EXPECT_EQ(powerSum(-10, kSilence), -10);
  EXPECT_EQ(powerSum(-200, -10), -10);
  EXPECT_NEAR(powerSum(-10, -10), -6.9897, 1e-4);
}

TEST(Sidechain, Dynamics) {
  struct Case {
    double key;
    bool on;
    double gr;
  };
  for (const auto& c : std::vector<Case>{{-20, true, 2.5}, {-30, true, 0}, {-40, true, 0}, {-6, true, 6},
                                         {0, true, 6}, {-20, false, 0}}) {
    frame f;
    strip s;
    s.known = true;
    s.inL = c.key;
    s.tone.kind = "pink";
    s.dynOn = c.on;
    NativeAccess::keys(*New(Snapshot{}), s, f);
    EXPECT_EQ(s.dynKey, c.key);
    EXPECT_EQ(s.gateKey, c.key);
    EXPECT_DOUBLE_EQ(s.dynGR, c.gr) << c.key << (c.on ? " on" : " off");
    EXPECT_EQ(s.gateGR, 0);
  }
  strip unknown;
  unknown.inL = -10;
  NativeAccess::keys(*New(Snapshot{}), unknown, frame{});
  EXPECT_EQ(unknown.dynKey, kSilence) << "a strip the tree lacks is left alone";
}

TEST(Sidechain, SourcesOfTheKeys) {
  Tree tr;
  tr.oscillator(1, "SINE", 1000, -20).oscillator(2, "SINE", 1000, -40);
  for (int i = 1; i <= 5; ++i) tr.strip(fmt::format("/ch/{}", i), "OSC", i == 5 ? 2 : 1);
  tr.set("/ch/1/gatesc/src", t("CH.5")).set("/ch/1/dynsc/src", t("CH.41"));
  tr.set("/ch/2/gatesc/src", t("CH.x")).set("/ch/2/dynsc/src", t("AUX.5"));
  tr.set("/ch/3/dynsc/src", t("CH.5")).set("/ch/3/dynsc/type", t("BP")).set("/ch/3/dynsc/f", n(2000));
  tr.set("/ch/3/dynsc/q", n(1)).set("/ch/3/dyn/on", n(1));
  tr.set("/ch/4/dyn/on", n(1));
  auto sim = New(tr.s);
  frame f = NativeAccess::meters(*sim, kT0);
  EXPECT_EQ(f.ch[0].gateKey, -40) << "keyed by channel 5";
  EXPECT_EQ(f.ch[0].dynKey, -20) << "CH.41 keys from the strip itself";
  EXPECT_EQ(f.ch[1].gateKey, -20);
  EXPECT_EQ(f.ch[1].dynKey, -20);
  EXPECT_NEAR(f.ch[2].dynKey, -45.12, 0.01) << "channel 5's sine through the band-pass an octave up";
  EXPECT_EQ(f.ch[2].dynGR, 0);
  EXPECT_DOUBLE_EQ(f.ch[3].dynGR, 2.5) << "key -20 dB, dynamics on";
  for (const auto& s : f.ch) EXPECT_EQ(s.gateGR, 0);
}

// ---------------------------------------------------------------- meter packets

TEST(MeterPackets, Words) {
  struct Case {
    double db;
    uint16_t level;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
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
    EXPECT_EQ(levelWord(c.db), c.level) << c.db;
  }
  // The gain reductions go out on the scale the engine's meter reader reads.
  EXPECT_EQ(reductionWord(6), 0x0600);
  EXPECT_EQ(reductionWord(2.5), 0x0280);
  EXPECT_EQ(reductionWord(0), 0);
  EXPECT_EQ(reductionWord(-1), 0);
  EXPECT_EQ(meters::WordDB(reductionWord(6)), 6);
  EXPECT_EQ(meters::WordDB(levelWord(-10)), -10);
  EXPECT_EQ(meters::WordDB(levelWord(-144)), -144);
}

std::vector<meterItem> items(std::initializer_list<std::pair<int, int>> l) {
  std::vector<meterItem> v;
  for (auto [s, i] : l) v.push_back(meterItem{static_cast<uint8_t>(s), static_cast<uint8_t>(i)});
  return v;
}

std::vector<uint8_t> fillers(int words) {
  std::vector<uint8_t> v;
  for (int i = 0; i < words; ++i) v.insert(v.end(), {0x80, 0x00});
  return v;
}

TEST(MeterPackets, Layout) {
  frame f;
  strip& s = f.ch[0];
  s.known = true;
  s.inL = 0;
  s.inR = -10;
  s.outL = -144;
  s.outR = -140;
  s.gateKey = 1;
  s.dynKey = -1;
  s.dynGR = 6;
  f.main[3].known = true;
  f.aux[7].known = false;

  const auto id = be32(0x01020304);
  const auto shortWords = bytesOf({0, 0, 0xF6, 0, 0x80, 0, 0x80, 0x03, 0x01, 0, 0, 0, 0xFF, 0, 0x06, 0});
  const auto longWords =
      bytesOf({0, 0, 0xF6, 0, 0x80, 0, 0x80, 0x03, 0x01, 0, 0, 0, 0, 0, 0xFF, 0, 0x06, 0, 0, 1, 0, 0});
  struct Case {
    std::string name;
    std::vector<meterItem> items;
    std::vector<uint8_t> want;  // after the id
  };
  const std::vector<Case> cases = {
      {"no items", {}, {}},
      {"short form", items({{0xA0, 0}}), shortWords},
      {"long form", items({{0xAB, 0}}), longWords},
      {"an index past the channels", items({{0xA0, 40}}), fillers(8)},
      {"an index past the mains", items({{0xA3, 4}}), fillers(8)},
      {"a strip the tree lacks", items({{0xA1, 7}}), fillers(8)},
      {"a main the tree has", items({{0xAE, 3}}),
       bytesOf({0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80, 0, 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0})},
      {"0xAA", items({{0xAA, 0}}), fillers(120)},
      {"0xA9", items({{0xA9, 0}}), fillers(6)},
      {"0xA5", items({{0xA5, 1}}), fillers(4)},
      {"0xA6", items({{0xA6, 1}}), fillers(10)},
      {"0xA7 is not a section", items({{0xA7, 0}, {0xA8, 1}}), {}},
      {"in order, repeats kept", items({{0xA9, 0}, {0xA0, 0}, {0xA0, 0}}), fillers(6) + shortWords + shortWords},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.packet(0x01020304, c.items), id + c.want);
  }
}

TEST(MeterPackets, TheEngineReadsThem) {
  Tree tr;
  tr.oscillator(1, "SINE", 1000, -20).strip("/ch/1", "OSC", 1).set("/ch/1/dyn/on", n(1));
  tr.strip("/aux/2", "OSC", 1).main(1, 0).send("/ch/1", 1, -6);
  auto sim = New(tr.s);
  frame f = NativeAccess::meters(*sim, kT0);
  std::vector<meterItem> standard;
  for (int i = 0; i < 40; ++i) standard.push_back({0xA0, static_cast<uint8_t>(i)});
  for (int i = 0; i < 8; ++i) standard.push_back({0xA1, static_cast<uint8_t>(i)});
  for (int i = 0; i < 4; ++i) standard.push_back({0xA3, static_cast<uint8_t>(i)});
  auto packet = f.packet(77, standard);
  ASSERT_EQ(packet.size(), 836u);
  auto strips = meters::DecodeStrips(packet, 77);
  ASSERT_TRUE(strips) << strips.error().Message();
  ASSERT_EQ(strips->size(), 52u);
  EXPECT_EQ((*strips)[0].In, -20);
  EXPECT_EQ((*strips)[0].Out, -20);
  EXPECT_EQ((*strips)[0].DynKey, -20);
  EXPECT_EQ((*strips)[0].DynDB, 2.5) << "the reduction as the reader reads it";
  EXPECT_EQ((*strips)[0].GateDB, 0);
  EXPECT_EQ((*strips)[1].In, -144) << "a channel the tree lacks";
  EXPECT_EQ((*strips)[41].In, -20) << "aux 2";
  EXPECT_EQ((*strips)[48].In, -26) << "main 1";
  EXPECT_EQ((*strips)[48].GateKey, -26);
  EXPECT_EQ((*strips)[49].Out, -144);
}

}  // namespace
}  // namespace tovanel::wingsim
