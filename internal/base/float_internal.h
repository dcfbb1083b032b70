#pragma once
// The text of a short decimal, shared by the number formatting and the JSON
// writer (not part of the public API).

#include <cstddef>

namespace tovanel::base {

// Most numbers a console answer holds are short decimals (levels, steps,
// frequencies): their shortest digits are those of the whole number of a
// few decimal places that reads back as v. Below 2^50 a place is coarser
// than the double's spacing, so at most one such number exists for each
// count of places, and the fewest places give the fewest digits. Writes
// v's JSON text (what AppendJSONFloat writes) into out, which must hold 32
// bytes, and answers its length; 0, writing nothing, for any other number.
size_t ShortDecimal(double v, char* out);

}  // namespace tovanel::base
