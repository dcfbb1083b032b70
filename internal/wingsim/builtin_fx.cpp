// The effects models an effects slot can run, in the console's order, with
// the parameters each shows after the six lines every slot begins with. The
// built-in console's slots and the effects-model file are both made from
// this table.

#include <fmt/format.h>

#include "internal/wingsim/builtin_gen.h"

namespace tovanel::wingsim::gen {

namespace {

using Params = std::vector<FXParam>;

// The arguments are the name, the default value and the kind text. They are taken by value, so the
// shared kind constants are copied and stay intact, while temporaries from lin(), logk() or
// fmt::format are moved through.
FXParam P(std::string name, std::string def, std::string kind) { return {std::move(name), std::move(def), std::move(kind)}; }

std::string lin(const std::string& lo, const std::string& hi, const std::string& unit, int steps) {
  return fmt::format("lin [{} .. {}{}], {} steps", lo, hi, unit.empty() ? "" : " " + unit, steps);
}
// Same layout as lin() with the word log in front. A logarithmic range can't begin at zero, so the
// lower bounds passed here are above it, such as 0.05 in kSpeed.
std::string logk(const std::string& lo, const std::string& hi, const std::string& unit, int steps) {
  return fmt::format("log [{} .. {}{}], {} steps", lo, hi, unit.empty() ? "" : " " + unit, steps);
}

// The step count includes both ends, so a linear increment is the span divided by one less than
// the count: 100 / 100 = 1 % here, 30 / 60 = 0.5 dB in kEQGain. Change a bound and its count
// together, or the values stop falling on round numbers. These strings are built during static
// initialisation, so FXModels() must not be called from another file's static initialiser, which
// could run first.
const std::string kPct = lin("0", "100", "%", 101);
const std::string kWide = lin("-100", "100", "%", 201);
const std::string kLow = logk("20", "400", "Hz", 51);
// The k stands where the decimal point would, so 20k0 is 20.0 kHz. Defaults written with a k carry
// as many digits after it as the bounds of their range: 10k0 goes with this one, 8k00 with a range
// written 1k00 .. 20k00.
const std::string kHigh = logk("200", "20k0", "Hz", 51);
const std::string kFreq = logk("20", "20k0", "Hz", 101);
const std::string kEQGain = lin("-15.0", "+15.0", "dB", 61);
const std::string kQ = logk("0.4", "10.0", "", 51);
const std::string kPreDelay = lin("0", "200", "ms", 201);
const std::string kSpeed = logk("0.05", "5.00", "Hz", 201);
const std::string kLevel = lin("-12.0", "+12.0", "dB", 49);
// The same text as kPct under a second name, used for gain, saturation and distortion amounts. A
// change to kPct doesn't reach those parameters.
const std::string kDrive = lin("0", "100", "%", 101);

// The lines a reverb shows: pre-delay, decay, size, damping and filters,
// then what a model adds.
Params reverb(const std::string& decay, const std::string& decay_kind, const std::string& size, Params more) {
  // These seven lines come first and in this order, so HALL, which adds four of its own, has
  // eleven. size moves in steps of 2 (98 / 49) starting from 2, which is why the defaults passed
  // in are even numbers such as 60 or 40.
  Params p{P("pdel", "20", kPreDelay),
           P("dcy", decay, decay_kind),
           P("size", size, lin("2", "100", "%", 50)),
           P("damp", "8k00", logk("1k00", "20k00", "Hz", 51)),
           P("lc", "100", kLow),
           P("hc", "10k0", kHigh),
           P("diff", "60", kPct)};
  p.insert(p.end(), more.begin(), more.end());
  return p;
}

const std::string kDecay = logk("0.2", "5.0", "s", 101);
// reverb() takes its decay range as an argument so that SHIMMER can use this longer one; VSS3
// names it directly. It spans a ratio of 40 against 25 for kDecay with the same 101 steps, so
// neighbouring values lie further apart.
const std::string kLongDecay = logk("0.5", "20.0", "s", 101);

// The lines of a stereo modulation effect with the rate named spd.
Params modulation(const std::string& depth, Params more) {
  // The caller chooses only the depth; the rate starts at 0.50 Hz for CHORUS, FLANGER, PHASER and
  // PANNER alike. A new default here therefore changes all four models.
  Params p{P("spd", "0.50", kSpeed), P("dep", depth, kPct)};
  p.insert(p.end(), more.begin(), more.end());
  return p;
}

// A guitar amplifier: gain, a three-band stack, presence and level.
Params amp(const std::string& gain, Params more) {
  // Only the gain default differs between callers; the tone controls start in the middle at 50. An
  // extra line must not reuse one of these seven names, as nothing here removes duplicates.
  // RACKAMP ends up with eight lines and DELUXE with nine.
  Params p{P("gain", gain, kDrive),      P("bass", "50", kPct), P("mid", "50", kPct), P("treb", "50", kPct),
           P("pres", "50", kPct),        P("cab", "1", kOn),    P("lvl", "0.0", kLevel)};
  p.insert(p.end(), more.begin(), more.end());
  return p;
}

// The bands of a 31-band graphic EQ, named by their centre frequencies.
Params graphicBands() {
  // Each label becomes part of a parameter name, so 1k25 yields g1k25. Editing a label therefore
  // renames a parameter, and the order here is the order of the lines.
  static const char* const bands[] = {"20",  "25",  "31",  "40",  "50",  "63",  "80",  "100", "125", "160", "200",
                                      "250", "315", "400", "500", "630", "800", "1k",  "1k25", "1k6", "2k",  "2k5",
                                      "3k15", "4k", "5k",  "6k3", "8k",  "10k", "12k5", "16k", "20k"};
  Params p;
  for (const char* b : bands) p.push_back(P(fmt::format("g{}", b), "0.0", kEQGain));
  return p;
}

// A four-band console EQ in the style of a classic channel.
Params consoleEQ(const std::string& low_freqs, const std::string& high_freqs) {
  // The first entry of each frequency list is also the default, so the order within the list
  // matters: from "35, 60, 110, 220" the text before the first comma, 35, is taken. A list of one
  // entry works too, since find() then returns npos and substr() takes the whole string.
  return {P("on", "1", kOn),
          P("lg", "0.0", kEQGain),
          P("lf", low_freqs.substr(0, low_freqs.find(',')), list(low_freqs)),
          P("lmg", "0.0", kEQGain),
          P("lmf", "400", kFreq),
          P("lmq", "1.0", kQ),
          P("hmg", "0.0", kEQGain),
          P("hmf", "2k00", logk("200", "20k00", "Hz", 101)),
          P("hmq", "1.0", kQ),
          P("hg", "0.0", kEQGain),
          P("hf", high_freqs.substr(0, high_freqs.find(',')), list(high_freqs)),
          P("lvl", "0.0", kLevel)};
}

// A channel in the style of a classic console: filters, gate, EQ,
// compressor and output; the full strip adds its meter, stereo link and
// bypass.
Params channelStrip(const std::string& eq_low, const std::string& eq_high, bool full) {
  // The parts are joined as filters and gate (5 lines), EQ (12), then compressor and output (12),
  // which makes 29, or 33 for the full strip. Names must stay distinct across the parts: the EQ
  // holds the plain "on", so the gate's switch is gon and the compressor's is con.
  Params p{P("lc", "20", kLow), P("hc", "20k0", kHigh), P("gon", "0", kOn), P("gthr", "-40.0", lin("-80.0", "0.0", "dB", 161)),
           P("grng", "40.0", lin("3.0", "60.0", "dB", 115))};
  Params eq = consoleEQ(eq_low, eq_high);
  p.insert(p.end(), eq.begin(), eq.end());
  // A list default is spelled exactly like one of the list's entries, so the ratio is 4 and not
  // 4.0. catt moves in steps of 49.5 / 99 = 0.5 ms, which puts 10.0 on a step.
  Params comp{P("con", "0", kOn),
              P("cthr", "-10.0", lin("-40.0", "0.0", "dB", 81)),
              P("crat", "4", list("1.5, 2, 3, 4, 6, 10, 20")),
              P("catt", "10.0", lin("0.5", "50.0", "ms", 100)),
              P("crel", "200", logk("50", "2k00", "ms", 51)),
              P("cgain", "0.0", lin("0.0", "20.0", "dB", 41)),
              P("sat", "0", kDrive),
              P("ord", "EQ>DYN", list("EQ>DYN, DYN>EQ")),
              P("mix", "100", kPct),
              P("trim", "0.0", kLevel),
              P("pan", "0", kWide),
              P("out", "0.0", kLevel)};
  p.insert(p.end(), comp.begin(), comp.end());
  // Only *EVEN* asks for these. Appending them last keeps the first 29 lines the same in name and
  // order for all the strips.
  if (full) {
    p.push_back(P("bypass", "0", kOn));
    p.push_back(P("st", "1", kOn));
    p.push_back(P("mtr", "GR", list("GR, IN, OUT")));
    p.push_back(P("link", "1", kOn));
  }
  return p;
}

std::vector<FXModel> build() {
  // Names must be unique, because BuiltinFXModels() keys its map by them and a JSON object can't
  // usefully hold the same key twice. The asterisks count as part of the name, so SOUL and *SOUL*
  // are two separate models.
  std::vector<FXModel> m;
  // Whole-number ranges are written out as int [lo .. hi], a form with no unit and no step count,
  // so lin() isn't used for them. trim is finer here than kLevel would make it: 36 / 360 = 0.1 dB
  // per step.
  m.push_back({"EXT",
               {P("egrp", "OFF", list("OFF, LCL, AUX, A, B, C, SC, USB, CRD, MOD, PLAY, AES")),
                P("ein", "1", "int [1 .. 64]"), P("emode", "ST", list("M, ST, M/S")), P("lat", "45", "int [0 .. 800]"),
                P("trim", "0.0", lin("-18.0", "+18.0", "dB", 361))}});
  m.push_back({"HALL", reverb("1.6", kDecay, "60", {P("mult", "1.0", lin("0.5", "2.0", "", 16)), P("spin", "20", kPct),
                                                     P("shp", "50", kPct), P("bod", "50", kPct)})});
  m.push_back({"ROOM", reverb("0.8", kDecay, "40", {P("mult", "1.0", lin("0.5", "2.0", "", 16)), P("er", "50", kPct),
                                                     P("tail", "50", kPct)})});
  m.push_back({"CHAMBER", reverb("1.2", kDecay, "50", {P("mult", "1.0", lin("0.5", "2.0", "", 16)), P("er", "40", kPct),
                                                        P("spin", "30", kPct), P("wall", "50", kPct)})});
  m.push_back({"PLATE", reverb("1.8", kDecay, "50", {P("xov", "1k00", logk("100", "10k00", "Hz", 51)),
                                                      P("mult", "1.0", lin("0.5", "2.0", "", 16)), P("mod", "20", kPct)})});
  m.push_back({"CONCERT", reverb("2.4", kDecay, "80", {P("mult", "1.0", lin("0.5", "2.0", "", 16)), P("er", "30", kPct),
                                                        P("spin", "20", kPct), P("echo", "0", kPct), P("crs", "0", kPct)})});
  m.push_back({"AMBI", reverb("0.6", kDecay, "20", {P("mod", "10", kPct), P("tail", "30", kPct)})});
  m.push_back({"V-ROOM", reverb("0.9", kDecay, "30", {P("mult", "1.0", lin("0.5", "2.0", "", 16)), P("er", "50", kPct),
                                                       P("erdl", "10", lin("0", "100", "ms", 101)), P("spin", "10", kPct),
                                                       P("frz", "0", kOn)})});
  m.push_back({"V-REV", reverb("2.0", kDecay, "60", {P("mult", "1.0", lin("0.5", "2.0", "", 16)), P("mod", "20", kPct),
                                                      P("vint", "50", kPct), P("frz", "0", kOn)})});
  m.push_back({"V-PLATE", reverb("2.2", kDecay, "50", {P("mod", "20", kPct), P("vint", "50", kPct)})});
  // Built without reverb() because dcy is linear and in milliseconds here: 860 / 86 = 10 ms per
  // step, which puts the default 300 sixteen steps above 140. REVERSE uses the same range for
  // rise.
  m.push_back({"GATED", {P("pdel", "10", kPreDelay), P("att", "10", lin("0", "30", "ms", 31)), P("dcy", "300", lin("140", "1000", "ms", 87)),
                         P("dens", "50", kPct), P("sprd", "50", kPct), P("lc", "100", kLow), P("hc", "10k0", kHigh)}});
  m.push_back({"REVERSE", {P("pdel", "10", kPreDelay), P("rise", "500", lin("140", "1000", "ms", 87)), P("dif", "50", kPct),
                           P("sprd", "50", kPct), P("lc", "100", kLow), P("hc", "10k0", kHigh)}});
  // The delay and the reverb each have a pair of filters in one list, so the prefixes d and r keep
  // dlc and dhc apart from rlc and rhc.
  m.push_back({"DEL/REV",
               {P("time", "500", lin("1", "3000", "ms", 3000)), P("fb", "30", kPct), P("dlc", "100", kLow), P("dhc", "10k0", kHigh), P("dcy", "1.6", kDecay),
                P("size", "50", lin("2", "100", "%", 50)), P("rlc", "100", kLow), P("rhc", "10k0", kHigh),
                P("bal", "0", kWide), P("ser", "0", kOn)}});
  m.push_back({"SHIMMER", reverb("3.0", kLongDecay, "80", {P("pitch", "12", "int [-24 .. 24]"), P("shim", "50", kPct),
                                                            P("fb", "30", kPct)})});
  m.push_back({"SPRING", {P("pdel", "0", kPreDelay), P("dcy", "1.5", logk("0.5", "5.0", "s", 101)), P("tens", "50", kPct),
                          P("drip", "30", kPct), P("lc", "100", kLow), P("hc", "6k0", kHigh), P("sprg", "2", "int [1 .. 3]")}});
  m.push_back({"DIMCRS", {P("mode", "1", list("1, 2, 3, 4")), P("st", "1", kOn), P("mix", "100", kPct), P("on", "1", kOn)}});
  m.push_back({"CHORUS", modulation("30", {P("dly", "10.0", lin("0.5", "50.0", "ms", 100)), P("wav", "SIN", list("SIN, TRI")),
                                           P("phs", "90", "int [0 .. 180]"), P("lc", "50", kLow), P("hc", "12k0", kHigh),
                                           P("mix", "50", kPct)})});
  // fb takes kWide here and can go below zero, whereas the other models with an fb line give it
  // kPct.
  m.push_back({"FLANGER", modulation("40", {P("dly", "2.0", lin("0.5", "20.0", "ms", 40)), P("fb", "30", kWide),
                                            P("phs", "90", "int [0 .. 180]"), P("lc", "50", kLow), P("hc", "12k0", kHigh),
                                            P("mix", "50", kPct)})});
  // The time range starts at 1 and not 0, so 3000 steps give 2999 / 2999 = 1 ms each; starting at
  // 0 would need 3001. The fact values are list entries, so 3/4 stays text and is never worked out
  // here.
  m.push_back({"ST-DL",
               {P("time", "500", lin("1", "3000", "ms", 3000)),
                P("fact", "1", list("1/4, 1/3, 1/2, 2/3, 3/4, 1, 3/8, 5/4, 4/3, 3/2, 2")),
                P("mode", "ST", list("ST, X, M")), P("offs", "0", lin("-100", "100", "ms", 201)), P("fbl", "30", kPct),
                P("fbr", "30", kPct), P("lc", "50", kLow), P("hc", "10k0", kHigh), P("xf", "0", kPct)}});
  // diff is given without a unit, so it can't share kPct, whose text would add the percent sign.
  // slp moves in 48 / 96 = 0.5 dB steps on either side of zero.
  m.push_back({"TAP-DL",
               {P("time", "300", lin("1", "2000", "ms", 2000)), P("rep", "4", "int [1 .. 16]"),
                P("slp", "-3.0", lin("-24.0", "24.0", "dB", 97)),
                P("fact", "1", list("1/3, 1/2, 2/3, 3/4, 1, 5/4, 4/3, 3/2, 2")), P("pdel", "0", lin("0", "500", "ms", 501)),
                P("mode", "MOVE", list("MOVE, JUMP, FOCUS, SPREAD")), P("wid", "70", kWide),
                P("diff", "0", lin("0", "100", "", 101)), P("lc", "20", kLow), P("hc", "20k0", kHigh)}});
  m.push_back({"TAPE-DL", {P("time", "300", lin("60", "650", "ms", 591)), P("fb", "40", kPct), P("wow", "20", kPct),
                           P("sat", "30", kDrive), P("head", "1", list("1, 2, 3, 1+2, 1+3, 2+3, ALL")), P("lc", "100", kLow),
                           P("hc", "6k0", kHigh), P("age", "50", kPct)}});
  m.push_back({"OILCAN", {P("time", "50", lin("0", "100", "", 101)), P("fb", "40", kPct), P("mod", "30", kPct), P("sat", "20", kDrive),
                          P("lc", "100", kLow), P("hc", "6k0", kHigh)}});
  m.push_back({"BBD-DL", {P("dly", "300", lin("20", "1000", "ms", 981)), P("fb", "40", kPct), P("mod", "20", kPct),
                          P("spd", "0.50", kSpeed), P("lc", "100", kLow), P("hc", "6k0", kHigh), P("cmp", "1", kOn)}});
  m.push_back({"PITCH", {P("semi", "0", "int [-12 .. 12]"), P("cent", "0", "int [-50 .. 50]"), P("dly", "10", lin("1", "100", "ms", 100)),
                         P("lc", "50", kLow), P("hc", "12k0", kHigh), P("mix", "100", kPct)}});
  // Two voices share one list and are told apart by the suffix 1 or 2. Their defaults mirror each
  // other: 12 semitones down at pan -50 and 12 up at pan 50.
  m.push_back({"D-PITCH", {P("semi1", "-12", "int [-12 .. 12]"), P("cent1", "0", "int [-50 .. 50]"), P("dly1", "10", lin("1", "100", "ms", 100)),
                           P("lvl1", "0.0", kLevel), P("pan1", "-50", kWide), P("semi2", "12", "int [-12 .. 12]"),
                           P("cent2", "0", "int [-50 .. 50]"), P("dly2", "10", lin("1", "100", "ms", 100)), P("lvl2", "0.0", kLevel),
                           P("pan2", "50", kWide), P("lc", "50", kLow), P("hc", "12k0", kHigh)}});
  // Written out in full because its lines differ from those of reverb(): there is no damp, the
  // early filters erlc and erhc come before lc and hc, and diff stands near the end.
  m.push_back({"VSS3", {P("pdel", "10", kPreDelay), P("dcy", "2.0", kLongDecay), P("size", "60", lin("2", "100", "%", 50)),
                        P("dens", "60", kPct), P("er", "40", kPct), P("erlc", "100", kLow), P("erhc", "10k0", kHigh),
                        P("lc", "100", kLow), P("hc", "10k0", kHigh), P("bass", "1.0", lin("0.5", "2.0", "", 16)),
                        P("spin", "20", kPct), P("mod", "10", kPct), P("diff", "60", kPct), P("bal", "0", kWide)}});
  m.push_back({"BPLATE", reverb("2.0", kDecay, "50", {P("mod", "10", kPct), P("tank", "50", kPct)})});
  {
    // mode has to come before the bands and lvl after them, so the list is put together in three
    // steps: 1 + 31 + 1 = 33 lines. The block keeps g and bands out of the rest of build().
    Params g{P("mode", "GEQ", list("GEQ, TEQ"))};
    Params bands = graphicBands();
    g.insert(g.end(), bands.begin(), bands.end());
    g.push_back(P("lvl", "0.0", kLevel));
    m.push_back({"GEQ", g});
  }
  // The digits after g only number the bands here, g1 to g10, while in GEQ they are a frequency,
  // as in g20 or g100.
  m.push_back({"PIA", {P("g1", "0.0", kEQGain), P("g2", "0.0", kEQGain), P("g3", "0.0", kEQGain), P("g4", "0.0", kEQGain),
                       P("g5", "0.0", kEQGain), P("g6", "0.0", kEQGain), P("g7", "0.0", kEQGain), P("g8", "0.0", kEQGain),
                       P("g9", "0.0", kEQGain), P("g10", "0.0", kEQGain), P("lvl", "0.0", kLevel), P("on", "1", kOn)}});
  m.push_back({"DOUBLE", {P("amt", "50", kPct), P("dly", "20", lin("1", "100", "ms", 100)), P("dtn", "10", "int [0 .. 50]"),
                          P("sprd", "60", kPct), P("lc", "100", kLow), P("hc", "12k0", kHigh), P("mix", "50", kPct)}});
  m.push_back({"PCORR", {P("key", "C", list("C, C#, D, D#, E, F, F#, G, G#, A, A#, B")),
                         P("scale", "CHROM", list("CHROM, MAJ, MIN")), P("spd", "50", kPct), P("amt", "100", kPct),
                         P("form", "1", kOn), P("mix", "100", kPct)}});
  // The ceiling moves in 12 / 120 = 0.1 dB steps, so the default -0.5 is five steps below the top.
  // The gain moves in 24 / 48 = 0.5 dB steps.
  m.push_back({"LIMITER", {P("gain", "0.0", lin("0.0", "24.0", "dB", 49)), P("ceil", "-0.5", lin("-12.0", "0.0", "dB", 121)),
                           P("rel", "100", logk("10", "1k00", "ms", 51)), P("knee", "2", "int [0 .. 5]"), P("auto", "1", kOn),
                           P("st", "1", kOn)}});
  m.push_back({"DE-S2", {P("lo", "0", kPct), P("hi", "30", kPct), P("lof", "4k00", logk("1k00", "10k00", "Hz", 51)),
                         P("hif", "8k00", logk("2k00", "16k00", "Hz", 51)), P("mode", "ST", list("ST, M/S")), P("lst", "0", kOn)}});
  m.push_back({"ENHANCE", {P("bass", "30", kPct), P("bfrq", "100", kLow), P("mid", "30", kPct), P("mq", "1.0", kQ),
                           P("hi", "30", kPct), P("hfrq", "8k0", kHigh), P("solo", "0", kOn), P("out", "0.0", kLevel)}});
  m.push_back({"EXCITER", {P("tune", "5k0", kHigh), P("peak", "30", kPct), P("zfil", "50", kPct), P("tmbr", "50", kPct),
                           P("harm", "30", kPct), P("mix", "50", kPct), P("solo", "0", kOn)}});
  m.push_back({"P-BASS", {P("freq", "60", kLow), P("harm", "30", kPct), P("mix", "50", kPct), P("solo", "0", kOn)}});
  // lo and hi are rates in Hz here, but percentages in DE-S2 and decibels in TAPE. A parameter's
  // name says nothing about its range without the model it belongs to.
  m.push_back({"ROTARY", {P("lo", "1.0", lin("0.1", "4.0", "Hz", 40)), P("hi", "5.0", lin("0.1", "10.0", "Hz", 100)),
                          P("acc", "50", kPct), P("dist", "0", kDrive), P("bal", "0", kWide), P("mix", "100", kPct),
                          P("stop", "0", kOn), P("fast", "0", kOn)}});
  m.push_back({"PHASER", modulation("50", {P("base", "500", logk("50", "5k00", "Hz", 101)), P("res", "30", kPct),
                                           P("stg", "4", list("2, 4, 6, 8, 10, 12")), P("phs", "0", "int [0 .. 180]"),
                                           P("mix", "50", kPct)})});
  m.push_back({"PANNER", modulation("50", {P("mode", "PAN", list("PAN, TREM")), P("wav", "SIN", list("SIN, TRI, SQR")),
                                           P("phs", "0", "int [0 .. 180]"), P("mix", "100", kPct)})});
  m.push_back({"TAPE", {P("drv", "30", kDrive), P("spd", "15", list("7.5, 15, 30")), P("bias", "0", kWide), P("comp", "30", kPct),
                        P("lo", "0.0", lin("-6.0", "+6.0", "dB", 25)), P("hi", "0.0", lin("-6.0", "+6.0", "dB", 25)),
                        P("out", "0.0", kLevel)}});
  // Gives its own rate line in place of modulation(), since the range reaches 20.00 Hz where
  // kSpeed stops at 5.00. The count rises to 301 with it.
  m.push_back({"MOOD", {P("spd", "1.00", logk("0.05", "20.00", "Hz", 301)), P("base", "500", logk("50", "5k00", "Hz", 101)),
                        P("res", "50", kPct), P("dep", "50", kPct), P("mode", "LP", list("LP, BP, HP")), P("wav", "SIN", list("SIN, TRI, SQR")),
                        P("env", "0", kPct), P("mix", "100", kPct)}});
  m.push_back({"SUB", {P("rng", "HI", list("LO, MID, HI")), P("oct1", "50", kPct), P("oct2", "0", kPct), P("dry", "100", kPct),
                       P("lc", "40", kLow)}});
  m.push_back({"RACKAMP", amp("40", {P("bright", "0", kOn)})});
  m.push_back({"UKROCK", amp("60", {P("boost", "0", kOn)})});
  m.push_back({"ANGEL", amp("50", {P("chan", "CLEAN", list("CLEAN, CRUNCH, LEAD"))})});
  m.push_back({"JAZZC", amp("20", {P("bright", "1", kOn), P("vib", "0", kPct)})});
  m.push_back({"DELUXE", amp("30", {P("trem", "0", kPct), P("spd", "0.50", kSpeed)})});
  m.push_back({"BODY", {P("rez", "50", kPct)}});
  // SOUL, E88 and E84 carry identical lines, with 35 and 12k0 as the default frequencies; F110
  // starts at 40 and 15k0. They stay separate entries so that each name can be looked up.
  m.push_back({"SOUL", consoleEQ("35, 60, 110, 220", "12k0, 10k0, 8k0")});
  m.push_back({"E88", consoleEQ("35, 60, 110, 220", "12k0, 10k0, 8k0")});
  m.push_back({"E84", consoleEQ("35, 60, 110, 220", "12k0, 10k0, 8k0")});
  m.push_back({"F110", consoleEQ("40, 80, 160, 320", "15k0, 10k0, 5k0")});
  // The frequency defaults are written by hand here and needn't be the first entry, unlike in
  // consoleEQ(): 60 is the third of four. Reordering these lists leaves the defaults alone.
  m.push_back({"PULSAR", {P("on", "1", kOn), P("lboost", "0", "int [0 .. 10]"), P("latt", "0", "int [0 .. 10]"),
                          P("lf", "60", list("20, 30, 60, 100")), P("hboost", "0", "int [0 .. 10]"),
                          P("hf", "8k0", list("3k0, 4k0, 5k0, 8k0, 10k0, 12k0, 16k0")), P("hbw", "50", kPct),
                          P("hatt", "0", "int [0 .. 10]"), P("haf", "10k0", list("5k0, 10k0, 20k0")), P("lvl", "0.0", kLevel)}});
  m.push_back({"MACH4", {P("on", "1", kOn), P("g1", "0.0", kEQGain), P("f1", "100", kFreq), P("g2", "0.0", kEQGain),
                         P("f2", "500", kFreq), P("g3", "0.0", kEQGain), P("f3", "2k0", kFreq), P("g4", "0.0", kEQGain),
                         P("f4", "8k0", kFreq), P("lvl", "0.0", kLevel)}});
  // The three crossover defaults rise, 150, 800, 4k00, though their ranges overlap: xlo reaches
  // 1k00 and xmid begins at 200. A kind describes one parameter alone and can't express an order
  // between several.
  m.push_back({"C5-CMB", {P("xlo", "150", logk("40", "1k00", "Hz", 51)), P("xmid", "800", logk("200", "4k00", "Hz", 51)),
                          P("xhi", "4k00", logk("1k00", "16k00", "Hz", 51)), P("thrl", "-20.0", lin("-40.0", "0.0", "dB", 81)),
                          P("thrm", "-20.0", lin("-40.0", "0.0", "dB", 81)), P("thrh", "-20.0", lin("-40.0", "0.0", "dB", 81)),
                          P("ratio", "3", list("1.5, 2, 3, 4, 6, 10")), P("att", "10.0", lin("0.5", "50.0", "ms", 100)),
                          P("rel", "200", logk("50", "2k00", "ms", 51)), P("gain", "0.0", lin("0.0", "20.0", "dB", 41)),
                          P("solo", "OFF", list("OFF, LO, MID, HI"))}});
  m.push_back({"SUB-M", {P("freq", "50", kLow), P("sub", "50", kPct), P("punch", "30", kPct), P("dry", "100", kPct),
                         P("lc", "30", kLow)}});
  m.push_back({"V-IMG", {P("wid", "0", kWide), P("lowid", "0", kWide), P("xov", "300", logk("50", "2k00", "Hz", 51)),
                         P("bal", "0", kWide), P("mono", "0", kOn)}});
  // The delay runs in 100 / 1000 = 0.1 ms steps, ten times finer than the 1 ms steps of the delay
  // effects above, and its texts carry one decimal to match.
  m.push_back({"SPKMAN", {P("in", "L+R", list("L, R, L+R")), P("dly", "0.0", lin("0.0", "100.0", "ms", 1001)),
                          P("lc", "20", kLow), P("hc", "20k0", kHigh), P("g1", "0.0", kEQGain), P("f1", "100", kFreq),
                          P("q1", "1.0", kQ), P("g2", "0.0", kEQGain), P("f2", "1k0", kFreq), P("q2", "1.0", kQ),
                          P("g3", "0.0", kEQGain), P("f3", "8k0", kFreq), P("q3", "1.0", kQ),
                          P("lim", "0.0", lin("-30.0", "0.0", "dB", 61)), P("lvl", "0.0", kLevel), P("inv", "0", kOn)}});
  m.push_back({"DEQ3", {P("g1", "0.0", kEQGain), P("f1", "200", kFreq), P("q1", "2.0", kQ), P("t1", "-20.0", lin("-60.0", "0.0", "dB", 121)),
                        P("g2", "0.0", kEQGain), P("f2", "1k0", kFreq), P("q2", "2.0", kQ), P("t2", "-20.0", lin("-60.0", "0.0", "dB", 121)),
                        P("g3", "0.0", kEQGain), P("f3", "5k0", kFreq), P("q3", "2.0", kQ), P("t3", "-20.0", lin("-60.0", "0.0", "dB", 121)),
                        P("att", "10.0", lin("0.5", "50.0", "ms", 100)), P("rel", "200", logk("50", "2k00", "ms", 51))}});
  // *EVEN* passes the same frequency lists as SOUL, while *SOUL* passes those of F110, so a
  // starred name doesn't imply the settings of the plain one. *VINTAGE* has shorter lists, which
  // works because only the first entry is picked out: 50 and 12k0.
  m.push_back({"*EVEN*", channelStrip("35, 60, 110, 220", "12k0, 10k0, 8k0", true)});
  m.push_back({"*SOUL*", channelStrip("40, 80, 160, 320", "15k0, 10k0, 5k0", false)});
  m.push_back({"*VINTAGE*", channelStrip("50, 100, 200", "12k0, 8k0", false)});
  // Attack and release are lists and not ranges, which lets rel hold the word AUTO, its default,
  // beside the numbers.
  m.push_back({"*BUS*", {P("thr", "-10.0", lin("-40.0", "0.0", "dB", 81)), P("ratio", "4", list("2, 4, 10")),
                         P("att", "10", list("0.1, 0.3, 1, 3, 10, 30")), P("rel", "AUTO", list("0.1, 0.3, 0.6, 1.2, AUTO")),
                         P("gain", "0.0", lin("0.0", "20.0", "dB", 41)), P("mix", "100", kPct), P("sclc", "20", kLow),
                         P("lo", "0.0", lin("-6.0", "+6.0", "dB", 25)), P("hi", "0.0", lin("-6.0", "+6.0", "dB", 25)),
                         P("sat", "0", kDrive), P("out", "0.0", kLevel)}});
  {
    // The list grows to 33 lines: these 3, then 4 x 3 for the EQ, 3 x 3 for the dynamics and 9 to
    // close.
    Params mp{P("lc", "20", kLow), P("hc", "20k0", kHigh), P("width", "0", kWide)};
    static const char* const bands[] = {"lo", "lm", "hm", "hi"};
    static const char* const freqs[] = {"80", "400", "2k0", "8k0"};
    // bands and freqs are read side by side, so both need an entry for each b below the fixed 4.
    // With b = 0 the names are log, lof and loq, and the frequency default is 80.
    for (int b = 0; b < 4; ++b) {
      mp.push_back(P(fmt::format("{}g", bands[b]), "0.0", kEQGain));
      mp.push_back(P(fmt::format("{}f", bands[b]), freqs[b], kFreq));
      mp.push_back(P(fmt::format("{}q", bands[b]), "1.0", kQ));
    }
    // One-letter prefixes here against two-letter ones in the EQ loop: l gives lthr, lrat and
    // lgain, none of which collides with log or lmg.
    for (const char* band : {"l", "m", "h"}) {
      mp.push_back(P(fmt::format("{}thr", band), "-10.0", lin("-40.0", "0.0", "dB", 81)));
      mp.push_back(P(fmt::format("{}rat", band), "2", list("1.5, 2, 3, 4, 6")));
      mp.push_back(P(fmt::format("{}gain", band), "0.0", lin("0.0", "12.0", "dB", 25)));
    }
    // The braces form an initializer list that is walked in order, so their order is the order of
    // the last nine lines.
    for (auto p : {P("xlo", "200", logk("40", "1k00", "Hz", 51)), P("xhi", "3k00", logk("1k00", "12k00", "Hz", 51)),
                   P("att", "10.0", lin("0.5", "50.0", "ms", 100)), P("rel", "200", logk("50", "2k00", "ms", 51)),
                   P("ceil", "-0.3", lin("-12.0", "0.0", "dB", 121)), P("lim", "1", kOn), P("mix", "100", kPct),
                   P("out", "0.0", kLevel), P("bypass", "0", kOn)})
      mp.push_back(p);
    m.push_back({"*MASTER*", mp});
  }
  return m;
}

}  // namespace

const std::vector<FXModel>& FXModels() {
  // The table is built on the first call and then shared; the language makes that first call safe
  // between threads. Callers get a reference to the one constant table, which stays valid until
  // static objects are destroyed at exit.
  static const std::vector<FXModel> models = build();
  return models;
}

}  // namespace tovanel::wingsim::gen
