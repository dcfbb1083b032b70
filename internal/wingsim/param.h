#pragma once
// Parameter records read from the console's describe texts, and the console's
// arithmetic on them: positions on the 0..1 scale, the fader law, snapping a
// written value onto the step grid and the display text of a value.
//
// A describe text has one line per child of a node, for example
//
//   "  fdr            -oo                 fader [-oo .. 10.0 dB], 1024 steps"
//   "  mode           PRE                 list [PRE, POST, GRP]"
//   "  name                               string [16]"
//   "  in             (node)"
//
// Everything here is a pure function of its inputs.

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tovanel::wingsim {

struct Param {
  std::string Kind;  // "int", "lin", "log", "fader", "list" or "string"
  bool RO = false;   // the line carried "r/o"
  double Min = 0;
  double Max = 0;
  int Steps = 0;          // grid points; 0 when the line gives none
  std::string Unit;       // "dB", "Hz", "%", ...
  int Decimals = 0;       // digits after the point in display texts
  bool KHz = false;       // a bound was written in kilo notation ("20k00")
  int KDec = 0;           // digits after the "k"
  bool Plus = false;      // the upper bound had a "+": positive values show one
  std::vector<std::string> List;  // the items of a list
  int MaxLen = 0;                 // the longest text of a string, in characters

  // The value's position on the console's 0..1 scale.
  double Normalized(double v) const;
  // The value at position n (n is not limited to 0..1).
  double FromNormalized(double n) const;
  // The value the console holds after v was written.
  double Snap(double v) const;
  // v as it reads back from its display text.
  double Rounded(double v) const;
  // The console's display text of v.
  std::string Display(double v) const;
  // The raw argument of a value: v - Min for "int", v otherwise.
  double Raw(double v) const;
  // "r/o fader [-144 .. 10 dB], 1024 steps", "list [A, B]", "string [16]".
  std::string String() const;

  friend bool operator==(const Param&, const Param&) = default;
};

// Parameter name → record, for every usable line of a describe text. Lines
// for sub-nodes and lines that do not parse are skipped; a later line with
// the same name wins.
std::map<std::string, Param> ParseDesc(std::string_view text);

// A number in the console's notation: a leading "+" is ignored, "-oo" is
// -144, "1k2" is 1200 (the "k" is the decimal point of a value in
// thousands); anything that does not read as a number is 0.
double ParseNum(std::string_view s);

// Digits after the first "." (0 when the text holds a "k" or no ".").
int DecimalsOf(std::string_view s);
// Digits after the first "k" (0 when there is none).
int KDecimalsOf(std::string_view s);

// The fader law: dB to position and back. -10 dB sits at 0.5, 0 dB at 0.75,
// +10 dB at 1; below -90 dB the fader is at 0, which reads as -144 ("-oo").
double FaderPos(double db);
double FaderDB(double n);

// x limited to 0..1 (NaN stays NaN).
double Clamp01(double x);

// Half away from zero, as the console rounds.
double RoundHalfAway(double v);

}  // namespace tovanel::wingsim
