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
  // A count of zero gives an empty list. The names are plain decimals without padding, so
  // numbered(4, sub) makes "1" to "4", and BuiltinParam, which compares names exactly, finds
  // nothing under "01". sub is copied into each node and not run here; a node's items come into
  // being when somebody calls its Sub.
  Items items;
  for (int i = first; i < first + count; ++i) items.push_back(Node(std::to_string(i), sub));
  return items;
}

// A list of the items "prefix1".."prefixN".
std::string series(const std::string& prefix, int count, int first = 1) {
  // The result has no brackets, so that several series can be joined before list() wraps them:
  // series("MAIN.", 4) gives "MAIN.1, MAIN.2, MAIN.3, MAIN.4".
  std::string s;
  for (int i = first; i < first + count; ++i) {
    // Testing the text rather than the number keeps the separator right when first isn't 1.
    if (!s.empty()) s += ", ";
    s += prefix + std::to_string(i);
  }
  return s;
}

// ---------------------------------------------------------------- kinds

const std::string kFader = "fader [-oo .. 10.0 dB], 1024 steps";
// The step count of a lin kind includes both ends: -100 to +100 in steps of 1 is 201 steps, not
// 200. When a range changes, its count has to change with it.
const std::string kPan = "lin [-100 .. +100], 201 steps";
const std::string kWidth = "lin [-150 .. +150 %], 301 steps";
const std::string kName = "string [16]";
const std::string kLongName = "string [32]";
const std::string kTags = "string [64]";
const std::string kColour = "int [1 .. 18]";
const std::string kIcon = "int [0 .. 999]";
// 36 dB over 144 intervals is 0.25 dB a step. kDigitalTrim covers the same range with 73 steps, so
// 0.5 dB each; the two are not interchangeable.
const std::string kTrim = "lin [-18.0 .. +18.0 dB], 145 steps";
const std::string kBalance = "lin [-9.0 .. +9.0 dB], 73 steps";
const std::string kPreamp = "lin [-3.0 .. 45.5 dB], 98 steps";
const std::string kDigitalTrim = "lin [-18.0 .. +18.0 dB], 73 steps";
const std::string kDelay = "lin [0.0 .. 500.0 ms], 5001 steps";
// In these texts a k stands where the decimal point would be: 20k00 is 20000 Hz and a default of
// "1k50" is 1500 Hz. Defaults are written in the same notation.
const std::string kEQFreq = "log [20.0 .. 20k00 Hz], 961 steps";
const std::string kLowCut = "log [20.0 .. 2k00 Hz], 401 steps";
const std::string kHighCut = "log [50.0 .. 20k00 Hz], 521 steps";
const std::string kStripEQGain = "lin [-15.0 .. +15.0 dB], 121 steps";
const std::string kEQQ = "log [0.44 .. 10.0], 101 steps";
const std::string kPercent = "lin [0 .. 100 %], 101 steps";
const std::string kThreshold = "lin [-60.0 .. 0.0 dB], 121 steps";
const std::string kGateThreshold = "lin [-80.0 .. 0.0 dB], 161 steps";
const std::string kMakeup = "lin [-6.0 .. +12.0 dB], 73 steps";
const std::string kAttack = "lin [0.0 .. 120.0 ms], 121 steps";
const std::string kHold = "log [1.0 .. 2k00 ms], 101 steps";
const std::string kRelease = "log [4.0 .. 4k00 ms], 101 steps";
// A leaf using a list kind takes one of the items as its default, spelled as it is here: "3.0",
// not "3".
const std::string kRatio = list("1.1, 1.3, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 7.0, 10, 20, 50, 100");
const std::string kSendMode = list("PRE, POST, GRP");
const std::string kSocketMode = list("M, ST, M/S");
// The range is the same for every group and fits the largest ones, CRD and MOD with 64 sockets. So
// a patch leaf's kind also admits numbers that a smaller group, such as LCL with its 24 inputs,
// doesn't have.
const std::string kSocket = "int [1 .. 64]";
// After OFF come the names of kInputSockets in the same order. A group added to one belongs in the
// other too, or it has sockets that no strip can name as its source.
const std::string kInputGroups = list("OFF, LCL, AUX, A, B, C, SC, USB, CRD, MOD, PLAY, AES, USR, OSC");
// These are the sources an output socket can take, not the groups of output sockets, which
// kOutputSockets lists: the input groups again, then the console's own mixes.
const std::string kOutputGroups =
    list("OFF, LCL, AUX, A, B, C, SC, USB, CRD, MOD, PLAY, AES, USR, OSC, MAIN, BUS, MTX, MON, SEND");
// These strings are built at program start, in the order they stand in the file. One that uses
// another must come after it, and no other file's static initialiser may rely on the tables.
const std::string kInserts = list("NONE, " + series("FX", 16));
const std::string kSCFilter = list("OFF, LP6, LP12, HP6, HP12, BP, NOTCH");
// The numbers follow the strip counts in ConsoleRoot: 40 channels, 8 aux inputs, 16 buses, 4 mains
// and 8 matrices. With SELF that makes 77 items.
const std::string kSCSource = list("SELF, " + series("CH.", 40) + ", " + series("AUX.", 8) + ", " + series("BUS.", 16) +
                                   ", " + series("MAIN.", 4) + ", " + series("MTX.", 8));
const std::string kTaps = list("IN, FLT, EQ, PRE, POST");
// Only the shape of the STD model is declared, by eqSection. Asked about an EQ leaf under another
// of these models, BuiltinParam returns nothing rather than a record that may not fit.
const std::string kEQModels = list("STD, SOUL, E88, E84, F110, PULSAR, MACH4");
const std::string kGateModels = list("GATE, DUCK, E88, 9000G, D241G, DS902, DEQ, DEQ2, WAVE, PSE, CMB, RIDE, WARM");
// Two of these models have their leaves declared here, COMP in compressor() and LA in leveler(). A
// model's name in the list says nothing about whether its parameters are known.
const std::string kDynModels = list(
    "COMP, EXP, B160, B560, D241C, ECL33, 9000C, SBUS, RED3, 76LA, LA, F670, BLISS, NSTR, WAVE, RIDE, 2250, L100, "
    "CMB, E88C, LMT, ONEC, DEQ, DEQ2, PSE, WARM");
// Kept without the "list [...]" wrapping because its users add items of their own: OFF before it
// in a matrix's direct input, SOLO after it in the monitors, MON and SOLO before it in the
// analyser.
const std::string kMixes = series("MAIN.", 4) + ", " + series("BUS.", 16) + ", " + series("MTX.", 8);

// ---------------------------------------------------------------- strip sections

