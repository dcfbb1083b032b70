/*
 * Checks the ordered list of processing stages that stages() builds for a strip, and the text
 * forms of frequency, pan and level. Each stage test builds a Model from a few path and value
 * pairs, asks for a strip's stages through stagesOf, and reads the answer as a line of kinds, as
 * one stage picked by kind, or as a list of control keys. A path left out of the values stands for
 * one the console has not reported, and many expectations rest on such gaps. Some stages are also
 * compared as JSON text, which pins the key order and the fields left out.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/assistant/analysis.h"
#include "internal/assistant/model.h"
#include "internal/assistant/model_test.h"
#include "internal/assistant/stages.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/json.h"

namespace tovanel::assistant {
namespace {

using modeltest::json;
using std::string;
using Strings = std::vector<string>;

// The strip pointer is dereferenced unchecked, so path has to name a strip the model has; strips
// such as /ch/4 are there even when no value was given for them. With no taps passed, no taps
// stage appears.
std::vector<ChainStage> stagesOf(const Model& m, const string& path, const Strings& taps = {}) {
  return stages(m, *m.StripAt(path), taps);
}

string kinds(const std::vector<ChainStage>& st) {
  string out;
  for (const auto& s : st) {
    if (!out.empty()) out += ' ';
    out += s.Kind;
  }
  return out;
}

// Picks the nth stage of a kind, counted from 0. The result refers into st, so callers that pass a
// temporary copy the stage or use it within the same statement; a reference kept longer would
// dangle.
const ChainStage& stage(const std::vector<ChainStage>& st, const string& kind, int nth = 0) {
  for (const auto& s : st) {
    // nth goes down only on a matching kind, because && stops at the first false: with nth 1, the
    // first insert takes it to 0 and the second insert is returned.
    if (s.Kind == kind && nth-- == 0) return s;
  }
  // A static fallback outlives the call. ADD_FAILURE marks the test failed but lets it run on, so
  // the checks that follow read a default stage.
  static const ChainStage none;
  ADD_FAILURE() << "no stage " << kind;
  return none;
}

Strings keys(const ChainStage& s) {
  Strings out;
  for (const auto& p : s.Params) out.push_back(p.Key);
  return out;
}

TEST(TextForms, Table) {
  struct Case {
    string got, want;
  };
  // Values sit on both sides of each switch-over. Pan reads center below 0.5 either way, while 0.5
  // itself is already R0. Levels from -144 down are minus infinity, and -0.04 rounds to zero
  // without a minus sign where -0.05 shows 0.1. The minus is U+2212, not the ASCII hyphen.
  const Case cases[] = {
      {FmtHz(80), "80 Hz"},          {FmtHz(1000), "1 kHz"},       {FmtHz(1500), "1.5 kHz"},
      {FmtHz(10000), "10 kHz"},      {FmtHz(12000), "12 kHz"},     {FmtPan(0.3), "center"},
      {FmtPan(-0.49), "center"},     {FmtPan(-20), "L20"},         {FmtPan(100), "R100"},
      {FmtPan(0.5), "R0"},           {FmtDB(-150), "\u2212\u221E dB"}, {FmtDB(-144), "\u2212\u221E dB"},
      {FmtDB(3), "+3.0 dB"},         {FmtDB(0), "+0.0 dB"},        {FmtDB(-6), "\u22126.0 dB"},
      {FmtDB(-0.04), "+0.0 dB"},     {FmtDB(-0.05), "\u22120.1 dB"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// EDGI puts eq and dyn ahead of the gate on channel 2. The three letters of EDG are not taken as
// an order, so channel 3 comes out like channel 1, which reports none.
TEST(Stages, OrderByKind) {
  Model m = Build(Values{
      {"/ch/2/proc", string("EDGI")},
      {"/ch/3/proc", string("EDG")},
      {"/bus/1/dly/on", 0.0},
      {"/bus/1/pan", 0.0},
      {"/aux/1/proc", string("EDGI")},  // only a channel's order text counts
  });
  EXPECT_EQ(kinds(stagesOf(m, "/ch/1")), "source input filter gate eq dyn insert insert fader");
  EXPECT_EQ(kinds(stagesOf(m, "/ch/2")), "source input filter eq dyn gate insert insert fader");
  EXPECT_EQ(kinds(stagesOf(m, "/ch/3")), "source input filter gate eq dyn insert insert fader");
  EXPECT_EQ(kinds(stagesOf(m, "/aux/1")), "source input eq dyn insert fader");
  // Delay and pan are here because bus 1 reported those paths; a value of 0 is enough. Main 1 and
  // matrix 1 reported neither and have neither stage.
  EXPECT_EQ(kinds(stagesOf(m, "/bus/1")), "input insert eq dyn insert delay fader pan");
  EXPECT_EQ(kinds(stagesOf(m, "/main/1")), "input insert eq dyn insert fader");
  EXPECT_EQ(kinds(stagesOf(m, "/mtx/1")), "input insert eq dyn insert fader");
  EXPECT_EQ(stage(stagesOf(m, "/ch/2"), "insert", 0).Label, "Pre-insert");
  EXPECT_EQ(stage(stagesOf(m, "/ch/2"), "insert", 1).Label, "Post-insert");
  EXPECT_EQ(stage(stagesOf(m, "/bus/1"), "delay").Summary, "Off");
}

TEST(Stages, PreFaderSendsAtTheTapPoint) {
  const Strings taps{"/bus/1", "/bus/2"};
  struct Case {
    string ptap, want;
  };
  // A number n puts the taps after block n - 3 of the order, counted from 0: 3 is after the gate,
  // 6 after the insert that ends the default order. IN and FILT name the two stages ahead of the
  // blocks, and the last three rows end up just before the fader.
  const Case cases[] = {
      {"IN", "source input taps filter gate eq dyn insert insert fader"},
      {"FILT", "source input filter taps gate eq dyn insert insert fader"},
      {"3", "source input filter gate taps eq dyn insert insert fader"},
      {"6", "source input filter gate eq dyn insert taps insert fader"},
      {"PFL", "source input filter gate eq dyn insert insert taps fader"},
      {"POST", "source input filter gate eq dyn insert insert taps fader"},
      {"", "source input filter gate eq dyn insert insert taps fader"},
  };
  for (const auto& c : cases) {
    Model m = Build(Values{{"/ch/1/ptap", c.ptap}});
    EXPECT_EQ(kinds(stagesOf(m, "/ch/1", taps)), c.want) << c.ptap;
  }
  // "5" is after the block at position 2, counted whether or not a letter
  // made a stage.
  Model m = Build(Values{{"/ch/1/ptap", string("5")}, {"/ch/1/proc", string("GXEI")}, {"/bus/3/peq/on", 1.0}});
  // In GXEI the positions are G 0, X 1, E 2 and I 3, so 5 - 3 = 2 lands after the eq. Counted over
  // the stages made (gate, eq, insert), position 2 would be the insert instead.
  EXPECT_EQ(kinds(stagesOf(m, "/ch/1", taps)), "source input filter gate eq taps insert insert fader");
  EXPECT_EQ(kinds(stagesOf(m, "/aux/1", taps)), "source input eq dyn insert taps fader");
  EXPECT_EQ(kinds(stagesOf(m, "/bus/3", taps)), "input insert eq dyn insert taps fader");
  EXPECT_EQ(kinds(stagesOf(m, "/ch/1")), "source input filter gate eq insert insert fader");

  const ChainStage t = stage(stagesOf(m, "/bus/3", taps), "taps");
  EXPECT_EQ(t.Label, "Pre-fader sends");
  EXPECT_TRUE(t.On);
  EXPECT_EQ(t.Taps, taps);
  // The leading comma belongs to the summary, so it can follow other text. Bus 4 reports no such
  // EQ and gets an empty summary.
  EXPECT_EQ(t.Summary, ", with the pre-send EQ");
  EXPECT_EQ(stage(stagesOf(m, "/bus/4", taps), "taps").Summary, "");
}

TEST(Stages, Source) {
  Model m = Build(Values{
      {"/ch/1/in/conn/grp", string("LCL")},
      {"/ch/1/in/conn/in", 1.0},
      {"/io/in/LCL/1/name", string("Kick")},
      {"/io/in/LCL/1/g", 32.0},
      {"/io/in/LCL/1/vph", 1.0},
      {"/ch/2/in/conn/grp", string("OFF")},
      {"/ch/2/in/conn/in", 1.0},
      {"/ch/3/in/conn/grp", string("A")},
      {"/ch/3/in/conn/in", 4.0},
  });
  const ChainStage src = stage(stagesOf(m, "/ch/1"), "source");
  EXPECT_TRUE(src.On);
  EXPECT_EQ(src.Summary, "LCL.1 Kick, gain +32 dB, 48V");
  // The node is the input patched in, not the channel, so the paths of the gain and 48V controls
  // lie under it.
  EXPECT_EQ(src.Node, "/io/in/LCL/1");
  EXPECT_EQ(src.Meter, "in");
  EXPECT_EQ(keys(src), (Strings{"g", "vph"}));
  // The literal also pins that whole numbers are written without a fraction (32, not 32.0) and
  // that a switch carries no min, max or unit.
  EXPECT_EQ(json(src),
            R"({"kind":"source","label":"Source","on":true,"summary":"LCL.1 Kick, gain +32 dB, 48V",)"
            R"("node":"/io/in/LCL/1","meter":"in","params":[{"key":"g","label":"Gain","path":"/io/in/LCL/1/g",)"
            R"("value":32,"kind":"number","min":-3,"max":60,"step":0.5,"unit":"dB"},)"
            R"({"key":"vph","label":"48V","path":"/io/in/LCL/1/vph","value":1,"kind":"switch"}]})");

  for (const string path : {"/ch/2", "/ch/4", "/aux/1"}) {
    const ChainStage off = stage(stagesOf(m, path), "source");
    EXPECT_FALSE(off.On) << path;
    EXPECT_EQ(off.Summary, "No input") << path;
    EXPECT_EQ(off.Node, "") << path;
    EXPECT_TRUE(off.Params.empty()) << path;
  }
  EXPECT_EQ(stage(stagesOf(m, "/aux/1"), "source").Meter, "");
  // No name, no gain, no phantom switch reported.
  const ChainStage plain = stage(stagesOf(m, "/ch/3"), "source");
  EXPECT_EQ(plain.Summary, "A.4");
  EXPECT_TRUE(plain.Params.empty());
}

TEST(Stages, Input) {
  Model m = Build(Values{{"/ch/2/in/set/inv", 1.0}, {"/ch/3/in/set/trim", -2.5}, {"/ch/3/in/set/inv", 0.0}});
  EXPECT_EQ(stage(stagesOf(m, "/bus/1"), "input").Summary, "sum, trim +0.0 dB");
  EXPECT_EQ(stage(stagesOf(m, "/ch/1"), "input").Summary, "trim +0.0 dB");
  EXPECT_EQ(stage(stagesOf(m, "/ch/2"), "input").Summary, "trim +0.0 dB, polarity flipped");
  const ChainStage in = stage(stagesOf(m, "/ch/3"), "input");
  // The minus here is the ASCII hyphen, unlike the U+2212 of FmtDB. An inv reported as 0 adds
  // nothing to the words but is still listed as a control.
  EXPECT_EQ(in.Summary, "trim -2.5 dB");
  EXPECT_EQ(in.DB, -2.5);
  EXPECT_EQ(in.Node, "/ch/3/in/set");
  EXPECT_EQ(keys(in), (Strings{"trim", "inv"}));
  EXPECT_TRUE(keys(stage(stagesOf(m, "/ch/1"), "input")).empty());
}

TEST(Stages, Filter) {
  Model m = Build(Values{
      {"/ch/1/flt/lc", 1.0},       {"/ch/1/flt/lcf", 80.0},     {"/ch/1/flt/hc", 1.0},
      {"/ch/1/flt/hcf", 12000.0},  {"/ch/1/flt/tf", 1.0},       {"/ch/1/flt/mdl", string("TILT")},
      {"/ch/1/flt/tilt", -1.5},    {"/ch/2/flt/tf", 1.0},       {"/ch/2/flt/mdl", string("MAX")},
      {"/ch/3/flt/mdl", string("TILT")},
  });
  const ChainStage f = stage(stagesOf(m, "/ch/1"), "filter");
  EXPECT_TRUE(f.On);
  EXPECT_EQ(f.Summary, "low cut 80 Hz, high cut 12 kHz, tilt -1.5 dB");
  EXPECT_EQ(f.ModelCode, "TILT");
  EXPECT_EQ(f.ModelName, "Tilt");
  EXPECT_EQ(f.Slot, "flt");
  EXPECT_EQ(keys(f), (Strings{"lc", "lcf", "hc", "hcf", "tf", "tilt"}));
  const ChainStage maxer = stage(stagesOf(m, "/ch/2"), "filter");
  EXPECT_EQ(maxer.Summary, "Maxer");
  // Channel 2 reports tf, yet it isn't listed, as the model isn't TILT. lc and hc are listed
  // without having been reported.
  EXPECT_EQ(keys(maxer), (Strings{"lc", "hc"}));
  // The tilt's controls show while the model is TILT, even switched off.
  const ChainStage off = stage(stagesOf(m, "/ch/3"), "filter");
  EXPECT_FALSE(off.On);
  EXPECT_EQ(off.Summary, "Off");
  EXPECT_EQ(off.ModelCode, "");
  EXPECT_EQ(keys(off), (Strings{"lc", "hc", "tf"}));
}

TEST(Stages, EQ) {
  Values v{
      {"/ch/1/eq/on", 1.0}, {"/ch/1/eq/mdl", string("STD")},
      {"/ch/2/eq/on", 0.0},
      {"/ch/3/eq/on", 1.0}, {"/ch/3/eq/mdl", string("SOUL")}, {"/ch/3/eq/1g", 3.0},
      {"/ch/4/eq/on", 1.0}, {"/ch/4/eq/2g", 3.0}, {"/ch/4/eq/2f", 2500.0}, {"/ch/4/eq/1g", -4.5},
      {"/ch/4/eq/1f", 300.0}, {"/ch/4/eq/hg", 0.4}, {"/ch/4/eq/hf", 10000.0},
  };
  // Every band of channel 1 sits at 0.4 dB, small enough to be called flat. Channel 2 has its
  // bands at 0 and the EQ switched off, and there Off has to win over Flat.
  for (const char* b : {"l", "1", "2", "3", "4", "5", "6", "h"}) {
    v.Set(string("/ch/1/eq/") + b + "g", 0.4);
    v.Set(string("/ch/2/eq/") + b + "g", 0.0);
  }
  v.Set("/ch/1/eq/lf", 80.0);
  Model m = Build(v);

  const ChainStage flat = stage(stagesOf(m, "/ch/1"), "eq");
  EXPECT_EQ(flat.Summary, "Flat");
  EXPECT_EQ(flat.ModelCode, "");
  EXPECT_EQ(flat.Slot, "");
  EXPECT_EQ(keys(flat), (Strings{"on", "lg", "1g", "2g", "3g", "4g", "5g", "6g", "hg"}));
  // Params[0] is the on switch, so the bands start at 1. A band whose frequency was not reported
  // prints it as 0 Hz.
  EXPECT_EQ(flat.Params[1].Label, "Low 80 Hz");
  EXPECT_EQ(flat.Params[2].Label, "Band 1 0 Hz");
  EXPECT_EQ(flat.Params[8].Label, "High 0 Hz");

  EXPECT_EQ(stage(stagesOf(m, "/ch/2"), "eq").Summary, "Off");

  const ChainStage soul = stage(stagesOf(m, "/ch/3"), "eq");
  EXPECT_EQ(soul.Summary, "Soul Analogue: On");
  EXPECT_EQ(soul.Slot, "eq");
  EXPECT_EQ(soul.ModelCode, "SOUL");
  EXPECT_EQ(keys(soul), Strings{"on"});

  // The high band's 0.4 dB is left out here, though eqBands below still returns it as its third
  // band: dropping small gains is the summary's work, not that of eqBands.
  EXPECT_EQ(stage(stagesOf(m, "/ch/4"), "eq").Summary, "\u22124.5 dB at 300 Hz, +3.0 dB at 2.5 kHz");

  auto bands = eqBands(m, "/ch/4");
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(bands[0].Key, "1");
  EXPECT_EQ(bands[2].Key, "h");
}

TEST(Stages, Dynamics) {
  Values v;
  // The same settings go under dyn and gate, so a difference between the two stages comes from the
  // section alone: the gate's summary leaves the ratio out.
  for (const char* sec : {"dyn", "gate"}) {
    string b = string("/ch/1/") + sec + "/";
    v.Set(b + "on", 1.0);
    v.Set(b + "mdl", string("COMP"));
    v.Set(b + "thr", -20.0);
    v.Set(b + "ratio", string("4"));
    v.Set(b + "att", 10.0);
  }
  v.Set("/ch/2/dyn/on", 1.0);
  v.Set("/ch/2/dyn/mdl", string("ZZZ"));
  v.Set("/ch/2/dyn/ratio", string("2:1"));
  v.Set("/ch/2/dyn/peak", 35.0);
  Model m = Build(v);
  const ChainStage dyn = stage(stagesOf(m, "/ch/1"), "dyn");
  EXPECT_EQ(dyn.Summary, "WING Compressor, threshold -20 dB, 4:1");
  EXPECT_EQ(dyn.Label, "Dynamics");
  EXPECT_EQ(dyn.Node, "/ch/1/dyn");
  EXPECT_EQ(dyn.Slot, "dyn");
  EXPECT_EQ(keys(dyn), (Strings{"on", "thr", "att"}));
  const ChainStage gate = stage(stagesOf(m, "/ch/1"), "gate");
  EXPECT_EQ(gate.Summary, "WING Compressor, threshold -20 dB");
  EXPECT_EQ(gate.Label, "Gate");
  // An unknown model shows its code.
  EXPECT_EQ(stage(stagesOf(m, "/ch/2"), "dyn").Summary, "ZZZ, 2:1, peak reduction 35");
  EXPECT_EQ(stage(stagesOf(m, "/ch/3"), "dyn").Summary, "Off");
  // Controls whose minimum is 0 write no min.
  EXPECT_EQ(json(stage(stagesOf(m, "/ch/1"), "dyn")).find(R"("key":"att","label":"Attack","path":"/ch/1/dyn/att",)"
                                                          R"("value":10,"kind":"number","max":120,"step":0.5,)"
                                                          R"("unit":"ms"})") != string::npos,
            true);
}

TEST(Stages, Inserts) {
  Model m = Build(Values{
      {"/ch/1/preins/on", 1.0},  {"/ch/1/preins/ins", string("FX3")}, {"/fx/3/mdl", string("HALL")},
      {"/fx/3/fxmix", 40.0},     {"/ch/2/preins/on", 0.0},            {"/ch/2/preins/ins", string("FX3")},
      {"/ch/3/preins/on", 1.0},  {"/ch/3/preins/ins", string("NONE")},
      {"/ch/4/preins/on", 1.0},  {"/ch/4/preins/ins", string("NONE")}, {"/ch/4/preins/mode", string("AUTO_X")},
      {"/ch/5/preins/ins", string("FX3")},
  });
  const ChainStage on = stage(stagesOf(m, "/ch/1"), "insert");
  EXPECT_TRUE(on.On);
  EXPECT_EQ(on.Summary, "FX3 Hall Reverb, 40% wet");
  EXPECT_EQ(on.Node, "/fx/3");
  EXPECT_EQ(on.FX, "FX3");
  EXPECT_EQ(on.Slot, "fx");
  // The two controls live in different places: on belongs to the channel's preins, fxmix to the
  // effect, as their paths in the JSON below show.
  EXPECT_EQ(keys(on), (Strings{"on", "fxmix"}));
  EXPECT_EQ(json(on),
            R"({"kind":"insert","label":"Pre-insert","on":true,"summary":"FX3 Hall Reverb, 40% wet","model":"HALL",)"
            R"("model_name":"Hall Reverb","slot":"fx","fx":"FX3","node":"/fx/3","params":[{"key":"on","label":"On",)"
            R"("path":"/ch/1/preins/on","value":1,"kind":"switch"},{"key":"fxmix","label":"Wet","path":"/fx/3/fxmix",)"
            R"("value":40,"kind":"number","max":100,"step":1,"unit":"%"}]})");

  const ChainStage out = stage(stagesOf(m, "/ch/2"), "insert");
  EXPECT_FALSE(out.On);
  EXPECT_EQ(out.Summary, "FX3 Hall Reverb, 40% wet (switched out)");

  const ChainStage none = stage(stagesOf(m, "/ch/3"), "insert");
  EXPECT_FALSE(none.On);
  EXPECT_EQ(none.Summary, "None");
  EXPECT_EQ(keys(none), Strings{"on"});

  // In mode AUTO_X an insert without an effect still counts as on, and X becomes the group in the
  // summary.
  EXPECT_EQ(stage(stagesOf(m, "/ch/4"), "insert").Summary, "Automix group X");
  EXPECT_TRUE(stage(stagesOf(m, "/ch/4"), "insert").On);

  // No switch reported: off, "None", no controls.
  const ChainStage bare = stage(stagesOf(m, "/ch/5"), "insert");
  EXPECT_FALSE(bare.On);
  EXPECT_EQ(bare.Summary, "None");
  EXPECT_TRUE(bare.Params.empty());
  EXPECT_EQ(bare.Node, "/ch/5/preins");
}

TEST(Stages, DelayFaderPan) {
  Model m = Build(Values{
      {"/bus/1/dly/on", 1.0},  {"/bus/1/dly/dly", 12.5},        {"/bus/1/dly/mode", string("MS")},
      {"/ch/1/fdr", -144.0},   {"/ch/1/mute", 1.0},             {"/ch/1/tags", string("#D2,#D9")},
      {"/dca/2/name", string("Drums")}, {"/dca/9/fdr", -144.0}, {"/ch/1/pan", -20.0},
      {"/ch/1/wid", 80.0},
  });
  const ChainStage dly = stage(stagesOf(m, "/bus/1"), "delay");
  EXPECT_TRUE(dly.On);
  EXPECT_EQ(dly.Summary, "12.5 ms");
  EXPECT_EQ(json(dly),
            R"({"kind":"delay","label":"Delay","on":true,"summary":"12.5 ms","node":"/bus/1/dly","params":[)"
            R"({"key":"on","label":"On","path":"/bus/1/dly/on","value":1,"kind":"switch"},)"
            R"({"key":"dly","label":"Delay","path":"/bus/1/dly/dly","value":12.5,"kind":"number","max":500,)"
            R"("step":0.1}]})");
  // Bus 2 reported no delay path, so it has no delay stage at all, unlike a bus whose switch is
  // reported as 0, which gets one reading Off.
  EXPECT_EQ(kinds(stagesOf(m, "/bus/2")), "input insert eq dyn insert fader");

  auto ch = stagesOf(m, "/ch/1");
  const ChainStage fdr = stage(ch, "fader");
  EXPECT_FALSE(fdr.On);
  // The tags #D2 and #D9 put the channel under two DCAs. DCA 2 has a name and no reported fader,
  // which reads as +0.0 dB; DCA 9 has its fader at the floor and no name, so it goes by dca9.
  EXPECT_EQ(fdr.Summary, "\u2212\u221E dB, muted, DCA Drums +0.0 dB, DCA dca9 \u2212\u221E dB");
  EXPECT_EQ(fdr.Meter, "out");
  EXPECT_EQ(json(fdr),
            R"({"kind":"fader","label":"Fader","on":false,"summary":"−∞ dB, muted, DCA Drums +0.0 dB, DCA dca9 −∞ dB",)"
            R"("node":"/ch/1","db":-144,"meter":"out","params":[{"key":"fdr","label":"Fader","path":"/ch/1/fdr",)"
            R"("value":-144,"kind":"fader","min":-144,"max":10,"unit":"dB"},{"key":"mute","label":"Mute",)"
            R"("path":"/ch/1/mute","value":1,"kind":"switch"}]})");
  const ChainStage pan = stage(ch, "pan");
  EXPECT_EQ(pan.Summary, "L20");
  EXPECT_EQ(keys(pan), (Strings{"pan", "wid"}));
  EXPECT_EQ(kinds(stagesOf(m, "/ch/2")).find("pan"), string::npos);
}

}  // namespace
}  // namespace tovanel::assistant
