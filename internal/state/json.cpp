// The JSON form of the cache's records.

#include <openssl/evp.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/record_json.h"
#include "internal/base/text.h"
#include "internal/state/cache.h"
#include "internal/state/entry_json.h"

namespace tovanel::state {

namespace {

// A value as JSON: numbers as numbers (a 32-bit float at its own width),
// byte lists as Base64, none as null. JSON has no number for NaN and the
// infinities a console may send (a fader fully down can arrive as -inf):
// they are written as their text, "NaN", "+Inf" and "-Inf", so one such
// value cannot make a whole answer unwritable.
base::Json anyJSON(const Any& v) {
  // The branches match exact types, so nothing is converted on the way to one: a bool is written
  // as true, not 1.
  return std::visit(
      [](const auto& x) -> base::Json {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return nullptr;
        } else if constexpr (std::is_same_v<T, double>) {
          if (!std::isfinite(x)) return base::FormatFloat(x);
          return x;
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
          return static_cast<int64_t>(x);
        } else if constexpr (std::is_same_v<T, float>) {
          if (!std::isfinite(x)) return base::FormatFloat(x, 'g', 32);
          // Widened to a double, 0.1f would be written as 0.10000000149011612; at its own width it
          // stays 0.1.
          return base::JSONFloat32(x);
        } else if constexpr (std::is_same_v<T, osc::Blob>) {
          // Base64 makes four characters of each started group of three bytes, and EVP_EncodeBlock
          // ends them with a NUL, hence the one more: four bytes need 4 * 2 + 1 = 9. The count it
          // returns leaves the NUL out, so the resize cuts the text to 8; an empty list gives an
          // empty text.
          std::string out(4 * ((x.size() + 2) / 3) + 1, '\0');
          int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), x.data(), static_cast<int>(x.size()));
          out.resize(static_cast<size_t>(n));
          return out;
        } else if constexpr (std::is_same_v<T, osc::Impulse>) {
          // An empty object keeps an impulse, which has no data to show, apart from the null of no
          // value.
          return base::Json::object();
        } else {
          // Only a time tag may be left here: a kind added to Any without its own branch stops the
          // build.
          static_assert(std::is_same_v<T, osc::Timetag>);
          return x.bits;
        }
      },
      v);
}

using base::Computed, base::Field, base::kOmitEmpty;

// A template over the record, so Value and Entry share one list, written in this order. An empty
// display or user leaves its key out; the other keys are always there, with null for no value and
// 0001-01-01T00:00:00Z for a time never set.
template <class R>
constexpr auto kValueFields = base::Fields(
    Computed<R>("value", [](const R& v) { return anyJSON(v.Value); }, ""),
    Field("display", &R::Display, kOmitEmpty, ""), Field("updated", &R::Updated, ""),
    Field("source", &R::Source, ""), Field("user", &R::User, kOmitEmpty, ""),
    Field("confirmed", &R::Confirmed, ""));

constexpr auto kEntryFields = std::tuple_cat(base::Fields(Field("path", &Entry::Path, "")), kValueFields<Entry>);

// before and after stay even when null, so a reader can tell a path that had no value; only empty
// display texts and an empty user are left out.
constexpr auto kChangeFields = base::Fields(
    Field("seq", &Change::Seq, ""), Field("time", &Change::Time, ""), Field("path", &Change::Path, ""),
    Computed<Change>("before", [](const Change& c) { return anyJSON(c.Before); }, ""),
    Field("before_display", &Change::BeforeDisplay, kOmitEmpty, ""),
    Computed<Change>("after", [](const Change& c) { return anyJSON(c.After); }, ""),
    Field("after_display", &Change::AfterDisplay, kOmitEmpty, ""), Field("source", &Change::Source, ""),
    Field("user", &Change::User, kOmitEmpty, ""));

constexpr auto kStatsFields = base::Fields(
    Field("values", &Stats::Values, ""), Field("reading", &Stats::Reading, ""),
    Field("last_read", &Stats::LastRead, ""), Field("read_sec", &Stats::ReadDuration, ""),
    Field("read_values", &Stats::ReadValues, ""), Field("read_requests", &Stats::ReadRequests, ""),
    Field("read_errors", &Stats::ReadErrors, ""), Field("last_error", &Stats::LastError, kOmitEmpty, ""),
    Field("next_read", &Stats::NextRead, ""), Field("events", &Stats::Events, ""), Field("writes", &Stats::Writes, ""));

constexpr auto kReadinessFields =
    base::Fields(Field("complete", &Readiness::Complete, ""), Field("percent", &Readiness::Percent, ""));

}  // namespace

void to_json(base::Json& j, const Value& v) { base::ToJSONWith(j, v, kValueFields<Value>); }
void to_json(base::Json& j, const Entry& e) { base::ToJSONWith(j, e, kEntryFields); }
// Uses the same table as to_json above, so a field added to kEntryFields reaches both forms under
// the same key and in the same place.
void WriteJSON(base::JSONWriter& w, const Entry& e) { base::WriteJSONWith(w, e, kEntryFields); }
void to_json(base::Json& j, const Change& c) { base::ToJSONWith(j, c, kChangeFields); }
void to_json(base::Json& j, const Stats& s) { base::ToJSONWith(j, s, kStatsFields); }
void to_json(base::Json& j, const Readiness& r) { base::ToJSONWith(j, r, kReadinessFields); }

}  // namespace tovanel::state
