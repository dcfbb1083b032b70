// Plan and apply: the plan token, the one console write of the stage
// features, the lock filter and the level what-if.

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal/assistant/explain.h"
#include "internal/base/text.h"
#include "internal/base/unicode.h"
#include "internal/locks/locks.h"
#include "internal/stage/digest.h"
#include "internal/stage/errors.h"
#include "internal/stage/plain.h"
#include "internal/stage/service.h"

namespace tovanel::assistant {

void to_json(base::Json& j, const SetRequest& r) {
  j = base::Json::object();
  j["path"] = r.Path;
  base::Json v = nullptr;
  std::visit(
      [&v](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string> || std::is_same_v<T, int32_t> ||
                      std::is_same_v<T, int64_t> || std::is_same_v<T, double>) {
          v = x;
        } else if constexpr (std::is_same_v<T, float>) {
          v = static_cast<double>(x);
        }
      },
      r.Value);
  j["value"] = std::move(v);
}

void WriteJSONText(base::JSONWriter& w, const SetRequest& r) {
  w.BeginObject();
  w.Key("path");
  w.String(r.Path);
  w.Key("value");
  std::visit(
      [&w](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, bool>) {
          w.Bool(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          w.String(x);
        } else if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
          w.Int(x);
        } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
          w.Double(static_cast<double>(x));
        } else {
          w.Null();
        }
      },
      r.Value);
  w.EndObject();
}

void from_json(const base::Json& j, SetRequest& r) {
  r = SetRequest{};
  if (!j.is_object()) throw base::Json::type_error::create(302, "a change is an object with path and value", &j);
  if (auto p = j.find("path"); p != j.end() && !p->is_null()) r.Path = p->get<std::string>();
  auto v = j.find("value");
  if (v == j.end() || v->is_null()) return;
  if (v->is_boolean()) {
    r.Value = v->get<bool>();
  } else if (v->is_number_integer()) {
    r.Value = v->get<int64_t>();
  } else if (v->is_number()) {
    r.Value = v->get<double>();
  } else if (v->is_string()) {
    r.Value = v->get<std::string>();
  } else {
    throw base::Json::type_error::create(302, "a change's value is a number, a switch or a text", &j);
  }
}

}  // namespace tovanel::assistant

