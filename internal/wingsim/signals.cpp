// Simulated signal levels: a frame of input and output levels for every
// channel, aux input and main, computed from the console tree, the time and
// one seeded noise generator.

#include <re2/re2.h>

#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/wingsim/signals.h"

namespace tovanel::wingsim {

namespace {

// "room" counts anywhere, so "Bathroom" matches, but "rta" must be a whole word, which keeps
// "Sparta" out.
const RE2& roomRe() {
  static const RE2 re(R"((?i)room|\brta\b|measure)");
  return re;
}

// "lav" must start a word and "wl" and "hh" must be whole words: "Lav 3" and "WL 2" match, "Slave"
// and "Wlan" do not.
const RE2& wirelessRe() {
  static const RE2 re(R"((?i)wireless|\bwl\b|\blav|lapel|handheld|\bhh\b|headset)");
  return re;
}

// The integer part of a leaf's number, within the int range.
int intPart(double v) {
  // Converting NaN or a value outside the int range to int is undefined, so both are handled
  // before the cast. The fraction is cut towards zero: -2.7 gives -2.
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v > 2147483647.0) return INT32_MAX;
  if (v < -2147483648.0) return INT32_MIN;
  return static_cast<int>(v);
}

SourceLevel silent() { return SourceLevel{}; }

}  // namespace

// Adds powers, not decibels: -10 and -10 are 0.1 + 0.1 = 0.2, or -6.99 dB. Returning early for
// silence keeps the other level exact.
double PowerSum(double a, double b) {
  if (a <= kSilence) return b;
  if (b <= kSilence) return a;
  return 10 * std::log10(std::pow(10.0, a / 10) + std::pow(10.0, b / 10));
}

uint32_t Fnv1a(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) {
    // The cast stops bytes above 127 from being sign-extended; the product wraps at 32 bits by
    // design of the hash.
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return h;
}

Signals::Signals(const Tree& tree, base::MonoTime start) : start_(start) {
  std::seed_seq seed{1u, 2u};
  rng_.seed(seed);
  for (const auto& [path, r] : tree.Leaves()) {
    // The full leaf path is the key, the same text that Source builds as io + "/g".
    if (base::HasPrefix(path, "/io/in/") && path.size() >= 2 && path.ends_with("/g")) gain0_[path] = tree.Num(path);
  }
}

const Frame& Signals::At(const Tree& tree, base::MonoTime t0) {
  // A time before the last frame also forces a new one. The returned reference is to current_,
  // which the next new frame overwrites.
  if (last_ && t0 - *last_ < kFrameReuse && t0 >= *last_) return current_;
  last_ = t0;
  const double t = std::chrono::duration<double>(t0 - start_).count();

  // The order matters: strips first, then the mains they feed, then the room microphones that hear
  // the mains, then the keys. Each source may draw from the one generator, so changing the order
  // of the strips changes their levels.
  Frame f;
  for (int i = 1; i <= 40; ++i) f.Ch[i - 1] = StripAt(tree, fmt::format("/ch/{}", i), t, nullptr);
  for (int i = 1; i <= 8; ++i) f.Aux[i - 1] = StripAt(tree, fmt::format("/aux/{}", i), t, nullptr);
  for (int i = 1; i <= 4; ++i) f.Main[i - 1] = MainAt(tree, i, f);
  // Room microphones hear the mains: computed again with them.
  for (int i = 1; i <= 40; ++i) {
    if (f.Ch[i - 1].Room) {
      Strip s = StripAt(tree, fmt::format("/ch/{}", i), t, &f);
      f.Ch[i - 1] = std::move(s);
    }
  }
  for (int i = 1; i <= 8; ++i) {
    if (f.Aux[i - 1].Room) {
      Strip s = StripAt(tree, fmt::format("/aux/{}", i), t, &f);
      f.Aux[i - 1] = std::move(s);
    }
  }
  // A key can come from any channel, so all inputs must be final. ApplyKeys changes neither InL,
  // InR nor Tone, so the order among strips does not matter.
  for (auto& s : f.Ch) ApplyKeys(s, f);
  for (auto& s : f.Aux) ApplyKeys(s, f);
  current_ = std::move(f);
  return current_;
}