Items inputSection(const std::string& group, int socket) {
  // The "conn" lambda runs long after this function has returned, so it holds copies of group and
  // socket; references would dangle.
  return {
      Node("set",
           [] {
             // The kind of "dly" stays in milliseconds whatever "dlymode" says, since a leaf has a
             // single kind here.
             return Items{Status("$mode", kSocketMode, "M"),
                          Leaf("srcauto", kOn, "0"),
                          Leaf("altsrc", kOn, "0"),
                          Leaf("inv", kOn, "0"),
                          Leaf("trim", kTrim, "0.0"),
                          Leaf("bal", kBalance, "0.0"),
                          Status("$g", kPreamp, "0.0"),
                          Status("$vph", kOn, "0"),
                          Leaf("dlymode", list("MS, FT, SMP"), "MS"),
                          Leaf("dly", kDelay, "0.0"),
                          Leaf("dlyon", kOn, "0")};
           }),
      Node("conn",
           [group, socket] {
             // The main patch comes from the caller. The alternative one is unpatched by its
             // group, OFF; its socket is still 1 because kSocket has no zero.
             return Items{Leaf("grp", kInputGroups, group), Leaf("in", kSocket, std::to_string(socket)),
                          Leaf("altgrp", kInputGroups, "OFF"), Leaf("altin", kSocket, "1")};
           }),
  };
}

// The model leaf governs the whole node in BuiltinParam. With a model other than TILT, even "lc"
// or "lcf", which have nothing to do with the tilt filter, get no record; only "mdl" itself is
// still found.
Items filterSection() {
  return {Leaf("lc", kOn, "0"),
          Leaf("lcf", kLowCut, "100.0"),
          Leaf("lcs", list("6dB, 12dB, 18dB, 24dB"), "12dB"),
          Leaf("hc", kOn, "0"),
          Leaf("hcf", kHighCut, "10k00"),
          Leaf("hcs", list("6dB, 12dB"), "6dB"),
          Leaf("tf", kOn, "0"),
          Leaf("mdl", list("TILT, MAX, AP1, AP2"), "TILT"),
          Leaf("tilt", "lin [-6.0 .. +6.0 dB], 49 steps", "0.0")};
}

// A parametric EQ of bands 1..bands between a low and a high shelf.
Items eqSection(int bands, const std::string& lowTypes = list("PEQ, SHV")) {
  // lowTypes must contain SHV, the default of "leq". The high band's types are fixed below, so a
  // caller can widen the low band alone.
  Items items{Leaf("on", kOn, "1"), Leaf("mdl", kEQModels, "STD"), Leaf("$solo", kOn, "0"), Leaf("lg", kStripEQGain, "0.0"), Leaf("lf", kEQFreq, "80.0"),
              Leaf("lq", kEQQ, "1.00"), Leaf("leq", lowTypes, "SHV")};
  // bands has to be 4 or 6. Any number but 4 reads freqs6, which ends at six entries.
  static const char* const freqs4[] = {"200.0", "600.0", "1k50", "5k00"};
  static const char* const freqs6[] = {"120.0", "300.0", "700.0", "1k50", "3k00", "6k00"};
  // Bands count from 1 and the tables from 0. Band 3 is thus "3g", "3f" and "3q", with "3f" at
  // 1k50 in a four-band EQ and at 700.0 in a six-band one.
  for (int b = 1; b <= bands; ++b) {
    items.push_back(Leaf(fmt::format("{}g", b), kStripEQGain, "0.0"));
    items.push_back(Leaf(fmt::format("{}f", b), kEQFreq, bands == 4 ? freqs4[b - 1] : freqs6[b - 1]));
    items.push_back(Leaf(fmt::format("{}q", b), kEQQ, "2.00"));
  }
  // The high shelf goes in after the loop so that the leaves run from the low band to the high
  // one, whatever the number of bands.
  items.push_back(Leaf("hg", kStripEQGain, "0.0"));
  items.push_back(Leaf("hf", kEQFreq, "12k00"));
  items.push_back(Leaf("hq", kEQQ, "1.00"));
  items.push_back(Leaf("heq", list("PEQ, SHV"), "SHV"));
  return items;
}

// A matrix feeds speakers, so its EQ's low band can also be a high-pass of
// 6 to 24 dB an octave, and the whole EQ can be tilted and mixed in.
Items matrixEQ() {
  // The extra low-band types extend the usual two, so the SHV default that eqSection sets remains
  // a valid item. The matrix's own leaves follow the shared ones, after "heq".
  Items items = eqSection(6, list("PEQ, SHV, BW6, BW12, BW18, BW24"));
  items.push_back(Leaf("tilt", "lin [-6.0 .. +6.0 dB], 49 steps", "0.0"));
  items.push_back(Leaf("mix", kPercent, "100"));
  return items;
}

// This EQ has no model and no shelves, just three bands, and starts switched off where eqSection
// starts switched on. Without an "mdl" leaf, the model passed to BuiltinParam makes no difference
// to its records.
Items preEQ() {
  Items items{Leaf("on", kOn, "0")};
  static const char* const freqs[] = {"100.0", "1k00", "8k00"};
  for (int b = 1; b <= 3; ++b) {
    items.push_back(Leaf(fmt::format("{}g", b), kStripEQGain, "0.0"));
    items.push_back(Leaf(fmt::format("{}f", b), kEQFreq, freqs[b - 1]));
    items.push_back(Leaf(fmt::format("{}q", b), kEQQ, "2.00"));
  }
  return items;
}

// Of the models in the list, these leaves describe GATE. The "gate" that "ratio" defaults to is an
// item of its own list, next to ratios such as 1:2, and is unrelated to the model's name.
Items gateSection() {
  return {Leaf("on", kOn, "0"),
          Leaf("mdl", kGateModels, "GATE"),
          Leaf("thr", kGateThreshold, "-40.0"),
          Leaf("range", "lin [3.0 .. 60.0 dB], 115 steps", "60.0"),
          Leaf("att", kAttack, "0.0"),
          Leaf("hld", kHold, "20.0"),
          Leaf("rel", kRelease, "200.0"),
          Leaf("ratio", list("1:1.5, 1:2, 1:3, 1:4, gate"), "gate")};
}

// The compressor every dynamics section starts with.
Items compressor() {
  // "gain" runs from -6 to +12 dB here and from 0 to 40 dB in leveler(), so the name alone doesn't
  // fix a record. That is why BuiltinParam takes a model: "/ch/1/dyn/gain" is found with COMP or
  // with no model, but not with LA.
  return {Leaf("on", kOn, "0"),
          Leaf("mdl", kDynModels, "COMP"),
          Leaf("mix", kPercent, "100"),
          Leaf("gain", kMakeup, "0.0"),
          Leaf("thr", kThreshold, "-10.0"),
          Leaf("ratio", kRatio, "3.0"),
          Leaf("knee", "int [0 .. 5]", "2"),
          Leaf("det", list("PEAK, RMS"), "PEAK"),
          Leaf("att", kAttack, "10.0"),
          Leaf("rel", kRelease, "100.0"),
          Leaf("env", list("LIN, LOG"), "LOG"),
          Leaf("auto", kOn, "0")};
}

