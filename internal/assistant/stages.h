#pragma once
// The processing stages of one strip as the signal-chain view shows them, in
// the console's own order (source, input trim, filter, gate, EQ, dynamics,
// inserts, a bus's delay, where the pre-fader sends leave, fader, pan), each
// with a line of words and the controls a person may turn from the chain
// page, and the chain's text forms of levels and pan positions.
//
//   FmtDB(-6)     "−6.0 dB"        FmtDB(-144)  "−∞ dB"
//   FmtPan(-20)   "L20"            FmtPan(0.3)  "center"
//
// A chain's node holds its stages (chain.h); Model::ChainFrom and ChainTo
// build them. A value the console has not reported leaves a stage off, a
// summary shorter or a control out; nothing here fails.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "internal/base/json.h"
#include "internal/base/record.h"

namespace tovanel::assistant {

// One control of a stage or a link.
struct ChainParam {
  // The console's number ("number", "fader"), 1 or 0 ("switch") or the
  // chosen option ("choice").
  using Setting = std::variant<double, int64_t, std::string>;

  std::string Key;     // the last segment of its path: "trim", "lcf", "1g"
  std::string Label;   // "Low cut", "Band 2 1.2 kHz"
  std::string Path;    // the OSC path a change writes
  Setting Value = 0.0;
  std::string Kind;    // "number", "switch", "fader" or "choice"
  double Min = 0;      // a bound or step of 0 is not written
  double Max = 0;
  double Step = 0;
  std::string Unit;    // "dB", "Hz", "ms", "%" or none
  std::vector<std::string> Options;  // "choice" only

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("key", &ChainParam::Key, "the last segment of its path, such as trim, lcf or 1g"),
        base::Field("label", &ChainParam::Label, "its name for people"),
        base::Field("path", &ChainParam::Path, "the full OSC path a change writes"),
        base::Field("value", &ChainParam::Value,
                    "the current value: a number for number and fader, 1 or 0 for switch, the option's text for choice"),
        base::Field("kind", &ChainParam::Kind, "number, switch, fader or choice"),
        base::Field("min", &ChainParam::Min, base::kOmitEmpty, "lowest value; 0 when absent"),
        base::Field("max", &ChainParam::Max, base::kOmitEmpty, "highest value; 0 when absent"),
        base::Field("step", &ChainParam::Step, base::kOmitEmpty, "step of the knob; 0 when absent"),
        base::Field("unit", &ChainParam::Unit, base::kOmitEmpty, "dB, Hz, ms or %"),
        base::Field("options", &ChainParam::Options, base::kOmitEmpty, "the allowed texts of a choice"));
  }
};

// One processing stage of a strip.
struct ChainStage {
  std::string Kind;       // "source", "input", "taps", "filter", "gate", "eq", "dyn", "insert", "delay", "fader", "pan"
  std::string Label;      // "Source", "Pre-fader sends", "Post-insert", ...
  bool On = false;        // in the signal path and doing something
  std::string Summary;    // one line in words
  std::string ModelCode;  // the console's code of the model it runs
  std::string ModelName;  // that model's name
  std::string Slot;       // the model's family: "flt", "eq", "dyn" or "fx"
  std::string FX;         // the FX rack slot an insert uses: "FX3"
  std::string Node;       // the console node whose parameters make the stage
  std::optional<double> DB;          // the level it sets (input trim, fader)
  std::vector<std::string> Taps;     // "taps" only: the nodes fed before the fader
  std::string Meter;                 // channels: "in" or "out"
  std::vector<ChainParam> Params;

  static constexpr auto Fields() {
    return base::Fields(
        base::Field("kind", &ChainStage::Kind,
                    "source, input, taps, filter, gate, eq, dyn, insert, delay, fader or pan"),
        base::Field("label", &ChainStage::Label, "its heading for people"),
        base::Field("on", &ChainStage::On, "whether it is in the signal path and doing something"),
        base::Field("summary", &ChainStage::Summary, base::kOmitEmpty, "one line in words"),
        base::Field("model", &ChainStage::ModelCode, base::kOmitEmpty, "the console's code of the model it runs"),
        base::Field("model_name", &ChainStage::ModelName, base::kOmitEmpty, "that model's display name"),
        base::Field("slot", &ChainStage::Slot, base::kOmitEmpty, "the model's family: flt, eq, dyn or fx"),
        base::Field("fx", &ChainStage::FX, base::kOmitEmpty, "the FX rack slot an insert uses, such as FX3"),
        base::Field("node", &ChainStage::Node, base::kOmitEmpty, "the OSC path of the console node of the stage"),
        base::Field("db", &ChainStage::DB, base::kOmitEmpty, "the level in dB it sets (input trim, fader)"),
        base::Field("taps", &ChainStage::Taps, base::kOmitEmpty,
                    "pre-fader sends only: the chain nodes fed before the fader"),
        base::Field("meter", &ChainStage::Meter, base::kOmitEmpty, "channels: the meter of this stage, in or out"),
        base::Field("params", &ChainStage::Params, base::kOmitEmpty, "the controls a person may turn, in order"));
  }
};

void to_json(base::Json& j, const ChainParam& p);
void to_json(base::Json& j, const ChainStage& s);
void from_json(const base::Json& j, ChainParam& p);
void from_json(const base::Json& j, ChainStage& s);

// A level in the chain's words: "+3.0 dB", "−6.0 dB" (U+2212); at or below
// -144 "−∞ dB".
std::string FmtDB(double db);

// A pan position: "center" within half a step of it, else "L20", "R35".
std::string FmtPan(double pan);

}  // namespace tovanel::assistant
