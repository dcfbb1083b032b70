// Settings documents: masking and restoring secrets, differences, pruning
// and the ordered YAML output. Which keys are secrets, and the order of keys
// in the output, come from the configuration record's own description.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "internal/auth/password.h"
#include "internal/base/text.h"
#include "internal/base/yaml.h"
#include "internal/config/config.h"
#include "internal/settings/document.h"
#include "internal/settings/settings.h"

namespace tovanel::settings {

namespace {

using base::Json;
using base::YamlShape;

const YamlShape* RootShape() { return config::ConfigYaml().Shape().get(); }

// The shape under key of a record or map shape (nullptr when unknown).
const YamlShape* Child(const YamlShape* shape, std::string_view key) {
  if (shape == nullptr) return nullptr;
  if (shape->kind == YamlShape::Kind::kMap) return shape->elem.get();
  if (shape->kind != YamlShape::Kind::kRecord) return nullptr;
  int i = shape->FieldIndex(key);
  return i < 0 ? nullptr : shape->fields[static_cast<size_t>(i)].second.get();
}

const YamlShape* Item(const YamlShape* shape) {
  return shape != nullptr && shape->kind == YamlShape::Kind::kList ? shape->elem.get() : nullptr;
}

bool IsSecretKey(const YamlShape* shape, std::string_view key) {
  return shape != nullptr && shape->kind == YamlShape::Kind::kRecord && config::SecretKeys(shape).contains(key);
}

// Masks every secret of v, which stands for a value of shape, in place.
void MaskIn(Json& v, const YamlShape* shape) {
  if (shape == nullptr) return;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (IsSecretKey(shape, it.key())) {
        Json& s = it.value();
        if (!s.is_null() && (!s.is_string() || !s.get_ref<const std::string&>().empty())) s = std::string(kMask);
      } else {
        MaskIn(it.value(), Child(shape, it.key()));
      }
    }
  } else if (v.is_array()) {
    for (auto& item : v) MaskIn(item, Item(shape));
  }
}

// Go's %v of a generic value, for user names in messages and look-ups.
std::string TextForm(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "<nil>";
    case Json::value_t::string:
      return v.get<std::string>();
    case Json::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case Json::value_t::number_integer:
      return std::to_string(v.get<int64_t>());
    case Json::value_t::number_unsigned:
      return std::to_string(v.get<uint64_t>());
    case Json::value_t::number_float:
      return base::FormatFloat(v.get<double>(), 'g', 64);
    default:
      return v.dump();
  }
}

bool IsMask(const Json& v) { return v.is_string() && v.get_ref<const std::string&>() == kMask; }

// Equal as JSON texts would be: numbers by value whatever their kind, maps
// whatever their key order.
bool Same(const Json& a, const Json& b) {
  if (a.is_number() && b.is_number()) {
    if (a.is_number_float() || b.is_number_float()) {
      double x = a.get<double>(), y = b.get<double>();
      return x == y || (std::isnan(x) && std::isnan(y));
    }
    if (a.is_number_unsigned() && b.is_number_unsigned()) return a.get<uint64_t>() == b.get<uint64_t>();
    if (a.is_number_unsigned() || b.is_number_unsigned()) {
      const Json& u = a.is_number_unsigned() ? a : b;
      const Json& s = a.is_number_unsigned() ? b : a;
      return s.get<int64_t>() >= 0 && static_cast<uint64_t>(s.get<int64_t>()) == u.get<uint64_t>();
    }
    return a.get<int64_t>() == b.get<int64_t>();
  }
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      auto other = b.find(it.key());
      if (other == b.end() || !Same(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!Same(a[i], b[i])) return false;
    }
    return true;
  }
  return a == b;
}

struct Found {
  Change change;
  const YamlShape* shape;  // what the changed value stands for
  bool secret;
};

void Walk(const std::string& path, const YamlShape* shape, bool secret, const Json& a, const Json& b,
          std::vector<Found>& out) {
  if (a.is_object() && b.is_object()) {
    std::vector<std::string> keys;
    for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
    for (auto it = b.begin(); it != b.end(); ++it) {
      if (!a.contains(it.key())) keys.push_back(it.key());
    }
    static const Json null;
    for (const auto& k : keys) {
      auto ia = a.find(k);
      auto ib = b.find(k);
      bool childSecret = IsSecretKey(shape, k) || config::SecretSection(shape, k);
      Walk(path.empty() ? k : path + "." + k, Child(shape, k), childSecret, ia == a.end() ? null : *ia,
           ib == b.end() ? null : *ib, out);
    }
    return;
  }
  if (a.is_array() && b.is_array() && a.size() == b.size()) {
    for (size_t i = 0; i < a.size(); ++i) {
      Walk(fmt::format("{}[{}]", path, i), Item(shape), false, a[i], b[i], out);
    }
    return;
  }
  if (isEmpty(a) && isEmpty(b)) return;
  if (Same(a, b)) return;
  out.push_back(Found{Change{path, a, b}, shape, secret});
}