// The LA leveler, the model one channel of the built-in console holds.
Items leveler() {
  // "mdl" has the same kind as in compressor() and differs only in its default, which is what
  // BuiltinParam compares with the caller's model. For channel 40, "/ch/40/dyn/peak" is found with
  // LA and not with COMP.
  return {Leaf("on", kOn, "0"), Leaf("mdl", kDynModels, "LA"), Leaf("mix", kPercent, "100"),
          Leaf("gain", "lin [0.0 .. 40.0 dB], 81 steps", "20.0"), Leaf("peak", kPercent, "30"),
          Leaf("mode", list("COMP, LIMIT"), "COMP")};
}

// Channels, buses and mains have this section; aux inputs and matrices go without it.
Items crossover() {
  return {Leaf("depth", "lin [0.0 .. 20.0 dB], 41 steps", "0.0"),
          Leaf("type", list("OFF, LO6, LO12, HI6, HI12, PC"), "OFF"), Leaf("f", kEQFreq, "1k00"),
          Leaf("$solo", kOn, "0")};
}

// One declaration serves both the gate's and the dynamics' side chain, in every strip family that
// has one. A leaf added here appears in all of them, so the generated data changes in many places.
Items sidechain() {
  return {Leaf("type", kSCFilter, "OFF"), Leaf("f", kEQFreq, "1k00"), Leaf("q", kEQQ, "2.00"),
          Leaf("src", kSCSource, "SELF"), Leaf("tap", kTaps, "IN"), Leaf("$solo", kOn, "0")};
}

// Unlike the insert after the fader, this one has no mode and no "w" leaf, so the two can't share
// a declaration.
Items preInsert() {
  return {Leaf("on", kOn, "0"), Leaf("ins", kInserts, "NONE"), Status("$stat", kName, "-")};
}

Items postInsert() {
  return {Leaf("on", kOn, "0"), Leaf("mode", list("FX, AUTO_X, AUTO_Y"), "FX"), Leaf("ins", kInserts, "NONE"),
          Leaf("w", "lin [-12.0 .. +12.0 dB], 49 steps", "0.0"), Status("$stat", kName, "-")};
}

// The mode list has an item M and another order than the "dlymode" of an input section. Keep them
// separate: merging them would change the describe text of one.
Items delaySection() {
  return {Leaf("on", kOn, "0"), Leaf("mode", list("M, FT, MS, SMP"), "MS"), Leaf("dly", kDelay, "0.0")};
}

// The assignments of a strip to the four mains.
Items mainAssigns(const std::string& on) {
  // Level and tap start the same for each strip, at 0.0 dB and with "pre" off. Only the switch
  // differs: input strips pass "1", so they feed all four mains, and buses pass "0". The text is
  // captured by value because the lambda outlives the call.
  return numbered(4, [on] { return Items{Leaf("on", kOn, on), Leaf("lvl", kFader, "0.0"), Leaf("pre", kOn, "0")}; });
}

// A send of an input strip to a bus or a matrix.
Items inputSend() {
  // Compared with mixSend, an input's send has "pon", "ind", "plink" and a three-way "mode" where
  // the other has a plain "pre" switch. Both start switched off and at -oo.
  return {Leaf("on", kOn, "0"),     Leaf("lvl", kFader, "-oo"), Leaf("pon", kOn, "0"),  Leaf("ind", kOn, "0"),
          Leaf("mode", kSendMode, "POST"), Leaf("plink", kOn, "0"), Leaf("pan", kPan, "0")};
}

// A send of a bus or a main to a matrix.
Items mixSend() {
  return {Leaf("on", kOn, "0"), Leaf("lvl", kFader, "-oo"), Leaf("pre", kOn, "0"), Leaf("pan", kPan, "0")};
}

// The sends of an input strip: the 16 buses, then the 8 matrices.
Items inputSends() {
  Items items = numbered(16, inputSend);
  // The MX prefix keeps the matrices apart from the buses. Named "1" to "8" they would repeat the
  // names of the first buses, and BuiltinParam stops at the first match.
  for (int m = 1; m <= 8; ++m) items.push_back(Node(fmt::format("MX{}", m), inputSend));
  return items;
}

// The matrices keep their MX names although there are no buses here to clash with, so a matrix
// send is called the same in every strip.
Items matrixSends() {
  Items items;
  for (int m = 1; m <= 8; ++m) items.push_back(Node(fmt::format("MX{}", m), mixSend));
  return items;
}

// The leaves every strip shows: name, colour, fader and so on.
void stripHead(Items& items, const std::string& colour) {
  // Everything is appended to the caller's list, so a strip calls this first and adds its own
  // sections afterwards; that puts the shared leaves at the head. The "$" leaves are separate
  // items with names of their own: "name" can be written, "$name" is read-only.
  items.push_back(Leaf("name", kName, ""));
  items.push_back(Leaf("col", kColour, colour));
  items.push_back(Leaf("icon", kIcon, "0"));
  items.push_back(Leaf("led", kOn, "0"));
  items.push_back(Status("$name", kName, ""));
  items.push_back(Leaf("tags", kTags, ""));
  items.push_back(Leaf("mute", kOn, "0"));
  // Strips start with the fader fully down, and "$fdr" repeats the same default so that the two
  // agree in a fresh tree. DCAs differ: theirs starts at 0.0 dB.
  items.push_back(Leaf("fdr", kFader, "-oo"));
  items.push_back(Status("$fdr", kFader, "-oo"));
  items.push_back(Leaf("pan", kPan, "0"));
  items.push_back(Leaf("wid", kWidth, "+100"));
  items.push_back(Leaf("$solo", kOn, "0"));
  // The colour the strip shows: its own, or its input's when they are linked.
  items.push_back(Status("$col", "int [0 .. 18]", colour));
}

// ---------------------------------------------------------------- strips

// The patch of a fresh console: the local inputs, then the aux inputs, then
// USB.
std::pair<std::string, int> defaultPatch(int ch) {
  // Channel 24 is LCL 24, 25 is AUX 1, 32 is AUX 8, 33 is USB 1 and 40 is USB 8. The aux inputs
  // take over at USB 9, so the two families share no socket.
  if (ch <= 24) return {"LCL", ch};
  if (ch <= 32) return {"AUX", ch - 24};
  return {"USB", ch - 32};
}

Items channel(int ch) {
  // The channel number settles the input patch and, for one channel, the dynamics model. The rest
  // is the same for all 40.
  auto [group, socket] = defaultPatch(ch);
  Items items;
  stripHead(items, "1");
  // The copies in the capture matter, since the pair they come from is gone when the node is
  // opened.
  items.push_back(Node("in", [group, socket] { return inputSection(group, socket); }));
  items.push_back(Node("flt", filterSection));
  items.push_back(Leaf("clink", kOn, "0"));
  items.push_back(Leaf("ptap", list("IN, FLT, EQ, PRE"), "PRE"));
  items.push_back(Leaf("proc", list("GEDI, GEID, GDEI, EGDI, EDGI, IGED"), "GEDI"));
  items.push_back(Node("peq", preEQ));
  items.push_back(Node("gate", gateSection));
  items.push_back(Node("gatesc", sidechain));
  // A lambda because eqSection needs its number of bands; sections without parameters are passed
  // by name.
  items.push_back(Node("eq", [] { return eqSection(4); }));
  // The last channel's dynamics hold the leveler, as a console that was
  // used holds other models here and there.
  items.push_back(Node("dyn", ch == 40 ? leveler : compressor));
  // The side chain and crossover don't depend on the dynamics model, so they stay the same for the
  // channel that holds the leveler.
  items.push_back(Node("dynxo", crossover));
  items.push_back(Node("dynsc", sidechain));
  items.push_back(Node("preins", preInsert));
  items.push_back(Node("postins", postInsert));
  items.push_back(Node("main", [] { return mainAssigns("1"); }));
  items.push_back(Node("send", inputSends));
  return items;
}

