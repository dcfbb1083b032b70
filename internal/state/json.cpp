// The JSON form of the cache's records.

#include <openssl/evp.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"
#include "internal/base/text.h"
#include "internal/state/cache.h"

namespace tovanel::state {

namespace {

// A value as JSON: numbers as numbers (a 32-bit float at its own width),
// byte lists as Base64, none as null. JSON has no number for NaN and the
// infinities a console may send (a fader fully down can arrive as -inf):
// they are written as their text, "NaN", "+Inf" and "-Inf", so one such
// value cannot make a whole answer unwritable.
base::Json anyJSON(const Any& v) {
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
          return base::JSONFloat32(x);
        } else if constexpr (std::is_same_v<T, osc::Blob>) {
          std::string out(4 * ((x.size() + 2) / 3) + 1, '\0');
          int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), x.data(), static_cast<int>(x.size()));
          out.resize(static_cast<size_t>(n));
          return out;
        } else if constexpr (std::is_same_v<T, osc::Impulse>) {
          return base::Json::object();
        } else {
          static_assert(std::is_same_v<T, osc::Timetag>);
          return x.bits;
        }
      },
      v);
}

void valueFields(base::Json& j, const Value& v) {
  j["value"] = anyJSON(v.Value);
  if (!v.Display.empty()) j["display"] = v.Display;
  j["updated"] = v.Updated;
  j["source"] = v.Source;
  if (!v.User.empty()) j["user"] = v.User;
  j["confirmed"] = v.Confirmed;
}

}  // namespace

void to_json(base::Json& j, const Value& v) {
  j = base::Json::object();
  valueFields(j, v);
}

void to_json(base::Json& j, const Entry& e) {
  j = base::Json::object();
  j["path"] = e.Path;
  valueFields(j, e);
}

void to_json(base::Json& j, const Change& c) {
  j = base::Json::object();
  j["seq"] = c.Seq;
  j["time"] = c.Time;
  j["path"] = c.Path;
  j["before"] = anyJSON(c.Before);
  if (!c.BeforeDisplay.empty()) j["before_display"] = c.BeforeDisplay;
  j["after"] = anyJSON(c.After);
  if (!c.AfterDisplay.empty()) j["after_display"] = c.AfterDisplay;
  j["source"] = c.Source;
  if (!c.User.empty()) j["user"] = c.User;
}

void to_json(base::Json& j, const Stats& s) {
  j = base::Json::object();
  j["values"] = s.Values;
  j["reading"] = s.Reading;
  j["last_read"] = s.LastRead;
  j["read_sec"] = s.ReadDuration;
  j["read_requests"] = s.ReadRequests;
  j["read_errors"] = s.ReadErrors;
  if (!s.LastError.empty()) j["last_error"] = s.LastError;
  j["next_read"] = s.NextRead;
  j["events"] = s.Events;
  j["writes"] = s.Writes;
}

void to_json(base::Json& j, const Readiness& r) {
  j = base::Json::object();
  j["complete"] = r.Complete;
  j["percent"] = r.Percent;
}

}  // namespace tovanel::state