Strip Signals::StripAt(const Tree& tree, const std::string& p, double t, const Frame* mains) {
  Strip s;
  // Without this leaf the strip counts as missing: Known stays false and its levels stay silent.
  if (tree.Value(p + "/in/conn/grp") == nullptr) return s;
  s.Known = true;
  std::string group = tree.Str(p + "/in/conn/grp");
  int number = intPart(tree.Num(p + "/in/conn/in"));
  if (tree.Num(p + "/in/set/altsrc") == 1) {
    group = tree.Str(p + "/in/conn/altgrp");
    number = intPart(tree.Num(p + "/in/conn/altin"));
  }
  SourceLevel src = Source(tree, group, number, tree.Str(p + "/name"), t, mains);
  s.Tone = std::move(src.Tone);
  s.Room = src.Room;
  // Silence gets no trim, so it stays exactly at kSilence for the comparisons below.
  if (src.Level > kSilence) {
    s.InL = s.InR = src.Level + tree.Num(p + "/in/set/trim");
    // The right side swings between 1.0 and 0.2 dB below the left.
    if (src.Stereo) s.InR = s.InL - 0.6 + 0.4 * std::sin(1.7 * t);
  }
  double fader = tree.Num(p + "/fdr");
  if (tree.Num(p + "/mute") == 0 && fader > kSilence && s.InL > kSilence) {
    s.OutL = s.InL + fader;
    s.OutR = s.InR + fader;
  }
  s.DynOn = tree.Num(p + "/dyn/on") == 1;
  std::tie(s.GateSC, s.GateSrc) = Sidechain(tree, p + "/gatesc");
  std::tie(s.DynSC, s.DynSrc) = Sidechain(tree, p + "/dynsc");
  return s;
}

SourceLevel Signals::Source(const Tree& tree, const std::string& group, int number, std::string name, double t,
                            const Frame* mains) {
  if (group.empty() || group == "OFF") return silent();
  const std::string io = fmt::format("/io/in/{}/{}", group, number);
  // An input without a mute leaf does not exist in the tree and is as silent as a muted one.
  if (tree.Value(io + "/mute") == nullptr || tree.Num(io + "/mute") == 1) return silent();
  SourceLevel r;
  r.Stereo = tree.Str(io + "/mode") == "ST";

  // Returns before any gain or noise is applied, so an oscillator gives exactly its set level and
  // draws nothing from the generator.
  if (group == "OSC") {
    std::string mode = tree.Str(io + "/osc/mode");
    r.Tone.Kind = mode == "SINE" ? "sine" : mode == "WHITE" ? "white" : "pink";
    r.Tone.F0 = tree.Num(io + "/osc/f");
    r.Level = tree.Num(io + "/osc/lvl");
    return r;
  }
  if (group == "CRD") {
    // Inputs 1 to 32 play from slot 1, higher ones from slot 2.
    int slot = number <= 32 ? 1 : 2;
    if (tree.Str(fmt::format("/cards/wlive/{}/$stat/state", slot)) != "PLAY") return silent();
  }
  if (name.empty()) name = tree.Str(io + "/name");
  const uint32_t h = Fnv1a(fmt::format("{}.{}", group, number));
  double gain = 0;
  // Only the change since loading counts: a gain loaded at 20 and now at 26 adds 6 dB. An input
  // that had no gain leaf at loading adds nothing.
  if (auto it = gain0_.find(io + "/g"); it != gain0_.end()) gain = tree.Num(io + "/g") - it->second;
  // Drawn before the name is judged, so room, unnamed, wireless and other named sources each use
  // one draw.
  const double n = 0.8 * normal_(rng_);

  if (RE2::PartialMatch(name, roomRe())) {
    double ambience = -62 + gain + 0.5 * n;
    r.Room = true;
    r.Tone.Kind = "room";
    r.Tone.Ambience = ambience;
    // The first pass has no mains yet; the strip is marked as a room microphone and At computes it
    // again.
    if (mains == nullptr) {
      r.Level = ambience;
      r.Tone.PA = kSilence;
      return r;
    }
    double pa = kSilence;
    // Main 1 at -10 dB arrives at about 0 dB, before gain and noise.
    if (mains->Main[0].OutL > kSilence) pa = mains->Main[0].OutL + 10 + gain + 0.3 * n;
    r.Level = PowerSum(pa, ambience);
    r.Tone.PA = pa;
    r.Tone.EQ = MainEQ(tree, 1);
    return r;
  }
  if (name.empty()) {
    r.Level = -85 + n;
    r.Tone.Kind = "white";
    return r;
  }
  if (RE2::PartialMatch(name, wirelessRe())) {
    // The hash fixes each microphone's pattern: a gap of 0.4 to 1.1 s at the start of a cycle of
    // 30 to 49 s, shifted by up to 96 s so that inputs do not drop out together.
    double gap = 0.4 + static_cast<double>(h % 8) / 10;
    double cycle = std::fmod(static_cast<double>(h % 97) + t, static_cast<double>(30 + h % 20));
    if (gap > cycle) return silent();
  }
  const double period = 7 + static_cast<double>(h % 9);
  // The hash picks a middle level from -23 to -17 dB and a swing period from 7 to 15 s; the sum is
  // capped at 0 dB.
  r.Level = std::min(0.0, gain + static_cast<double>(h % 7) - 23 +
                              3 * std::sin(2 * std::numbers::pi * t / period + static_cast<double>(h % 360)) + n);
  r.Tone.Kind = "pink";
  return r;
}