// An aux input is a shorter channel: it has no filter, pre-EQ, gate or crossover nodes, and no
// "proc" leaf for the order of its processing.
Items auxInput(int aux) {
  Items items;
  stripHead(items, "4");
  // Aux 1 is USB 9 and aux 8 is USB 16, following on from channels 33 to 40, which hold USB 1 to
  // 8.
  items.push_back(Node("in", [aux] { return inputSection("USB", 8 + aux); }));
  items.push_back(Leaf("clink", kOn, "0"));
  items.push_back(Leaf("ptap", list("IN, FLT, EQ, PRE"), "PRE"));
  items.push_back(Node("eq", [] { return eqSection(4); }));
  items.push_back(Node("dyn", compressor));
  items.push_back(Node("dynsc", sidechain));
  items.push_back(Node("preins", preInsert));
  items.push_back(Node("postins", postInsert));
  items.push_back(Node("main", [] { return mainAssigns("1"); }));
  items.push_back(Node("send", inputSends));
  return items;
}

// Nothing depends on the bus's number, so ConsoleRoot hands this function straight to numbered(),
// as it does for mains, matrices, DCAs and mute groups.
Items bus() {
  Items items;
  stripHead(items, "7");
  items.push_back(Leaf("ptap", list("IN, EQ, PRE"), "PRE"));
  items.push_back(Leaf("busmono", kOn, "0"));
  items.push_back(Node("dly", delaySection));
  // Buses, mains and matrices have six bands between the shelves where input strips have four.
  items.push_back(Node("eq", [] { return eqSection(6); }));
  items.push_back(Node("dyn", compressor));
  items.push_back(Node("dynxo", crossover));
  items.push_back(Node("dynsc", sidechain));
  items.push_back(Node("preins", preInsert));
  items.push_back(Node("postins", postInsert));
  // A fresh bus feeds no main: the assignments exist but start switched off, the reverse of
  // channels and aux inputs.
  items.push_back(Node("main", [] { return mainAssigns("0"); }));
  items.push_back(Node("send", matrixSends));
  return items;
}

// Much like a bus, but without a "main" node, so the matrices are the only mixes a main has sends
// to.
Items mainBus() {
  Items items;
  stripHead(items, "10");
  items.push_back(Leaf("ptap", list("IN, EQ, PRE"), "PRE"));
  items.push_back(Leaf("busmono", kOn, "0"));
  items.push_back(Node("dly", delaySection));
  items.push_back(Node("eq", [] { return eqSection(6); }));
  items.push_back(Node("dyn", compressor));
  items.push_back(Node("dynxo", crossover));
  items.push_back(Node("dynsc", sidechain));
  items.push_back(Node("preins", preInsert));
  items.push_back(Node("postins", postInsert));
  items.push_back(Node("send", matrixSends));
  return items;
}

// The matrices are the end of the chain: there is neither a "main" nor a "send" node here. "dir"
// gives a matrix a direct source besides the sends from other strips.
Items matrix() {
  Items items;
  stripHead(items, "12");
  items.push_back(Leaf("ptap", list("IN, EQ, PRE"), "PRE"));
  items.push_back(Leaf("busmono", kOn, "0"));
  items.push_back(Node("dir", [] {
    // OFF has to be put in front because kMixes holds the mixes alone.
    return Items{Leaf("on", kOn, "0"), Leaf("in", list("OFF, " + kMixes), "OFF"), Leaf("lvl", kFader, "0.0"),
                 Leaf("pan", kPan, "0")};
  }));
  items.push_back(Node("dly", delaySection));
  items.push_back(Node("eq", matrixEQ));
  items.push_back(Node("dyn", compressor));
  items.push_back(Node("dynsc", sidechain));
  items.push_back(Node("preins", preInsert));
  items.push_back(Node("postins", postInsert));
  return items;
}

// This doesn't go through stripHead: a DCA has no pan, width, tags or read-only copies of its
// name, colour and fader.
Items dca() {
  return {Leaf("name", kName, ""),    Leaf("col", kColour, "14"), Leaf("icon", kIcon, "0"),
          Leaf("led", kOn, "0"),      Leaf("mute", kOn, "0"),    Leaf("fdr", kFader, "0.0"),
          Leaf("$solo", kOn, "0"),    Leaf("solosafe", kOn, "0")};
}

Items muteGroup() { return {Leaf("name", kName, ""), Leaf("col", kColour, "16"), Leaf("led", kOn, "0"), Leaf("mute", kOn, "0")}; }

// ---------------------------------------------------------------- effects slots

// The effects models loaded in the slots of the built-in console.
const char* const kLoadedFX[16] = {"V-ROOM", "V-REV", "SUB",   "DOUBLE", "ST-DL", "HALL",   "*EVEN*", "V-IMG",
                                   "TAPE",   "PCORR", "HALL", "ST-DL",  "V-REV", "DOUBLE", "*EVEN*", "TAPE"};

// n runs from 1 to 16 and indexes kLoadedFX from 0, so slot 1 holds V-ROOM and slot 16 holds TAPE.
// No other number may be passed.
Items effectsSlot(int n) {
  const std::string model = kLoadedFX[n - 1];
  Items items;
  auto add = [&](const FXParam& p) {
    // kText keeps a default as its item even where the items look like numbers, which kAuto would
    // hold in the form used for sample rates. effectsItems in builtin_params.cpp can leave this
    // out, because a record is made from the kind and the read-only flag alone.
    items.push_back(p.RO ? Status(p.Name, p.Kind, p.Def, Form::kText) : Leaf(p.Name, p.Kind, p.Def, Form::kText));
  };
  // The common leaves come first and the model's own after them, the same order as in
  // effectsItems.
  for (const auto& p : FXCommon(model)) add(p);
  // The name must match exactly, while effectsItems ignores case. A name in kLoadedFX that no
  // model carries raises no error: the slot just ends up with the common leaves.
  for (const auto& m : FXModels()) {
    if (m.Name != model) continue;
    for (const auto& p : m.Params) add(p);
  }
  return items;
}

// ---------------------------------------------------------------- io

struct IOGroup {
  // Becomes the node's name under /io/in, and is one of the items of kInputGroups.
  const char* Name;
  int Sockets;
  // The enumerators live inside IOGroup, so IOGroup::kPreamp is a kind of socket while plain
  // kPreamp, outside the struct, is the describe text of a preamp's gain. inputSocket uses both.
  enum SocketKind { kPreamp, kLine, kDigital, kUser, kOscillator } Kind;
};

