#pragma once
// Shared inside the package: the strip table, levels, path segments, number
// forms.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/assistant/values.h"
#include "internal/base/json.h"
#include "internal/osc/osc.h"

namespace tovanel::assistant {

struct Model;

// The level of a fader fully down, and of nothing at all.
inline constexpr double kFloorDB = -144;

// The strip table: kinds in model order, how many of each, and the word
// people use for the kind.
struct StripKind {
  std::string_view Kind;
  int Count;
  std::string_view Word;
};
inline constexpr StripKind kStripKinds[] = {
    {"ch", 40, "channel"}, {"aux", 8, "aux"}, {"bus", 16, "bus"},
    {"main", 4, "main"},   {"mtx", 8, "matrix"}, {"dca", 16, "DCA"},
};

// The path of the strip in the table that a path lies under ("/ch/5/eq/1g"
// and "/ch/5": "/ch/5"); "" for a path under none ("/ch/41/fdr", "/fx/1").
std::string stripPathOf(std::string_view path);

// The strip of the table at strip_path as Build reads it from v alone, its
// label set and its routes left out (they need the other strips); none for
// a path that is no strip of the table.
struct Strip;
std::optional<Strip> stripFrom(const Values& v, std::string_view strip_path);

// A console value as JSON: numbers (a float32 at its own width) and texts
// as they are; NaN and the infinities as the texts "NaN", "+Inf" and
// "-Inf", which JSON has no number for.
base::Json valueJSON(const osc::Value& v);

// The JSON value's type with its article, as an error names it: "an array",
// "a string", "null".
std::string kindOfJSON(const base::Json& j);

// A numeric console value (any width) as a double; none for other values.
std::optional<double> numberOf(const osc::Value& v);

// The path order of lists for people: segments compared in turn, numbers by
// value (/ch/2 before /ch/10), other segments by their bytes, a shorter path
// first. Not a strict weak order for every set of paths (2 < 10 < 1a < 2):
// sort with state::SortGuarded.
bool naturalLess(std::string_view a, std::string_view b);

// A channel's setting values by suffix below it (/fdr, /eq/1g).
using ChannelValues = std::map<std::string, osc::Value, std::less<>>;

// Whether the section of the setting (the suffix up to its last "/") has
// another model (/mdl) on one channel than on the other, so that a value
// equal on both still has to be sent after the model changes.
bool remodels(const ChannelValues& from, const ChannelValues& to, std::string_view suffix);

// A level field of the model (fader, route level, preamp gain): -∞ is a
// level fully down (-144); +∞ and NaN are no level, since no answer could
// carry them.
std::optional<double> levelAt(const Values& v, std::string_view path);

// The path's segments after one leading "/" is removed ("" gives one empty
// segment).
std::vector<std::string_view> segments(std::string_view path);

// v rounded half away from zero at scale (10: one decimal); a value whose
// scaled form is no longer finite is returned as it is.
double roundTo(double v, double scale);

// The plain form (shortest, exponent only from 1e+06 and below 1e-04); a
// negative zero left by rounding prints as 0.
std::string plain(double v);

// The decimal form: shortest, never an exponent; -0 as 0.
std::string decimalForm(double v);

// Words for the title of a setting below a strip (the title rules A to H),
// before its first letter is raised.
std::string settingTitle(const Model& m, std::string_view strip_path, const std::vector<std::string_view>& tail);

// A socket's settings (/io/out/LCL/2/grp): the socket's path
// (/io/out/LCL/2), its name as people say it ("Console output 2", "AES50 A
// input 3"; a group code without words in lower case, its first letter
// raised) and where its tail starts among the segments. None for a path
// that is no socket's.
struct Socket {
  std::string Path;
  std::string Name;
  size_t Tail = 0;
};
std::optional<Socket> socketOf(const std::vector<std::string_view>& segs);

// A console value as the words read it (its display's number for a
// socket's, which is sent one below); nothing for a value of no kind the
// model reads.
Value wordsValue(const osc::Value& raw, std::string_view display = {});

// The title of the setting at a path before its first letter is raised
// (SettingTitle's words); "" for a path too short to name one.
std::string titleOf(const Model& m, std::string_view path);

// Where a send of the strip to the destination key goes: a label, or
// "bus 3", "mtx 2".
std::string sendTarget(const Model& m, std::string_view strip_path, std::string_view dest);

}  // namespace tovanel::assistant
