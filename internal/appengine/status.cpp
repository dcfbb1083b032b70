/*
 * Decodes the engine's health answer into a typed status, or into nothing if any part that is read
 * has the wrong shape. Decode wraps each JSON object in a Reader, which remembers the first
 * failure, so several fields can be read in a row before one OK check. Each nested Reader keeps
 * its own flag and has to be checked separately.
 */
#include "internal/appengine/status.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "internal/base/json.h"

namespace tovanel::appengine {

namespace {

// Each reader answers false when the key's value has the wrong type; an
// optional one leaves out an absent or null key.
class Reader {
 public:
  explicit Reader(const base::Json& j) : j_(j), ok_(j.is_object()) {}
  bool OK() const { return ok_; }

  // Absent, null and already failed all look the same here, so callers tell them apart through OK.
  const base::Json* Get(const char* key) const {
    if (!ok_) return nullptr;
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  void Text(const char* key, std::optional<std::string>& out) {
    if (const base::Json* v = Get(key)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        ok_ = false;
      }
    }
  }
  void RequiredText(const char* key, std::string& out) {
    std::optional<std::string> v;
    Text(key, v);
    if (!v) ok_ = false;
    out = v.value_or("");
  }
  void RequiredBool(const char* key, bool& out) {
    const base::Json* v = Get(key);
    if (v == nullptr || !v->is_boolean()) {
      ok_ = false;
      return;
    }
    out = v->get<bool>();
  }
  void Int(const char* key, std::optional<int64_t>& out) {
    const base::Json* v = Get(key);
    if (v == nullptr) return;
    // An unsigned value above INT64_MAX would not fit the signed result, so it fails instead of
    // wrapping.
    if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(INT64_MAX))) {
      out = v->get<int64_t>();
    } else if (v->is_number_float() && std::trunc(v->get<double>()) == v->get<double>() &&
               std::fabs(v->get<double>()) < 9.2e18) {
      // Whole floats are accepted: 30.0 gives 30, while 30.5 fails. The 9.2e18 bound stays below
      // 2^63, which keeps this cast defined.
      out = static_cast<int64_t>(v->get<double>());
    } else {
      ok_ = false;
    }
  }
  void Fail() { ok_ = false; }

 private:
  // A reference, not a copy: the JSON value must outlive the Reader.
  const base::Json& j_;
  bool ok_;
};

}  // namespace

std::optional<EngineStatus> EngineStatus::Decode(std::string_view body) {
  auto parsed = base::ParseJSONLimited(body, 1 << 20);
  if (!parsed) return std::nullopt;
  Reader top(*parsed);
  EngineStatus st;
  const base::Json* console = top.Get("console");
  if (console == nullptr) return std::nullopt;
  Reader c(*console);
  c.Text("name", st.console.name);
  c.Text("model", st.console.model);
  c.Text("host", st.console.host);
  c.RequiredBool("reachable", st.console.reachable);
  c.Text("last_check", st.console.lastCheck);
  if (!c.OK()) return std::nullopt;
  top.Text("version", st.version);
  if (const base::Json* v = top.Get("virtual")) {
    Reader r(*v);
    Virtual virt;
    r.RequiredText("name", virt.name);
    r.Text("real", virt.real);
    if (!r.OK()) return std::nullopt;
    st.virtualConsole = std::move(virt);
  }
  if (const base::Json* s = top.Get("startup")) {
    Reader r(*s);
    Startup up;
    r.RequiredBool("pending", up.pending);
    r.Text("copy", up.copy);
    r.Text("real", up.real);
    r.Int("seconds_left", up.secondsLeft);
    // The value of "stay" is checked for type and then dropped; an answer of false still counts as
    // answered.
    if (const base::Json* a = r.Get("answered")) {
      Reader ans(*a);
      bool stay = false;
      ans.RequiredBool("stay", stay);
      if (!ans.OK()) return std::nullopt;
      up.answered = true;
    }
    if (!r.OK()) return std::nullopt;
    st.startup = std::move(up);
  }
  // Catches a late top-level failure: with "version": 5, the later Get calls return null, both
  // optional blocks are skipped, and the answer is rejected here.
  if (!top.OK()) return std::nullopt;
  return st;
}

}  // namespace tovanel::appengine