// A whole float that a signed 64-bit integer holds exactly.
bool WholeInt64(double d, int64_t& out) {
  if (!std::isfinite(d) || d != std::trunc(d)) return false;
  if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  out = static_cast<int64_t>(d);
  return true;
}

// Restores one masked secret of a section from the stored document.
void Restore(Doc& edited, const Doc* stored, const std::string& section, const std::string& key) {
  auto sec = edited.find(section);
  if (sec == edited.end() || !sec->is_object()) return;
  auto it = sec->find(key);
  if (it == sec->end() || !IsMask(*it)) return;
  *it = nullptr;
  if (stored == nullptr || !stored->is_object()) return;
  auto ssec = stored->find(section);
  if (ssec == stored->end() || !ssec->is_object()) return;
  auto sv = ssec->find(key);
  if (sv != ssec->end()) *it = *sv;
}

const Json* FieldOf(const Doc* d, std::string_view section, std::string_view key) {
  if (d == nullptr || !d->is_object()) return nullptr;
  auto sec = d->find(section);
  if (sec == d->end() || !sec->is_object()) return nullptr;
  auto it = sec->find(key);
  return it == sec->end() ? nullptr : &*it;
}

bool EmptyValue(const Json* v) {
  return v == nullptr || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty());
}

// A key that only the file itself may change: an edit must leave it as
// stored (absent, null and "" counting as the same).
base::Error FileOnly(const Doc& edited, const Doc* stored, std::string_view section, std::string_view key) {
  const Json* before = FieldOf(stored, section, key);
  const Json* after = FieldOf(&edited, section, key);
  if ((EmptyValue(before) && EmptyValue(after)) || (before != nullptr && after != nullptr && *before == *after)) {
    return {};
  }
  return base::Errorf("{}.{} can be changed in the configuration file only", section, key);
}

}  // namespace

void to_json(Json& j, const Change& c) {
  j = Json::object();
  j["path"] = c.Path;
  j["before"] = c.Before;
  j["after"] = c.After;
}

Doc copyDoc(const Doc& d) { return d.is_object() ? d : Doc::object(); }

Doc Mask(const Doc& d) {
  Doc out = copyDoc(d);
  MaskIn(out, RootShape());
  return out;
}

bool isEmpty(const Json& v) {
  if (v.is_null()) return true;
  if (v.is_string()) return v.get_ref<const std::string&>().empty();
  if (v.is_array()) return v.empty();
  if (v.is_object()) {
    for (const auto& item : v) {
      if (!isEmpty(item)) return false;
    }
    return true;
  }
  return false;
}

Json prune(const Json& v) {
  if (v.is_number_float()) {
    int64_t i = 0;
    if (WholeInt64(v.get<double>(), i)) return Json(i);
    return v;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      Json p = prune(it.value());
      if (!isEmpty(p)) out[it.key()] = std::move(p);
    }
    return out;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& item : v) out.push_back(prune(item));
    return out;
  }
  return v;
}