// The input groups in the console's order and the sockets of each.
const IOGroup kInputSockets[] = {
    {"LCL", 24, IOGroup::kPreamp},    {"AUX", 8, IOGroup::kLine},     {"A", 48, IOGroup::kPreamp},
    {"B", 48, IOGroup::kPreamp},      {"C", 48, IOGroup::kPreamp},    {"SC", 32, IOGroup::kPreamp},
    {"USB", 48, IOGroup::kDigital},   {"CRD", 64, IOGroup::kDigital}, {"MOD", 64, IOGroup::kDigital},
    {"PLAY", 4, IOGroup::kDigital},   {"AES", 2, IOGroup::kDigital},  {"USR", 56, IOGroup::kUser},
    {"OSC", 2, IOGroup::kOscillator},
};

// The output groups and their sockets.
const std::pair<const char*, int> kOutputSockets[] = {
    {"LCL", 8},  {"AUX", 8},  {"A", 48},   {"B", 48},  {"C", 48}, {"SC", 32},
    {"USB", 48}, {"CRD", 64}, {"MOD", 64}, {"REC", 4}, {"AES", 2},
};

// Every input socket has these seven leaves; what follows them depends on the kind.
Items inputSocket(IOGroup::SocketKind kind) {
  Items items{Leaf("mode", kSocketMode, "M"), Leaf("name", kName, ""),  Leaf("col", kColour, "1"),
              Leaf("icon", kIcon, "0"),         Leaf("tags", kTags, ""),   Leaf("mute", kOn, "0"),
              Leaf("inv", kOn, "0")};
  // There is no default case, so a new kind of socket without a case of its own would silently
  // have just the common leaves.
  switch (kind) {
    case IOGroup::kPreamp:
      items.push_back(Leaf("g", kPreamp, "0.0"));
      items.push_back(Leaf("vph", kOn, "0"));
      break;
    case IOGroup::kLine:
      // A line input calls its level "trim", where preamps and digital sockets call it "g".
      items.push_back(Leaf("trim", kDigitalTrim, "0.0"));
      items.push_back(Leaf("ref", kOn, "0"));
      break;
    case IOGroup::kDigital:
      // Same name as a preamp's gain, another range: /io/in/LCL/1/g runs from -3.0 to 45.5 dB,
      // /io/in/USB/1/g from -18.0 to +18.0 dB. A record found for one group can't be reused for
      // another.
      items.push_back(Leaf("g", kDigitalTrim, "0.0"));
      break;
    case IOGroup::kUser:
      // What a user socket carries is chosen one level down, in its "user" node. As with other
      // patches, OFF in "grp" means no source, and "in" rests at 1.
      items.push_back(Node("user", [] {
        return Items{Leaf("grp", list("OFF, CH, AUX, BUS, MAIN, MTX"), "OFF"), Leaf("in", kSocket, "1"),
                     Leaf("tap", list("IN, PRE, POST"), "PRE"), Leaf("lr", list("L, R, L+R"), "L+R")};
      }));
      break;
    case IOGroup::kOscillator:
      items.push_back(Node("osc", [] {
        return Items{Leaf("mode", list("SINE, PINK, WHITE"), "SINE"), Leaf("f", kEQFreq, "1k00"),
                     Leaf("lvl", "lin [-60.0 .. 0.0 dB], 121 steps", "-20.0")};
      }));
      break;
  }
  return items;
}

// All output groups share this one shape, which is why kOutputSockets holds only names and counts
// and no kind.
Items outputSocket() {
  return {Leaf("grp", kOutputGroups, "OFF"), Leaf("in", kSocket, "1"), Leaf("name", kName, ""), Leaf("col", kColour, "1"),
          Leaf("icon", kIcon, "0"), Leaf("mute", kOn, "0"), Leaf("inv", kOn, "0")};
}

Items io() {
  return {
      Leaf("altsw", kOn, "0"),
      Node("in",
           [] {
             Items groups;
             for (const auto& g : kInputSockets) {
               auto kind = g.Kind;
               // Two nested lambdas, for the group and for its sockets, each with copies of what
               // it needs. Looking up /io/in/USB/5/g makes the 13 groups, then the 48 sockets of
               // USB, then the eight items of one socket; no other group is opened.
               groups.push_back(Node(g.Name, [n = g.Sockets, kind] { return numbered(n, [kind] { return inputSocket(kind); }); }));
             }
             return groups;
           }),
      Node("out",
           [] {
             Items groups;
             // The output groups aren't the input groups over again: REC exists only here, while
             // PLAY, USR and OSC exist only as inputs.
             for (const auto& [name, n] : kOutputSockets) groups.push_back(Node(name, [n = n] { return numbered(n, outputSocket); }));
             return groups;
           }),
  };
}

// ---------------------------------------------------------------- status

Items aes50Port() {
  // "clrerr" is the one leaf of a port that can be written; the others are status.
  return {Status("dev", "string [64]", ""), Status("stat", kName, "-"), Status("errorsc", "int [0 .. 9999]", "0"),
          Status("errorsu", "int [0 .. 9999]", "0"), Leaf("clrerr", kOn, "0")};
}

// Even values that change on a live console, such as the uptime and the temperature, have fixed
// defaults: generating the data twice has to give the same bytes.
Items stat() {
  return {Node("A", aes50Port),
          Node("B", aes50Port),
          Node("C", aes50Port),
          Status("sc_devices", "string [64]", ""),
          Status("sc_stat", kName, "-"),
          Status("sc_dncnt", "int [0 .. 32]", "32"),
          Status("sc_upcnt", "int [0 .. 32]", "32"),
          Status("sc_uprout", kName, ""),
          Status("cnslock", "string [19]", ""),
          Status("uptime", "int [0 .. 2147483647]", "0"),
          Status("temp", "lin [0.0 .. 100.0 C], 1001 steps", "38.0"),
          Status("usbstat", kName, "-")};
}

// ---------------------------------------------------------------- configuration

Items talkback(const std::string& bus) {
  Items items{Leaf("on", kOn, "0"),    Leaf("lvl", kFader, "0.0"), Leaf("src", list("INT, LCL, AUX"), "INT"),
              Leaf("latch", kOn, "1"), Leaf("dim", kOn, "1")};
  // The argument sets the 16 bus assignments only; mains and matrices always start at "0". The
  // prefixes B, M and MX keep the three families apart in one flat list of leaves.
  for (int b = 1; b <= 16; ++b) items.push_back(Leaf(fmt::format("B{}", b), kOn, bus));
  for (int m = 1; m <= 4; ++m) items.push_back(Leaf(fmt::format("M{}", m), kOn, "0"));
  for (int m = 1; m <= 8; ++m) items.push_back(Leaf(fmt::format("MX{}", m), kOn, "0"));
  return items;
}