std::pair<SCFilter, int> Sidechain(const Tree& tree, const std::string& node) {
  int src = 0;
  std::string s = tree.Str(node + "/src");
  if (s.size() > 3 && base::HasPrefix(s, "CH.")) {
    auto v = base::ParseInt(std::string_view(s).substr(3));
    // "CH.5" gives 5. Text that is no number, or one beyond int, gives 0; a number past 40 is
    // kept, and ApplyKeys then uses the strip itself.
    src = v && *v >= INT32_MIN && *v <= INT32_MAX ? static_cast<int>(*v) : 0;
  }
  return {SCFilter{tree.Str(node + "/type"), tree.Num(node + "/f"), tree.Num(node + "/q")}, src};
}

Strip MainAt(const Tree& tree, int n, const Frame& f) {
  Strip s;
  s.Tone.Kind = "pink";
  s.Known = true;
  auto feed = [&](const Strip& from, const char* kind, int i) {
    // Room microphones hear main 1, so letting them feed a main would close a loop.
    if (from.Room || from.OutL <= kSilence) return;
    const std::string sp = fmt::format("/{}/{}/main/{}/", kind, i, n);
    if (tree.Num(sp + "on") != 1) return;
    double send = tree.Num(sp + "lvl");
    // A strip at -20 dB with its send at -5 adds -25 dB to the bus.
    s.InL = PowerSum(s.InL, from.OutL + send);
    s.InR = PowerSum(s.InR, from.OutR + send);
  };
  for (int i = 1; i <= 40; ++i) feed(f.Ch[i - 1], "ch", i);
  for (int i = 1; i <= 8; ++i) feed(f.Aux[i - 1], "aux", i);
  const std::string mp = fmt::format("/main/{}", n);
  double fader = tree.Num(mp + "/fdr");
  if (tree.Num(mp + "/mute") == 0 && fader > kSilence && s.InL > kSilence) {
    s.OutL = s.InL + fader;
    s.OutR = s.InR + fader;
  }
  // Mains are not passed to ApplyKeys, so their keys are set here to the left input level.
  s.GateKey = s.DynKey = s.InL;
  return s;
}

std::vector<EQBand> MainEQ(const Tree& tree, int n) {
  const std::string ep = fmt::format("/main/{}/eq/", n);
  std::vector<EQBand> bands;
  if (tree.Num(ep + "on") != 1) return bands;
  for (int b = 1; b <= 6; ++b) {
    // Band 3 reads "/main/1/eq/3g", "3f" and "3q". The cast appends the digit as a character.
    const std::string band = ep + static_cast<char>('0' + b);
    double g = tree.Num(band + "g");
    // A band at 0 dB changes nothing and is left out.
    if (g == 0) continue;
    bands.push_back(EQBand{g, tree.Num(band + "f"), tree.Num(band + "q")});
  }
  return bands;
}

}  // namespace tovanel::wingsim
