// Simulated signal levels: a frame of input and output levels for every
// channel, aux input and main, computed from the console tree, the time and
// one seeded noise generator.

#include <re2/re2.h>

#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "internal/base/text.h"
#include "internal/wingsim/sim.h"

namespace tovanel::wingsim {

namespace {

const RE2& roomRe() {
  static const RE2 re(R"((?i)room|\brta\b|measure)");
  return re;
}

const RE2& wirelessRe() {
  static const RE2 re(R"((?i)wireless|\bwl\b|\blav|lapel|handheld|\bhh\b|headset)");
  return re;
}

// The integer part of a leaf's number, within the int range.
int intPart(double v) {
  if (std::isnan(v)) return 0;
  v = std::trunc(v);
  if (v > 2147483647.0) return INT32_MAX;
  if (v < -2147483648.0) return INT32_MIN;
  return static_cast<int>(v);
}

sourceLevel silent() { return sourceLevel{}; }

}  // namespace

double powerSum(double a, double b) {
  if (a <= kSilence) return b;
  if (b <= kSilence) return a;
  return 10 * std::log10(std::pow(10.0, a / 10) + std::pow(10.0, b / 10));
}

uint32_t hash(std::string_view s) {
  uint32_t h = 2166136261u;
  for (char c : s) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return h;
}

void Sim::setupSignals() {
  std::seed_seq seed{1u, 2u};
  sig_.rng.seed(seed);
  for (const auto& [path, r] : vals_) {
    if (base::HasPrefix(path, "/io/in/") && path.size() >= 2 && path.ends_with("/g")) sig_.gain0[path] = num(path);
  }
}

const frame& Sim::meters(base::MonoTime t0) {
  if (sig_.last && t0 - *sig_.last < kFrameReuse && t0 >= *sig_.last) return sig_.current;
  sig_.last = t0;
  // The simulated time starts with the first frame: the clock a test gives
  // the Sim is set after it was built.
  if (!sig_.start) sig_.start = t0;
  const double t = std::chrono::duration<double>(t0 - *sig_.start).count();

  frame f;
  for (int i = 1; i <= 40; ++i) f.ch[i - 1] = stripAt(fmt::format("/ch/{}", i), t, nullptr);
  for (int i = 1; i <= 8; ++i) f.aux[i - 1] = stripAt(fmt::format("/aux/{}", i), t, nullptr);
  for (int i = 1; i <= 4; ++i) f.main[i - 1] = mainAt(i, f);
  // Room microphones hear the mains: computed again with them.
  for (int i = 1; i <= 40; ++i) {
    if (f.ch[i - 1].room) {
      strip s = stripAt(fmt::format("/ch/{}", i), t, &f);
      f.ch[i - 1] = std::move(s);
    }
  }
  for (int i = 1; i <= 8; ++i) {
    if (f.aux[i - 1].room) {
      strip s = stripAt(fmt::format("/aux/{}", i), t, &f);
      f.aux[i - 1] = std::move(s);
    }
  }
  for (auto& s : f.ch) keys(s, f);
  for (auto& s : f.aux) keys(s, f);
  sig_.current = std::move(f);
  return sig_.current;
}

strip Sim::stripAt(const std::string& p, double t, const frame* mains) {
  strip s;
  if (vals_.find(p + "/in/conn/grp") == vals_.end()) return s;
  s.known = true;
  std::string group = str(p + "/in/conn/grp");
  int number = intPart(num(p + "/in/conn/in"));
  if (num(p + "/in/set/altsrc") == 1) {
    group = str(p + "/in/conn/altgrp");
    number = intPart(num(p + "/in/conn/altin"));
  }
  sourceLevel src = source(group, number, str(p + "/name"), t, mains);
  s.tone = std::move(src.tone);
  s.room = src.room;
  if (src.level > kSilence) {
    s.inL = s.inR = src.level + num(p + "/in/set/trim");
    if (src.stereo) s.inR = s.inL - 0.6 + 0.4 * std::sin(1.7 * t);
  }
  double fader = num(p + "/fdr");
  if (num(p + "/mute") == 0 && fader > kSilence && s.inL > kSilence) {
    s.outL = s.inL + fader;
    s.outR = s.inR + fader;
  }
  s.dynOn = num(p + "/dyn/on") == 1;
  std::tie(s.gateSC, s.gateSrc) = sidechain(p + "/gatesc");
  std::tie(s.dynSC, s.dynSrc) = sidechain(p + "/dynsc");
  return s;
}

sourceLevel Sim::source(const std::string& group, int number, std::string name, double t, const frame* mains) {
  if (group.empty() || group == "OFF") return silent();
  const std::string io = fmt::format("/io/in/{}/{}", group, number);
  if (vals_.find(io + "/mute") == vals_.end() || num(io + "/mute") == 1) return silent();
  sourceLevel r;
  r.stereo = str(io + "/mode") == "ST";

  if (group == "OSC") {
    std::string mode = str(io + "/osc/mode");
    r.tone.kind = mode == "SINE" ? "sine" : mode == "WHITE" ? "white" : "pink";
    r.tone.f0 = num(io + "/osc/f");
    r.level = num(io + "/osc/lvl");
    return r;
  }
  if (group == "CRD") {
    int slot = number <= 32 ? 1 : 2;
    if (str(fmt::format("/cards/wlive/{}/$stat/state", slot)) != "PLAY") return silent();
  }
  if (name.empty()) name = str(io + "/name");
  const uint32_t h = hash(fmt::format("{}.{}", group, number));
  double gain = 0;
  if (auto it = sig_.gain0.find(io + "/g"); it != sig_.gain0.end()) gain = num(io + "/g") - it->second;
  const double n = 0.8 * sig_.normal(sig_.rng);

  if (RE2::PartialMatch(name, roomRe())) {
    double ambience = -62 + gain + 0.5 * n;
    r.room = true;
    r.tone.kind = "room";
    r.tone.amb = ambience;
    if (mains == nullptr) {
      r.level = ambience;
      r.tone.pa = kSilence;
      return r;
    }
    double pa = kSilence;
    if (mains->main[0].outL > kSilence) pa = mains->main[0].outL + 10 + gain + 0.3 * n;
    r.level = powerSum(pa, ambience);
    r.tone.pa = pa;
    r.tone.eq = mainEQ(1);
    return r;
  }
  if (name.empty()) {
    r.level = -85 + n;
    r.tone.kind = "white";
    return r;
  }
  if (RE2::PartialMatch(name, wirelessRe())) {
    double gap = 0.4 + static_cast<double>(h % 8) / 10;
    double cycle = std::fmod(static_cast<double>(h % 97) + t, static_cast<double>(30 + h % 20));
    if (gap > cycle) return silent();
  }
  const double period = 7 + static_cast<double>(h % 9);
  r.level = std::min(0.0, gain + static_cast<double>(h % 7) - 23 +
                              3 * std::sin(2 * std::numbers::pi * t / period + static_cast<double>(h % 360)) + n);
  r.tone.kind = "pink";
  return r;
}

std::pair<scFilter, int> Sim::sidechain(const std::string& node) const {
  int src = 0;
  std::string s = str(node + "/src");
  if (s.size() > 3 && base::HasPrefix(s, "CH.")) {
    auto v = base::ParseInt(std::string_view(s).substr(3));
    src = v && *v >= INT32_MIN && *v <= INT32_MAX ? static_cast<int>(*v) : 0;
  }
  return {scFilter{str(node + "/type"), num(node + "/f"), num(node + "/q")}, src};
}

strip Sim::mainAt(int n, const frame& f) const {
  strip s;
  s.tone.kind = "pink";
  s.known = true;
  auto feed = [&](const strip& from, const char* kind, int i) {
    if (from.room || from.outL <= kSilence) return;
    const std::string sp = fmt::format("/{}/{}/main/{}/", kind, i, n);
    if (num(sp + "on") != 1) return;
    double send = num(sp + "lvl");
    s.inL = powerSum(s.inL, from.outL + send);
    s.inR = powerSum(s.inR, from.outR + send);
  };
  for (int i = 1; i <= 40; ++i) feed(f.ch[i - 1], "ch", i);
  for (int i = 1; i <= 8; ++i) feed(f.aux[i - 1], "aux", i);
  const std::string mp = fmt::format("/main/{}", n);
  double fader = num(mp + "/fdr");
  if (num(mp + "/mute") == 0 && fader > kSilence && s.inL > kSilence) {
    s.outL = s.inL + fader;
    s.outR = s.inR + fader;
  }
  s.gateKey = s.dynKey = s.inL;
  return s;
}

std::vector<peq> Sim::mainEQ(int n) const {
  const std::string ep = fmt::format("/main/{}/eq/", n);
  std::vector<peq> bands;
  if (num(ep + "on") != 1) return bands;
  for (int b = 1; b <= 6; ++b) {
    const std::string band = ep + static_cast<char>('0' + b);
    double g = num(band + "g");
    if (g == 0) continue;
    bands.push_back(peq{g, num(band + "f"), num(band + "q")});
  }
  return bands;
}

}  // namespace tovanel::wingsim
