/*
 * Converts the guard's finding and ring-out records to and from JSON through the shared base
 * helpers, and turns a posted text into a report or an error.
 */
#include "internal/feedback/records.h"

#include <algorithm>
#include <limits>

#include "internal/base/record_json.h"

namespace tovanel::feedback {

void to_json(base::Json& j, const Finding& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Finding& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const Report& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, Report& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const RingSpot& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, RingSpot& v) { base::FromJSON(j, v); }
void to_json(base::Json& j, const RingOutState& v) { base::ToJSON(j, v); }
void from_json(const base::Json& j, RingOutState& v) { base::FromJSON(j, v); }

// Rung margins of 6 and 9 beside an unrung 4 give 6 and true. The second value tells whether the
// first is a real margin.
std::pair<double, bool> RingOutState::Least() const {
  double least = std::numeric_limits<double>::infinity();
  bool rang = false;
  for (const RingSpot& s : Spots) {
    if (!s.Rang) continue;
    least = std::min(least, s.Margin);
    rang = true;
  }
  return {least, rang};
}

// The report is filled in place while decoding, and returned only if no error came back, so a
// half-read one does not reach the caller.
base::Result<Report> DecodeReport(std::string_view text, size_t max_bytes) {
  Report r;
  base::Error err = base::DecodeJSONWith(text, max_bytes, [&r](const base::Json& j) {
    // A report is an object; null or a bare value is no report at all.
    if (!j.is_object()) throw base::JSONError(std::string("a findings report is an object, not ") + j.type_name());
    base::FromJSON(j, r);
  });
  if (err) return std::unexpected(err);
  return r;
}

}  // namespace tovanel::feedback
