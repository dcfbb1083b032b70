// The console tree built into the engine: a WING Rack on firmware 3.1, as
// our own declarations. Every strip family is declared once and multiplied
// by its count, every io group by its sockets; the status, configuration,
// card and control trees follow. The effects slots take their shape from the
// effects models (builtin_fx.cpp).

#include <tuple>

#include <fmt/format.h>

#include "internal/wingsim/builtin_gen.h"

namespace tovanel::wingsim::gen {

namespace {

// ---------------------------------------------------------------- building blocks

// count sub-nodes named first..first+count-1, each with the items of sub.
Items numbered(int count, const std::function<Items()>& sub, int first = 1) {
  Items items;
  for (int i = first; i < first + count; ++i) items.push_back(node(std::to_string(i), sub));
  return items;
}

// A list of the items "prefix1".."prefixN".
std::string series(const std::string& prefix, int count, int first = 1) {
  std::string s;
  for (int i = first; i < first + count; ++i) {
    if (!s.empty()) s += ", ";
    s += prefix + std::to_string(i);
  }
  return s;
}

std::string list(const std::string& items) { return "list [" + items + "]"; }

// ---------------------------------------------------------------- kinds

const std::string kOn = "int [0 .. 1]";
const std::string kFader = "fader [-oo .. 10.0 dB], 1024 steps";
const std::string kPan = "lin [-100 .. +100], 201 steps";
const std::string kWidth = "lin [-150 .. +150 %], 301 steps";
const std::string kName = "string [16]";
const std::string kLongName = "string [32]";
const std::string kTags = "string [64]";
const std::string kColour = "int [1 .. 18]";
const std::string kIcon = "int [0 .. 999]";
const std::string kTrim = "lin [-18.0 .. +18.0 dB], 145 steps";
const std::string kBalance = "lin [-9.0 .. +9.0 dB], 73 steps";
const std::string kPreamp = "lin [-3.0 .. 45.5 dB], 98 steps";
const std::string kDigitalTrim = "lin [-18.0 .. +18.0 dB], 73 steps";
const std::string kDelay = "lin [0.0 .. 500.0 ms], 5001 steps";
const std::string kFreq = "log [20.0 .. 20k00 Hz], 961 steps";
const std::string kLowCut = "log [20.0 .. 2k00 Hz], 401 steps";
const std::string kHighCut = "log [50.0 .. 20k00 Hz], 521 steps";
const std::string kEQGain = "lin [-15.0 .. +15.0 dB], 121 steps";
const std::string kQ = "log [0.44 .. 10.0], 101 steps";
const std::string kPercent = "lin [0 .. 100 %], 101 steps";
const std::string kThreshold = "lin [-60.0 .. 0.0 dB], 121 steps";
const std::string kGateThreshold = "lin [-80.0 .. 0.0 dB], 161 steps";
const std::string kMakeup = "lin [-6.0 .. +12.0 dB], 73 steps";
const std::string kAttack = "lin [0.0 .. 120.0 ms], 121 steps";
const std::string kHold = "log [1.0 .. 2k00 ms], 101 steps";
const std::string kRelease = "log [4.0 .. 4k00 ms], 101 steps";
const std::string kRatio = list("1.1, 1.3, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 7.0, 10, 20, 50, 100");
const std::string kSendMode = list("PRE, POST, GRP");
const std::string kSocketMode = list("M, ST, M/S");
const std::string kSocket = "int [1 .. 64]";
const std::string kInputGroups = list("OFF, LCL, AUX, A, B, C, SC, USB, CRD, MOD, PLAY, AES, USR, OSC");
const std::string kOutputGroups =
    list("OFF, LCL, AUX, A, B, C, SC, USB, CRD, MOD, PLAY, AES, USR, OSC, MAIN, BUS, MTX, MON, SEND");
const std::string kInserts = list("NONE, " + series("FX", 16));
const std::string kSCFilter = list("OFF, LP6, LP12, HP6, HP12, BP, NOTCH");
const std::string kSCSource = list("SELF, " + series("CH.", 40) + ", " + series("AUX.", 8) + ", " + series("BUS.", 16) +
                                   ", " + series("MAIN.", 4) + ", " + series("MTX.", 8));
const std::string kTaps = list("IN, FLT, EQ, PRE, POST");
const std::string kEQModels = list("STD, SOUL, E88, E84, F110, PULSAR, MACH4");
const std::string kGateModels = list("GATE, DUCK, E88, 9000G, D241G, DS902, DEQ, DEQ2, WAVE, PSE, CMB, RIDE, WARM");
const std::string kDynModels = list(
    "COMP, EXP, B160, B560, D241C, ECL33, 9000C, SBUS, RED3, 76LA, LA, F670, BLISS, NSTR, WAVE, RIDE, 2250, L100, "
    "CMB, E88C, LMT, ONEC, DEQ, DEQ2, PSE, WARM");
const std::string kMixes = series("MAIN.", 4) + ", " + series("BUS.", 16) + ", " + series("MTX.", 8);

// ---------------------------------------------------------------- strip sections

Items inputSection(const std::string& group, int socket) {
  return {
      node("set",
           [] {
             return Items{status("$mode", kSocketMode, "M"),
                          leaf("srcauto", kOn, "0"),
                          leaf("altsrc", kOn, "0"),
                          leaf("inv", kOn, "0"),
                          leaf("trim", kTrim, "0.0"),
                          leaf("bal", kBalance, "0.0"),
                          status("$g", kPreamp, "0.0"),
                          status("$vph", kOn, "0"),
                          leaf("dlymode", list("MS, FT, SMP"), "MS"),
                          leaf("dly", kDelay, "0.0"),
                          leaf("dlyon", kOn, "0")};
           }),
      node("conn",
           [group, socket] {
             return Items{leaf("grp", kInputGroups, group), leaf("in", kSocket, std::to_string(socket)),
                          leaf("altgrp", kInputGroups, "OFF"), leaf("altin", kSocket, "1")};
           }),
  };
}

Items filterSection() {
  return {leaf("lc", kOn, "0"),
          leaf("lcf", kLowCut, "100.0"),
          leaf("lcs", list("6dB, 12dB, 18dB, 24dB"), "12dB"),
          leaf("hc", kOn, "0"),
          leaf("hcf", kHighCut, "10k00"),
          leaf("hcs", list("6dB, 12dB"), "6dB"),
          leaf("tf", kOn, "0"),
          leaf("mdl", list("TILT, MAX, AP1, AP2"), "TILT"),
          leaf("tilt", "lin [-6.0 .. +6.0 dB], 49 steps", "0.0")};
}

// A parametric EQ of bands 1..bands between a low and a high shelf.
Items eqSection(int bands) {
  Items items{leaf("on", kOn, "1"), leaf("mdl", kEQModels, "STD"), leaf("$solo", kOn, "0"), leaf("lg", kEQGain, "0.0"), leaf("lf", kFreq, "80.0"),
              leaf("lq", kQ, "1.00"), leaf("leq", list("PEQ, SHV"), "SHV")};
  static const char* const freqs4[] = {"200.0", "600.0", "1k50", "5k00"};
  static const char* const freqs6[] = {"120.0", "300.0", "700.0", "1k50", "3k00", "6k00"};
  for (int b = 1; b <= bands; ++b) {
    items.push_back(leaf(fmt::format("{}g", b), kEQGain, "0.0"));
    items.push_back(leaf(fmt::format("{}f", b), kFreq, bands == 4 ? freqs4[b - 1] : freqs6[b - 1]));
    items.push_back(leaf(fmt::format("{}q", b), kQ, "2.00"));
  }
  items.push_back(leaf("hg", kEQGain, "0.0"));
  items.push_back(leaf("hf", kFreq, "12k00"));
  items.push_back(leaf("hq", kQ, "1.00"));
  items.push_back(leaf("heq", list("PEQ, SHV"), "SHV"));
  return items;
}

Items preEQ() {
  Items items{leaf("on", kOn, "0")};
  static const char* const freqs[] = {"100.0", "1k00", "8k00"};
  for (int b = 1; b <= 3; ++b) {
    items.push_back(leaf(fmt::format("{}g", b), kEQGain, "0.0"));
    items.push_back(leaf(fmt::format("{}f", b), kFreq, freqs[b - 1]));
    items.push_back(leaf(fmt::format("{}q", b), kQ, "2.00"));
  }
  return items;
}

Items gateSection() {
  return {leaf("on", kOn, "0"),
          leaf("mdl", kGateModels, "GATE"),
          leaf("thr", kGateThreshold, "-40.0"),
          leaf("range", "lin [3.0 .. 60.0 dB], 115 steps", "60.0"),
          leaf("att", kAttack, "0.0"),
          leaf("hld", kHold, "20.0"),
          leaf("rel", kRelease, "200.0"),
          leaf("ratio", list("1:1.5, 1:2, 1:3, 1:4, gate"), "gate")};
}

// The compressor every dynamics section starts with.
Items compressor() {
  return {leaf("on", kOn, "0"),
          leaf("mdl", kDynModels, "COMP"),
          leaf("mix", kPercent, "100"),
          leaf("gain", kMakeup, "0.0"),
          leaf("thr", kThreshold, "-10.0"),
          leaf("ratio", kRatio, "3.0"),
          leaf("knee", "int [0 .. 5]", "2"),
          leaf("det", list("PEAK, RMS"), "PEAK"),
          leaf("att", kAttack, "10.0"),
          leaf("rel", kRelease, "100.0"),
          leaf("env", list("LIN, LOG"), "LOG"),
          leaf("auto", kOn, "0")};
}

// The LA leveler, the model one channel of the built-in console holds.
Items leveler() {
  return {leaf("on", kOn, "0"), leaf("mdl", kDynModels, "LA"), leaf("mix", kPercent, "100"),
          leaf("gain", "lin [0.0 .. 40.0 dB], 81 steps", "20.0"), leaf("peak", kPercent, "30"),
          leaf("mode", list("COMP, LIMIT"), "COMP")};
}

Items crossover() {
  return {leaf("depth", "lin [0.0 .. 20.0 dB], 41 steps", "0.0"),
          leaf("type", list("OFF, LO6, LO12, HI6, HI12, PC"), "OFF"), leaf("f", kFreq, "1k00"),
          leaf("$solo", kOn, "0")};
}

Items sidechain() {
  return {leaf("type", kSCFilter, "OFF"), leaf("f", kFreq, "1k00"), leaf("q", kQ, "2.00"),
          leaf("src", kSCSource, "SELF"), leaf("tap", kTaps, "IN"), leaf("$solo", kOn, "0")};
}

Items preInsert() {
  return {leaf("on", kOn, "0"), leaf("ins", kInserts, "NONE"), status("$stat", kName, "-")};
}

Items postInsert() {
  return {leaf("on", kOn, "0"), leaf("mode", list("FX, AUTO_X, AUTO_Y"), "FX"), leaf("ins", kInserts, "NONE"),
          leaf("w", "lin [-12.0 .. +12.0 dB], 49 steps", "0.0"), status("$stat", kName, "-")};
}

Items delaySection() {
  return {leaf("on", kOn, "0"), leaf("mode", list("M, FT, MS, SMP"), "MS"), leaf("dly", kDelay, "0.0")};
}

// The assignments of a strip to the four mains.
Items mainAssigns(const std::string& on) {
  return numbered(4, [on] { return Items{leaf("on", kOn, on), leaf("lvl", kFader, "0.0"), leaf("pre", kOn, "0")}; });
}

// A send of an input strip to a bus or a matrix.
Items inputSend() {
  return {leaf("on", kOn, "0"),     leaf("lvl", kFader, "-oo"), leaf("pon", kOn, "0"),  leaf("ind", kOn, "0"),
          leaf("mode", kSendMode, "POST"), leaf("plink", kOn, "0"), leaf("pan", kPan, "0")};
}

// A send of a bus or a main to a matrix.
Items mixSend() {
  return {leaf("on", kOn, "0"), leaf("lvl", kFader, "-oo"), leaf("pre", kOn, "0"), leaf("pan", kPan, "0")};
}

// The sends of an input strip: the 16 buses, then the 8 matrices.
Items inputSends() {
  Items items = numbered(16, inputSend);
  for (int m = 1; m <= 8; ++m) items.push_back(node(fmt::format("MX{}", m), inputSend));
  return items;
}

Items matrixSends() {
  Items items;
  for (int m = 1; m <= 8; ++m) items.push_back(node(fmt::format("MX{}", m), mixSend));
  return items;
}

// The leaves every strip shows: name, colour, fader and so on.
void stripHead(Items& items, const std::string& colour) {
  items.push_back(leaf("name", kName, ""));
  items.push_back(leaf("col", kColour, colour));
  items.push_back(leaf("icon", kIcon, "0"));
  items.push_back(leaf("led", kOn, "0"));
  items.push_back(status("$name", kName, ""));
  items.push_back(leaf("tags", kTags, ""));
  items.push_back(leaf("mute", kOn, "0"));
  items.push_back(leaf("fdr", kFader, "-oo"));
  items.push_back(status("$fdr", kFader, "-oo"));
  items.push_back(leaf("pan", kPan, "0"));
  items.push_back(leaf("wid", kWidth, "+100"));
  items.push_back(leaf("$solo", kOn, "0"));
  // The colour the strip shows: its own, or its input's when they are linked.
  items.push_back(status("$col", "int [0 .. 18]", colour));
}

// ---------------------------------------------------------------- strips

// The patch of a fresh console: the local inputs, then the aux inputs, then
// USB.
std::pair<std::string, int> defaultPatch(int ch) {
  if (ch <= 24) return {"LCL", ch};
  if (ch <= 32) return {"AUX", ch - 24};
  return {"USB", ch - 32};
}

Items channel(int ch) {
  auto [group, socket] = defaultPatch(ch);
  Items items;
  stripHead(items, "1");
  items.push_back(node("in", [group, socket] { return inputSection(group, socket); }));
  items.push_back(node("flt", filterSection));
  items.push_back(leaf("clink", kOn, "0"));
  items.push_back(leaf("ptap", list("IN, FLT, EQ, PRE"), "PRE"));
  items.push_back(leaf("proc", list("GEDI, GEID, GDEI, EGDI, EDGI, IGED"), "GEDI"));
  items.push_back(node("peq", preEQ));
  items.push_back(node("gate", gateSection));
  items.push_back(node("gatesc", sidechain));
  items.push_back(node("eq", [] { return eqSection(4); }));
  // The last channel's dynamics hold the leveler, as a console that was
  // used holds other models here and there.
  items.push_back(node("dyn", ch == 40 ? leveler : compressor));
  items.push_back(node("dynxo", crossover));
  items.push_back(node("dynsc", sidechain));
  items.push_back(node("preins", preInsert));
  items.push_back(node("postins", postInsert));
  items.push_back(node("main", [] { return mainAssigns("1"); }));
  items.push_back(node("send", inputSends));
  return items;
}

Items auxInput(int aux) {
  Items items;
  stripHead(items, "4");
  items.push_back(node("in", [aux] { return inputSection("USB", 8 + aux); }));
  items.push_back(leaf("clink", kOn, "0"));
  items.push_back(leaf("ptap", list("IN, FLT, EQ, PRE"), "PRE"));
  items.push_back(node("eq", [] { return eqSection(4); }));
  items.push_back(node("dyn", compressor));
  items.push_back(node("dynsc", sidechain));
  items.push_back(node("preins", preInsert));
  items.push_back(node("postins", postInsert));
  items.push_back(node("main", [] { return mainAssigns("1"); }));
  items.push_back(node("send", inputSends));
  return items;
}

Items bus() {
  Items items;
  stripHead(items, "7");
  items.push_back(leaf("ptap", list("IN, EQ, PRE"), "PRE"));
  items.push_back(leaf("busmono", kOn, "0"));
  items.push_back(node("dly", delaySection));
  items.push_back(node("eq", [] { return eqSection(6); }));
  items.push_back(node("dyn", compressor));
  items.push_back(node("dynxo", crossover));
  items.push_back(node("dynsc", sidechain));
  items.push_back(node("preins", preInsert));
  items.push_back(node("postins", postInsert));
  items.push_back(node("main", [] { return mainAssigns("0"); }));
  items.push_back(node("send", matrixSends));
  return items;
}

Items mainBus() {
  Items items;
  stripHead(items, "10");
  items.push_back(leaf("ptap", list("IN, EQ, PRE"), "PRE"));
  items.push_back(leaf("busmono", kOn, "0"));
  items.push_back(node("dly", delaySection));
  items.push_back(node("eq", [] { return eqSection(6); }));
  items.push_back(node("dyn", compressor));
  items.push_back(node("dynxo", crossover));
  items.push_back(node("dynsc", sidechain));
  items.push_back(node("preins", preInsert));
  items.push_back(node("postins", postInsert));
  items.push_back(node("send", matrixSends));
  return items;
}

Items matrix() {
  Items items;
  stripHead(items, "12");
  items.push_back(leaf("ptap", list("IN, EQ, PRE"), "PRE"));
  items.push_back(leaf("busmono", kOn, "0"));
  items.push_back(node("dir", [] {
    return Items{leaf("on", kOn, "0"), leaf("in", list("OFF, " + kMixes), "OFF"), leaf("lvl", kFader, "0.0"),
                 leaf("pan", kPan, "0")};
  }));
  items.push_back(node("dly", delaySection));
  items.push_back(node("eq", [] { return eqSection(6); }));
  items.push_back(node("dyn", compressor));
  items.push_back(node("dynsc", sidechain));
  items.push_back(node("preins", preInsert));
  items.push_back(node("postins", postInsert));
  return items;
}

Items dca() {
  return {leaf("name", kName, ""),    leaf("col", kColour, "14"), leaf("icon", kIcon, "0"),
          leaf("led", kOn, "0"),      leaf("mute", kOn, "0"),    leaf("fdr", kFader, "0.0"),
          leaf("$solo", kOn, "0"),    leaf("solosafe", kOn, "0")};
}

Items muteGroup() { return {leaf("name", kName, ""), leaf("col", kColour, "16"), leaf("led", kOn, "0"), leaf("mute", kOn, "0")}; }

// ---------------------------------------------------------------- effects slots

// The effects models loaded in the slots of the built-in console.
const char* const kLoadedFX[16] = {"V-ROOM", "V-REV", "SUB",   "DOUBLE", "ST-DL", "HALL",   "*EVEN*", "V-IMG",
                                   "TAPE",   "PCORR", "HALL", "ST-DL",  "V-REV", "DOUBLE", "*EVEN*", "TAPE"};

Items effectsSlot(int n) {
  const std::string model = kLoadedFX[n - 1];
  Items items;
  auto add = [&](const FXParam& p) {
    items.push_back(p.ro ? status(p.name, p.kind, p.def, Form::Text) : leaf(p.name, p.kind, p.def, Form::Text));
  };
  for (const auto& p : fxCommon(model)) add(p);
  for (const auto& m : fxModels()) {
    if (m.name != model) continue;
    for (const auto& p : m.params) add(p);
  }
  return items;
}

// ---------------------------------------------------------------- io

struct IOGroup {
  const char* name;
  int sockets;
  enum Kind { Preamp, Line, Digital, User, Oscillator } kind;
};

// The input groups in the console's order and the sockets of each.
const IOGroup kInputSockets[] = {
    {"LCL", 24, IOGroup::Preamp},  {"AUX", 8, IOGroup::Line},   {"A", 48, IOGroup::Preamp},
    {"B", 48, IOGroup::Preamp},    {"C", 48, IOGroup::Preamp},    {"SC", 32, IOGroup::Preamp},
    {"USB", 48, IOGroup::Digital}, {"CRD", 64, IOGroup::Digital}, {"MOD", 64, IOGroup::Digital},
    {"PLAY", 4, IOGroup::Digital}, {"AES", 2, IOGroup::Digital},  {"USR", 56, IOGroup::User},
    {"OSC", 2, IOGroup::Oscillator},
};

// The output groups and their sockets.
const std::pair<const char*, int> kOutputSockets[] = {
    {"LCL", 8},  {"AUX", 8},  {"A", 48},   {"B", 48},  {"C", 48}, {"SC", 32},
    {"USB", 48}, {"CRD", 64}, {"MOD", 64}, {"REC", 4}, {"AES", 2},
};

Items inputSocket(IOGroup::Kind kind) {
  Items items{leaf("mode", kSocketMode, "M"), leaf("name", kName, ""),  leaf("col", kColour, "1"),
              leaf("icon", kIcon, "0"),         leaf("tags", kTags, ""),   leaf("mute", kOn, "0"),
              leaf("inv", kOn, "0")};
  switch (kind) {
    case IOGroup::Preamp:
      items.push_back(leaf("g", kPreamp, "0.0"));
      items.push_back(leaf("vph", kOn, "0"));
      break;
    case IOGroup::Line:
      items.push_back(leaf("trim", kDigitalTrim, "0.0"));
      items.push_back(leaf("ref", kOn, "0"));
      break;
    case IOGroup::Digital:
      items.push_back(leaf("g", kDigitalTrim, "0.0"));
      break;
    case IOGroup::User:
      items.push_back(node("user", [] {
        return Items{leaf("grp", list("OFF, CH, AUX, BUS, MAIN, MTX"), "OFF"), leaf("in", kSocket, "1"),
                     leaf("tap", list("IN, PRE, POST"), "PRE"), leaf("lr", list("L, R, L+R"), "L+R")};
      }));
      break;
    case IOGroup::Oscillator:
      items.push_back(node("osc", [] {
        return Items{leaf("mode", list("SINE, PINK, WHITE"), "SINE"), leaf("f", kFreq, "1k00"),
                     leaf("lvl", "lin [-60.0 .. 0.0 dB], 121 steps", "-20.0")};
      }));
      break;
  }
  return items;
}

Items outputSocket() {
  return {leaf("grp", kOutputGroups, "OFF"), leaf("in", kSocket, "1"), leaf("name", kName, ""), leaf("col", kColour, "1"),
          leaf("icon", kIcon, "0"), leaf("mute", kOn, "0"), leaf("inv", kOn, "0")};
}

Items io() {
  return {
      leaf("altsw", kOn, "0"),
      node("in",
           [] {
             Items groups;
             for (const auto& g : kInputSockets) {
               auto kind = g.kind;
               groups.push_back(node(g.name, [n = g.sockets, kind] { return numbered(n, [kind] { return inputSocket(kind); }); }));
             }
             return groups;
           }),
      node("out",
           [] {
             Items groups;
             for (const auto& [name, n] : kOutputSockets) groups.push_back(node(name, [n = n] { return numbered(n, outputSocket); }));
             return groups;
           }),
  };
}

// ---------------------------------------------------------------- status

Items aes50Port() {
  return {status("dev", "string [64]", ""), status("stat", kName, "-"), status("errorsc", "int [0 .. 9999]", "0"),
          status("errorsu", "int [0 .. 9999]", "0"), leaf("clrerr", kOn, "0")};
}

Items stat() {
  return {node("A", aes50Port),
          node("B", aes50Port),
          node("C", aes50Port),
          status("sc_devices", "string [64]", ""),
          status("sc_stat", kName, "-"),
          status("sc_dncnt", "int [0 .. 32]", "32"),
          status("sc_upcnt", "int [0 .. 32]", "32"),
          status("sc_uprout", kName, ""),
          status("cnslock", "string [19]", ""),
          status("uptime", "int [0 .. 2147483647]", "0"),
          status("temp", "lin [0.0 .. 100.0 C], 1001 steps", "38.0"),
          status("usbstat", kName, "-")};
}

// ---------------------------------------------------------------- configuration

Items talkback(const std::string& bus) {
  Items items{leaf("on", kOn, "0"),    leaf("lvl", kFader, "0.0"), leaf("src", list("INT, LCL, AUX"), "INT"),
              leaf("latch", kOn, "1"), leaf("dim", kOn, "1")};
  for (int b = 1; b <= 16; ++b) items.push_back(leaf(fmt::format("B{}", b), kOn, bus));
  for (int m = 1; m <= 4; ++m) items.push_back(leaf(fmt::format("M{}", m), kOn, "0"));
  for (int m = 1; m <= 8; ++m) items.push_back(leaf(fmt::format("MX{}", m), kOn, "0"));
  return items;
}

Items monitor(const std::string& src) {
  return {leaf("src", list(kMixes + ", SOLO"), src), leaf("srcmode", list("ST, M, L, R"), "ST"), leaf("lvl", kFader, "0.0"),
          leaf("dim", kOn, "0"),
          leaf("dimatt", "lin [-40.0 .. 0.0 dB], 81 steps", "-20.0"), leaf("mono", kOn, "0"), leaf("mute", kOn, "0"),
          leaf("eqon", kOn, "0"), leaf("lim", "lin [-30.0 .. 0.0 dB], 61 steps", "0.0"),
          leaf("dly", kDelay, "0.0")};
}

// Scene recall safes: per strip, the sections a scene recall leaves alone.
Items safes(const std::vector<std::string>& sections) {
  Items items;
  for (const auto& s : sections) items.push_back(leaf(s, kOn, "0"));
  return items;
}

Items recallSafes() {
  const std::vector<std::string> input{"in", "flt", "gate", "eq", "dyn", "ins", "fdr", "mute", "main", "send", "name"};
  const std::vector<std::string> mix{"eq", "dyn", "ins", "fdr", "mute", "main", "send", "name"};
  const std::vector<std::string> other{"fdr", "mute", "name"};
  const std::vector<std::string> fx{"mdl", "par"};
  Items items;
  for (const auto& [family, count, sections] :
       {std::tuple{"ch", 40, input}, std::tuple{"aux", 8, input}, std::tuple{"bus", 16, mix}, std::tuple{"main", 4, mix},
        std::tuple{"mtx", 8, mix}, std::tuple{"dca", 16, other}, std::tuple{"fx", 16, fx}}) {
    items.push_back(node(family, [count = count, sections = sections] { return numbered(count, [sections] { return safes(sections); }); }));
  }
  return items;
}

// The surface's fader areas and how many faders each shows.
const std::pair<const char*, int> kFaderAreas[] = {{"L", 12}, {"C", 4}, {"R", 8}, {"CMPCT", 12},
                                                   {"RCK", 16}, {"EXT", 16}, {"VRT", 16}};


// The banks each fader area pages through: the strip on every fader, by
// kind and number.
Items faderBanks() {
  Items areas;
  for (const auto& [area, faders] : kFaderAreas) {
    areas.push_back(node(area, [faders = faders] {
      Items banks{leaf("bank", "int [1 .. 21]", "1")};
      for (int b = 1; b <= 21; ++b) {
        banks.push_back(node(std::to_string(b), [faders] {
          Items items{leaf("name", kName, ""), leaf("col", kColour, "1")};
          for (int f = 1; f <= faders; ++f)
            items.push_back(node(std::to_string(f), [] {
              return Items{leaf("type", list("OFF, CH, AUX, BUS, MAIN, MTX, DCA"), "OFF"), leaf("num", "int [1 .. 40]", "1")};
            }));
          return items;
        }));
      }
      return banks;
    }));
  }
  return areas;
}

Items cfg() {
  return {leaf("clkrate", list("48000.0, 44100.0"), "48000.0"),
          leaf("clksrc", list("INT, AES50A, AES50B, AES50C, CRD, MOD"), "INT"),
          node("solo",
               [] {
                 return Items{leaf("mon", list("PH, SPK, PH+SPK"), "PH"), leaf("chtap", list("PFL, AFL"), "PFL"),
                              leaf("bustap", list("PFL, AFL"), "AFL"), leaf("excl", kOn, "1"),
                              leaf("dim", kOn, "0"), leaf("follow", kOn, "0"),
                              leaf("lvl", "lin [-20.0 .. 0.0 dB], 41 steps", "0.0")};
               }),
          node("mon", [] { return Items{node("1", [] { return monitor("MAIN.1"); }), node("2", [] { return monitor("MAIN.1"); })}; }),
          node("talk", [] { return Items{node("A", [] { return talkback("0"); }), node("B", [] { return talkback("0"); })}; }),
          node("amix",
               [] {
                 return Items{leaf("x", kOn, "0"), leaf("y", kOn, "0"), leaf("xatt", kFader, "0.0"),
                              leaf("yatt", kFader, "0.0")};
               }),
          node("osc",
               [] {
                 return Items{leaf("on", kOn, "1"), leaf("port", "int [1024 .. 65535]", "2223"), leaf("fdbk", kOn, "0"),
                              leaf("tcp", kOn, "0"), leaf("echo", kOn, "0")};
               }),
          node("rta",
               [] {
                 return Items{leaf("src", list("MON, SOLO, " + kMixes), "MON"),
                              leaf("tap", kTaps, "POST"),
                              leaf("mode", list("FFT, OCT3"), "OCT3"),
                              leaf("decay", list("FAST, MED, SLOW"), "MED"),
                              leaf("peak", kOn, "1"),
                              leaf("avg", "int [1 .. 16]", "4"),
                              leaf("gain", "lin [0.0 .. 30.0 dB], 61 steps", "0.0")};
               }),
          node("mtr",
               [] {
                 return Items{leaf("mode", list("PEAK, VU, RMS"), "PEAK"), leaf("peakhold", kOn, "1"),
                              leaf("hold", "int [0 .. 10]", "2"), leaf("gr", kOn, "1"),
                              leaf("ref", "lin [-24.0 .. 0.0 dB], 49 steps", "-18.0")};
               }),
          node("usb", [] { return Items{leaf("mode", list("48CH, 32CH, 16CH, 8CH"), "48CH"), leaf("ctl", kOn, "1")}; }),
          node("gpio",
               [] {
                 return numbered(4, [] {
                   return Items{leaf("mode", list("IN, OUT"), "IN"), leaf("func", list("OFF, TAP, TALKA, TALKB, MUTE"), "OFF"),
                                leaf("inv", kOn, "0"), leaf("lat", kOn, "0")};
                 });
               }),
          node("safe", recallSafes),
          node("bank", faderBanks)};
}

Items syscfg() {
  return {status("model", kName, "wing-rack"), status("fw", kName, "3.1-0"),      status("serial", kName, "GENERATED"),
          leaf("name", kName, "Generated WING"), leaf("ip", kName, "192.168.1.62"), leaf("mask", kName, "255.255.255.0"),
          leaf("gw", kName, "192.168.1.1"),     leaf("dhcp", kOn, "0"),            leaf("lock", kOn, "0"),
          leaf("bright", kPercent, "80"),       leaf("lcdbright", kPercent, "80"),
          node("aes50", [] {
            Items ports;
            for (const char* port : {"A", "B", "C"})
              ports.push_back(node(port, [] {
                return Items{leaf("name", kName, ""), leaf("redund", kOn, "0"), leaf("clk", kOn, "0")};
              }));
            return ports;
          })};
}

// ---------------------------------------------------------------- the WING-LIVE card

Items cardSlot() {
  return {
      node("$ctl",
           [] {
             return Items{leaf("control", list("STOP, PPAUSE, PLAY, REC"), "STOP"),
                          leaf("gotomarker", "int [0 .. 101]", "0"),
                          leaf("stime", "int [0 .. 35999999]", "0"),
                          leaf("opensession", "int [0 .. 100]", "0"),
                          leaf("addmarker", kOn, "0"),
                          leaf("delmarker", "int [0 .. 100]", "0"),
                          leaf("delsession", "int [0 .. 100]", "0"),
                          leaf("sessionname", kLongName, ""),
                          leaf("formatsdcard", kOn, "0")};
           }),
      node("$stat",
           [] {
             return Items{status("state", list("STOP, PPAUSE, PLAY, REC"), "STOP"),
                          status("sdstate", list("NONE, READY, PROTECT, ERROR, FULL"), "READY"),
                          status("sdsize", "int [0 .. 2147483647]", "0"),
                          status("sdfree", "int [0 .. 2147483647]", "0"),
                          status("etime", "lin [0 .. 36000000 ms]", "0", Form::Time),
                          status("sessions", "int [0 .. 100]", "0"),
                          status("sessionlist", "string [2048]", ""),
                          status("sessionpos", "int [0 .. 100]", "0"),
                          status("sessionlen", "lin [0 .. 36000000 ms]", "0", Form::Time),
                          status("markers", "int [0 .. 100]", "0"),
                          status("tracks", "string [4]", ""),
                          status("srate", kName, "48000"),
                          status("start", "int [0 .. 35999999]", "0"),
                          status("stop", "int [0 .. 35999999]", "0"),
                          status("errorcode", "int [0 .. 34]", "0"),
                          status("errormessage", kLongName, "")};
           }),
      node("cfg",
           [] {
             return Items{leaf("rectracks", list("2, 4, 8, 16, 32"), "32"),
                          leaf("playmode", list("PLAY, LOOP, A->B"), "PLAY"),
                          leaf("recfmt", list("24BIT, 32BIT"), "32BIT"),
                          leaf("autonew", kOn, "0")};
           }),
  };
}

Items cards() {
  return {status("$type", kName, "WLIVE"), node("wlive", [] {
            return Items{leaf("sdlink", list("IND, PAR"), "IND"),
                         status("$actlink", list("IND, PAR"), "IND"),
                         leaf("autoin", list("OFF, 1, 2"), "OFF"),
                         leaf("auto_play", list("OFF, MAIN, ALT"), "OFF"),
                         leaf("auto_rec", list("OFF, MAIN, ALT"), "OFF"),
                         leaf("auto_stop", list("OFF, MAIN, ALT"), "OFF"),
                         status("$battery", kPercent, "100"),
                         node("1", cardSlot),
                         node("2", cardSlot)};
          })};
}

// ---------------------------------------------------------------- USB player and recorder

Items player() {
  return {leaf("state", list("STOP, PLAY, PAUSE"), "STOP"), leaf("lvl", kFader, "0.0"), leaf("file", "string [64]", ""),
          leaf("repeat", kOn, "0"), leaf("auto", kOn, "0"), status("$pos", "lin [0 .. 36000000 ms]", "0", Form::Time),
          status("$len", "lin [0 .. 36000000 ms]", "0", Form::Time),
          node("list", [] {
            return numbered(12, [] { return Items{leaf("file", "string [64]", ""), leaf("title", kLongName, "")}; });
          })};
}

Items recorder() {
  return {leaf("state", list("STOP, REC, PAUSE"), "STOP"), leaf("src", list(kMixes), "MAIN.1"),
          leaf("lvl", kFader, "0.0"), leaf("fmt", list("WAV, MP3"), "WAV"),
          status("$time", "lin [0 .. 36000000 ms]", "0", Form::Time)};
}

// ---------------------------------------------------------------- user controls and the console's controls

const std::string kButtonModes = list(
    "OFF, MUTE, SOLO, INS1, INS2, SOF, FSTART, MGRP, DCAMUTE, FXPAR, CHPAGE, PAGE, FDRPAGE, VIEWPAGE, SPILL, OTHER, "
    "GPIO, SHOWCTL, SCENES, MIDICCT, MIDICCP, MIDINT, MIDINP, MIDIPGM, USBPR, SDRECA, SDRECB, DAWBTN, DAWENC, "
    "SESSIONA, MARKERA, SESSIONB, MARKERB");
const std::string kKnobModes = list("OFF, FDR, PAN, DCA, FX, MIDICC, MON, SSND, FSND, DAWMCU, OTHER, SD A, SD B");

Items slot(const std::string& modes) {
  return {leaf("mode", modes, "OFF"), leaf("name", kName, ""), status("$fname", kLongName, "")};
}
Items button() { return slot(kButtonModes); }
Items knob() { return slot(kKnobModes); }

Items userControls() {
  Items items{leaf("mode", list("LAYERS, USER, DAW"), "LAYERS")};
  // The 16 layers, each with four positions of a knob and two buttons.
  for (int layer = 1; layer <= 16; ++layer) {
    items.push_back(node(std::to_string(layer), [] {
      Items positions{leaf("name", kName, ""), leaf("col", kColour, "1")};
      for (auto& p : numbered(4, [] { return Items{node("enc", knob), node("bu", button), node("bd", button)}; }))
        positions.push_back(std::move(p));
      return positions;
    }));
  }
  // The compact consoles' button pages and their mains-and-mixes page.
  for (const char* page : {"U", "D"}) {
    for (int bank = 1; bank <= 4; ++bank)
      items.push_back(node(fmt::format("{}{}", page, bank), [] { return numbered(4, [] { return Items{node("bu", button)}; }); }));
  }
  items.push_back(node("MM", [] { return numbered(4, [] { return Items{node("bu", button)}; }); }));
  items.push_back(node("user", [] { return numbered(4, [] { return Items{node("bu", button), node("bd", button)}; }); }));
  items.push_back(node("gpio", [] { return numbered(4, [] { return Items{node("bu", button)}; }); }));
  return items;
}

Items controls() {
  return {node("user", userControls),
          node("midi",
               [] {
                 return Items{leaf("encustctl", list("OFF, USB, MIDI, NET"), "OFF"), leaf("ch", "int [1 .. 16]", "6"),
                              leaf("thru", kOn, "0")};
               }),
          node("daw",
               [] {
                 return Items{leaf("on", kOn, "0"),
                              leaf("conn", list("USB, MIDI, NET"), "USB"),
                              leaf("emul", list("MCU, HUI"), "MCU"),
                              leaf("config", list("CUBASE, LIVE, LOGIC, PROTOOLS, REAPER, STUDIO1"), "CUBASE"),
                              leaf("ccup", kOn, "0"),
                              leaf("preset", "int [1 .. 8]", "1"),
                              status("$on", kOn, "0")};
               }),
          node("scene",
               [] {
                 return Items{leaf("go", kOn, "0"), leaf("next", "int [0 .. 999]", "0"), status("$cur", "int [0 .. 999]", "0"),
                              status("$name", kLongName, "")};
               })};
}

Items globals() {
  return {leaf("lock", kOn, "0"),
          leaf("bright", kPercent, "80"),
          leaf("led", kPercent, "60"),
          leaf("chbank", list("CH, AUX, BUS, MAIN, MTX, DCA"), "CH"),
          leaf("lang", list("EN, DE, FR, ES, IT, JA, ZH"), "EN"),
          leaf("clock", list("12H, 24H"), "24H"),
          leaf("units", list("MS, M, FT"), "MS"),
          leaf("fdrtouch", kOn, "1"),
          leaf("scrsaver", "int [0 .. 60]", "10")};
}

}  // namespace

Items consoleRoot() {
  return {node("$stat", stat),
          node("cfg", cfg),
          node("$syscfg", syscfg),
          node("io", io),
          node("ch",
               [] {
                 Items items;
                 for (int ch = 1; ch <= 40; ++ch) items.push_back(node(std::to_string(ch), [ch] { return channel(ch); }));
                 return items;
               }),
          node("aux",
               [] {
                 Items items;
                 for (int aux = 1; aux <= 8; ++aux) items.push_back(node(std::to_string(aux), [aux] { return auxInput(aux); }));
                 return items;
               }),
          node("bus", [] { return numbered(16, bus); }),
          node("main", [] { return numbered(4, mainBus); }),
          node("mtx", [] { return numbered(8, matrix); }),
          node("dca", [] { return numbered(16, dca); }),
          node("mgrp", [] { return numbered(8, muteGroup); }),
          node("fx",
               [] {
                 Items items;
                 for (int n = 1; n <= 16; ++n) items.push_back(node(std::to_string(n), [n] { return effectsSlot(n); }));
                 return items;
               }),
          node("cards", cards),
          node("play", player),
          node("rec", recorder),
          node("$ctl", controls),
          node("$globals", globals)};
}

}  // namespace tovanel::wingsim::gen