// src has to be spelled like an item of the list: one of kMixes, such as "MAIN.1", or SOLO.
Items monitor(const std::string& src) {
  return {Leaf("src", list(kMixes + ", SOLO"), src), Leaf("srcmode", list("ST, M, L, R"), "ST"), Leaf("lvl", kFader, "0.0"),
          Leaf("dim", kOn, "0"),
          Leaf("dimatt", "lin [-40.0 .. 0.0 dB], 81 steps", "-20.0"), Leaf("mono", kOn, "0"), Leaf("mute", kOn, "0"),
          Leaf("eqon", kOn, "0"), Leaf("lim", "lin [-30.0 .. 0.0 dB], 61 steps", "0.0"),
          Leaf("dly", kDelay, "0.0")};
}

// Scene recall safes: per strip, the sections a scene recall leaves alone.
Items safes(const std::vector<std::string>& sections) {
  Items items;
  for (const auto& s : sections) items.push_back(Leaf(s, kOn, "0"));
  return items;
}

Items recallSafes() {
  // The names of sections, not paths: "ins", for instance, is no node of a strip. mix leaves out
  // "in", "flt" and "gate", which buses, mains and matrices don't have.
  const std::vector<std::string> input{"in", "flt", "gate", "eq", "dyn", "ins", "fdr", "mute", "main", "send", "name"};
  const std::vector<std::string> mix{"eq", "dyn", "ins", "fdr", "mute", "main", "send", "name"};
  const std::vector<std::string> other{"fdr", "mute", "name"};
  const std::vector<std::string> fx{"mdl", "par"};
  Items items;
  for (const auto& [family, count, sections] :
       {std::tuple{"ch", 40, input}, std::tuple{"aux", 8, input}, std::tuple{"bus", 16, mix}, std::tuple{"main", 4, mix},
        std::tuple{"mtx", 8, mix}, std::tuple{"dca", 16, other}, std::tuple{"fx", 16, fx}}) {
    // The tuples live only as long as the loop, so the node copies the count and the list of
    // sections, and the inner lambda copies the list again. "bus" becomes 16 nodes of eight
    // switches each. The counts repeat those of ConsoleRoot and have to change along with them.
    items.push_back(Node(family, [count = count, sections = sections] { return numbered(count, [sections] { return safes(sections); }); }));
  }
  return items;
}

// The surface's fader areas and how many faders each shows.
const std::pair<const char*, int> kFaderAreas[] = {{"L", 12}, {"C", 4}, {"R", 8}, {"CMPCT", 12},
                                                   {"RCK", 16}, {"EXT", 16}, {"VRT", 16}};


