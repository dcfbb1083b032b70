// The processing stages of one strip, in the console's order, with their
// summaries and controls; the chain's level and pan texts.

#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "internal/assistant/analysis.h"
#include "internal/assistant/vocabulary.h"
#include "internal/base/text.h"

namespace tovanel::assistant {

namespace {

// One row of the controls table: a number control's range, step and unit.
struct Range {
  // number() copies these into a ChainParam as they stand. No value is clamped to them, so a
  // reading outside the range is still passed on.
  double Min, Max, Step;
  std::string_view Unit;
};

// The controls' ranges, as the console's parameter tree has them.
constexpr Range kGain{-3, 60, 0.5, "dB"};
constexpr Range kTrim{-18, 18, 0.5, "dB"};
constexpr Range kLowCut{20, 2000, 1, "Hz"};
constexpr Range kHighCut{50, 20000, 10, "Hz"};
constexpr Range kTilt{-6, 6, 0.25, "dB"};
constexpr Range kBandGain{-15, 15, 0.5, "dB"};
constexpr Range kThreshold{-80, 0, 0.5, "dB"};
constexpr Range kRange{3, 60, 0.5, "dB"};
constexpr Range kPeak{0, 100, 1, ""};
constexpr Range kAttack{0, 120, 0.5, "ms"};
constexpr Range kRelease{4, 4000, 1, "ms"};
constexpr Range kMakeUp{-6, 12, 0.5, "dB"};
constexpr Range kMix{0, 100, 1, "%"};
constexpr Range kWet{0, 100, 1, "%"};
constexpr Range kDelay{0, 500, 0.1, ""};
// The step of 0 means the fader carries no step when written. The lower bound of -144 is the level
// the chain's texts show as minus infinity.
constexpr Range kFader{-144, 10, 0, "dB"};
constexpr Range kPan{-100, 100, 1, ""};
constexpr Range kWidth{-150, 150, 5, "%"};

// The number controls of a gate or dynamics section, in order.
struct DynControl {
  // Key is both the control's key and the last segment of its path, which Dyn() appends to the
  // section's node. Dyn() also compares it with "thr" and "peak", so renaming either here means
  // changing that test too.
  std::string_view Key, Label;
  Range R;
};
constexpr DynControl kDynControls[] = {
    {"thr", "Threshold", kThreshold}, {"range", "Range", kRange},      {"peak", "Peak reduction", kPeak},
    {"att", "Attack", kAttack},       {"rel", "Release", kRelease},    {"gain", "Make-up gain", kMakeUp},
    {"mix", "Mix", kMix},
};

// EQ bands in band order.
constexpr std::string_view kBandKeys[] = {"l", "1", "2", "3", "4", "5", "6", "h"};

// Builds a numeric control. The value goes in as a double, and kind stays "number" unless the
// caller passes another, as Fader() does.
ChainParam number(std::string_view key, std::string_view label, std::string path, double value, const Range& r,
                  std::string_view kind = "number") {
  ChainParam p;
  p.Key = key;
  p.Label = label;
  p.Path = std::move(path);
  p.Value = value;
  p.Kind = kind;
  p.Min = r.Min;
  p.Max = r.Max;
  p.Step = r.Step;
  p.Unit = r.Unit;
  return p;
}

ChainParam toggle(std::string_view key, std::string_view label, std::string path, bool on) {
  ChainParam p;
  p.Key = key;
  p.Label = label;
  p.Path = std::move(path);
  // The explicit int64_t picks the integer alternative of Setting, so a switch is stored as a
  // whole 1 or 0 and not as a double.
  p.Value = int64_t{on ? 1 : 0};
  p.Kind = "switch";
  return p;
}

// "%+.1f dB" with the minus sign of the chain's texts; a level that rounds
// to nothing is "+0.0 dB", never "−0.0".
std::string signedOneDecimal(double db) {
  // Rounding comes before formatting so that the zero test sees what will be printed: -0.04
  // becomes -0.4, rounds to -0 and compares equal to 0. The assignment then drops the sign, and
  // the text is "+0.0 dB".
  double r = std::round(db * 10) / 10;
  if (r == 0) r = 0;
  std::string s = fmt::format("{:+.1f} dB", r);
  // Replacing the first hyphen is enough, because the sign is the only place the format can put
  // one: -6 gives "-6.0 dB" and then the same text with U+2212 in front.
  if (size_t minus = s.find('-'); minus != std::string::npos) s.replace(minus, 1, "\u2212");
  return s;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

ChainStage stageOf(std::string_view kind, std::string_view label) {
  ChainStage st;
  st.Kind = kind;
  st.Label = label;
  return st;
}

// Reads one strip and builds its stages, one method per kind of stage. The methods are const and
// share no running state, so the order of the result is decided by stages() alone. It keeps
// references, so the model, its values and the strip must outlive it.
class StageReader {
 public:
  // Values is dereferenced here, so the model must already have its values when a reader is made.
  StageReader(const Model& m, const Strip& s) : m_(m), v_(*m.Values), s_(s) {}

  // A number the console reports at the path; an infinity or NaN is none,
  // since no answer can carry it.
  std::optional<double> num(const std::string& path) const {
    auto n = v_.Num(path);
    if (n && !std::isfinite(*n)) return std::nullopt;
    return n;
  }
  bool on(const std::string& path) const { return v_.On(path); }
  // Tells whether the path is known at all, whatever its value. The stages use it to offer a
  // switch that is off, yet leave out one the console does not have.
  bool exists(const std::string& path) const { return v_.Find(path) != nullptr; }
  std::string str(const std::string& path) const { return v_.Str(path); }

  // The number rule: listed only when the console reports a number.
  void addNum(std::vector<ChainParam>& params, std::string_view key, std::string_view label, std::string path,
              const Range& r) const {
    // num() reads the path in the condition, before the path is moved into the control; the two
    // must stay in that order.
    if (auto n = num(path)) params.push_back(number(key, label, std::move(path), *n, r));
  }

  ChainStage Source() const {
    ChainStage st = stageOf("source", "Source");
    if (s_.Kind == "ch") st.Meter = "in";
    st.On = !s_.Source.empty() && !sourceOff(s_);
    if (!st.On) {
      st.Summary = "No input";
      return st;
    }
    st.Summary = s_.Source;
    if (!s_.SourceName.empty()) st.Summary += " " + s_.SourceName;
    size_t point = s_.Source.find('.');
    // A source without a point has no address to split, so the stage ends here with its name but
    // no node, gain or 48V control. With one, "X.12" splits at index 1 into "/io/in/X/12".
    if (point == std::string::npos) return st;
    st.Node = fmt::format("/io/in/{}/{}", std::string_view(s_.Source).substr(0, point),
                          std::string_view(s_.Source).substr(point + 1));
    // The summary shows the gain in whole decibels while the control keeps the exact figure: 30.4
    // reads "gain +30 dB" but is listed as 30.4.
    if (s_.GainDB && std::isfinite(*s_.GainDB)) {
      st.Summary += fmt::format(", gain {:+.0f} dB", *s_.GainDB);
      st.Params.push_back(number("g", "Gain", st.Node + "/g", *s_.GainDB, kGain));
    }
    if (exists(st.Node + "/vph")) {
      st.Params.push_back(toggle("vph", "48V", st.Node + "/vph", s_.Phantom));
      if (s_.Phantom) st.Summary += ", 48V";
    }
    return st;
  }

  ChainStage Input() const {
    std::string node = s_.Path + "/in/set";
    ChainStage st = stageOf("input", "Input");
    st.On = true;
    st.Node = node;
    // A trim that is not reported counts as 0 for the level and the summary. The control goes
    // through addNum() instead, so it is left out rather than shown with an invented 0.
    double trim = num(node + "/trim").value_or(0);
    st.DB = trim;
    std::vector<std::string> parts;
    if (!isInput(s_)) parts.push_back("sum");
    parts.push_back(fmt::format("trim {:+.1f} dB", trim));
    if (on(node + "/inv")) parts.push_back("polarity flipped");
    st.Summary = join(parts, ", ");
    addNum(st.Params, "trim", "Trim", node + "/trim", kTrim);
    if (exists(node + "/inv")) st.Params.push_back(toggle("inv", "Polarity", node + "/inv", on(node + "/inv")));
    return st;
  }

  ChainStage Filter() const {
    std::string node = s_.Path + "/flt";
    ChainStage st = stageOf("filter", "Filter");
    st.Slot = "flt";
    st.Node = node;
    std::vector<std::string> parts;
    bool any = false;
    bool lc = on(node + "/lc"), hc = on(node + "/hc");
    auto lcf = num(node + "/lcf"), hcf = num(node + "/hcf");
    if (lc) {
      parts.push_back("low cut " + FmtHz(lcf.value_or(0)));
      any = true;
    }
    if (hc) {
      parts.push_back("high cut " + FmtHz(hcf.value_or(0)));
      any = true;
    }
    // The code is read whether or not the section is on, since it also decides below if the tilt
    // controls are listed. That way a tilt that is off can still be turned on, while ModelCode is
    // set only for a running model.
    std::string code = str(node + "/mdl");
    if (on(node + "/tf")) {
      // A model section that is on counts as a part even when its model
      // has no name to show.
      any = true;
      st.ModelCode = code;
      st.ModelName = ModelName("flt", code);
      auto tilt = num(node + "/tilt");
      // A tilt with a reported amount is described by it, such as "tilt +1.5 dB"; other models, or
      // a tilt without a number, go by the model name.
      std::string part = code == "TILT" && tilt ? fmt::format("tilt {:+.1f} dB", *tilt) : st.ModelName;
      if (!part.empty()) parts.push_back(std::move(part));
    }
    st.On = any;
    st.Summary = any ? join(parts, ", ") : "Off";
    // The most this stage can list: two cut switches, two frequencies, the tilt switch and its
    // amount.
    st.Params.reserve(6);
    st.Params.push_back(toggle("lc", "Low cut", node + "/lc", lc));
    if (lcf) st.Params.push_back(number("lcf", "Low cut", node + "/lcf", *lcf, kLowCut));
    st.Params.push_back(toggle("hc", "High cut", node + "/hc", hc));
    if (hcf) st.Params.push_back(number("hcf", "High cut", node + "/hcf", *hcf, kHighCut));
    if (code == "TILT") {
      st.Params.push_back(toggle("tf", "Tilt", node + "/tf", on(node + "/tf")));
      addNum(st.Params, "tilt", "Tilt", node + "/tilt", kTilt);
    }
    return st;
  }

  ChainStage EQ() const {
    std::string node = s_.Path + "/eq";
    ChainStage st = stageOf("eq", "EQ");
    st.Node = node;
    st.On = on(node + "/on");
    std::string code = str(node + "/mdl");
    // No reported model counts as the standard one. Only the standard EQ gets band controls and a
    // band summary; another model shows its name and the on switch.
    bool standard = code.empty() || code == "STD";
    if (!standard) {
      st.ModelCode = code;
      st.ModelName = ModelName("eq", code);
      st.Slot = "eq";
    }
    st.Params.reserve(1 + std::size(kBandKeys));
    st.Params.push_back(toggle("on", "On", node + "/on", st.On));
    std::vector<EQBand> bands;
    if (standard) {
      // The bands are read even when the EQ is off, so their gains stay adjustable while the
      // summary says "Off".
      bands = eqBands(m_, s_.Path);
      for (const auto& b : bands) {
        std::string label = b.Key == "l" ? "Low" : b.Key == "h" ? "High" : "Band " + b.Key;
        st.Params.push_back(number(b.Key + "g", label + " " + FmtHz(b.Freq), node + "/" + b.Key + "g", b.Gain,
                                   kBandGain));
      }
    }
    if (!st.On) {
      st.Summary = "Off";
    } else if (standard) {
      std::vector<std::string> parts;
      for (const auto& b : bands) {
        // Bands under half a decibel, one step of the gain control, are left out of the words: 0.4
        // is skipped and -0.5 is listed. If none remain the EQ reads "Flat", though the controls
        // still hold the exact gains.
        if (std::fabs(b.Gain) >= 0.5) parts.push_back(signedOneDecimal(b.Gain) + " at " + FmtHz(b.Freq));
      }
      st.Summary = parts.empty() ? "Flat" : join(parts, ", ");
    } else {
      st.Summary = "On";
    }
    if (st.On && !st.ModelName.empty()) st.Summary = st.ModelName + ": " + st.Summary;
    return st;
  }

  // Serves both the gate and the dynamics section. The key is the stage's kind and also the
  // segment of its node under the strip's path.
  ChainStage Dyn(std::string_view key, std::string_view label) const {
    std::string node = s_.Path + "/" + std::string(key);
    std::string b = node + "/";
    ChainStage st = stageOf(key, label);
    st.Slot = "dyn";
    st.Node = node;
    st.On = on(b + "on");
    st.ModelCode = str(b + "mdl");
    st.ModelName = ModelName("dyn", st.ModelCode);
    if (st.ModelName.empty()) st.ModelName = st.ModelCode;
    std::vector<std::string> parts;
    auto thr = num(b + "thr");
    if (thr) parts.push_back(fmt::format("threshold {:.0f} dB", *thr));
    if (key == "dyn") {
      std::string ratio = str(b + "ratio");
      // A ratio given as a bare number is completed, so "4" becomes "4:1"; one that already has a
      // colon, such as "1:2", is kept.
      if (!ratio.empty()) parts.push_back(ratio.find(':') == std::string::npos ? ratio + ":1" : ratio);
    }
    auto peak = num(b + "peak");
    if (peak) parts.push_back(fmt::format("peak reduction {:.0f}", *peak));
    if (!st.On) {
      st.Summary = "Off";
    } else {
      std::vector<std::string> words;
      if (!st.ModelName.empty()) words.push_back(st.ModelName);
      words.insert(words.end(), parts.begin(), parts.end());
      st.Summary = join(words, ", ");
    }
    st.Params.reserve(1 + std::size(kDynControls));
    st.Params.push_back(toggle("on", "On", b + "on", st.On));
    for (const auto& c : kDynControls) {
      std::string path = b + std::string(c.Key);
      // The threshold and peak were read for the summary already.
      auto n = c.Key == "thr" ? thr : c.Key == "peak" ? peak : num(path);
      if (n) st.Params.push_back(number(c.Key, c.Label, std::move(path), *n, c.R));
    }
    return st;
  }

  // Works through the cases in order: no insert switch at all gives "None", an automix mode wins
  // over any slot, and only then is an FX slot followed into the rack.
  ChainStage Insert(std::string_view key, std::string_view label) const {
    std::string node = s_.Path + "/" + std::string(key);
    ChainStage st = stageOf("insert", label);
    st.Summary = "None";
    st.Node = node;
    if (!exists(node + "/on")) return st;
    bool sw = on(node + "/on");
    std::string slot = str(node + "/ins");
    // An insert that is switched in but has no FX slot does nothing, so it counts as off. The
    // automix case below needs no slot and sets this again from the switch alone.
    st.On = sw && base::HasPrefix(slot, "FX");
    st.Params.push_back(toggle("on", "On", node + "/on", sw));
    std::string mode = str(node + "/mode");
    if (base::HasPrefix(mode, "AUTO")) {
      st.On = sw;
      std::string_view group = mode;
      // Drops the five characters of "AUTO_", so "AUTO_X" leaves group "X". A mode without the
      // underscore is shown whole.
      if (base::HasPrefix(group, "AUTO_")) group.remove_prefix(5);
      st.Summary = "Automix group " + std::string(group);
      return st;
    }
    if (!base::HasPrefix(slot, "FX")) return st;
    std::string fx = "/fx/" + slot.substr(2);
    // The node moves from the insert to the effect, "FX3" giving "/fx/3". The on switch added
    // above keeps the insert's own path, so it switches the insert and not the effect.
    st.Node = fx;
    st.FX = slot;
    st.Slot = "fx";
    st.ModelCode = str(fx + "/mdl");
    st.ModelName = ModelName("fx", st.ModelCode);
    if (st.ModelName.empty()) st.ModelName = st.ModelCode;
    st.Summary = slot + " " + st.ModelName;
    if (auto wet = num(fx + "/fxmix")) {
      st.Summary += fmt::format(", {:.0f}% wet", *wet);
      st.Params.push_back(number("fxmix", "Wet", fx + "/fxmix", *wet, kWet));
    }
    if (!sw) st.Summary += " (switched out)";
    return st;
  }

  std::optional<ChainStage> Delay() const {
    std::string node = s_.Path + "/dly";
    if (!exists(node + "/on")) return std::nullopt;
    ChainStage st = stageOf("delay", "Delay");
    st.Node = node;
    st.On = on(node + "/on");
    // The unit comes from the mode, put in lower case after the reported time, which is why kDelay
    // has none: 12.5 with mode "MS" would read "12.5 ms".
    st.Summary = st.On ? str(node + "/dly") + " " + base::ToLower(str(node + "/mode")) : "Off";
    st.Params.push_back(toggle("on", "On", node + "/on", st.On));
    addNum(st.Params, "dly", "Delay", node + "/dly", kDelay);
    return st;
  }

  ChainStage Taps(const std::vector<std::string>& taps) const {
    ChainStage st = stageOf("taps", "Pre-fader sends");
    st.On = true;
    st.Taps = taps;
    if (on(s_.Path + "/peq/on")) st.Summary = ", with the pre-send EQ";
    return st;
  }

  ChainStage Fader() const {
    ChainStage st = stageOf("fader", "Fader");
    st.On = !s_.Muted;
    st.Node = s_.Path;
    st.DB = s_.Fader;
    if (s_.Kind == "ch") st.Meter = "out";
    st.Summary = FmtDB(s_.Fader);
    if (s_.Muted) st.Summary += ", muted";
    // Each DCA's name and level follows the strip's own level. They are words only: DB and the
    // fader control keep the strip's own value.
    for (const auto& d : dcaStages(m_, s_)) st.Summary += fmt::format(", {} {}", d.Name, FmtDB(d.DB));
    st.Params.push_back(number("fdr", "Fader", s_.Path + "/fdr", s_.Fader, kFader, "fader"));
    st.Params.push_back(toggle("mute", "Mute", s_.Path + "/mute", s_.Muted));
    return st;
  }

  std::optional<ChainStage> Pan() const {
    // The pan decides whether the stage exists; the width is an extra control and never brings up
    // the stage by itself.
    auto pan = num(s_.Path + "/pan");
    if (!pan) return std::nullopt;
    ChainStage st = stageOf("pan", "Pan");
    st.On = true;
    st.Summary = FmtPan(*pan);
    st.Node = s_.Path;
    st.Params.push_back(number("pan", "Pan", s_.Path + "/pan", *pan, kPan));
    addNum(st.Params, "wid", "Width", s_.Path + "/wid", kWidth);
    return st;
  }

 private:
  const Model& m_;
  const Values& v_;
  const Strip& s_;
};

}  // namespace

std::string FmtDB(double db) {
  // A level of negative infinity also ends here, before the rounding and number formatting.
  if (db <= kFloorDB) return "\u2212\u221E dB";
  return signedOneDecimal(db);
}

std::string FmtPan(double pan) {
  if (std::fabs(pan) < 0.5) return "center";
  if (pan < 0) return fmt::format("L{:.0f}", -pan);
  return fmt::format("R{:.0f}", pan);
}

// Returns the bands in the order of kBandKeys. A band without a finite gain is skipped, so the
// result may be shorter than eight or empty; a missing frequency keeps the band with 0.
std::vector<EQBand> eqBands(const Model& m, std::string_view path) {
  const Values& v = *m.Values;
  std::vector<EQBand> out;
  std::string base = std::string(path) + "/eq/";
  for (std::string_view key : kBandKeys) {
    auto gain = v.Num(base + std::string(key) + "g");
    if (!gain || !std::isfinite(*gain)) continue;
    auto freq = v.Num(base + std::string(key) + "f");
    out.push_back(EQBand{std::string(key), freq && std::isfinite(*freq) ? *freq : 0, *gain});
  }
  return out;
}

std::vector<ChainStage> stages(const Model& m, const Strip& s, const std::vector<std::string>& taps) {
  StageReader r(m, s);
  std::vector<ChainStage> out;
  out.reserve(11);  // a channel with every stage, the pre-fader sends and a pan
  bool input = isInput(s);

  // Strips that are not inputs have a fixed order: no processing order or tap point is read, and
  // their pre-fader sends leave after the delay, right before the fader.
  if (!input) {
    out.push_back(r.Input());
    out.push_back(r.Insert("preins", "Pre-insert"));
    out.push_back(r.EQ());
    out.push_back(r.Dyn("dyn", "Dynamics"));
    out.push_back(r.Insert("postins", "Post-insert"));
    if (auto d = r.Delay()) out.push_back(std::move(*d));
    if (!taps.empty()) out.push_back(r.Taps(taps));
    out.push_back(r.Fader());
    if (auto p = r.Pan()) out.push_back(std::move(*p));
    return out;
  }

  // Narrower than isInput(): an input strip of another kind gets no filter, gate or post-insert,
  // and keeps the default order and tap point.
  bool channel = s.Kind == "ch";
  // Where the pre-fader sends leave: IN, FILT, after the n-th processing
  // block (3 to 6), else just before the fader.
  std::string tap_point = "PFL";
  if (channel) {
    std::string ptap = m.Values->Str(s.Path + "/ptap");
    if (!ptap.empty()) tap_point = ptap;
  }
  // Starts as done when there are no sends, so tapHere() then adds nothing. Otherwise the flag
  // makes sure the sends appear once, at the first point that matches.
  bool tapped = taps.empty();
  auto tapHere = [&](bool here) {
    if (here && !tapped) {
      out.push_back(r.Taps(taps));
      tapped = true;
    }
  };

  out.push_back(r.Source());
  out.push_back(r.Input());
  tapHere(tap_point == "IN");
  if (channel) {
    out.push_back(r.Filter());
    tapHere(tap_point == "FILT");
  }
  std::string order = "GEDI";
  if (channel) {
    std::string proc = m.Values->Str(s.Path + "/proc");
    // An order that is not four letters long is ignored in favor of the default. An unknown letter
    // within four adds no stage but still uses up its position for the tap count.
    if (proc.size() == 4) order = proc;
  }
  for (size_t i = 0; i < order.size(); ++i) {
    switch (order[i]) {
      case 'G':
        if (channel) out.push_back(r.Dyn("gate", "Gate"));
        break;
      case 'E':
        out.push_back(r.EQ());
        break;
      case 'D':
        out.push_back(r.Dyn("dyn", "Dynamics"));
        break;
      case 'I':
        out.push_back(r.Insert("preins", "Pre-insert"));
        break;
      default:
        break;
    }
    // Positions count from 3 for the first block: with order "GEDI" and tap point "4", the match
    // comes at i = 1, after the EQ.
    tapHere(tap_point == std::to_string(i + 3));
  }
  if (channel) out.push_back(r.Insert("postins", "Post-insert"));
  // Catches "PFL" and any tap point that matched nothing above, so the sends are never lost. It
  // must stay after the post-insert and before the fader.
  tapHere(true);
  out.push_back(r.Fader());
  if (auto p = r.Pan()) out.push_back(std::move(*p));
  return out;
}

}  // namespace tovanel::assistant