namespace tovanel::stage {

assistant::Value ModelValue(const osc::Value& v) {
  if (auto* i = std::get_if<int32_t>(&v)) return static_cast<double>(*i);
  if (auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (auto* f = std::get_if<float>(&v)) return static_cast<double>(*f);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return std::monostate{};
}

namespace {

// A change's value as the token reads it: whole numbers in decimal, other
// numbers in their shortest form, texts as they are, switches as words.
std::string TokenText(const osc::Value& v) {
  if (auto* i = std::get_if<int32_t>(&v)) return base::FormatInt(*i);
  if (auto* i = std::get_if<int64_t>(&v)) return base::FormatInt(*i);
  if (auto* f = std::get_if<float>(&v)) return base::FormatFloat(*f, 'g', 32);
  if (auto* d = std::get_if<double>(&v)) return base::FormatFloat(*d, 'g', 64);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
  return osc::ValueText(v);
}

// The lock store behind the change service's lock checker, or nullptr.
locks::Store* LockStore(const assistant::Service* svc) {
  if (!svc || !svc->Locks) return nullptr;
  auto* adapter = dynamic_cast<assistant::StoreLocks<locks::Store>*>(svc->Locks.get());
  return adapter ? adapter->Inner.get() : nullptr;
}

// The combined level of the strip at each main it reaches, above -100 dB.
std::map<std::string, double> HeardAt(const assistant::Model& model, const assistant::Strip& strip) {
  std::map<std::string, double> out;
  for (const auto& [main, db] : model.Explain(strip).CombinedDB) {
    if (db > -100) out[main] = db;
  }
  return out;
}

}  // namespace

std::string PlanToken(const std::vector<assistant::SetRequest>& changes) {
  if (changes.empty()) return "none";
  // A set-up plan has hundreds of changes: the text is made in one buffer,
  // texts appended as they are.
  size_t size = 0;
  for (const auto& c : changes) size += c.Path.size() + 16;
  std::string text;
  text.reserve(size);
  for (const auto& c : changes) {
    text += c.Path;
    text += '=';
    if (const auto* s = std::get_if<std::string>(&c.Value)) {
      text += *s;
    } else {
      text += TokenText(c.Value);
    }
    text += ';';
  }
  return HexDigest(text, 6);
}

base::Error sameReview(const std::vector<assistant::SetRequest>& fresh, std::optional<int64_t> expect,
                       std::string_view token) {
  if (expect && *expect != static_cast<int64_t>(fresh.size())) return ErrStale;
  if (!token.empty() && token != PlanToken(fresh)) return ErrStale;
  return {};
}

std::string HexDigest(std::string_view text, size_t bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Fetched once: a digest named by EVP_sha256() is looked up again on
  // every call, which costs more than hashing a plan's text.
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  const EVP_MD* md = fetched ? fetched : EVP_sha256();
  EVP_Digest(text.data(), text.size(), digest, &len, md, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes);
  for (size_t i = 0; i < bytes && i < len; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

base::Result<assistant::Recorded> Service::Apply(const assistant::Context& ctx, std::string_view reason,
                                                 const std::vector<assistant::SetRequest>& changes) const {
  if (!Assistant) return std::unexpected(ErrNoAssistant);
  return Assistant->Set(ctx, reason, changes);
}

base::Result<assistant::Recorded> Service::Press(const assistant::Context& ctx, std::string_view reason,
                                                 const std::vector<assistant::SetRequest>& changes) const {
  if (!Assistant) return std::unexpected(ErrNoAssistant);
  return Assistant->Live().Set(ctx, reason, changes);
}

Service::Unlocked Service::SkipLocked(const std::vector<assistant::SetRequest>& changes) const {
  locks::Store* store = LockStore(Assistant.get());
  if (!store) return {changes, {}};
  Unlocked out;
  std::set<std::string> notes;
  std::vector<std::string> paths;
  paths.reserve(changes.size());
  for (const auto& c : changes) paths.push_back(c.Path);
  // One look at the locks for the whole list.
  const std::vector<std::optional<locks::Lock>> locked = store->Covering(paths);
  for (size_t i = 0; i < changes.size(); ++i) {
    if (!locked[i]) {
      out.Changes.push_back(changes[i]);
      continue;
    }
    notes.insert(fmt::format("Locked, so left alone: {} ({})", locks::Describe(*locked[i]), locked[i]->Reason));
  }
  out.Notes.assign(notes.begin(), notes.end());
  return out;
}

std::string Service::LockedWhy(std::string_view path) const {
  locks::Store* store = LockStore(Assistant.get());
  if (!store) return "";
  auto [lock, covered] = store->Covers(path);
  if (!covered) return "";
  return locks::Describe(lock) + ": " + lock.Reason;
}

Service::Impacts Service::Impact(std::string_view strip, const std::vector<assistant::SetRequest>& changes) const {
  if (!Assistant) return {};
  return ImpactOn(Assistant->SharedModel()->Model(), strip, changes);
}

namespace {

// The strip's path and the rest of a channel or aux path (/ch/3/flt/lc:
// /ch/3 and /flt/lc); none for other paths.
std::optional<std::pair<std::string_view, std::string_view>> stripAndRest(std::string_view path) {
  size_t at = 0;
  if (base::HasPrefix(path, "/ch/")) {
    at = 4;
  } else if (base::HasPrefix(path, "/aux/")) {
    at = 5;
  } else {
    return std::nullopt;
  }
  const size_t slash = path.find('/', at);
  if (slash == std::string_view::npos || slash == at) return std::nullopt;
  for (size_t i = at; i < slash; ++i)
    if (path[i] < '0' || path[i] > '9') return std::nullopt;
  return std::pair{path.substr(0, slash), path.substr(slash)};
}

// A change that moves no level at the mains: below a strip's filters,
// equaliser or dynamics, an input socket's preamp, or a send to a matrix
// that goes nowhere. The model's routes read none of these.
bool levelNeutral(const assistant::Model& model, std::string_view path) {
  if (base::HasPrefix(path, "/io/in/")) return true;
  auto parts = stripAndRest(path);
  if (!parts) return false;
  const std::string_view rest = parts->second;
  for (std::string_view part : {"/flt/", "/eq/", "/dyn/", "/gate/"})
    if (base::HasPrefix(rest, part)) return true;
  if (base::HasPrefix(rest, "/send/MX")) {
    const std::string_view n = rest.substr(8, rest.find('/', 8) - 8);
    const assistant::Strip* mtx = model.StripAt("/mtx/" + std::string(n));
    return mtx && mtx->Mains.empty() && mtx->Sends.empty();
  }
  return false;
}

// A finite number the model reads a fader or a mute from.
std::optional<double> plainNumber(const osc::Value& v) {
  auto n = assistant::NumberOf(ModelValue(v));
  if (!n || !std::isfinite(*n)) return std::nullopt;
  return n;
}

}  // namespace

Service::Impacts ImpactOn(const assistant::Model& model, std::string_view strip,
                          const std::vector<assistant::SetRequest>& changes, const std::map<std::string, double>* heard) {
  const assistant::Strip* from = model.StripAt(strip);
  if (!from) return {};
  const std::map<std::string, double> before = heard ? *heard : HeardAt(model, *from);
  // Changes of nothing the routes read, or of the strip's own fader and
  // mute (which the routes take from the strip), need no second build.
  bool patch = true, neutral = true;
  for (const auto& c : changes) {
    if (levelNeutral(model, c.Path)) continue;
    neutral = false;
    const bool own = c.Path == from->Path + "/fdr" || c.Path == from->Path + "/mute";
    if (!own || !plainNumber(c.Value)) patch = false;
  }
  if (neutral) return {{}, before};

  assistant::Model changed;
  if (patch) {
    changed = model;
    assistant::Strip& s = changed.Strips.at(from->Path);
    for (const auto& c : changes) {
      if (c.Path == s.Path + "/fdr") s.Fader = *plainNumber(c.Value);
      if (c.Path == s.Path + "/mute") s.Muted = *plainNumber(c.Value) != 0;
    }
  } else {
    assistant::Values values;
    values.Reserve(model.Values->size() + changes.size());
    for (const auto& [path, v] : *model.Values) values.Set(path, v);
    for (const auto& c : changes) values.Set(c.Path, ModelValue(c.Value));
    changed = assistant::Build(std::move(values));
  }
  const assistant::Strip* again = changed.StripAt(strip);

  Service::Impacts out;
  if (again) out.After = HeardAt(changed, *again);
  for (const auto& [main, db] : out.After) {
    auto was = before.find(main);
    const double delta = std::round((db - (was != before.end() ? was->second : -144.0)) * 10) / 10;
    if (delta != 0) out.Change[main] = delta;
  }
  for (const auto& [main, db] : before) {
    if (!out.After.contains(main)) out.Change[main] = -144;
  }
  return out;
}

assistant::Model ModelAfter(const assistant::Model& model, const std::vector<assistant::SetRequest>& changes) {
  assistant::Values values = assistant::Values::Over(model.Values);
  std::vector<std::string> paths;
  paths.reserve(changes.size());
  for (const auto& c : changes) {
    values.Set(c.Path, ModelValue(c.Value));
    paths.push_back(c.Path);
  }
  return assistant::Rebuild(model, std::make_shared<const assistant::Values>(std::move(values)), paths);
}

}  // namespace tovanel::stage