// The banks each fader area pages through: the strip on every fader, by
// kind and number.
Items faderBanks() {
  // This is the largest table by far: 84 faders over the seven areas, times 21 banks, makes 1764
  // fader nodes of two leaves each. Since each level is a function, a look-up opens one area and
  // one bank and never makes the rest.
  Items areas;
  for (const auto& [area, faders] : kFaderAreas) {
    areas.push_back(Node(area, [faders = faders] {
      // The selected bank sits next to the banks themselves, nodes "1" to "21". Its range and the
      // bound of the loop below must stay equal.
      Items banks{Leaf("bank", "int [1 .. 21]", "1")};
      for (int b = 1; b <= 21; ++b) {
        banks.push_back(Node(std::to_string(b), [faders] {
          Items items{Leaf("name", kName, ""), Leaf("col", kColour, "1")};
          for (int f = 1; f <= faders; ++f)
            items.push_back(Node(std::to_string(f), [] {
              // The number reaches 40 for the sake of the channels, the largest family. The kind
              // is the same for every type, so it doesn't narrow to 16 for a bus or a DCA.
              return Items{Leaf("type", list("OFF, CH, AUX, BUS, MAIN, MTX, DCA"), "OFF"), Leaf("num", "int [1 .. 40]", "1")};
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
  // The items of "clkrate" are numbers, so with kAuto the default is held as the console holds
  // sample rates. It must be spelled "48000.0", as in the list; the card's "srate" further down is
  // a plain string without the decimal.
  return {Leaf("clkrate", list("48000.0, 44100.0"), "48000.0"),
          Leaf("clksrc", list("INT, AES50A, AES50B, AES50C, CRD, MOD"), "INT"),
          Node("solo",
               [] {
                 // Channels and buses have separate solo taps with different defaults, PFL for
                 // channels and AFL for buses.
                 return Items{Leaf("mon", list("PH, SPK, PH+SPK"), "PH"), Leaf("chtap", list("PFL, AFL"), "PFL"),
                              Leaf("bustap", list("PFL, AFL"), "AFL"), Leaf("excl", kOn, "1"),
                              Leaf("dim", kOn, "0"), Leaf("follow", kOn, "0"),
                              Leaf("lvl", "lin [-20.0 .. 0.0 dB], 41 steps", "0.0")};
               }),
          Node("mon", [] { return Items{Node("1", [] { return monitor("MAIN.1"); }), Node("2", [] { return monitor("MAIN.1"); })}; }),
          Node("talk", [] { return Items{Node("A", [] { return talkback("0"); }), Node("B", [] { return talkback("0"); })}; }),
          Node("amix",
               [] {
                 return Items{Leaf("x", kOn, "0"), Leaf("y", kOn, "0"), Leaf("xatt", kFader, "0.0"),
                              Leaf("yatt", kFader, "0.0")};
               }),
          Node("osc",
               [] {
                 return Items{Leaf("on", kOn, "1"), Leaf("port", "int [1024 .. 65535]", "2223"), Leaf("fdbk", kOn, "0"),
                              Leaf("tcp", kOn, "0"), Leaf("echo", kOn, "0")};
               }),
          Node("rta",
               [] {
                 // MON and SOLO aren't mixes, so they are added in front of kMixes here.
                 return Items{Leaf("src", list("MON, SOLO, " + kMixes), "MON"),
                              Leaf("tap", kTaps, "POST"),
                              Leaf("mode", list("FFT, OCT3"), "OCT3"),
                              Leaf("decay", list("FAST, MED, SLOW"), "MED"),
                              Leaf("peak", kOn, "1"),
                              Leaf("avg", "int [1 .. 16]", "4"),
                              Leaf("gain", "lin [0.0 .. 30.0 dB], 61 steps", "0.0")};
               }),
          Node("mtr",
               [] {
                 return Items{Leaf("mode", list("PEAK, VU, RMS"), "PEAK"), Leaf("peakhold", kOn, "1"),
                              Leaf("hold", "int [0 .. 10]", "2"), Leaf("gr", kOn, "1"),
                              Leaf("ref", "lin [-24.0 .. 0.0 dB], 49 steps", "-18.0")};
               }),
          Node("usb", [] { return Items{Leaf("mode", list("48CH, 32CH, 16CH, 8CH"), "48CH"), Leaf("ctl", kOn, "1")}; }),
          Node("gpio",
               [] {
                 return numbered(4, [] {
                   // The GPIO ports' electrical setup. The buttons assigned to them are declared
                   // apart, under "gpio" in userControls.
                   return Items{Leaf("mode", list("IN, OUT"), "IN"), Leaf("func", list("OFF, TAP, TALKA, TALKB, MUTE"), "OFF"),
                                Leaf("inv", kOn, "0"), Leaf("lat", kOn, "0")};
                 });
               }),
          Node("safe", recallSafes),
          Node("bank", faderBanks)};
}

Items syscfg() {
  // Model, firmware and serial number are read-only; the name, network settings and brightness
  // that follow can be written.
  return {Status("model", kName, "wing-rack"), Status("fw", kName, "3.1-0"),      Status("serial", kName, "GENERATED"),
          Leaf("name", kName, "Generated WING"), Leaf("ip", kName, "192.168.1.62"), Leaf("mask", kName, "255.255.255.0"),
          Leaf("gw", kName, "192.168.1.1"),     Leaf("dhcp", kOn, "0"),            Leaf("lock", kOn, "0"),
          Leaf("bright", kPercent, "80"),       Leaf("lcdbright", kPercent, "80"),
          Node("aes50", [] {
            Items ports;
            // The same three letters name the ports under "$stat". The status is read there and
            // the settings are made here.
            for (const char* port : {"A", "B", "C"})
              ports.push_back(Node(port, [] {
                return Items{Leaf("name", kName, ""), Leaf("redund", kOn, "0"), Leaf("clk", kOn, "0")};
              }));
            return ports;
          })};
}

// ---------------------------------------------------------------- the WING-LIVE card

Items cardSlot() {
  // The three nodes split by use: "$ctl" takes commands, "$stat" is entirely read-only and "cfg"
  // holds settings.
  return {
      Node("$ctl",
           [] {
             // Ten hours are 36000000 ms, so "stime" ends one millisecond short of that, like
             // "start" and "stop" in the status, while the lengths there reach the full ten hours.
             return Items{Leaf("control", list("STOP, PPAUSE, PLAY, REC"), "STOP"),
                          Leaf("gotomarker", "int [0 .. 101]", "0"),
                          Leaf("stime", "int [0 .. 35999999]", "0"),
                          Leaf("opensession", "int [0 .. 100]", "0"),
                          Leaf("addmarker", kOn, "0"),
                          Leaf("delmarker", "int [0 .. 100]", "0"),
                          Leaf("delsession", "int [0 .. 100]", "0"),
                          Leaf("sessionname", kLongName, ""),
                          Leaf("formatsdcard", kOn, "0")};
           }),
      Node("$stat",
           [] {
             // The kTime leaves answer with a clock text, a position over ten hours and the
             // milliseconds. A time of 9000000 ms would read 2:30:00 with a position of 0.25; the
             // default of 0 is zero in all three. "start" and "stop" below are plain integers,
             // although they cover the same span.
             return Items{Status("state", list("STOP, PPAUSE, PLAY, REC"), "STOP"),
                          Status("sdstate", list("NONE, READY, PROTECT, ERROR, FULL"), "READY"),
                          Status("sdsize", "int [0 .. 2147483647]", "0"),
                          Status("sdfree", "int [0 .. 2147483647]", "0"),
                          Status("etime", "lin [0 .. 36000000 ms]", "0", Form::kTime),
                          Status("sessions", "int [0 .. 100]", "0"),
                          Status("sessionlist", "string [2048]", ""),
                          // The sessions' own names, where the card keeps any; this card
                          // names none, so readers fall back to the list above.
                          Status("snamelist", "string [2048]", ""),
                          Status("sessionpos", "int [0 .. 100]", "0"),
                          Status("sessionlen", "lin [0 .. 36000000 ms]", "0", Form::kTime),
                          Status("markers", "int [0 .. 100]", "0"),
                          Status("tracks", "string [4]", ""),
                          Status("srate", kName, "48000"),
                          Status("start", "int [0 .. 35999999]", "0"),
                          Status("stop", "int [0 .. 35999999]", "0"),
                          Status("errorcode", "int [0 .. 34]", "0"),
                          Status("errormessage", kLongName, "")};
           }),
      Node("cfg",
           [] {
             // The items of "rectracks" are all numbers, so its default is held in the numeric
             // form, like the clock rate's.
             return Items{Leaf("rectracks", list("2, 4, 8, 16, 32"), "32"),
                          Leaf("playmode", list("PLAY, LOOP, A->B"), "PLAY"),
                          Leaf("recfmt", list("24BIT, 32BIT"), "32BIT"),
                          Leaf("autonew", kOn, "0")};
           }),
  };
}

Items cards() {
  return {Status("$type", kName, "WLIVE"), Node("wlive", [] {
            // Both slots are built by cardSlot and are identical. "sdlink" is the setting and
            // "$actlink" its read-only counterpart of the same kind.
            return Items{Leaf("sdlink", list("IND, PAR"), "IND"),
                         Status("$actlink", list("IND, PAR"), "IND"),
                         Leaf("autoin", list("OFF, 1, 2"), "OFF"),
                         Leaf("auto_play", list("OFF, MAIN, ALT"), "OFF"),
                         Leaf("auto_rec", list("OFF, MAIN, ALT"), "OFF"),
                         Leaf("auto_stop", list("OFF, MAIN, ALT"), "OFF"),
                         Status("$battery", kPercent, "100"),
                         Node("1", cardSlot),
                         Node("2", cardSlot)};
          })};
}

// ---------------------------------------------------------------- USB player and recorder

Items player() {
  // "$pos" and "$len" are time replies like the card's. They count in milliseconds up to ten
  // hours, so both need kTime.
  return {Leaf("state", list("STOP, PLAY, PAUSE"), "STOP"),
          Leaf("lvl", kFader, "0.0"),
          Leaf("file", "string [64]", ""),
          Leaf("repeat", kOn, "0"),
          Leaf("auto", kOn, "0"),
          Status("$pos", "lin [0 .. 36000000 ms]", "0", Form::kTime),
          Status("$len", "lin [0 .. 36000000 ms]", "0", Form::kTime),
          Node("list", [] {
            // The node is named "list" but has nothing to do with the list() helper: it holds 12
            // entries, each with a file and a title.
            return numbered(12, [] { return Items{Leaf("file", "string [64]", ""), Leaf("title", kLongName, "")}; });
          })};
}

// The recorder can take any mix and nothing else, so kMixes is wrapped as it is, without OFF.
Items recorder() {
  return {Leaf("state", list("STOP, REC, PAUSE"), "STOP"), Leaf("src", list(kMixes), "MAIN.1"),
          Leaf("lvl", kFader, "0.0"), Leaf("fmt", list("WAV, MP3"), "WAV"),
          Status("$time", "lin [0 .. 36000000 ms]", "0", Form::kTime)};
}

// ---------------------------------------------------------------- user controls and the console's controls

const std::string kButtonModes = list(
    "OFF, MUTE, SOLO, INS1, INS2, SOF, FSTART, MGRP, DCAMUTE, FXPAR, CHPAGE, PAGE, FDRPAGE, VIEWPAGE, SPILL, OTHER, "
    "GPIO, SHOWCTL, SCENES, MIDICCT, MIDICCP, MIDINT, MIDINP, MIDIPGM, USBPR, SDRECA, SDRECB, DAWBTN, DAWENC, "
    "SESSIONA, MARKERA, SESSIONB, MARKERB");
const std::string kKnobModes = list("OFF, FDR, PAN, DCA, FX, MIDICC, MON, SSND, FSND, DAWMCU, OTHER, SD A, SD B");

// modes must contain OFF, the default. The read-only "$fname" is twice as long as the "name" a
// user can write, 32 characters against 16.
Items slot(const std::string& modes) {
  return {Leaf("mode", modes, "OFF"), Leaf("name", kName, ""), Status("$fname", kLongName, "")};
}
// This and knob() take no arguments so that Node can be given them by name; slot() needs its list
// of modes.
Items button() { return slot(kButtonModes); }
Items knob() { return slot(kKnobModes); }

Items userControls() {
  Items items{Leaf("mode", list("LAYERS, USER, DAW"), "LAYERS")};
  // The 16 layers, each with four positions of a knob and two buttons.
  for (int layer = 1; layer <= 16; ++layer) {
    items.push_back(Node(std::to_string(layer), [] {
      Items positions{Leaf("name", kName, ""), Leaf("col", kColour, "1")};
      // The temporary list lives until the loop ends and its elements are not const, so each node
      // can be moved out instead of copying its name and function. The four positions follow
      // "name" and "col", which gives a layer six children.
      for (auto& p : numbered(4, [] { return Items{Node("enc", knob), Node("bu", button), Node("bd", button)}; }))
        positions.push_back(std::move(p));
      return positions;
    }));
  }
  // The compact consoles' button pages and their mains-and-mixes page.
  for (const char* page : {"U", "D"}) {
    // Makes U1 to U4 and D1 to D4. The letters keep these pages from clashing with the layers,
    // which are plain numbers in the same node.
    for (int bank = 1; bank <= 4; ++bank)
      items.push_back(Node(fmt::format("{}{}", page, bank), [] { return numbered(4, [] { return Items{Node("bu", button)}; }); }));
  }
  items.push_back(Node("MM", [] { return numbered(4, [] { return Items{Node("bu", button)}; }); }));
  // This "user" lies inside the node that ConsoleRoot's "$ctl" also calls "user", so a path
  // repeats the word: /$ctl/user/user/1/bu/mode. Its positions have both buttons, where the pages
  // and "gpio" have only "bu".
  items.push_back(Node("user", [] { return numbered(4, [] { return Items{Node("bu", button), Node("bd", button)}; }); }));
  items.push_back(Node("gpio", [] { return numbered(4, [] { return Items{Node("bu", button)}; }); }));
  return items;
}

Items controls() {
  return {Node("user", userControls),
          Node("midi",
               [] {
                 return Items{Leaf("encustctl", list("OFF, USB, MIDI, NET"), "OFF"), Leaf("ch", "int [1 .. 16]", "6"),
                              Leaf("thru", kOn, "0")};
               }),
          Node("daw",
               [] {
                 // "on" is the switch a client writes and "$on" the read-only state; they are
                 // separate leaves that both start at 0.
                 return Items{Leaf("on", kOn, "0"),
                              Leaf("conn", list("USB, MIDI, NET"), "USB"),
                              Leaf("emul", list("MCU, HUI"), "MCU"),
                              Leaf("config", list("CUBASE, LIVE, LOGIC, PROTOOLS, REAPER, STUDIO1"), "CUBASE"),
                              Leaf("ccup", kOn, "0"),
                              Leaf("preset", "int [1 .. 8]", "1"),
                              Status("$on", kOn, "0")};
               }),
          Node("scene",
               [] {
                 // "next" and "$cur" share one range, 0 to 999, so any scene that can be chosen
                 // can also be reported as the current one.
                 return Items{Leaf("go", kOn, "0"), Leaf("next", "int [0 .. 999]", "0"), Status("$cur", "int [0 .. 999]", "0"),
                              Status("$name", kLongName, "")};
               })};
}

Items globals() {
  // "lock" and "bright" also exist under "$syscfg", with the same kinds and defaults. They are
  // separate leaves with their own paths, so a change to one declaration doesn't reach the other.
  return {Leaf("lock", kOn, "0"),
          Leaf("bright", kPercent, "80"),
          Leaf("led", kPercent, "60"),
          Leaf("chbank", list("CH, AUX, BUS, MAIN, MTX, DCA"), "CH"),
          Leaf("lang", list("EN, DE, FR, ES, IT, JA, ZH"), "EN"),
          Leaf("clock", list("12H, 24H"), "24H"),
          Leaf("units", list("MS, M, FT"), "MS"),
          Leaf("fdrtouch", kOn, "1"),
          Leaf("scrsaver", "int [0 .. 60]", "10")};
}

}  // namespace

// Only the top level is made here. For "/ch/25/in/conn/grp" BuiltinParam opens "ch", then channel
// 25, whose patch is AUX 1, then "in" and "conn", and stops at the leaf. It calls this function on
// each look-up, so anything costly belongs inside a node's function.
Items ConsoleRoot() {
  return {Node("$stat", stat),
          Node("cfg", cfg),
          Node("$syscfg", syscfg),
          Node("io", io),
          Node("ch",
               [] {
                 Items items;
                 // numbered() won't do here, because it gives every node the same function and
                 // channel() needs its number. ch is captured by value; a reference to the loop
                 // variable would be dead by the time a node is opened.
                 for (int ch = 1; ch <= 40; ++ch) items.push_back(Node(std::to_string(ch), [ch] { return channel(ch); }));
                 return items;
               }),
          Node("aux",
               [] {
                 Items items;
                 // The number is needed for the USB patch, so aux inputs are spelled out like the
                 // channels.
                 for (int aux = 1; aux <= 8; ++aux) items.push_back(Node(std::to_string(aux), [aux] { return auxInput(aux); }));
                 return items;
               }),
          Node("bus", [] { return numbered(16, bus); }),
          Node("main", [] { return numbered(4, mainBus); }),
          Node("mtx", [] { return numbered(8, matrix); }),
          Node("dca", [] { return numbered(16, dca); }),
          Node("mgrp", [] { return numbered(8, muteGroup); }),
          Node("fx",
               [] {
                 Items items;
                 // The bound has to match the 16 entries of kLoadedFX. The name "fx" is also
                 // relied on elsewhere: BuiltinParam looks for the prefix "/fx/" to decide whether
                 // a slot with another model can take its shape from the effects models.
                 for (int n = 1; n <= 16; ++n) items.push_back(Node(std::to_string(n), [n] { return effectsSlot(n); }));
                 return items;
               }),
          Node("cards", cards),
          Node("play", player),
          Node("rec", recorder),
          Node("$ctl", controls),
          Node("$globals", globals)};
}

}  // namespace tovanel::wingsim::gen
