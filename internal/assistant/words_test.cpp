/*
 * Checks, row by row, the English text made from console paths and values. The free number
 * formatters come first and need no console; the other tests call Model methods on the small
 * console that wordsConsole builds afresh for each of them. SettingTitle names what a path
 * controls, ValueWords reads its value, and ChangeWords joins the two into one line, which
 * StripChangeWords puts behind a strip's name. Texts are compared whole, so a change of rounding,
 * spacing or sign character fails a row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "internal/assistant/model.h"
#include "internal/assistant/model_test.h"
#include "internal/assistant/vocabulary.h"

namespace tovanel::assistant {
namespace {

using std::string;
using modeltest::kInf;
using modeltest::kNaN;
// A default-made Value stands for a setting without a value. ValueWords reads it as "not set",
// while ChangeWords, given it as the old value, drops the arrow and shows the new value alone.
const Value kNone{};

// Negative numbers carry U+2212, the true minus sign, not the ASCII hyphen, so code that searches
// these texts for "-" finds nothing.
TEST(NumberWords, Table) {
  struct Case {
    string got, want;
  };
  // HzWords picks the unit before it rounds: 999.6 is below 1000, stays in Hz and rounds to "1000
  // Hz", while 1000 itself becomes "1 kHz". PanWords decides after rounding: 0.4 becomes 0 and
  // reads "center", but -0.5 rounds away from zero to 1% left. LevelWords compares the unrounded
  // level with -144, which is why -143.96 is still a level.
  const Case cases[] = {
      {HzWords(999.4), "999 Hz"},
      {HzWords(999.6), "1000 Hz"},
      {HzWords(1000), "1 kHz"},
      {HzWords(1050), "1.1 kHz"},  // half away from zero
      {HzWords(1234), "1.2 kHz"},
      {HzWords(12000), "12 kHz"},
      {HzWords(-0.4), "0 Hz"},  // no negative zero
      {SignedDB(-0.04), "0 dB"},
      {SignedDB(0.05), "+0.1 dB"},
      {SignedDB(-10), "\u221210 dB"},
      {SignedDB(3.25), "+3.3 dB"},
      {SignedDB(-143.96), "\u2212144 dB"},
      {SignedDB(1e308), "+1e+308 dB"},  // too big to scale: kept as it is
      {LevelWords(-143.96), "\u2212144 dB"},  // rounds to -144 but is not off
      {LevelWords(-144), "off (\u2212\u221E)"},
      {LevelWords(-200), "off (\u2212\u221E)"},
      {LevelWords(-kInf), "off (\u2212\u221E)"},
      {LevelWords(0), "0 dB"},
      {PanWords(0.4), "center"},
      {PanWords(-30), "30% left"},
      {PanWords(24.5), "25% right"},
      {PanWords(-0.5), "1% left"},
      {TapWords("pre"), "before the fader"},
      {TapWords("1"), "before the fader"},
      {TapWords("In"), "before the fader"},
      {TapWords("POST"), "after the fader"},
      {TapWords("0"), "after the fader"},
      {TapWords("grp"), "the group's"},
      {TapWords("Side"), "side"},
      {FmtHz(250), "250 Hz"},
      {FmtHz(2000), "2 kHz"},
      {FmtHz(2500), "2.5 kHz"},
      {FmtHz(12000), "12 kHz"},
      {FmtHz(kNaN), "NaN Hz"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A console with a named vocal on channel 5, a drum bus, an unnamed bus 3,
// a named matrix, EQ frequencies and a low cut at 80 Hz.
Model wordsConsole() {
  // Several tables lean on these entries. The 1234 Hz of band 2 appears in a title as "(1.2 kHz)",
  // the 0 in 3f must count as no frequency, and the text "12k" must be read as 12000 Hz. Channel 6
  // is named just like its label, so SourceWords treats it as unnamed. Strips not listed here,
  // such as channel 7, fall back to labels like "ch7".
  return Build(Values{
      {"/ch/5/name", string("Lead Vox")},
      {"/ch/6/name", string("Ch 6")},
      {"/bus/1/name", string("Drums")},
      {"/mtx/3/name", string("Fills")},
      {"/main/1/name", string("Main L")},
      {"/ch/1/eq/2f", 1234.0},
      {"/ch/1/eq/hf", 8000.0},
      {"/ch/1/eq/3f", 0.0},
      {"/ch/1/flt/lcf", 80.0},
      {"/ch/1/flt/hcf", string("12k")},
  });
}

TEST(SettingTitle, Table) {
  Model m = wordsConsole();
  struct Case {
    const char* path;
    const char* want;
  };
  // A send's target depends on the strip it leaves: from a channel, send 3 is bus 3 and MX3 is
  // matrix 3, but from a bus or a main, send 3 is already matrix 3, "Fills". Numbers beyond the
  // known targets keep a plain form with a space, "bus 20" against the label "bus3". An EQ gain
  // title looks up the frequency of its own band on its own strip, so 2g on channel 1 reads 2f
  // there. A path that fits no rule has its parts joined as words, as in "Weird Thing".
  const Case cases[] = {
      {"/ch/1", "Setting"},
      {"/x", "Setting"},
      {"", "Setting"},
      {"/ch/1/", "Setting"},  // a path ending in "/": nothing to title
      {"/ch/1/fdr", "Fader"},
      {"/ch/1/mute", "Mute"},
      {"/ch/1/col", "Color"},
      {"/ch/1/led", "Light"},
      // A. input
      {"/ch/1/in/set/g", "Gain"},
      {"/ch/1/in/set/$g", "Gain"},
      {"/ch/1/in/conn/grp", "Input"},
      {"/ch/1/in/set/inv", "Polarity"},
      {"/ch/1/in/set/vph", "48V"},
      {"/ch/1/in/set/trim", "Trim"},
      {"/ch/5/in/conn/altgrp", "Input conn alternate input group"},
      // B. filters
      {"/ch/1/flt/lc", "Low cut"},
      {"/ch/1/flt/lcf", "Low cut"},
      {"/ch/1/flt/hcf", "High cut"},
      {"/ch/1/flt/tf", "Tilt filter"},
      {"/ch/1/flt/mdl", "Filter model"},
      // C. EQ
      {"/ch/1/eq/on", "EQ"},
      {"/ch/1/peq/on", "Pre-EQ"},
      {"/ch/1/eq/mdl", "EQ model"},
      {"/ch/1/eq/2g", "EQ band 2 (1.2 kHz)"},
      {"/ch/2/eq/2g", "EQ band 2"},  // no frequency known
      {"/ch/1/eq/3g", "EQ band 3"},  // a frequency of 0 is none
      {"/ch/1/eq/hg", "EQ high shelf (8 kHz)"},
      {"/ch/1/eq/lq", "EQ low shelf width (Q)"},
      {"/ch/1/eq/2f", "EQ band 2 frequency"},
      {"/ch/1/peq/1q", "Pre-EQ band 1 width (Q)"},
      {"/ch/1/eq/xg", "EQ xg"},
      {"/ch/1/eq/2x", "EQ 2x"},
      // D. compressor and gate
      {"/ch/1/dyn/on", "Compressor"},
      {"/ch/1/dyn/thr", "Compressor threshold"},
      {"/ch/1/dyn/gain", "Compressor make-up gain"},
      {"/ch/1/dyn/auto", "Compressor automatic release"},
      {"/ch/1/gate/mdl", "Gate type"},
      {"/ch/1/gate/det", "Gate detector"},
      // E. side-chains
      {"/ch/1/dynsc/on", "Compressor's sidechain"},
      {"/ch/1/dynsc/f", "Compressor's sidechain frequency"},
      {"/ch/1/gatesc/src", "Gate's sidechain listens to"},
      {"/ch/1/gatesc/type", "Gate's sidechain filter"},
      // F. inserts
      {"/ch/1/preins/on", "Pre-insert"},
      {"/ch/1/postins/ins", "Post-insert"},
      {"/ch/1/postins/mode", "Post-insert mode"},
      // G. mains and sends
      {"/ch/1/main/1/on", "To Main L"},
      {"/ch/1/main/2/lvl", "Level to main2"},
      {"/ch/1/main/9/pre", "To main 9, from"},
      {"/ch/1/send/1/lvl", "Send to Drums"},
      {"/ch/1/send/3/on", "Send to bus3"},
      {"/ch/1/send/MX3/tap", "Send to Fills, from"},
      {"/ch/1/send/4/pan", "Send to bus4, pan"},
      {"/bus/2/send/3/lvl", "Send to Fills"},
      {"/main/1/send/2/on", "Send to mtx2"},
      {"/ch/1/send/20/on", "Send to bus 20"},
      {"/bus/2/send/20/mode", "Send to mtx 20, from"},
      {"/ch/1/send/1/x/lvl", "Send 1 x level"},  // a longer tail is no send rule
      // H
      {"/fx/3/dcy", "Decay"},
      {"/fx/3/fxmix", "Mix"},
      {"/fx/3/mdl", "Effect"},
      {"/fx/3/x/mdl", "X model"},
      {"/ch/5/dyn/det", "Compressor detector"},
      {"/ch/1/send/2/mute", "Mute"},
      {"/ch/1/weird/Thing", "Weird Thing"},
  };
  // The path is printed on a mismatch because the wanted text can't identify the row: "Setting"
  // and "Gain" each occur more than once.
  for (const auto& c : cases) EXPECT_EQ(m.SettingTitle(c.path), c.want) << c.path;
}

TEST(ValueWords, Table) {
  Model m = wordsConsole();
  struct Case {
    const char* path;
    // Holds a number, a text, a bool or nothing, and the kind matters: for the same switch 1.0
    // reads "on" but true reads "true".
    Value v;
    const char* want;
  };
  // The path picks the rule, then the value is read as a number where it can be. Text counts too:
  // "1k25" is 1250 Hz, which is 1.25 kHz and rounds to "1.3 kHz", and "2k" is not zero, so it
  // switches solo on. Text without a number is mostly shown as it stands, such as "high", but a
  // mute reads it as unmuted. EQ gain turns "flat" after rounding to one decimal: 0.04 becomes 0,
  // while -0.05 becomes −0.1 dB. Colours 0 and 19 lie outside the named ones and stay numbers.
  const Case cases[] = {
      {"/ch/1/fdr", kNone, "not set"},
      // 1: switches
      {"/ch/1/eq/on", 1.0, "on"},
      {"/ch/1/eq/on", 0.0, "off"},
      {"/ch/1/eq/on", string("ON"), "on"},  // no number: the text in lower case
      {"/ch/1/eq/on", true, "true"},
      {"/ch/1/solo", string("2k"), "on"},
      // 2, 3
      {"/ch/1/mute", 1.0, "muted"},
      {"/ch/1/mute", string("x"), "unmuted"},
      {"/ch/1/in/set/inv", 1.0, "inverted"},
      {"/ch/1/in/set/$inv", 0.0, "normal"},
      // 4: frequencies
      {"/ch/1/flt/lcf", 80.0, "80 Hz"},
      {"/ch/1/eq/2f", string("1k25"), "1.3 kHz"},
      {"/ch/1/dynsc/f", 99.5, "100 Hz"},
      {"/ch/1/flt/hcf", string("high"), "high"},
      // 5: EQ gain
      {"/ch/1/eq/2g", 0.04, "flat"},
      {"/ch/1/eq/2g", -0.05, "\u22120.1 dB"},
      {"/ch/1/peq/lg", 3.0, "+3 dB"},
      // 6: Q
      {"/ch/1/eq/2q", 0.7071, "Q 0.71"},
      // 7: ratio
      {"/ch/1/dyn/ratio", 4.0, "4:1"},
      {"/ch/1/dyn/ratio", 2.54, "2.5:1"},
      {"/ch/1/dyn/ratio", string(" LIM "), "LIM"},
      // 8: dB
      {"/ch/1/dyn/thr", -20.0, "\u221220 dB"},
      {"/ch/1/in/set/g", string("12"), "+12 dB"},
      // 9, 10, 11: effects
      {"/fx/1/dcy", 2.25, "2.3 s"},
      {"/ch/1/dcy", 2.25, "2.3"},  // not an effect: general
      {"/fx/1/pdel", 20.4, "20 ms"},
      {"/fx/1/fxmix", 40.0, "40%"},
      // 12, 13
      {"/ch/1/dyn/auto", 1.0, "on"},
      {"/ch/1/dyn/att", 10.04, "10 ms"},
      // 14: levels
      {"/ch/1/fdr", -144.0, "off (\u2212\u221E)"},
      {"/ch/1/fdr", string("-oo"), "off (\u2212\u221E)"},
      {"/ch/1/send/1/lvl", -3.5, "\u22123.5 dB"},
      // 15, 16, 17
      {"/ch/1/pan", -30.0, "30% left"},
      {"/ch/1/wid", 100.0, "100%"},
      {"/ch/1/dyn/mix", 49.5, "50%"},
      // 18: colours, whole part toward zero
      {"/ch/1/col", 2.5, "medium blue"},
      {"/ch/1/col", 18.0, "light gray"},
      {"/ch/1/col", 0.0, "0"},
      {"/ch/1/col", 19.0, "19"},
      {"/ch/1/col", -1.5, "\u22121.5"},
      {"/ch/1/col", 1e20, "100000000000000000000"},
      {"/ch/1/col", kNaN, "NaN"},
      {"/ch/1/col", string("red"), "red"},
      // 19: compressor models
      {"/ch/1/dyn/mdl", string("COMP"), "WING Compressor"},
      {"/ch/1/dyn/mdl", string("HALL"), "HALL"},
      {"/ch/1/gate/mdl", string("GATE"), "GATE"},  // only the compressor is named
      // 20, 21, 22
      {"/ch/1/in/conn/src", string("CH.5"), "Lead Vox (channel 5)"},
      {"/ch/1/send/1/mode", string("POST"), "after the fader"},
      {"/ch/1/send/1/pre", 1.0, "before the fader"},
      {"/ch/1/name", string("Kick"), "\u201CKick\u201D"},
      {"/ch/1/name", string(""), "no name"},
      // 23: general
      {"/ch/1/xyz", 3.45, "3.5"},
      {"/ch/1/xyz", 12.0, "12"},
      {"/ch/1/xyz", -0.4, "\u22120.4"},
      {"/ch/1/xyz", -0.04, "0"},
      {"/ch/1/xyz", 1e21, "1000000000000000000000"},
      {"/ch/1/xyz", string("abc"), "abc"},
      {"/ch/1/xyz", false, "false"},
      {"/x", 1.0, "1"},
      {"", string(""), ""},
  };
  // The value is printed beside the path because many rows share a path and differ in the value
  // alone.
  for (const auto& c : cases) EXPECT_EQ(m.ValueWords(c.path, c.v), c.want) << c.path << " " << TextOf(c.v);

  // No colour number reaches an integer unchecked: huge, infinite and NaN
  // values are shown as numbers.
  for (double huge : {1e300, -1e300, kInf, -kInf, 2147483648.0, kNaN}) {
    // Converting a double that doesn't fit an int, or NaN, is undefined behaviour in C++, so the
    // range has to be tested on the double first. 2147483648 is 2 to the power 31, the first whole
    // number past a 32-bit int.
    string words = m.ValueWords("/ch/1/col", huge);
    // Looks for just one family of names, such as "medium blue" for 2. The exact texts for 1e20
    // and NaN are fixed in the table above.
    EXPECT_EQ(words.find("blue"), string::npos) << words;
    EXPECT_FALSE(words.empty());
  }
}

TEST(ChangeWords, Table) {
  Model m = wordsConsole();
  struct Case {
    const char* path;
    Value before, after;
    const char* want;
  };
  // Both values are turned into words first and the words are compared, not the numbers: 1.01 and
  // 1.04 both read "1", so no arrow appears. A cut filter switched on shows its frequency in place
  // of "on", taken from lcf or hcf of the same strip: 80 Hz on channel 1, plain "on" on channel 2,
  // where none is stored. A mute drops title and arrow and becomes one word.
  const Case cases[] = {
      {"/ch/1/fdr", 0.0, -144.0, "Fader: 0 dB \u2192 off (\u2212\u221E)"},
      {"/ch/1/fdr", -10.0, -5.0, "Fader: \u221210 dB \u2192 \u22125 dB"},
      {"/ch/1/fdr", kNone, -5.0, "Fader: \u22125 dB"},
      {"/ch/1/flt/lc", 0.0, 1.0, "Low cut: off \u2192 80 Hz"},
      {"/ch/1/flt/hc", 1.0, 0.0, "High cut: 12 kHz \u2192 off"},
      {"/ch/2/flt/lc", 0.0, 1.0, "Low cut: off \u2192 on"},  // no frequency known
      {"/ch/3/mute", 0.0, 1.0, "Muted"},
      {"/ch/3/mute", 1.0, 0.0, "Unmuted"},
      {"/ch/1/xyz", 1.01, 1.04, "Xyz: 1"},  // both read the same
      {"/ch/1/send/MX3/tap", string("POST"), string("PRE"), "Send to Fills, from: after the fader \u2192 before the fader"},
  };
  for (const auto& c : cases) EXPECT_EQ(m.ChangeWords(c.path, c.before, c.after), c.want) << c.path;

  // An empty first argument means that the strip's name comes from the path, here channel 5's
  // "Lead Vox". A given text such as "Desk" takes its place.
  EXPECT_EQ(m.StripChangeWords("", "/ch/5/fdr", -10.0, -5.0), "Lead Vox \u00B7 Fader: \u221210 dB \u2192 \u22125 dB");
  EXPECT_EQ(m.StripChangeWords("Desk", "/ch/5/fdr", kNone, 0.0), "Desk \u00B7 Fader: 0 dB");
  EXPECT_EQ(m.StripChangeWords("", "/ch/7/mute", 0.0, 1.0), "ch7 \u00B7 Muted");
}

TEST(StripName, Table) {
  Model m = wordsConsole();
  struct Case {
    const char* path;
    const char* want;
  };
  // The name falls back in steps: the stored name, then the short label "ch7", then kind and
  // number as in "channel 41", and at last the path itself when it names no strip.
  const Case cases[] = {
      {"/ch/5/fdr", "Lead Vox"},
      {"/ch/7/fdr", "ch7"},  // the label of an unnamed strip
      {"/ch/41/fdr", "channel 41"},
      {"/mtx/9", "matrix 9"},
      {"/fx/3/mdl", "FX 3"},
      {"/x", "/x"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(m.StripName(c.path), c.want) << c.path;
}

TEST(SourceWords, Table) {
  Model m = wordsConsole();
  struct Case {
    const char* source;
    const char* want;
  };
  // "SELF" and "OFF" are matched in capitals, so "self" passes through unchanged, though the group
  // before the dot may be in any case. An unnamed strip reads "channel 7" here, not the "ch7" that
  // StripName gives. Groups that aren't put into words, such as LCL and DCA, keep their text.
  const Case cases[] = {
      {"", "itself"},         {"SELF", "itself"},        {"OFF", "nothing"},
      {"self", "self"},       {"CH.5", "Lead Vox (channel 5)"},
      {"ch.5", "Lead Vox (channel 5)"},  // the group in any case
      {"LCL.8", "LCL.8"},     {"CH.6", "channel 6"},     // labelled Ch 6: no label of its own
      {"CH.7", "channel 7"},  {"MTX.3", "Fills (matrix 3)"},
      {"BUS.12", "bus 12"},   {"DCA.1", "DCA.1"},        {"CH.99", "channel 99"},
  };
  for (const auto& c : cases) EXPECT_EQ(m.SourceWords(c.source), c.want) << c.source;
}

}  // namespace
}  // namespace tovanel::assistant
