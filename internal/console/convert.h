#pragma once
// Turning a value that a person, an app or an AI typed into the value a
// console parameter takes. Inside the console package; Client::Set uses it.

#include <string_view>

#include "internal/base/error.h"
#include "internal/osc/osc.h"

namespace tovanel::console {

// The number a console number text stands for: "-oo" (also -inf, -∞) is
// -144, "4:1" is 4, "3 / 4" is 0.75, "2k5" is 2500, otherwise a plain float.
// Failures carry the float parser's text (strconv.ParseFloat: parsing "x":
// invalid syntax). NaN and infinities can come out; Convert refuses them.
base::Result<double> WingNumber(std::string_view text);

// value converted to the kind of current (the parameter's value as read):
// a 32-bit float, a 32-bit integer (truncated toward zero) or a text.
// Values that the console could not take (not a number, NaN, infinities, out
// of the 32-bit range) are refused with a sentence saying what to type.
base::Result<osc::Value> Convert(const osc::Value& value, const osc::Value& current);

// Whether path is one of the console's faders (a strip's, a send's or a
// main assign's level, the monitor, talkback, player and recorder levels):
// from -144 dB (-oo, off) to +10 dB.
bool Fader(std::string_view path);

// Convert for the parameter at path: a fader takes a level up to +10 dB,
// anything at or below -144 dB being off; a level above it is refused in the
// fader's own range, never the float's.
base::Result<osc::Value> ConvertAt(std::string_view path, const osc::Value& value, const osc::Value& current);

// A value in its default text form: integers in decimal, floats shortest
// (64-bit without exponent), true/false, texts unchanged.
std::string DefaultText(const osc::Value& v);

}  // namespace tovanel::console
