#pragma once
// Helpers of the state package shared by its files and tests.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "internal/osc/osc.h"
#include "internal/state/cache.h"

namespace tovanel::state {

// Switches become 1 or 0; 32- and 64-bit integers and 32-bit floats become
// the nearest 64-bit float; every other kind stays unchanged.
Any normalize(Any v);

// The path a change event is stored under: the console announces some
// parameters under a last segment with a "$" in front (/ch/1/$fdr); for the
// six names fdr, mute, pan, wid, lvl and on the "$" is dropped.
std::string eventPath(std::string_view path);
// The same without a copy when the path stays: a view of path, or of buf
// holding the mapped path.
std::string_view eventPath(std::string_view path, std::string& buf);

// The value and display text of a console message with at least one
// argument: a settable whole number in ,sfi form gives the number its text
// spells; two or more arguments starting with a text give the last argument
// and that text; otherwise the first argument and no display.
std::pair<Any, std::string> valueOf(const osc::Message& m);

// Reply-shaped: exactly three arguments and tags "sf" plus one character.
bool replyShaped(const osc::Message& m);

// Whether path lies under prefix: trailing "/" of the prefix removed, an
// empty prefix matches all, else equal or followed by "/".
bool under(std::string_view path, std::string_view prefix);

// Natural order of paths: segment by segment, whole numbers by value.
bool naturalLess(std::string_view a, std::string_view b);
// The natural order made total, as a three-way answer: where naturalLess
// finds no order between two paths (a number spelled two ways, 01 and 1, or
// a trailing "/"), their bytes decide. Below zero whenever naturalLess(a, b),
// above zero whenever naturalLess(b, a), zero only for equal paths. Unlike
// naturalLess with such ties (/ch/1 and /ch/1/fdr both tie with /ch/01/x),
// it is a strict total order on paths whose segments at each place are all
// numbers or all texts.
int naturalCompare(std::string_view a, std::string_view b);

// naturalCompare made a strict total order on every set of paths, as an
// index kept in order needs: naturalCompare is not one where, at the place
// two paths first differ, a number meets a text (2 < 10 by number, but
// 10 < 1a and 1a < 2 by bytes). There this order puts the text before every
// number when it begins below "0" in bytes ("$fdr", "+x") and after every
// number otherwise ("name", "1a"); everywhere else it is naturalCompare.
// So a node and everything under it are neighbours in it, as in any order
// that compares paths segment by segment.
int naturalIndexCompare(std::string_view a, std::string_view b);

// A decimal whole number with an optional sign that fits 64 bits.
std::optional<int64_t> digits(std::string_view s);

struct ValueRef;

// Exact comparison for the version: none equals none; 32-bit integers,
// 64-bit floats, switches and texts equal by value (NaN never); every other
// kind, and mixed kinds, never equal.
bool sameScalar(const Any& a, const Any& b);
bool sameScalar(const ValueRef& a, const ValueRef& b);

// Same kind and same value (floats by ==, so NaN never); byte lists never.
bool exactEqual(const Any& a, const Any& b);
bool exactEqual(const ValueRef& a, const ValueRef& b);

// Same and Number of values where they are stored.
bool Same(const ValueRef& a, std::string_view displayA, const ValueRef& b, std::string_view displayB);
std::optional<double> Number(const ValueRef& v);

}  // namespace tovanel::state
