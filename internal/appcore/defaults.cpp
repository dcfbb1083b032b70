/*
 * Keeps settings as one JSON object in memory, loaded once from a file; reads use that copy, and
 * each set writes the whole object back. A file that cannot be read or parsed, or holds no object,
 * leaves the settings empty. A value of another type reads as none.
 */
#include "internal/appcore/defaults.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "internal/base/files.h"

namespace tovanel::appcore {

Defaults::Defaults(std::string path)
    : path_(std::move(path)), values_(std::make_unique<base::Json>(base::Json::object())) {
  auto bytes = base::ReadFile(path_, 1 << 20);
  if (!bytes) return;
  auto j = base::ParseJSON(*bytes);
  if (j && j->is_object()) *values_ = std::move(*j);
}

// Defined here, where the JSON type is complete, as unique_ptr needs to delete it.
Defaults::~Defaults() = default;

std::string Defaults::UserPath() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored, as if unset.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.config";
  }
  return base + "/Tovanel/defaults.json";
}

std::optional<bool> Defaults::Bool(std::string_view key) const {
  auto it = values_->find(std::string(key));
  if (it == values_->end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<std::string> Defaults::String(std::string_view key) const {
  auto it = values_->find(std::string(key));
  if (it == values_->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

base::Error Defaults::SetBool(std::string_view key, bool value) {
  (*values_)[std::string(key)] = value;
  // The new value is already in memory, so it reads back even if saving fails.
  return save();
}

base::Error Defaults::SetString(std::string_view key, std::string_view value) {
  (*values_)[std::string(key)] = std::string(value);
  return save();
}

base::Error Defaults::save() {
  auto text = base::MarshalJSONIndent(*values_);
  if (!text) return text.error();
  auto slash = path_.rfind('/');
  // A bare file name or one directly under the root has no folder to create.
  if (slash != std::string::npos && slash > 0) {
    if (auto err = base::EnsureDir(path_.substr(0, slash), 0700)) return err;
  }
  return base::WriteFileAtomic(path_, *text + "\n", 0600);
}

}  // namespace tovanel::appcore