base::Error unmask(Doc& edited, const Doc* stored, auth::MemoryGate& gate) {
  if (!edited.is_object()) return {};
  // The fixed secrets of the configuration's sections.
  const YamlShape* root = RootShape();
  for (const auto& [section, shape] : root->fields) {
    if (shape->kind != YamlShape::Kind::kRecord) continue;
    for (const auto& key : config::SecretKeys(shape.get())) Restore(edited, stored, section, key);
  }

  // The tunnel program runs with the tunnel's token: which program that is
  // must not be up to whoever can log in to the settings page.
  if (base::Error err = FileOnly(edited, stored, "cloud", "cloudflared")) return err;

  // A new admin password is kept as a hash; one that is unchanged (masked,
  // or the very text already stored) stays as it is, so a plain password
  // in an older file keeps working.
  if (auto admin = edited.find("admin"); admin != edited.end() && admin->is_object()) {
    auto pw = admin->find("password");
    if (pw != admin->end() && pw->is_string()) {
      const std::string& text = pw->get_ref<const std::string&>();
      const Json* old = nullptr;
      if (stored != nullptr && stored->is_object()) {
        auto sa = stored->find("admin");
        if (sa != stored->end() && sa->is_object()) {
          auto sp = sa->find("password");
          if (sp != sa->end()) old = &*sp;
        }
      }
      bool unchanged = old != nullptr && *old == *pw;
      if (!text.empty() && !unchanged && !base::HasPrefix(text, config::kHashPrefix)) {
        auto h = auth::HashPassword(text, gate);
        if (!h) return base::WrapMessage("admin.password: " + h.error().Message(), h.error());
        *pw = *h;
      }
    }
  }

  // Users: stored hashes by name.
  std::map<std::string, Json> storedHashes;
  if (stored != nullptr && stored->is_object()) {
    auto su = stored->find("users");
    if (su != stored->end() && su->is_array()) {
      for (const auto& u : *su) {
        if (!u.is_object()) continue;
        // A later user of the same name replaces an earlier one.
        Json hash;
        auto login = u.find("login");
        if (login != u.end() && login->is_object()) {
          auto h = login->find("password_hash");
          if (h != login->end()) hash = *h;
        }
        storedHashes[TextForm(u.contains("name") ? u["name"] : Json())] = std::move(hash);
      }
    }
  }
  auto users = edited.find("users");
  if (users == edited.end() || !users->is_array()) return {};
  int i = -1;
  for (auto& u : *users) {
    if (!u.is_object()) continue;
    ++i;
    auto login = u.find("login");
    if (login == u.end() || !login->is_object()) continue;
    auto pw = login->find("password");
    if (pw != login->end() && pw->is_string()) {
      std::string text = pw->get<std::string>();
      login->erase(pw);
      if (!text.empty()) {
        auto h = auth::HashPassword(text, gate);
        if (!h) return base::WrapMessage(fmt::format("users[{}]: {}", i, h.error().Message()), h.error());
        (*login)["password_hash"] = *h;
        continue;
      }
    }
    auto hash = login->find("password_hash");
    if (hash == login->end() || !IsMask(*hash)) continue;
    *hash = nullptr;
    Json nameValue = u.contains("name") ? u["name"] : Json();
    if (auto it = storedHashes.find(TextForm(nameValue)); it != storedHashes.end()) *hash = it->second;
    if (hash->is_null()) {
      return base::Errorf("users[{}] ({}): a renamed user with a login needs its password set again", i,
                          TextForm(nameValue));
    }
  }
  return {};
}

std::vector<Change> Diff(const Doc& before, const Doc& after) {
  std::vector<Found> found;
  Walk("", RootShape(), false, before, after, found);
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.change.Path < b.change.Path; });
  std::vector<Change> out;
  out.reserve(found.size());
  for (auto& f : found) {
    Change& c = f.change;
    if (f.secret) {
      c.Before = isEmpty(c.Before) ? Json() : Json(std::string(kMask));
      c.After = isEmpty(c.After) ? Json() : Json(std::string(kChanged));
    } else {
      MaskIn(c.Before, f.shape);
      MaskIn(c.After, f.shape);
    }
    out.push_back(std::move(c));
  }
  return out;
}

base::Result<std::string> Marshal(const Doc& d) {
  auto body = base::EncodeYAML(d, config::ConfigYaml().Shape());
  if (!body) return body;
  return std::string(kHeader) + *body;
}

base::Result<Doc> parseDoc(std::string_view bytes) {
  auto v = base::DecodeYAMLValue(bytes);
  if (!v) return std::unexpected(base::WrapMessage("config: " + v.error().Message(), v.error()));
  if (v->is_null()) return Doc::object();
  if (!v->is_object()) {
    base::Error err = base::NewError("yaml: the file must hold a mapping of settings");
    return std::unexpected(base::WrapMessage("config: " + err.Message(), err));
  }
  return std::move(*v);
}

std::string ProblemWords(const base::Error& problem) {
  // The decoder names the setting by its path in the document, which is
  // the path the changes name it by; the file's line is the saved file's,
  // which the page never shows.
  const auto* p = base::As<base::YamlProblem>(problem);
  if (p == nullptr || p->kind == base::YamlProblem::Kind::kSyntax) return problem.Message();
  return config::ProblemWords(*p);
}

}  // namespace tovanel::settings
